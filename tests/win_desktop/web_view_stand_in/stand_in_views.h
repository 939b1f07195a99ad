#pragma once
// What the stand-in web view library notes about each view it is asked for:
// where and how it was asked, and what its host asked of the view's
// controller since.
#include <windows.h>

struct StandInView {
    DWORD thread = 0;
    // The apartment type CoGetApartmentType gave on that thread, or -1 when
    // the thread had no apartment.
    int apartment = -1;
    // The window the view was put in.
    HWND parent = nullptr;
    // WebView2's variables when the view was asked for (empty when unset).
    wchar_t data_folder[MAX_PATH] = {};
    wchar_t background_variable[16] = {};
    // Its waiting loop met the thread's quit message and made no view.
    bool quit_taken = false;

    // put_DefaultBackgroundColor: how often, and the last colour (alpha,
    // red, green, blue).
    int backgrounds = 0;
    BYTE background[4] = {};
    // MoveFocus calls with the programmatic reason.
    int focus_moves = 0;
    int position_notices = 0;
    // put_IsVisible: how often, and the last value (-1 before the first).
    int visibility_changes = 0;
    int visible = -1;
};

// Exported by the stand-in: copies up to capacity views, oldest first, and
// returns how many it was asked for in all.
using StandInViews = int (*)(StandInView* views, int capacity);
// Exported by the stand-in: while refuse is not 0, views are not made, as
// without a WebView2 runtime.
using StandInRefuseViews = void (*)(int refuse);
