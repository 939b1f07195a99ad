#pragma once
// A loaded native model, shared by the loaded engine and its session; the
// native model is freed when the last of them lets go.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/binding_error.h"
#include "core/engine/device_list.h"
#include "transcribe.h"

namespace vox {

struct NativeModel {
    explicit NativeModel(transcribe_model* native) : handle(native) {}
    NativeModel(const NativeModel&) = delete;
    NativeModel& operator=(const NativeModel&) = delete;
    ~NativeModel() { transcribe_model_free(handle); }

    transcribe_model* const handle;
    // Held for the whole of a run, so that runs on one model never overlap.
    std::mutex lock;
    bool stream_active = false;  // guarded by lock
};

using Model = std::shared_ptr<NativeModel>;

struct ModelLoadParams {
    const transcribe_device* device = nullptr;
};

struct Capabilities {
    std::uint32_t max_input_seconds = 0;
    std::vector<std::string> languages;
    std::uint8_t timestamps = 0;
    bool language_detect = false;
    std::uint64_t sample_rate = 0;
    std::vector<std::string> tasks;
};

BindingResult<Model> load_model(const std::string& path, const ModelLoadParams& params);

std::string model_arch(const Model& model);
std::string model_variant(const Model& model);
std::string model_backend(const Model& model);

BindingResult<Capabilities> model_capabilities(const Model& model);
BindingResult<DeviceDescriptor> model_device_info(const Model& model);

}  // namespace vox
