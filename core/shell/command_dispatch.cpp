/*
 * Routes a page call by name to its command. The command's answer goes through the reply, either
 * at once on the calling thread or later from a pool task.
 */
#include "core/shell/command_dispatch.h"

#include <utility>

namespace vox {

std::string command_not_found_text(std::string_view name) {
    std::string text = "Command ";
    text += name;
    text += " not found";
    return text;
}

CommandDispatcher::CommandDispatcher(std::vector<CommandSpec> commands, TaskPool& pool)
    : commands_(std::move(commands)), pool_(pool) {}

static void send(const CommandReply& reply, const CommandAnswer& answer) { reply(answer.resolved, answer.json); }

bool CommandDispatcher::invoke_handler(const std::string& name, nlohmann::json args, CommandReply reply) const {
    for (const CommandSpec& command : commands_) {
        // The first command with the name wins.
        if (command.name != name) continue;
        if (!command.task) {
            send(reply, command.run(args));
            return true;
        }
        // The task copies run and owns args and reply, so it outlives this call.
        pool_.spawn([run = command.run, args = std::move(args), reply = std::move(reply)] { send(reply, run(args)); });
        return true;
    }
    return false;
}

void CommandDispatcher::answer_call(const std::string& name, const std::string& args_json, CommandReply reply) const {
    nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    // Unparseable arguments become an empty object, so the command reports a missing key instead.
    if (args.is_discarded()) args = nlohmann::json::object();
    if (!invoke_handler(name, std::move(args), reply)) {
        send(reply, CommandAnswer::rejection(command_not_found_text(name)));
    }
}

}  // namespace vox
