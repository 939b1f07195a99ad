#include "app/platform_entry.h"

#include <malloc.h>

#include <chrono>

#include "platform/linux/desktop_gl.h"
#include "platform/linux/desktop_host_gtk.h"
#include "platform/linux/linux_priority.h"
#include "platform/linux/linux_processes.h"
#include "platform/linux/posix_file_flush.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/pulse_sound_player.h"
#include "platform/linux/stack_thread_posix.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_input_injector.h"
#include "platform/linux/x11_key_hook.h"
#include "platform/linux/x11_key_state.h"
#include "platform/linux/xdg_autostart_store.h"
#include "platform/linux/xdg_known_folders.h"
#include "platform/service.h"

namespace vox {

namespace {

// How long the end of the program waits for a clipboard manager to take the
// content it owns.
constexpr std::chrono::seconds clipboard_hand_over_limit{2};

platform::X11Clipboard& x11_clipboard() {
    static platform::X11Clipboard clipboard;
    return clipboard;
}

}  // namespace

// The engine library is linked as usual: the system's loader reports it missing.
bool platform_can_start() { return true; }

void install_platform_backends() {
    // glibc raises its mapping threshold to the size of each large block that
    // is freed, so after the first long dictation the engine's window buffers
    // come from the heap and their memory stays with the idle program. With a
    // fixed threshold every large block keeps a mapping of its own, which goes
    // back to the system when it is freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    platform::gtk::leave_gl_unloaded();
    static platform::XdgKnownFolders known_folders;
    static platform::SystemClock clock;
    static platform::XdgAutostartStore autostart;
    static platform::PulseAudioHost audio;
    static platform::PulseSoundPlayer sounds;
    static platform::LinuxProcesses processes;
    static platform::PosixStackThreads stack_threads;
    static platform::LinuxPriority priority;
    static platform::X11KeyHook key_hook;
    static platform::X11KeyState key_state;
    static platform::X11InputInjector injector;
    static platform::PosixFileFlush file_flush;
    platform::install_service<platform::KnownFolders>(&known_folders);
    platform::install_service<platform::Clock>(&clock);
    platform::install_service<platform::AutostartStore>(&autostart);
    platform::install_service<platform::AudioHost>(&audio);
    platform::install_service<platform::SoundPlayer>(&sounds);
    platform::install_service<platform::Processes>(&processes);
    platform::install_service<platform::StackThreads>(&stack_threads);
    platform::install_service<platform::Priority>(&priority);
    platform::install_service<platform::KeyHook>(&key_hook);
    platform::install_service<platform::KeyState>(&key_state);
    platform::install_service<platform::InputInjector>(&injector);
    platform::install_service<platform::Clipboard>(&x11_clipboard());
    platform::install_service<platform::FileFlush>(&file_flush);
}

platform::DesktopHost& platform_desktop_host() {
    static platform::GtkDesktopHost host;
    return host;
}

// curl would go on writing its download; what we own on the clipboard (often
// the user's own content, put back after a paste) goes to a clipboard manager,
// where one runs.
void finish_platform() {
    x11_clipboard().hand_over_to_manager(clipboard_hand_over_limit);
    platform::end_child_processes();
}

}  // namespace vox
