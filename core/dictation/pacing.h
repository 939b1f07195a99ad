#pragma once
// The dictation's timed loops pace themselves like the rest of the core.
#include "core/util/pacing.h"
