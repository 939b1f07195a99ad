#pragma once
// The recogniser's front end: 16 kHz mono samples to the log-mel
// spectrogram the encoder reads.
#include <span>
#include <vector>

#include "tensor_ops.h"

namespace transcribe_impl::whisper {

struct LogMel {
    int n_mels;
    int n_frames;
    std::vector<float> values;  // n_mels rows of n_frames
};

// One frame per 160 samples (10 ms), each the power spectrum of 400 samples
// centred on it under a Hann window (reflected at the ends), through mel
// filters up to 8 kHz, as log10, at most 8 below the loudest value, scaled
// by (x + 4) / 4. Fewer than 160 samples give no frames.
LogMel log_mel_spectrogram(std::span<const float> samples16k, int n_mels, transcribe_math::ThreadPool& pool);

// n_mels triangular filters over the 201 bins of a 400-point transform at
// 16 kHz, evenly spaced on the Slaney mel scale from 0 to 8000 Hz and each
// scaled to unit area; n_mels rows of 201.
std::vector<float> mel_filter_bank(int n_mels);

}  // namespace transcribe_impl::whisper
