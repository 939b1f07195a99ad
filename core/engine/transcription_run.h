#pragma once
// Turning one buffer of 16 kHz mono samples into text with the loaded model.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/engine_types.h"
#include "core/engine/loaded_engine.h"
#include "core/util/result.h"

namespace vox {

// The model's tag for the language setting, as the model spells it; nothing
// means the engine detects the language itself.
std::optional<std::string> select_language(const std::vector<std::string>& tags, const std::string& setting);

Result<TranscribedText> engine_transcribe(LoadedEngine& engine, std::span<const float> samples,
                                          const std::string& language, const std::vector<std::string>& vocabulary);

}  // namespace vox
