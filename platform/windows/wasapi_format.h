#pragma once
// Between the audio seam's configurations and WASAPI's wave formats.
#include <windows.h>
// windows.h first: the multimedia headers depend on it.
#include <mmreg.h>

#include "platform/audio_host.h"

namespace vox::platform {

// A device's mix format as a configuration. Integer samples wider than 16
// bits are read as 32-bit (24 valid bits in a 32-bit container included);
// a format without a sample type of its own (24-bit packed, say) is an
// error.
Result<InputConfig> input_config_of(const WAVEFORMATEX& format);

// The wave format that carries this configuration; an error for sample types
// that WASAPI has no format for.
Result<WAVEFORMATEXTENSIBLE> wave_format_for(const InputConfig& config);

}  // namespace vox::platform
