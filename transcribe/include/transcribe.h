/* The transcribe engine library: speech to text from GGUF model files.
 *
 * Handles are opaque. Every parameter and result record starts with an
 * 8-byte header that only its _init function writes; callers zero-fill a
 * record, pass it to _init (which also fills the defaults) and then change
 * the fields they need. A record whose header does not match this build is
 * refused with TRANSCRIBE_ERR_ABI_MISMATCH.
 *
 * Statuses are int32_t, 0 meaning success. Texts returned by the library are
 * NUL-terminated UTF-8 owned by the library: a session's result texts stay
 * valid until its next run or until it is freed. A session uses its model:
 * free every session of a model before the model. One session serves one
 * thread at a time.
 *
 * Records use natural alignment with 8-byte pointers; sizes and offsets are
 * fixed (little-endian, 64-bit) and checked below. */
#ifndef TRANSCRIBE_H
#define TRANSCRIBE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(TRANSCRIBE_BUILDING)
#define TRANSCRIBE_API __declspec(dllexport)
#else
#define TRANSCRIBE_API __declspec(dllimport)
#endif
#else
#define TRANSCRIBE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TRANSCRIBE_VERSION "0.4.2"
#define TRANSCRIBE_ABI_VERSION 1u

typedef int32_t transcribe_status;

enum {
    TRANSCRIBE_OK = 0,
    TRANSCRIBE_ERR_INVALID_ARGUMENT = 1,
    TRANSCRIBE_ERR_NOT_IMPLEMENTED = 2,
    TRANSCRIBE_ERR_FILE_NOT_FOUND = 3,
    TRANSCRIBE_ERR_FILE_READ = 4,
    TRANSCRIBE_ERR_INVALID_MODEL = 5,
    TRANSCRIBE_ERR_UNSUPPORTED_MODEL = 6,
    TRANSCRIBE_ERR_OUT_OF_MEMORY = 7,
    TRANSCRIBE_ERR_BACKEND = 8,
    TRANSCRIBE_ERR_INVALID_HANDLE = 9,
    TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE = 10,
    TRANSCRIBE_ERR_UNSUPPORTED_TASK = 11,
    TRANSCRIBE_ERR_UNSUPPORTED_TIMESTAMPS = 12,
    TRANSCRIBE_ERR_ABORTED = 13,
    TRANSCRIBE_ERR_ABI_MISMATCH = 14,
    TRANSCRIBE_ERR_UNSUPPORTED_OPTION = 15,
    TRANSCRIBE_ERR_UNSUPPORTED_DEVICE = 16,
    TRANSCRIBE_ERR_INPUT_TOO_LONG = 17,
    TRANSCRIBE_ERR_OUTPUT_TRUNCATED = 18,
    TRANSCRIBE_ERR_OUTPUT_REPEATING = 19,
    TRANSCRIBE_ERR_UNSUPPORTED_ROLE = 20,
    TRANSCRIBE_ERR_INPUT_TOO_SHORT = 21
};

enum {
    TRANSCRIBE_DEVICE_KIND_CPU = 0,
    TRANSCRIBE_DEVICE_KIND_GPU = 1,
    TRANSCRIBE_DEVICE_KIND_INTEGRATED_GPU = 2,
    TRANSCRIBE_DEVICE_KIND_ACCELERATOR = 3,
    TRANSCRIBE_DEVICE_KIND_OTHER = 4
};

enum {
    TRANSCRIBE_TIMESTAMPS_NONE = 0,
    TRANSCRIBE_TIMESTAMPS_SEGMENT = 1,
    TRANSCRIBE_TIMESTAMPS_WORD = 2,
    TRANSCRIBE_TIMESTAMPS_TOKEN = 3,
    TRANSCRIBE_TIMESTAMPS_ALL = 4
};

typedef struct transcribe_device transcribe_device;
typedef struct transcribe_model transcribe_model;
typedef struct transcribe_session transcribe_session;

/* Returns true to stop the run in progress. */
typedef bool (*transcribe_abort_callback)(void* user);

typedef struct transcribe_header {
    uint32_t struct_size;
    uint32_t abi_version;
} transcribe_header;

typedef struct transcribe_device_info {
    transcribe_header header;
    const char* name;
    const char* description;
    const char* kind;  /* "cpu" for a processor */
    const char* extra; /* NULL when there is nothing more to say */
    uint64_t memory_total;
    uint64_t memory_free;
    int32_t kind_code; /* TRANSCRIBE_DEVICE_KIND_* */
} transcribe_device_info;

typedef struct transcribe_model_load_params {
    transcribe_header header;
    uint32_t flags;
    const transcribe_device* device; /* NULL: the first processor device */
    uint8_t map_weights;
} transcribe_model_load_params;

