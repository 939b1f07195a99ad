#include "core/dictation/hotkey_forward.h"

#include <memory>
#include <optional>

#include "core/util/named_thread.h"

namespace vox {

ControllerEvent to_controller_event(HookEvent event) {
    switch (event.kind) {
        case HookEvent::Kind::KeyDown:
            return controller_event::KeyDown{};
        case HookEvent::Kind::KeyUp:
            return controller_event::KeyUp{};
        case HookEvent::Kind::Cancel:
            return controller_event::Cancel{};
        case HookEvent::Kind::Captured:
            break;
    }
    return controller_event::Captured{std::move(event.text)};
}

void hotkey_forward_thread(Receiver<HookEvent> hook, Sender<ControllerEvent> controller) {
    while (std::optional<HookEvent> event = hook.recv()) controller.send(to_controller_event(std::move(*event)));
}

void start_hotkey_forwarder(Receiver<HookEvent> hook, Sender<ControllerEvent> controller) {
    // The thread body must be copyable; the receiver is not.
    auto ends = std::make_shared<std::pair<Receiver<HookEvent>, Sender<ControllerEvent>>>(std::move(hook),
                                                                                          std::move(controller));
    spawn_detached(std::nullopt, [ends] { hotkey_forward_thread(std::move(ends->first), std::move(ends->second)); });
}

}  // namespace vox
