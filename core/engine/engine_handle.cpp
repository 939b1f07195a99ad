/*
 * Client side of the engine thread. Every request travels with a fresh one-shot reply: ask puts
 * the reply into the message, sends it, and blocks on the answer. ask_or_error turns a failed send
 * or a missing answer into an error Result. start_engine creates the channel and both flags, gives
 * the receiver and the flags to the detached "engine" thread, and returns the handle that holds
 * the sender.
 */
#include "core/engine/engine_handle.h"

#include <system_error>

#include "core/engine/engine_thread.h"
#include "core/util/named_thread.h"
#include "core/util/panic.h"

namespace vox {

namespace {

constexpr const char* send_failed = "sending on a closed channel";
constexpr const char* receive_failed = "receiving on a closed channel";

// Sends a request built around a fresh reply and waits for the answer.
template <class Answer, class Message>
std::optional<Answer> ask(const Sender<EngineRequest>& requests, Message message, bool& sent) {
    auto [reply, answer] = make_reply<Answer>();
    message.reply = std::move(reply);
    sent = requests.send(EngineRequest{std::move(message)});
    // Nothing is sent, so there is nothing to wait for.
    if (!sent) return std::nullopt;
    // Blocks this thread until the engine answers or drops the reply.
    return answer.recv();
}

template <class T, class Message>
Result<T> ask_or_error(const Sender<EngineRequest>& requests, Message message) {
    bool sent = false;
    auto answer = ask<Result<T>>(requests, std::move(message), sent);
    // A failed send means no engine is left to receive, which differs from an engine that took the
    // request and never answered.
    if (!sent) return err(send_failed);
    if (!answer) return err(receive_failed);
    return std::move(*answer);
}

}  // namespace

Result<EngineInfo> EngineHandle::request_model_load(const std::string& model_path, const std::string& device,
                                                    std::int32_t threads) const {
    // The trailing {} is the reply placeholder that ask fills in.
    return ask_or_error<EngineInfo>(requests, EngineRequest::Load{model_path, device, threads, {}});
}

Result<TranscribedText> EngineHandle::request_transcription(std::vector<float> samples, const std::string& language,
                                                            std::vector<std::string> vocabulary) const {
    return ask_or_error<TranscribedText>(
        requests, EngineRequest::Transcribe{std::move(samples), language, std::move(vocabulary), {}});
}

Result<std::string> EngineHandle::request_preview(std::vector<float> samples, const std::string& language,
                                                  std::vector<std::string> vocabulary) const {
    return ask_or_error<std::string>(requests,
                                     EngineRequest::Preview{std::move(samples), language, std::move(vocabulary), {}});
}

std::vector<DeviceInfo> EngineHandle::request_devices() const {
    bool sent = false;
    auto answer = ask<std::vector<DeviceInfo>>(requests, EngineRequest::ListDevices{}, sent);
    // Both a failed send and a dropped reply produce an empty list.
    return answer ? std::move(*answer) : std::vector<DeviceInfo>();
}

EngineHandle start_engine() {
    auto [sender, receiver] = make_channel<EngineRequest>();
    // Both flags start false, and the thread gets copies of the same pointers, so setting them
    // through any handle reaches it.
    EngineHandle handle{std::move(sender), std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<std::atomic<bool>>(false)};
    try {
        // The receiver is held through a shared_ptr so the lambda can capture it; the mutable
        // lambda then moves it into engine_loop.
        spawn_detached("engine", [receiver = std::make_shared<Receiver<EngineRequest>>(std::move(receiver)),
                                  abort = handle.abort, preview = handle.preview_enabled]() mutable {
            engine_loop(std::move(*receiver), abort, preview);
        });
    } catch (const std::system_error& error) {
        // Without a thread no request could ever be served, so the failure ends the program.
        panic(std::string("engine thread: ") + error.what());
    }
    return handle;
}

}  // namespace vox
