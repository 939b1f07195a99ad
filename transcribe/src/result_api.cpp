// Reading what a session's last run left behind.
#include <vector>

#include "api_guard.h"
#include "records.h"
#include "session.h"

using namespace transcribe_impl;

namespace {

template <class Record>
transcribe_status copy_element(const transcribe_session* session, std::vector<Record> RunResults::*list,
                               int32_t index, Record* into) {
    return guarded([&]() -> transcribe_status {
        if (session == nullptr) return TRANSCRIBE_ERR_INVALID_HANDLE;
        const std::vector<Record>& elements = session->results.*list;
        if (into == nullptr || index < 0 || static_cast<std::size_t>(index) >= elements.size()) {
            return TRANSCRIBE_ERR_INVALID_ARGUMENT;
        }
        if (!header_matches(into)) return TRANSCRIBE_ERR_ABI_MISMATCH;
        *into = elements[static_cast<std::size_t>(index)];
        return TRANSCRIBE_OK;
    });
}

template <class Record>
int32_t count_of(const transcribe_session* session, std::vector<Record> RunResults::*list) {
    return session != nullptr ? static_cast<int32_t>((session->results.*list).size()) : 0;
}

}  // namespace

extern "C" {

TRANSCRIBE_API const char* transcribe_full_text(const transcribe_session* session) {
    return session != nullptr ? session->results.full_text.c_str() : nullptr;
}

TRANSCRIBE_API const char* transcribe_raw_text(const transcribe_session* session) {
    return session != nullptr ? session->results.raw_text.c_str() : nullptr;
}

TRANSCRIBE_API const char* transcribe_detected_language(const transcribe_session* session) {
    if (session == nullptr || session->results.detected_language.empty()) return nullptr;
    return session->results.detected_language.c_str();
}

TRANSCRIBE_API int32_t transcribe_returned_timestamp_kind(const transcribe_session* session) {
    return session != nullptr ? session->results.timestamp_kind : TRANSCRIBE_TIMESTAMPS_NONE;
}

TRANSCRIBE_API int32_t transcribe_n_segments(const transcribe_session* session) {
    return count_of(session, &RunResults::segments);
}

TRANSCRIBE_API int32_t transcribe_n_words(const transcribe_session* session) {
    return count_of(session, &RunResults::words);
}

TRANSCRIBE_API int32_t transcribe_n_tokens(const transcribe_session* session) {
    return count_of(session, &RunResults::tokens);
}

TRANSCRIBE_API int32_t transcribe_n_speaker_segments(const transcribe_session* session) {
    return count_of(session, &RunResults::speaker_segments);
}

TRANSCRIBE_API void transcribe_segment_init(transcribe_segment* segment) { init_record(segment); }

TRANSCRIBE_API transcribe_status transcribe_get_segment(const transcribe_session* session, int32_t index,
                                                        transcribe_segment* segment) {
    return copy_element(session, &RunResults::segments, index, segment);
}

TRANSCRIBE_API void transcribe_word_init(transcribe_word* word) { init_record(word); }

TRANSCRIBE_API transcribe_status transcribe_get_word(const transcribe_session* session, int32_t index,
                                                     transcribe_word* word) {
    return copy_element(session, &RunResults::words, index, word);
}

TRANSCRIBE_API void transcribe_token_init(transcribe_token* token) { init_record(token); }

TRANSCRIBE_API transcribe_status transcribe_get_token(const transcribe_session* session, int32_t index,
                                                      transcribe_token* token) {
    return copy_element(session, &RunResults::tokens, index, token);
}

TRANSCRIBE_API void transcribe_speaker_segment_init(transcribe_speaker_segment* segment) { init_record(segment); }

TRANSCRIBE_API transcribe_status transcribe_get_speaker_segment(const transcribe_session* session, int32_t index,
                                                                transcribe_speaker_segment* segment) {
    return copy_element(session, &RunResults::speaker_segments, index, segment);
}

TRANSCRIBE_API void transcribe_timings_init(transcribe_timings* timings) { init_record(timings); }

TRANSCRIBE_API transcribe_status transcribe_get_timings(const transcribe_session* session,
                                                        transcribe_timings* timings) {
    return guarded([&]() -> transcribe_status {
        if (session == nullptr) return TRANSCRIBE_ERR_INVALID_HANDLE;
        if (timings == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
        if (!header_matches(timings)) return TRANSCRIBE_ERR_ABI_MISMATCH;
        *timings = session->results.timings;
        return TRANSCRIBE_OK;
    });
}

}  // extern "C"
