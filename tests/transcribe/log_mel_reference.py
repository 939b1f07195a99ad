#!/usr/bin/python3
"""Writes log_mel_reference.txt: log-mel spectrograms of a few fixed signals,
computed from first principles in double precision with NumPy (rfft, a
periodic Hann window, reflect padding, Slaney-style mel filters from their
formula), for the engine's front end to be compared against.

Regenerate with Debian's Python and NumPy (python3-numpy):
    /usr/bin/python3 tests/transcribe/log_mel_reference.py
(the signals are defined identically in log_mel_test.cpp).
"""
import os

import numpy as np

SAMPLE_RATE = 16000
FFT_SIZE = 400
HOP = 160
BINS = FFT_SIZE // 2 + 1


def hz_to_mel(f):
    # Linear below 1 kHz, logarithmic above (the Slaney scale).
    f = np.asarray(f, dtype=np.float64)
    linear = f / (200.0 / 3.0)
    logarithmic = 15.0 + np.log(np.maximum(f, 1e-300) / 1000.0) / (np.log(6.4) / 27.0)
    return np.where(f >= 1000.0, logarithmic, linear)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    linear = m * (200.0 / 3.0)
    logarithmic = 1000.0 * np.exp((m - 15.0) * (np.log(6.4) / 27.0))
    return np.where(m >= 15.0, logarithmic, linear)


def mel_filters(n_mels):
    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), n_mels + 2))
    bin_hz = np.arange(BINS) * SAMPLE_RATE / FFT_SIZE
    filters = np.zeros((n_mels, BINS))
    for m in range(n_mels):
        rising = (bin_hz - edges[m]) / (edges[m + 1] - edges[m])
        falling = (edges[m + 2] - bin_hz) / (edges[m + 2] - edges[m + 1])
        filters[m] = np.maximum(0.0, np.minimum(rising, falling)) * 2.0 / (edges[m + 2] - edges[m])
    return filters


def log_mel(samples, n_mels):
    x = samples.astype(np.float64)
    n_frames = len(x) // HOP
    padded = np.pad(x, FFT_SIZE // 2, mode="reflect")
    window = 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(FFT_SIZE) / FFT_SIZE)
    frames = np.stack([padded[t * HOP:t * HOP + FFT_SIZE] * window for t in range(n_frames)])
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    values = np.log10(np.maximum(mel_filters(n_mels) @ power.T, 1e-10))
    values = np.maximum(values, values.max() - 8.0)
    return (values + 4.0) / 4.0


def noise(count):
    # A 32-bit linear congruential generator, easy to repeat exactly in C++.
    state = 12345
    out = np.empty(count)
    for i in range(count):
        state = (state * 1664525 + 1013904223) % 2**32
        out[i] = ((state >> 8) / 16777216.0 * 2.0 - 1.0) * 0.1
    return out


def signal(name, count):
    t = np.arange(count) / SAMPLE_RATE
    if name == "tone":
        return 0.5 * np.sin(2.0 * np.pi * 440.0 * t)
    if name == "chirp":
        duration = count / SAMPLE_RATE
        return 0.3 * np.sin(2.0 * np.pi * (100.0 * t + (7900.0 - 100.0) * t * t / (2.0 * duration)))
    if name == "noise":
        return noise(count)
    return np.zeros(count)


CASES = [("tone", 16080, 80), ("chirp", 16080, 80), ("noise", 16080, 80), ("silence", 16080, 80),
         ("tone", 16080, 128), ("chirp", 480, 80), ("tone", 170, 80)]


def main():
    lines = ["# Written by log_mel_reference.py; see there."]
    for n_mels, rows in ((80, (0, 1, 40, 79)), (128, (0, 127))):
        filters = mel_filters(n_mels)
        for m in rows:
            lines.append(f"filter {n_mels} {m} " + " ".join(f"{v:.9g}" for v in filters[m]))
    for name, count, n_mels in CASES:
        samples = signal(name, count).astype(np.float32)
        values = log_mel(samples, n_mels)
        n_frames = values.shape[1]
        lines.append(f"signal {name} {count} {n_mels} {n_frames} {values.sum():.9g}")
        for t in sorted({0, 1, n_frames // 2, n_frames - 1} & set(range(n_frames))):
            lines.append(f"frame {t} " + " ".join(f"{v:.7g}" for v in values[:, t]))
        lines.append("mel_sums " + " ".join(f"{v:.9g}" for v in values.sum(axis=1)))
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "log_mel_reference.txt")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
