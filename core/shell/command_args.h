#pragma once
// Decoding the named arguments of a page's command call. Every failure is the
// finished rejection text "invalid args `{key}` for command `{command}`: {detail}".
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/util/result.h"

namespace vox {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);
std::string missing_key_detail(std::string_view command, std::string_view key);

// How the JSON reader names an unexpected value: "integer `5`", "string \"a\"".
std::string json_value_description(const nlohmann::json& value);

// The value under key, or the argument error for a missing key.
Result<nlohmann::json> arg_value(const nlohmann::json& args, std::string_view command, std::string_view key);

Result<std::string> string_arg(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<uint64_t> u64_arg(const nlohmann::json& args, std::string_view command, std::string_view key);

}  // namespace vox
