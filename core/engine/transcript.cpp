/*
 * Reads a finished run's results from a session into a Transcript. It first reads the counts, then
 * the texts, detected language and timestamp kind. Next come each segment, speaker segment, word
 * and token by index, and last the timings. Each record is zeroed, initialised, filled by its
 * getter and converted. Text fields go through text_from_native, while runs of fields that start
 * at a named member are copied as raw bytes rather than field by field.
 */
#include "core/engine/transcript.h"

#include <cstring>

#include "core/engine/native_text.h"

namespace vox {

namespace {

template <std::size_t N, class Record>
std::array<std::uint8_t, N> bytes_at(const Record& record, std::size_t offset) {
    static_assert(sizeof(Record) >= N);
    std::array<std::uint8_t, N> bytes;
    // Copies N bytes starting at offset, whatever fields they cover.
    std::memcpy(bytes.data(), reinterpret_cast<const std::uint8_t*>(&record) + offset, N);
    return bytes;
}

// Records are zero-filled before _init; a getter that fails leaves the
// defaults, which are kept as they are.
template <class Record, class Init, class Get>
Record fetch(const transcribe_session* session, std::int32_t index, Init init, Get get) {
    Record record;
    std::memset(&record, 0, sizeof record);
    init(&record);
    get(session, index, &record);
    return record;
}

template <class Element, class Convert>
std::vector<Element> collect(std::int32_t count, Convert convert) {
    std::vector<Element> elements;
    // A count of 0 or below gives an empty vector.
    for (std::int32_t i = 0; i < count; ++i) elements.push_back(convert(i));
    return elements;
}

Segment to_segment(const transcribe_segment& r) {
    // The 32 bytes starting at t0_ms are carried over unchanged.
    return {text_from_native(r.text), bytes_at<32>(r, offsetof(transcribe_segment, t0_ms)), r.speaker};
}

SpeakerSegment to_speaker_segment(const transcribe_speaker_segment& r) {
    // The 16 bytes from t0_ms are carried over unchanged.
    return {bytes_at<16>(r, offsetof(transcribe_speaker_segment, t0_ms)), r.speaker, r.confidence};
}

Word to_word(const transcribe_word& r) {
    // Two byte runs are copied: 16 bytes from t0_ms and 8 bytes from probability.
    return {text_from_native(r.text), bytes_at<16>(r, offsetof(transcribe_word, t0_ms)),
            bytes_at<8>(r, offsetof(transcribe_word, probability)), r.n_tokens};
}

Token to_token(const transcribe_token& r) {
    // Unlike the word, probability is read as a field, and the 8 bytes from log_probability are
    // copied raw.
    return {text_from_native(r.text), r.id, r.probability, bytes_at<16>(r, offsetof(transcribe_token, t0_ms)),
            bytes_at<8>(r, offsetof(transcribe_token, log_probability))};
}

std::uint8_t timestamp_kind_of(std::int32_t kind) {
    // The same clamp as for capabilities: -1 or 5 gives 0.
    return kind >= 0 && kind <= 4 ? static_cast<std::uint8_t>(kind) : 0;
}

}  // namespace

Transcript collect_transcript(const transcribe_session* session) {
    // Each count is read once, before any record, and bounds its loop below.
    const std::int32_t n_segments = transcribe_n_segments(session);
    const std::int32_t n_words = transcribe_n_words(session);
    const std::int32_t n_tokens = transcribe_n_tokens(session);
    const std::int32_t n_speaker_segments = transcribe_n_speaker_segments(session);

    Transcript transcript;
    transcript.full_text = text_from_native(transcribe_full_text(session));
    transcript.raw_text = text_from_native(transcribe_raw_text(session));
    // A null or empty language reads as no detected language.
    transcript.detected_language = optional_text_from_native(transcribe_detected_language(session));
    transcript.timestamp_kind = timestamp_kind_of(transcribe_returned_timestamp_kind(session));

    transcript.segments = collect<Segment>(n_segments, [&](std::int32_t i) {
        return to_segment(fetch<transcribe_segment>(session, i, transcribe_segment_init, transcribe_get_segment));
    });
    transcript.speaker_segments = collect<SpeakerSegment>(n_speaker_segments, [&](std::int32_t i) {
        return to_speaker_segment(fetch<transcribe_speaker_segment>(session, i, transcribe_speaker_segment_init,
                                                                    transcribe_get_speaker_segment));
    });
    transcript.words = collect<Word>(n_words, [&](std::int32_t i) {
        return to_word(fetch<transcribe_word>(session, i, transcribe_word_init, transcribe_get_word));
    });
    transcript.tokens = collect<Token>(n_tokens, [&](std::int32_t i) {
        return to_token(fetch<transcribe_token>(session, i, transcribe_token_init, transcribe_get_token));
    });

    transcribe_timings timings;
    std::memset(&timings, 0, sizeof timings);
    transcribe_timings_init(&timings);
    transcribe_get_timings(session, &timings);
    // The 16 bytes starting at audio_ms become the timing figures as they are.
    transcript.timings.figures = bytes_at<16>(timings, offsetof(transcribe_timings, audio_ms));
    return transcript;
}

}  // namespace vox
