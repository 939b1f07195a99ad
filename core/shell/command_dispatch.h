#pragma once
// The one entry of the pages' command calls: a name and an object of named
// arguments in, one JSON answer (resolve) or rejection out.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell/task_pool.h"

namespace vox {

// Resolves or rejects the page's call once, with a compact JSON text.
using CommandReply = std::function<void(bool resolved, std::string json)>;

struct CommandAnswer {
    bool resolved = true;
    std::string json = "null";

    static CommandAnswer null() { return {}; }
    static CommandAnswer value(const nlohmann::ordered_json& value) { return {true, value.dump()}; }
    // A rejection carrying a JSON string.
    static CommandAnswer rejection(const std::string& text) { return {false, nlohmann::json(text).dump()}; }
};

struct CommandSpec {
    std::string name;
    // Runs as a task of the pool instead of on the calling thread.
    bool task = false;
    // Decodes its own arguments; an argument error is a rejection.
    std::function<CommandAnswer(const nlohmann::json& args)> run;
};

std::string command_not_found_text(std::string_view name);

class CommandDispatcher {
public:
    CommandDispatcher(std::vector<CommandSpec> commands, TaskPool& pool);

    // False when the name is none of the commands (nothing was answered).
    bool invoke_handler(const std::string& name, nlohmann::json args, CommandReply reply) const;

    // As the bridge sees it: an unknown name is rejected with "Command {} not found".
    void answer_call(const std::string& name, const std::string& args_json, CommandReply reply) const;

private:
    std::vector<CommandSpec> commands_;
    TaskPool& pool_;
};

}  // namespace vox
