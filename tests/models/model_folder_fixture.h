#pragma once
// A temporary tree with a models folder and a hub cache laid out like the
// real one (snapshot entries are links into the blobs folder). Files are
// sparse, so large models cost no disk space.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_environment.h"

namespace vox::test {

class ModelFolderFixture {
public:
    ModelFolderFixture() {
        root_ = test_env::make_temp_folder("vox-models-");
        std::filesystem::create_directories(models());
        std::filesystem::create_directories(hub());
    }
    ~ModelFolderFixture() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ModelFolderFixture(const ModelFolderFixture&) = delete;
    ModelFolderFixture& operator=(const ModelFolderFixture&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path models() const { return root_ / "models"; }
    std::filesystem::path hub() const { return root_ / "hub"; }

    static constexpr uint64_t mib = 1024 * 1024;

    std::filesystem::path add_file(const std::filesystem::path& path, uint64_t bytes) const {
        std::filesystem::create_directories(path.parent_path());
        { std::ofstream create(path); }
        std::filesystem::resize_file(path, bytes);
        return path;
    }

    std::filesystem::path add_model(const std::string& file, uint64_t bytes) const {
        return add_file(models() / file, bytes);
    }

    // A cached file: the blob in the repository's blobs folder, the snapshot
    // entry a relative link to it, as the hub's client lays them out. Where
    // links cannot be made (wine; Windows without developer mode) the hub's
    // client copies the blob, and so does this.
    std::filesystem::path add_cached(const std::string& repo, const std::string& revision, const std::string& file,
                                     uint64_t bytes) const {
        const std::filesystem::path repo_dir = hub() / repo;
        const std::string blob_name = "blob-" + revision + "-" + file;
        add_file(repo_dir / "blobs" / blob_name, bytes);
        const std::filesystem::path entry = repo_dir / "snapshots" / revision / file;
        std::filesystem::create_directories(entry.parent_path());
        std::error_code refused;
        std::filesystem::create_symlink(std::filesystem::path("../../blobs") / blob_name, entry, refused);
        if (refused) add_file(entry, bytes);
        return entry;
    }

private:
    std::filesystem::path root_;
};

}  // namespace vox::test
