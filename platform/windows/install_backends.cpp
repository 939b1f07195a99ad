/*
 * Gives each Windows backend one function-local static instance and passes its address to
 * install_service under the interface it implements. Every service seam then resolves to that
 * Windows object for the rest of the process.
 */
#include "platform/windows/install_backends.h"

#include "platform/service.h"
#include "platform/windows/stack_thread_win32.h"
#include "platform/windows/wasapi_audio_host.h"
#include "platform/windows/win32_autostart_store.h"
#include "platform/windows/win32_clipboard.h"
#include "platform/windows/win32_file_flush.h"
#include "platform/windows/win32_input_injector.h"
#include "platform/windows/win32_key_hook.h"
#include "platform/windows/win32_key_state.h"
#include "platform/windows/win32_known_folders.h"
#include "platform/windows/win32_priority.h"
#include "platform/windows/win32_processes.h"
#include "platform/windows/win32_sound_player.h"
#include "platform/windows/win32_system_clock.h"

namespace vox::platform {

// The statics are built when control first passes their declarations and live until process exit,
// so the pointers passed to install_service stay valid for as long as the services are used.
void install_windows_backends() {
    static Win32KnownFolders known_folders;
    static Win32SystemClock clock;
    static Win32AutostartStore autostart;
    // Its constructor starts the audio warm-up thread here, during the first call of this
    // function.
    static WasapiAudioHost audio;
    static Win32SoundPlayer sounds;
    static Win32Processes processes;
    static Win32StackThreads stack_threads;
    static Win32Priority priority;
    static Win32KeyHook key_hook;
    static Win32KeyState key_state;
    static Win32InputInjector injector;
    static Win32Clipboard clipboard;
    static Win32FileFlush file_flush;
    install_service<KnownFolders>(&known_folders);
    install_service<Clock>(&clock);
    install_service<AutostartStore>(&autostart);
    install_service<AudioHost>(&audio);
    install_service<SoundPlayer>(&sounds);
    install_service<Processes>(&processes);
    install_service<StackThreads>(&stack_threads);
    install_service<Priority>(&priority);
    install_service<KeyHook>(&key_hook);
    install_service<KeyState>(&key_state);
    install_service<InputInjector>(&injector);
    install_service<Clipboard>(&clipboard);
    install_service<FileFlush>(&file_flush);
}

}  // namespace vox::platform
