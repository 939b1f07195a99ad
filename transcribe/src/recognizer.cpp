#include "recognizer.h"

#include "whisper/model_layout.h"
#include "whisper/whisper_recognizer.h"

namespace transcribe_impl {

namespace {

RecognizerLoad load_whisper(const GgufFile& file) {
    auto layout = whisper::read_model_layout(file);
    if (auto* error = std::get_if<whisper::LayoutError>(&layout)) {
        return {nullptr, TRANSCRIBE_ERR_UNSUPPORTED_MODEL, error->detail};
    }
    auto model = std::move(std::get<std::unique_ptr<whisper::Model>>(layout));
    return {std::make_unique<whisper::WhisperRecognizer>(std::move(model)), TRANSCRIBE_OK, {}};
}

}  // namespace

RecognizerLoad make_recognizer(const ModelDescription& model, const GgufFile& file) {
    if (model.architecture == "whisper") return load_whisper(file);
    return {};
}

}  // namespace transcribe_impl
