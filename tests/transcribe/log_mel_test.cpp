// The front end against spectrograms computed independently in double
// precision (log_mel_reference.py wrote the fixture; the signals here are
// generated the same way).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "log_mel.h"

namespace transcribe_impl::whisper {
namespace {

std::vector<float> test_signal(const std::string& name, int count) {
    std::vector<float> x(static_cast<std::size_t>(count));
    std::uint32_t state = 12345;
    const double duration = count / 16000.0;
    for (int i = 0; i < count; ++i) {
        const double t = i / 16000.0;
        double v = 0.0;
        if (name == "tone") {
            v = 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * t);
        } else if (name == "chirp") {
            v = 0.3 * std::sin(2.0 * std::numbers::pi * (100.0 * t + (7900.0 - 100.0) * t * t / (2.0 * duration)));
        } else if (name == "noise") {
            state = state * 1664525u + 1013904223u;
            v = ((state >> 8) / 16777216.0 * 2.0 - 1.0) * 0.1;
        }
        x[static_cast<std::size_t>(i)] = static_cast<float>(v);
    }
    return x;
}

struct ReferenceCase {
    std::string signal;
    int samples = 0, n_mels = 0, n_frames = 0;
    double total = 0.0;
    std::map<int, std::vector<double>> frames;
    std::vector<double> mel_sums;
};

struct Reference {
    std::map<std::pair<int, int>, std::vector<double>> filters;  // (n_mels, row) -> 201 weights
    std::vector<ReferenceCase> cases;
};

std::vector<double> rest_of(std::istringstream& line) {
    std::vector<double> values;
    for (double v; line >> v;) values.push_back(v);
    return values;
}

Reference read_reference() {
    std::ifstream file(std::string(VOX_SOURCE_DIR) + "/tests/transcribe/log_mel_reference.txt");
    Reference reference;
    for (std::string text; std::getline(file, text);) {
        std::istringstream line(text);
        std::string kind;
        line >> kind;
        if (kind == "filter") {
            int n_mels = 0, row = 0;
            line >> n_mels >> row;
            reference.filters[{n_mels, row}] = rest_of(line);
        } else if (kind == "signal") {
            ReferenceCase& c = reference.cases.emplace_back();
            line >> c.signal >> c.samples >> c.n_mels >> c.n_frames >> c.total;
        } else if (kind == "frame") {
            int t = 0;
            line >> t;
            reference.cases.back().frames[t] = rest_of(line);
        } else if (kind == "mel_sums") {
            reference.cases.back().mel_sums = rest_of(line);
        }
    }
    return reference;
}

TEST(LogMel, FilterBankMatchesTheReference) {
    const Reference reference = read_reference();
    ASSERT_EQ(reference.filters.size(), 6u) << "fixture not found or damaged";
    for (const auto& [key, expected] : reference.filters) {
        const std::vector<float> bank = mel_filter_bank(key.first);
        ASSERT_EQ(bank.size(), static_cast<std::size_t>(key.first) * 201);
        ASSERT_EQ(expected.size(), 201u);
        for (std::size_t k = 0; k < 201; ++k)
            ASSERT_NEAR(bank[key.second * 201 + k], expected[k], 1e-6 * expected[k] + 1e-9)
                << key.first << " mels, row " << key.second << ", bin " << k;
    }
}

TEST(LogMel, SpectrogramsMatchTheReference) {
    const Reference reference = read_reference();
    ASSERT_EQ(reference.cases.size(), 7u) << "fixture not found or damaged";
    transcribe_math::ThreadPool pool(3);
    constexpr double tolerance = 1e-4;
    for (const ReferenceCase& c : reference.cases) {
        SCOPED_TRACE(testing::Message() << c.signal << ", " << c.samples << " samples, " << c.n_mels << " mels");
        const std::vector<float> samples = test_signal(c.signal, c.samples);
        const LogMel mel = log_mel_spectrogram(samples, c.n_mels, pool);
        ASSERT_EQ(mel.n_mels, c.n_mels);
        ASSERT_EQ(mel.n_frames, c.n_frames);
        ASSERT_EQ(mel.values.size(), static_cast<std::size_t>(c.n_mels * c.n_frames));
        for (const auto& [t, expected] : c.frames)
            for (int m = 0; m < c.n_mels; ++m)
                ASSERT_NEAR(mel.values[m * mel.n_frames + t], expected[m], tolerance) << "frame " << t << ", mel " << m;
        double total = 0.0;
        for (int m = 0; m < c.n_mels; ++m) {
            double sum = 0.0;
            for (int t = 0; t < c.n_frames; ++t) sum += mel.values[m * mel.n_frames + t];
            ASSERT_NEAR(sum, c.mel_sums[m], tolerance * c.n_frames) << "mel " << m;
            total += sum;
        }
        EXPECT_NEAR(total, c.total, tolerance * c.n_frames * c.n_mels);
    }
}

TEST(LogMel, ThreadsDoNotChangeTheResult) {
    const std::vector<float> samples = test_signal("chirp", 16000 * 3);
    transcribe_math::ThreadPool one(1), several(4);
    EXPECT_EQ(log_mel_spectrogram(samples, 80, one).values, log_mel_spectrogram(samples, 80, several).values);
}

// A dictation is padded with silence to the 30 s window: frames that hold
// only silence take the spectrogram's floor, frames that reach into the
// sound do not.
TEST(LogMel, FramesOfSilenceTakeTheFloor) {
    std::vector<float> samples = test_signal("chirp", 16000);
    samples.resize(48000, 0.0f);
    transcribe_math::ThreadPool pool(2);
    const LogMel mel = log_mel_spectrogram(samples, 80, pool);
    const float floor = *std::min_element(mel.values.begin(), mel.values.end());
    const int last_with_sound = (16000 + 200 - 1) / 160;  // its window's first half reaches into the chirp
    for (int m = 0; m < mel.n_mels; ++m) {
        for (int t = last_with_sound + 1; t < mel.n_frames; ++t)
            ASSERT_EQ(mel.values[m * mel.n_frames + t], floor) << "frame " << t << ", mel " << m;
    }
    for (int t = 0; t <= last_with_sound; ++t) {
        float loudest = floor;
        for (int m = 0; m < mel.n_mels; ++m) loudest = std::max(loudest, mel.values[m * mel.n_frames + t]);
        EXPECT_GT(loudest, floor) << "frame " << t;
    }
}

TEST(LogMel, FewerSamplesThanAHopGiveNoFrames) {
    transcribe_math::ThreadPool pool(2);
    for (const std::size_t count : {0, 1, 159}) {
        const std::vector<float> samples(count, 0.25f);
        const LogMel mel = log_mel_spectrogram(samples, 80, pool);
        EXPECT_EQ(mel.n_mels, 80);
        EXPECT_EQ(mel.n_frames, 0);
        EXPECT_TRUE(mel.values.empty());
    }
    const LogMel one_frame = log_mel_spectrogram(std::vector<float>(160, 0.25f), 80, pool);
    EXPECT_EQ(one_frame.n_frames, 1);
}

}  // namespace
}  // namespace transcribe_impl::whisper
