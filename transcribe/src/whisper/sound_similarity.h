#pragma once
// Whether two stretches of a log-mel spectrogram sound alike: a speaker who
// says the same sentence again makes nearly the same sounds, while a
// decoding loop writes the same text over sounds that differ.
namespace transcribe_impl::whisper {

struct MelView {
    const float* values = nullptr;  // n_mels rows of n_frames
    int n_mels = 0;
    int n_frames = 0;
};

// The best correlation of the two stretches' spectra (in coarse bands, each
// band's mean removed), one shifted against the other by up to 1 s (the
// model's timestamps, which place the stretches, miss a sentence's start by
// half a second at times); from -1 to 1, about 0.9 for the same recording
// twice, 0.6 and more for the same sentence spoken again a little faster or
// higher, 0.3 on average and rarely above 0.5 for two different sentences.
// Stretches are [begin, end) in frames; 0 when either is empty.
float sound_similarity(const MelView& mel, int a_begin, int a_end, int b_begin, int b_end);

}  // namespace transcribe_impl::whisper
