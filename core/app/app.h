#pragma once
// Everything the program's threads share. Built once by start-up before any
// worker starts and shared by reference counting until the process ends.
// Each locked field has a lock of its own; no lock guards two fields.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/controller_event.h"
#include "core/app/guarded.h"
#include "core/app/status_info.h"
#include "core/audio/audio_handle.h"
#include "core/engine/engine_handle.h"
#include "core/engine/engine_types.h"
#include "core/store/history.h"
#include "core/store/settings.h"
#include "core/util/channel.h"
#include "core/util/turn_order.h"
#include "platform/desktop.h"

namespace vox {

// Dictation phases held in App::phase.
inline constexpr uint8_t phase_idle = 0;
inline constexpr uint8_t phase_recording = 1;
inline constexpr uint8_t phase_transcribing = 2;

struct App {
    App(EngineHandle engine_handle, AudioHandle audio_handle, Settings initial_settings,
        std::vector<HistoryEntry> initial_history, Sender<ControllerEvent> controller_sender)
        : engine(std::move(engine_handle)),
          audio(std::move(audio_handle)),
          settings(std::move(initial_settings)),
          history(std::move(initial_history)),
          status(StatusInfo{"loading", ""}),
          controller(std::move(controller_sender)) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    EngineHandle engine;
    AudioHandle audio;
    Guarded<Settings> settings;
    Guarded<std::vector<HistoryEntry>> history;  // newest first
    Guarded<StatusInfo> status;                  // changed only by set_status
    Guarded<std::optional<EngineInfo>> engine_info;
    Guarded<std::optional<std::string>> engine_error;
    Guarded<std::vector<DeviceInfo>> devices;
    Guarded<std::string> capture_target;
    Guarded<Sender<ControllerEvent>> controller;
    std::atomic<platform::WindowHandle> overlay_hwnd{0};
    std::atomic<uint32_t> recording_id{0};
    std::atomic<uint8_t> phase{phase_idle};
    std::atomic<uint8_t> loading{0};  // model loads waiting for the engine

    // Held by set_status from storing a status to the end of its
    // publication, so that the pages, the tray and the overlay always end up
    // showing the status stored last. Taken before the settings lock.
    std::mutex status_publication;
    // Held by a model load from its request to the engine until its outcome
    // is stored: the engine serves loads in the order they arrive, and the
    // outcomes must be stored in that order too, so that engine_info always
    // names the model the engine holds.
    std::mutex model_load_order;
    // Counts model load requests. A load asks the engine and stores its
    // outcome only while it is the newest request, so that of two loads
    // close together the newer one decides what the engine holds, whichever
    // reaches the lock first.
    std::atomic<uint64_t> model_load_generation{0};
    // The final jobs insert their texts one at a time, in the order their
    // recordings stopped (numbered by recording_id): a later dictation's text
    // must never come before or into an earlier one's.
    TurnOrder insertion_turns;
};

using AppRef = std::shared_ptr<App>;

// A copy of the settings, taken under their lock.
inline Settings clone_settings(App& app) { return app.settings.get(); }

}  // namespace vox
