#pragma once
// How a model file name is shown and how model names are ordered.
#include <string>
#include <string_view>

namespace vox {

// "parakeet-vevovivoz-Q8_0.gguf" gives "Parakeet Vevovivoz".
std::string model_display_name(std::string_view file_name);

// Byte order of the lower-cased texts.
bool model_name_less(std::string_view a, std::string_view b);

}  // namespace vox
