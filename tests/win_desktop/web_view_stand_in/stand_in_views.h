#pragma once
// What the stand-in web view library notes about each view it is asked for.
#include <windows.h>

struct StandInView {
    DWORD thread = 0;
    // The apartment type CoGetApartmentType gave on that thread, or -1 when
    // the thread had no apartment.
    int apartment = -1;
};

// Exported by the stand-in: copies up to capacity views, oldest first, and
// returns how many it was asked for in all.
using StandInViews = int (*)(StandInView* views, int capacity);
