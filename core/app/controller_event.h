#pragma once
// The messages of the controller channel: the hook's four events, forwarded
// unchanged, the toggle of the "toggle_record" command and the automatic
// test recording, and the audio side's word that a recording's microphone
// failed.
#include <cstdint>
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
// The stream of this recording (its number in App::recording_id) failed.
// It may come late, after that recording has ended and another has begun.
struct MicrophoneFailed {
    uint32_t recording = 0;
};
}  // namespace controller_event

using ControllerEvent =
    std::variant<controller_event::Toggle, controller_event::KeyDown, controller_event::KeyUp, controller_event::Cancel,
                 controller_event::Captured, controller_event::MicrophoneFailed>;

}  // namespace vox