typedef struct transcribe_capabilities {
    transcribe_header header;
    uint32_t max_input_seconds;
    int32_t n_languages;
    const char* const* languages;
    int32_t timestamps; /* TRANSCRIBE_TIMESTAMPS_* the model can produce */
    bool language_detect;
    uint64_t sample_rate;
    int32_t n_tasks;
    const char* const* tasks;
} transcribe_capabilities;

typedef struct transcribe_session_params {
    transcribe_header header;
    int32_t n_threads; /* below 1: one per hardware thread */
    int32_t low_memory;
    uint32_t max_context_tokens;
    uint32_t reserved;
} transcribe_session_params;

typedef struct transcribe_whisper_run_ext {
    transcribe_header header;
    uint64_t reserved;
    const char* suppress_tokens;
    uint8_t reserved_block[20];
    bool suppress_non_speech;
    int32_t beam_size;
    float temperature;
    float temperature_increment;
    float entropy_threshold;
    float logprob_threshold;
    float no_speech_threshold;
    int32_t best_of;
    float length_penalty;
} transcribe_whisper_run_ext;

typedef struct transcribe_run_params {
    transcribe_header header;
    int32_t task; /* 0: transcribe */
    int32_t suppress_blank;
    int32_t word_timestamps;
    int32_t token_timestamps;
    int32_t speaker_turns;
    const char* language; /* NULL: detect */
    const char* initial_prompt;
    uint8_t timestamps; /* TRANSCRIBE_TIMESTAMPS_* wanted */
    const transcribe_whisper_run_ext* whisper;
    uint32_t max_tokens; /* UINT32_MAX: no limit */
    const char* const* vocabulary;
    int32_t n_vocabulary;
    const char* prompt_prefix;
    const char* speaker_hint;
} transcribe_run_params;

typedef struct transcribe_segment {
    transcribe_header header;
    int64_t t0_ms;
    int64_t t1_ms;
    float confidence;
    float no_speech_probability;
    int32_t first_token;
    int32_t n_tokens;
    const char* text;
    int32_t speaker;
} transcribe_segment;

typedef struct transcribe_word {
    transcribe_header header;
    int64_t t0_ms;
    int64_t t1_ms;
    float probability;
    int32_t segment;
    int32_t n_tokens;
    const char* text;
} transcribe_word;

typedef struct transcribe_token {
    transcribe_header header;
    int32_t id;
    float probability;
    int64_t t0_ms;
    int64_t t1_ms;
    float log_probability;
    int32_t segment;
    const char* text;
} transcribe_token;

typedef struct transcribe_speaker_segment {
    transcribe_header header;
    int64_t t0_ms;
    int64_t t1_ms;
    int32_t speaker;
    float confidence;
} transcribe_speaker_segment;

typedef struct transcribe_timings {
    transcribe_header header;
    double audio_ms;
    double run_ms;
} transcribe_timings;

/* Library */
TRANSCRIBE_API transcribe_status transcribe_init_backends_default(void);
TRANSCRIBE_API const char* transcribe_version(void);
TRANSCRIBE_API const char* transcribe_status_string(transcribe_status status);

/* Devices */
TRANSCRIBE_API int32_t transcribe_device_count(void);
TRANSCRIBE_API const transcribe_device* transcribe_device_get(int32_t index);
TRANSCRIBE_API void transcribe_device_info_init(transcribe_device_info* info);
TRANSCRIBE_API transcribe_status transcribe_device_get_info(const transcribe_device* device,
                                                            transcribe_device_info* info);

/* Models */
TRANSCRIBE_API void transcribe_model_load_params_init(transcribe_model_load_params* params);
TRANSCRIBE_API transcribe_status transcribe_model_load_file(const char* path,
                                                            const transcribe_model_load_params* params,
                                                            transcribe_model** out_model);
TRANSCRIBE_API void transcribe_model_free(transcribe_model* model);
TRANSCRIBE_API const char* transcribe_model_arch_string(const transcribe_model* model);
TRANSCRIBE_API const char* transcribe_model_variant_string(const transcribe_model* model);
TRANSCRIBE_API const char* transcribe_model_backend(const transcribe_model* model);
TRANSCRIBE_API const transcribe_device* transcribe_model_device(const transcribe_model* model);
TRANSCRIBE_API void transcribe_capabilities_init(transcribe_capabilities* caps);
TRANSCRIBE_API transcribe_status transcribe_model_get_capabilities(const transcribe_model* model,
                                                                   transcribe_capabilities* caps);

