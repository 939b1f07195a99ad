#pragma once
// Where the GGUF reader takes its bytes from: a model file on disk, or a
// buffer in memory. Both know how many bytes are left, so that no length read
// from the file is trusted beyond what the file can hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

namespace transcribe_impl {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // False when fewer than n bytes are left or the read fails.
    virtual bool read(void* into, std::size_t n) = 0;
    virtual std::uint64_t remaining() const = 0;
    virtual std::uint64_t position() const = 0;
    virtual std::uint64_t size() const = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool read(void* into, std::size_t n) override;
    std::uint64_t remaining() const override { return bytes_.size() - position_; }
    std::uint64_t position() const override { return position_; }
    std::uint64_t size() const override { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

class FileSource final : public ByteSource {
public:
    // Nothing when the file cannot be opened.
    static std::unique_ptr<FileSource> open(const std::filesystem::path& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool read(void* into, std::size_t n) override;
    std::uint64_t remaining() const override { return size_ - position_; }
    std::uint64_t position() const override { return position_; }
    std::uint64_t size() const override { return size_; }

private:
    FileSource(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
    std::FILE* file_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

}  // namespace transcribe_impl
