#pragma once
// An engine thread stand-in: serves the requests of an EngineHandle from the
// test, answering loads with scripted results. Loads can be held until the
// test lets them through, to make jobs overlap.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/engine/engine_handle.h"

namespace vox::test {

class FakeEngine {
public:
    FakeEngine() {
        auto [sender, receiver] = make_channel<EngineRequest>();
        handle_ = EngineHandle{std::move(sender), std::make_shared<std::atomic<bool>>(false),
                               std::make_shared<std::atomic<bool>>(false)};
        server_ = std::thread([this, receiver = std::move(receiver)]() mutable { serve(receiver); });
    }
    ~FakeEngine() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            held_ = false;
        }
        changed_.notify_all();
        handle_ = EngineHandle{};
        server_.join();
    }

    // Every copy must be gone (the App dropped) before the fake ends.
    EngineHandle handle() const { return handle_; }

    void fail_loads_of(const std::string& path, const std::string& text) {
        std::lock_guard lock(mutex_);
        failures_[path] = text;
    }
    void set_devices(std::vector<DeviceInfo> devices) {
        std::lock_guard lock(mutex_);
        devices_ = std::move(devices);
    }
    // Loads wait until released one by one.
    void hold_loads() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release_one_load() {
        std::lock_guard lock(mutex_);
        ++releases_;
        changed_.notify_all();
    }
    // Blocks until this many loads have arrived.
    void wait_for_loads(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ >= count; });
    }
    std::vector<std::string> loaded_paths() {
        std::lock_guard lock(mutex_);
        return loaded_;
    }

    static EngineInfo info_for(const std::string& path) {
        return EngineInfo{path, "fastconformer", "Parakeet", "CPU", "cpu", {"de"}, false, 12};
    }

private:
    void serve(Receiver<EngineRequest>& receiver) {
        // Polls so that the fake can end although the App may keep a handle.
        for (;;) {
            std::optional<EngineRequest> request = receiver.recv_for(std::chrono::milliseconds(20));
            if (!request) {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                continue;
            }
            std::visit([&](auto& message) { answer(message); }, request->message);
        }
    }

    void answer(EngineRequest::Load& load) {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_ || releases_ > 0 || stopping_; });
        if (releases_ > 0) --releases_;
        loaded_.push_back(load.model_path);
        auto failure = failures_.find(load.model_path);
        Result<EngineInfo> result =
            failure != failures_.end() ? Result<EngineInfo>(err(failure->second)) : info_for(load.model_path);
        lock.unlock();
        load.reply.send(std::move(result));
    }
    void answer(EngineRequest::ListDevices& request) {
        std::vector<DeviceInfo> devices;
        {
            std::lock_guard lock(mutex_);
            devices = devices_;
        }
        request.reply.send(std::move(devices));
    }
    void answer(EngineRequest::Transcribe& request) { request.reply.send(err("not served")); }
    void answer(EngineRequest::Preview& request) { request.reply.send(err("not served")); }

    EngineHandle handle_;
    std::thread server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> failures_;
    std::vector<DeviceInfo> devices_;
    std::vector<std::string> loaded_;
    size_t arrived_ = 0;
    size_t releases_ = 0;
    bool held_ = false;
    bool stopping_ = false;
};

}  // namespace vox::test
