#pragma once
// One running instance per user session: the first start listens on a Unix
// socket in the runtime folder; a later start connects, hands over its
// arguments and working folder, and ends.
#include <functional>
#include <string>
#include <vector>

namespace vox::platform::gtk {

using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

std::string single_instance_socket_path();

// True when this is the first instance; it then serves later starts on the
// GLib main loop, calling the handler there.
bool claim_single_instance(const std::vector<std::string>& args, SecondInstanceHandler handler);

}  // namespace vox::platform::gtk
