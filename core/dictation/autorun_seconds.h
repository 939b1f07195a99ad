#pragma once
// The number of seconds that the automatic test recording lasts, given as
// text in an environment variable.
#include <chrono>
#include <optional>
#include <string_view>

namespace vox {

// The whole text as a 32-bit float, in the notation of decimal literals:
// an optional sign, digits with an optional point (at least one digit), an
// optional exponent, or one of "inf", "infinity", "nan" in any case. No
// blanks, no hexadecimal, no locale: "7.5" is the only spelling of seven and
// a half. Values beyond the float range become infinite or zero.
std::optional<float> parse_autorun_seconds(std::string_view text);

// How long the automatic recording runs before it is stopped: a negative or
// NaN length stops it at once; an infinite one, or one too long for a
// duration, never (the recording then runs until stopped by hand).
std::optional<std::chrono::milliseconds> autorun_duration(float seconds);

}  // namespace vox
