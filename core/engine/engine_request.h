/*
 * Defines the four requests the engine thread accepts, as alternatives of one variant. Each
 * request carries its inputs and a one-shot reply typed to its answer. The sender leaves the reply
 * empty, and the handle's ask fills it in just before sending.
 */
#pragma once
// The messages the engine thread serves, each with its own reply.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/engine_types.h"
#include "core/util/oneshot.h"
#include "core/util/result.h"

namespace vox {

// Only message is a member, so a request is exactly one of the four kinds.
struct EngineRequest {
    struct Load {
        std::string model_path;
        std::string device;
        // Passed to the engine unchanged; 0 is the default when no count is given.
        std::int32_t threads = 0;
        ReplySender<Result<EngineInfo>> reply;
    };
    struct Transcribe {
        std::vector<float> samples;
        std::string language;
        std::vector<std::string> vocabulary;
        ReplySender<Result<TranscribedText>> reply;
    };
    struct Preview {
        std::vector<float> samples;
        std::string language;
        std::vector<std::string> vocabulary;
        // Unlike a transcription, a preview answers with plain text only.
        ReplySender<Result<std::string>> reply;
    };
    struct ListDevices {
        ReplySender<std::vector<DeviceInfo>> reply;
    };

    std::variant<Load, Transcribe, Preview, ListDevices> message;
};

}  // namespace vox
