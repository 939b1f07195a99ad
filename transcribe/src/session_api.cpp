// Sessions and runs: a session holds the options and the results of its
// last run on one model.
#include <algorithm>
#include <chrono>
#include <memory>
#include <span>

#include "api_guard.h"
#include "records.h"
#include "session.h"
#include "whisper/run_options.h"

using namespace transcribe_impl;

namespace {

constexpr double samples_per_ms = 16.0;

transcribe_status check_vocabulary(const transcribe_run_params& params) {
    if (params.n_vocabulary < 0) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (params.n_vocabulary > 0 && params.vocabulary == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    for (int32_t i = 0; i < params.n_vocabulary; ++i) {
        if (params.vocabulary[i] == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    }
    return TRANSCRIBE_OK;
}

transcribe_status check_language(const transcribe_model& model, const char* language) {
    if (language == nullptr || model.description.languages.empty()) return TRANSCRIBE_OK;
    const auto& tags = model.description.languages;
    return std::find(tags.begin(), tags.end(), language) != tags.end() ? TRANSCRIBE_OK
                                                                       : TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE;
}

transcribe_status check_run(const transcribe_session& session, const float* samples, int32_t n_samples,
                            const transcribe_run_params* params) {
    if (params == nullptr || n_samples < 0 || (samples == nullptr && n_samples > 0)) {
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    }
    if (!header_matches(params)) return TRANSCRIBE_ERR_ABI_MISMATCH;
    if (params->whisper != nullptr && !header_matches(params->whisper)) return TRANSCRIBE_ERR_ABI_MISMATCH;
    if (transcribe_status status = check_vocabulary(*params); status != TRANSCRIBE_OK) return status;
    if (params->task != 0) return TRANSCRIBE_ERR_UNSUPPORTED_TASK;
    if (params->timestamps > TRANSCRIBE_TIMESTAMPS_ALL) return TRANSCRIBE_ERR_UNSUPPORTED_TIMESTAMPS;
    if (transcribe_status status = check_language(*session.model, params->language); status != TRANSCRIBE_OK) {
        return status;
    }
    if (const Recognizer* recognizer = session.model->recognizer.get()) {
        if (std::string reason = recognizer->refusal(*params); !reason.empty()) {
            remember_failure(TRANSCRIBE_ERR_UNSUPPORTED_OPTION, std::move(reason));
            return TRANSCRIBE_ERR_UNSUPPORTED_OPTION;
        }
    }
    return n_samples == 0 ? TRANSCRIBE_ERR_INPUT_TOO_SHORT : TRANSCRIBE_OK;
}

transcribe_status recognize(transcribe_session& session, const float* samples, int32_t n_samples,
                            const transcribe_run_params& params) {
    RunInput input{
        std::span<const float>(samples, static_cast<std::size_t>(n_samples)), params, session.threads,
        [&session] { return session.abort_callback != nullptr && session.abort_callback(session.abort_user); }};
    if (input.should_abort()) return TRANSCRIBE_ERR_ABORTED;
    if (!session.model->recognizer) return TRANSCRIBE_ERR_NOT_IMPLEMENTED;
    return session.model->recognizer->recognize(input, session.results);
}

// Threads beyond the device's hardware threads only wait for each other,
// and a caller's huge count must not make the run try to start that many.
unsigned session_threads(int32_t requested, const transcribe_device& device) {
    if (requested <= 0) return device.threads;
    return std::min(static_cast<unsigned>(requested), device.threads);
}

}  // namespace

extern "C" {

TRANSCRIBE_API void transcribe_session_params_init(transcribe_session_params* params) { init_record(params); }

TRANSCRIBE_API transcribe_status transcribe_session_init(transcribe_model* model,
                                                         const transcribe_session_params* params,
                                                         transcribe_session** out_session) {
    return guarded([&]() -> transcribe_status {
        if (out_session == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
        *out_session = nullptr;
        if (model == nullptr) return TRANSCRIBE_ERR_INVALID_HANDLE;
        if (params == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
        if (!header_matches(params)) return TRANSCRIBE_ERR_ABI_MISMATCH;
        auto session = std::make_unique<transcribe_session>();
        session->model = model;
        session->threads = session_threads(params->n_threads, *model->device);
        *out_session = session.release();
        return TRANSCRIBE_OK;
    });
}

TRANSCRIBE_API void transcribe_session_free(transcribe_session* session) { delete session; }

TRANSCRIBE_API void transcribe_set_abort_callback(transcribe_session* session, transcribe_abort_callback callback,
                                                  void* user) {
    if (session == nullptr) return;
    session->abort_callback = callback;
    session->abort_user = user;
}

TRANSCRIBE_API void transcribe_run_params_init(transcribe_run_params* params) {
    init_record(params);
    if (params == nullptr) return;
    params->suppress_blank = 1;
    params->max_tokens = UINT32_MAX;
}

TRANSCRIBE_API void transcribe_whisper_run_ext_init(transcribe_whisper_run_ext* ext) {
    init_record(ext);
    if (ext != nullptr) whisper::default_run_options(*ext);
}

// The results of the previous run are dropped first, so that whatever a run
// leaves, even after an error or an abort, belongs to this run.
TRANSCRIBE_API transcribe_status transcribe_run(transcribe_session* session, const float* samples, int32_t n_samples,
                                                const transcribe_run_params* params) {
    return guarded([&]() -> transcribe_status {
        if (session == nullptr) return TRANSCRIBE_ERR_INVALID_HANDLE;
        const auto start = std::chrono::steady_clock::now();
        session->results = RunResults{};
        init_record(&session->results.timings);
        transcribe_status status = check_run(*session, samples, n_samples, params);
        if (status == TRANSCRIBE_OK) {
            status = guarded([&]() -> transcribe_status { return recognize(*session, samples, n_samples, *params); });
        }
        session->results.timings.audio_ms = std::max(0, n_samples) / samples_per_ms;
        session->results.timings.run_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return status;
    });
}

}  // extern "C"
