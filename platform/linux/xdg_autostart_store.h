#pragma once
// Autostart entries as XDG autostart files: $XDG_CONFIG_HOME/autostart
// (else ~/.config/autostart)/<lower-case name>.desktop, whose Exec line
// starts the running executable.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart_store.h"

namespace vox::platform {

class XdgAutostartStore final : public AutostartStore {
public:
    Result<void> add_entry(const std::string& name, const std::vector<std::string>& arguments) override;
    Result<void> remove_entry(const std::string& name) override;
};

// The Exec value for the program and its arguments: every argument that needs
// it quoted and escaped after the Desktop Entry rules (the program always
// quoted), then escaped as a desktop-file string value.
std::string desktop_exec_value(const std::string& program, const std::vector<std::string>& arguments);

// The whole desktop file of an entry.
std::string desktop_file_text(const std::string& name, const std::string& exec_value);

}  // namespace vox::platform
