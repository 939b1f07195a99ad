#pragma once
// The only way other threads reach the engine: requests over a channel, each
// answered on its own reply, plus two shared flags that steer live previews
// without a request. Copies share the channel and the flags. Tests of other
// areas can build a handle around a channel of their own and answer its
// requests themselves.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/engine_request.h"
#include "core/engine/engine_types.h"
#include "core/util/channel.h"
#include "core/util/result.h"

namespace vox {

class EngineHandle {
public:
    Sender<EngineRequest> requests;
    // Polled by the engine library during every run: true stops the run.
    std::shared_ptr<std::atomic<bool>> abort;
    std::shared_ptr<std::atomic<bool>> preview_enabled;

    Result<EngineInfo> request_model_load(const std::string& model_path, const std::string& device,
                                          std::int32_t threads) const;
    Result<TranscribedText> request_transcription(std::vector<float> samples, const std::string& language,
                                                  std::vector<std::string> vocabulary) const;
    Result<std::string> request_preview(std::vector<float> samples, const std::string& language,
                                        std::vector<std::string> vocabulary) const;
    // Empty when the engine thread is gone.
    std::vector<DeviceInfo> request_devices() const;
};

// Starts the thread "engine" and returns the first handle to it. The thread
// ends once every handle is gone.
EngineHandle start_engine();

}  // namespace vox
