/*
 * Pulls typed named arguments out of a page call's JSON object and builds the rejection texts for
 * missing or mistyped ones. arg_value finds the key, and the typed readers check the JSON type and
 * describe any offending value.
 */
#include "core/shell/command_args.h"

namespace vox {

using nlohmann::json;

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += detail;
    return text;
}

std::string missing_key_detail(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text += command;
    text += " missing required key ";
    text += key;
    return text;
}

std::string json_value_description(const json& value) {
    // Strings go through dump, so they keep their quotes; arrays and objects are named without
    // their content.
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::string:
            return "string " + value.dump();
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

Result<json> arg_value(const json& args, std::string_view command, std::string_view key) {
    // Arguments that are not an object, such as null or an array, read as a missing key. For
    // example, key path of command save gives "invalid args `path` for command `save`: command
    // save missing required key path".
    if (args.is_object()) {
        auto found = args.find(key);
        if (found != args.end()) return *found;
    }
    return err(invalid_args_text(key, command, missing_key_detail(command, key)));
}

Result<std::string> string_arg(const json& args, std::string_view command, std::string_view key) {
    auto value = arg_value(args, command, key);
    if (!value) return err(value.error());
    if (!value->is_string()) {
        return err(
            invalid_args_text(key, command, "invalid type: " + json_value_description(*value) + ", expected a string"));
    }
    return value->get<std::string>();
}

Result<uint64_t> u64_arg(const json& args, std::string_view command, std::string_view key) {
    auto value = arg_value(args, command, key);
    if (!value) return err(value.error());
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    // Parsed non-negative integers are stored as unsigned, so -1 gives "invalid value: integer
    // `-1`, expected u64", while 1.0 or "1" is an invalid type.
    const std::string problem = value->is_number_integer() ? "invalid value: " : "invalid type: ";
    return err(invalid_args_text(key, command, problem + json_value_description(*value) + ", expected u64"));
}

}  // namespace vox
