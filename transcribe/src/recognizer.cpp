#include "recognizer.h"

namespace transcribe_impl {

std::unique_ptr<Recognizer> make_recognizer(const ModelDescription&, const GgufFile&) { return nullptr; }

}  // namespace transcribe_impl
