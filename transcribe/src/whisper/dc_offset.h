#pragma once
// Some microphones and sound interfaces deliver their samples around a level
// other than zero. The offset adds the same energy to every frame, so pauses
// read as loud as speech, and it fills the lowest bands of the spectrogram
// with a tone the model never heard in training: an offset of a tenth of
// full scale emptied a clear sentence. It is taken out before anything looks
// at the audio.
#include <span>

namespace transcribe_impl::whisper {

// Subtracts from every sample the mean of the second around it (half a second
// either side, less at the ends). A constant or slowly drifting offset goes;
// the lowest frequency the front end resolves (40 Hz) keeps all but a
// hundredth of its amplitude.
void remove_dc_offset(std::span<float> samples);

}  // namespace transcribe_impl::whisper