/* Sessions */
TRANSCRIBE_API void transcribe_session_params_init(transcribe_session_params* params);
TRANSCRIBE_API transcribe_status transcribe_session_init(transcribe_model* model,
                                                         const transcribe_session_params* params,
                                                         transcribe_session** out_session);
TRANSCRIBE_API void transcribe_session_free(transcribe_session* session);
TRANSCRIBE_API void transcribe_set_abort_callback(transcribe_session* session, transcribe_abort_callback callback,
                                                  void* user);

/* Runs */
TRANSCRIBE_API void transcribe_run_params_init(transcribe_run_params* params);
TRANSCRIBE_API void transcribe_whisper_run_ext_init(transcribe_whisper_run_ext* ext);
TRANSCRIBE_API transcribe_status transcribe_run(transcribe_session* session, const float* samples, int32_t n_samples,
                                                const transcribe_run_params* params);

/* Results of the session's last run */
TRANSCRIBE_API const char* transcribe_full_text(const transcribe_session* session);
TRANSCRIBE_API const char* transcribe_raw_text(const transcribe_session* session);
TRANSCRIBE_API const char* transcribe_detected_language(const transcribe_session* session);
TRANSCRIBE_API int32_t transcribe_returned_timestamp_kind(const transcribe_session* session);
TRANSCRIBE_API int32_t transcribe_n_segments(const transcribe_session* session);
TRANSCRIBE_API int32_t transcribe_n_words(const transcribe_session* session);
TRANSCRIBE_API int32_t transcribe_n_tokens(const transcribe_session* session);
TRANSCRIBE_API int32_t transcribe_n_speaker_segments(const transcribe_session* session);
TRANSCRIBE_API void transcribe_segment_init(transcribe_segment* segment);
TRANSCRIBE_API transcribe_status transcribe_get_segment(const transcribe_session* session, int32_t index,
                                                        transcribe_segment* segment);
TRANSCRIBE_API void transcribe_word_init(transcribe_word* word);
TRANSCRIBE_API transcribe_status transcribe_get_word(const transcribe_session* session, int32_t index,
                                                     transcribe_word* word);
TRANSCRIBE_API void transcribe_token_init(transcribe_token* token);
TRANSCRIBE_API transcribe_status transcribe_get_token(const transcribe_session* session, int32_t index,
                                                      transcribe_token* token);
TRANSCRIBE_API void transcribe_speaker_segment_init(transcribe_speaker_segment* segment);
TRANSCRIBE_API transcribe_status transcribe_get_speaker_segment(const transcribe_session* session, int32_t index,
                                                                transcribe_speaker_segment* segment);
TRANSCRIBE_API void transcribe_timings_init(transcribe_timings* timings);
TRANSCRIBE_API transcribe_status transcribe_get_timings(const transcribe_session* session,
                                                        transcribe_timings* timings);

#ifdef __cplusplus
}
#endif

