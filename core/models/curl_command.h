#pragma once
// How the system's curl is asked to fetch a model file.
#include <cstdint>
#include <string>
#include <vector>

#include "core/models/catalog.h"

namespace vox {

// The model hub; VOXTRELLIS_HUB_URL replaces it (tests point it at a server
// on the loopback address).
inline constexpr const char* hub_base_url = "https://huggingface.co";

std::string download_url(const CatalogModel& row);

// The system's own curl when it is there, else "curl" from the search path.
std::string curl_path();

// Resumes partial_path, follows redirects, fails on HTTP errors, retries.
std::vector<std::string> curl_arguments(const std::string& partial_path, const std::string& url);

// "exit code: 22"; codes with the highest bit set in hexadecimal.
std::string exit_status_text(uint32_t code);

// The last line of a child's error output, as text, without its line end.
std::string last_output_line(const std::string& output);

}  // namespace vox
