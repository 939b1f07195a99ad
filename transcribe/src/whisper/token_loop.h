#pragma once
// A decoder caught in a loop writes the same few tokens again and again
// ("Mama Mama Mama ...", "Am Mann? Am Mann? ...") until the window's token
// limit, typically over audio cut off mid-word. Spotting the loop as it
// starts saves decoding the rest of it at every temperature of the
// fall-back, which can take seconds.
#include <span>

namespace transcribe_impl::whisper {

// How many tokens at the end of `tokens` repeat what came before them: the
// last tokens form at least four copies of a run of at most 32 tokens, 16
// tokens at least; 0 when they do not. All the copies count, however far
// back they go: dropping that many leaves the run once.
int repeated_tail(std::span<const int> tokens);

}  // namespace transcribe_impl::whisper