/* The fixed layout, checked wherever the header is compiled. */
#ifdef __cplusplus
#define TRANSCRIBE_CHECK(cond, what) static_assert(cond, what)
#else
#define TRANSCRIBE_CHECK(cond, what) _Static_assert(cond, what)
#endif
#define TRANSCRIBE_AT(type, field, offset) \
    TRANSCRIBE_CHECK(offsetof(type, field) == (offset), #type "." #field " at " #offset)
#define TRANSCRIBE_SIZE(type, size) TRANSCRIBE_CHECK(sizeof(type) == (size), #type " is " #size " bytes")

TRANSCRIBE_SIZE(transcribe_header, 8);

TRANSCRIBE_SIZE(transcribe_device_info, 64);
TRANSCRIBE_AT(transcribe_device_info, name, 8);
TRANSCRIBE_AT(transcribe_device_info, description, 16);
TRANSCRIBE_AT(transcribe_device_info, kind, 24);
TRANSCRIBE_AT(transcribe_device_info, extra, 32);
TRANSCRIBE_AT(transcribe_device_info, memory_total, 40);
TRANSCRIBE_AT(transcribe_device_info, memory_free, 48);
TRANSCRIBE_AT(transcribe_device_info, kind_code, 56);

TRANSCRIBE_SIZE(transcribe_model_load_params, 32);
TRANSCRIBE_AT(transcribe_model_load_params, flags, 8);
TRANSCRIBE_AT(transcribe_model_load_params, device, 16);
TRANSCRIBE_AT(transcribe_model_load_params, map_weights, 24);

TRANSCRIBE_SIZE(transcribe_capabilities, 56);
TRANSCRIBE_AT(transcribe_capabilities, max_input_seconds, 8);
TRANSCRIBE_AT(transcribe_capabilities, n_languages, 12);
TRANSCRIBE_AT(transcribe_capabilities, languages, 16);
TRANSCRIBE_AT(transcribe_capabilities, timestamps, 24);
TRANSCRIBE_AT(transcribe_capabilities, language_detect, 28);
TRANSCRIBE_AT(transcribe_capabilities, sample_rate, 32);
TRANSCRIBE_AT(transcribe_capabilities, n_tasks, 40);
TRANSCRIBE_AT(transcribe_capabilities, tasks, 48);

TRANSCRIBE_SIZE(transcribe_session_params, 24);
TRANSCRIBE_AT(transcribe_session_params, n_threads, 8);
TRANSCRIBE_AT(transcribe_session_params, low_memory, 12);
TRANSCRIBE_AT(transcribe_session_params, max_context_tokens, 16);

TRANSCRIBE_SIZE(transcribe_whisper_run_ext, 80);
TRANSCRIBE_AT(transcribe_whisper_run_ext, suppress_tokens, 16);
TRANSCRIBE_AT(transcribe_whisper_run_ext, suppress_non_speech, 44);
TRANSCRIBE_AT(transcribe_whisper_run_ext, beam_size, 48);
TRANSCRIBE_AT(transcribe_whisper_run_ext, temperature, 52);
TRANSCRIBE_AT(transcribe_whisper_run_ext, temperature_increment, 56);
TRANSCRIBE_AT(transcribe_whisper_run_ext, entropy_threshold, 60);
TRANSCRIBE_AT(transcribe_whisper_run_ext, logprob_threshold, 64);
TRANSCRIBE_AT(transcribe_whisper_run_ext, no_speech_threshold, 68);
TRANSCRIBE_AT(transcribe_whisper_run_ext, best_of, 72);
TRANSCRIBE_AT(transcribe_whisper_run_ext, length_penalty, 76);

TRANSCRIBE_SIZE(transcribe_run_params, 104);
TRANSCRIBE_AT(transcribe_run_params, task, 8);
TRANSCRIBE_AT(transcribe_run_params, suppress_blank, 12);
TRANSCRIBE_AT(transcribe_run_params, word_timestamps, 16);
TRANSCRIBE_AT(transcribe_run_params, token_timestamps, 20);
TRANSCRIBE_AT(transcribe_run_params, speaker_turns, 24);
TRANSCRIBE_AT(transcribe_run_params, language, 32);
TRANSCRIBE_AT(transcribe_run_params, initial_prompt, 40);
TRANSCRIBE_AT(transcribe_run_params, timestamps, 48);
TRANSCRIBE_AT(transcribe_run_params, whisper, 56);
TRANSCRIBE_AT(transcribe_run_params, max_tokens, 64);
TRANSCRIBE_AT(transcribe_run_params, vocabulary, 72);
TRANSCRIBE_AT(transcribe_run_params, n_vocabulary, 80);
TRANSCRIBE_AT(transcribe_run_params, prompt_prefix, 88);
TRANSCRIBE_AT(transcribe_run_params, speaker_hint, 96);

TRANSCRIBE_SIZE(transcribe_segment, 56);
TRANSCRIBE_AT(transcribe_segment, t0_ms, 8);
TRANSCRIBE_AT(transcribe_segment, text, 40);
TRANSCRIBE_AT(transcribe_segment, speaker, 48);

TRANSCRIBE_SIZE(transcribe_word, 48);
TRANSCRIBE_AT(transcribe_word, t0_ms, 8);
TRANSCRIBE_AT(transcribe_word, probability, 24);
TRANSCRIBE_AT(transcribe_word, n_tokens, 32);
TRANSCRIBE_AT(transcribe_word, text, 40);

TRANSCRIBE_SIZE(transcribe_token, 48);
TRANSCRIBE_AT(transcribe_token, id, 8);
TRANSCRIBE_AT(transcribe_token, probability, 12);
TRANSCRIBE_AT(transcribe_token, t0_ms, 16);
TRANSCRIBE_AT(transcribe_token, log_probability, 32);
TRANSCRIBE_AT(transcribe_token, text, 40);

TRANSCRIBE_SIZE(transcribe_speaker_segment, 32);
TRANSCRIBE_AT(transcribe_speaker_segment, t0_ms, 8);
TRANSCRIBE_AT(transcribe_speaker_segment, speaker, 24);
TRANSCRIBE_AT(transcribe_speaker_segment, confidence, 28);

TRANSCRIBE_SIZE(transcribe_timings, 24);
TRANSCRIBE_AT(transcribe_timings, audio_ms, 8);

#undef TRANSCRIBE_SIZE
#undef TRANSCRIBE_AT
#undef TRANSCRIBE_CHECK

#endif /* TRANSCRIBE_H */
