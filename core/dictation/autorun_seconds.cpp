#include "core/dictation/autorun_seconds.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace vox {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

size_t skip_digits(std::string_view s, size_t i) {
    while (i < s.size() && is_digit(s[i])) ++i;
    return i;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? char(x - 'A' + 'a') : x) == y;
           });
}

// Digits with an optional point and an optional exponent, the sign removed.
bool is_decimal_literal(std::string_view s) {
    const size_t int_end = skip_digits(s, 0);
    size_t i = int_end;
    size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        const size_t frac_end = skip_digits(s, i + 1);
        frac_digits = frac_end - i - 1;
        i = frac_end;
    }
    if (int_end == 0 && frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const size_t exp_end = skip_digits(s, i);
        if (exp_end == i) return false;
        i = exp_end;
    }
    return i == s.size();
}

// For a literal too far out of range even for a double: whether it is huge
// (rather than tiny), judged by the position of its first significant digit.
bool is_huge(std::string_view s) {
    const size_t exp_at = s.find_first_of("eE");
    const std::string_view mantissa = s.substr(0, exp_at);
    long long exponent = 0;
    if (exp_at != std::string_view::npos) {
        const std::string_view digits = s.substr(exp_at + 1);
        const bool negative = !digits.empty() && digits[0] == '-';
        for (char c : digits) {
            if (is_digit(c)) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
        }
        if (negative) exponent = -exponent;
    }
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return false;
    const long long magnitude = first < point ? (long long)(point - first) - 1 : -(long long)(first - point);
    return magnitude + exponent > 0;
}

// The value is never negative here: the sign was taken off before parsing.
// From half a unit above the largest float on, rounding goes to infinity.
float to_float(double value) {
    if (value >= std::ldexp(1.0, 128) - std::ldexp(1.0, 103)) return std::numeric_limits<float>::infinity();
    return float(value);
}

}  // namespace

std::optional<float> parse_autorun_seconds(std::string_view text) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string_view body = !text.empty() && (text[0] == '+' || text[0] == '-') ? text.substr(1) : text;
    const float sign = negative ? -1.0f : 1.0f;
    if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
        return sign * std::numeric_limits<float>::infinity();
    }
    if (equals_ignoring_ascii_case(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
    if (!is_decimal_literal(body)) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        value = is_huge(body) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return sign * to_float(value);
}

std::optional<std::chrono::milliseconds> autorun_duration(float seconds) {
    // About 30,000 years: far inside the range of every clock's duration.
    constexpr double longest_seconds = 1e12;
    if (std::isnan(seconds) || seconds <= 0.0f) return std::chrono::milliseconds(0);
    if (double(seconds) > longest_seconds) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(double(seconds) * 1000.0));
}

}  // namespace vox
