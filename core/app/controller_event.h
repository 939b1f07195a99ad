#pragma once
// The messages of the controller channel: the hook's four events, forwarded
// unchanged, and the toggle of the "toggle_record" command and the automatic
// test recording.
#include <string>
#include <variant>

namespace vox {

namespace controller_event {
struct Toggle {};
struct KeyDown {};
struct KeyUp {};
struct Cancel {};
struct Captured {
    std::string combination;  // key names joined by "+"
};
}  // namespace controller_event

using ControllerEvent = std::variant<controller_event::Toggle, controller_event::KeyDown, controller_event::KeyUp,
                                     controller_event::Cancel, controller_event::Captured>;

}  // namespace vox
