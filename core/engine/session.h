#pragma once
// A native session on a model. It keeps the model alive and, once installed,
// the abort flag that the library polls during runs.
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/engine/binding_error.h"
#include "core/engine/model.h"
#include "transcribe.h"

namespace vox {

using AbortFlag = std::shared_ptr<std::atomic<bool>>;

struct SessionOptions {
    std::int32_t threads = 0;
    std::uint8_t low_memory = 0;
    std::uint32_t max_context_tokens = 0;
};

class Session {
public:
    Session(Model model, transcribe_session* handle) : model_(std::move(model)), handle_(handle) {}
    Session(Session&& other) noexcept;
    Session& operator=(Session&&) = delete;
    Session(const Session&) = delete;
    // Frees the native session before the model reference goes.
    ~Session();

    transcribe_session* handle() const { return handle_; }
    const Model& model() const { return model_; }
    const AbortFlag& abort_flag() const { return abort_; }
    void keep_abort_flag(AbortFlag flag) { abort_ = std::move(flag); }

private:
    Model model_;
    transcribe_session* handle_;
    AbortFlag abort_;
};

BindingResult<Session> open_session(const Model& model, const SessionOptions& options);

// Installs the flag as the session's abort callback target.
void set_abort_flag(Session& session, AbortFlag flag);

// What the library polls: true once the flag behind user is set.
bool abort_callback(void* user);

}  // namespace vox
