// The fake engine library: every function of the engine library's interface,
// answering from the test's script and recording what it receives.
#include "fake/fake_engine.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

struct transcribe_device {
    int index;
};

struct transcribe_model {
    int id;
};

struct transcribe_session {
    transcribe_abort_callback callback = nullptr;
    void* user = nullptr;
    fake_engine::Run last;
    std::deque<std::string> texts;
};

namespace fake_engine {

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable released;
    Script script;
    std::map<std::string, std::vector<std::vector<std::uint8_t>>> records;
    std::vector<RunCall> runs;
    std::vector<std::string> calls;
    std::map<std::int32_t, std::string> status_texts;
    std::array<transcribe_device, 16> devices{};
    transcribe_device model_device{-1};
    int live = 0;
    bool load_failed = false;
    std::atomic<bool> waiting_for_abort{false};
};

// A whole program run against this library (the test of the executable)
// cannot script it from inside, so it may give the transcript, and how long
// each run takes in milliseconds, through the environment.
State& state() {
    static State s;
    static const bool seeded = [] {
        if (const char* text = std::getenv("VOXTRELLIS_FAKE_TRANSCRIPT")) s.script.default_run.full_text = text;
        if (const char* ms = std::getenv("VOXTRELLIS_FAKE_RUN_MS")) {
            s.script.default_run.lasts = std::chrono::milliseconds(std::atoi(ms));
        }
        return true;
    }();
    (void)seeded;
    return s;
}

template <class Record>
void note(const char* function, const Record* record) {
    State& s = state();
    s.calls.push_back(function);
    if (record == nullptr) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
    s.records[function].emplace_back(bytes, bytes + sizeof(Record));
}

void note(const char* function) { state().calls.push_back(function); }

template <class Record>
void write_header(Record* record) {
    record->header.struct_size = sizeof(Record);
    record->header.abi_version = header_tag;
}

// Parameter records: every byte the caller does not write keeps the fill.
template <class Record>
void init_filled(Record* record) {
    std::memset(record, fill, sizeof(Record));
    write_header(record);
}

// Result records: the defaults must read back as empty values.
template <class Record>
void init_zeroed(Record* record) {
    std::memset(record, 0, sizeof(Record));
    write_header(record);
}

const char* c_text(const Text& text) { return text ? text->c_str() : nullptr; }

const char* keep(transcribe_session* session, const Text& text) {
    if (!text) return nullptr;
    return session->texts.emplace_back(*text).c_str();
}

const Device* device_of(const transcribe_device* handle) {
    State& s = state();
    if (handle == &s.model_device) return s.script.model_device ? &*s.script.model_device : nullptr;
    for (std::size_t i = 0; i < s.script.devices.size() && i < s.devices.size(); ++i) {
        if (handle == &s.devices[i]) return &s.script.devices[i];
    }
    return nullptr;
}

Run next_run() {
    Script& script = state().script;
    if (script.runs.empty()) return script.default_run;
    Run run = script.runs.front();
    script.runs.erase(script.runs.begin());
    return run;
}

RunCall run_call(const float*, std::int32_t n_samples, const transcribe_run_params* params,
                 const transcribe_session* session) {
    RunCall call;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(params);
    call.params.assign(bytes, bytes + sizeof *params);
    if (params->language != nullptr) call.language = params->language;
    for (std::int32_t i = 0; i < params->n_vocabulary; ++i) call.vocabulary.emplace_back(params->vocabulary[i]);
    call.samples = static_cast<std::size_t>(n_samples);
    call.abort_callback_set = session->callback != nullptr;
    return call;
}

std::int32_t wait_for_abort(transcribe_session* session) {
    State& s = state();
    s.waiting_for_abort = true;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(session->callback && session->callback(session->user))) {
        if (std::chrono::steady_clock::now() > give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    s.waiting_for_abort = false;
    return 13;
}

void object_gone() {
    State& s = state();
    --s.live;
    s.released.notify_all();
}

}  // namespace

void reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.script = Script{};
    s.records.clear();
    s.runs.clear();
    s.calls.clear();
    s.load_failed = false;
}

Script& script() { return state().script; }

std::vector<std::vector<std::uint8_t>> records(const std::string& function) {
    std::lock_guard lock(state().mutex);
    return state().records[function];
}

std::vector<RunCall> runs() {
    std::lock_guard lock(state().mutex);
    return state().runs;
}

std::vector<std::string> calls() {
    std::lock_guard lock(state().mutex);
    return state().calls;
}

int live_objects() {
    std::lock_guard lock(state().mutex);
    return state().live;
}

bool wait_until_released(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state().mutex);
    return state().released.wait_for(lock, timeout, [] { return state().live == 0; });
}

bool run_waiting_for_abort() { return state().waiting_for_abort; }

}  // namespace fake_engine

using namespace fake_engine;

#define FAKE_API extern "C" __attribute__((visibility("default")))

FAKE_API transcribe_status transcribe_init_backends_default(void) {
    std::lock_guard lock(state().mutex);
    note("transcribe_init_backends_default");
    return state().script.init_status;
}

FAKE_API const char* transcribe_version(void) {
    std::lock_guard lock(state().mutex);
    return c_text(state().script.version);
}

FAKE_API const char* transcribe_status_string(transcribe_status status) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& [code, text] : s.script.status_texts) {
        if (code == status) return c_text(text);
    }
    auto [it, fresh] = s.status_texts.try_emplace(status, "fake status text " + std::to_string(status));
    return it->second.c_str();
}

FAKE_API int32_t transcribe_device_count(void) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.load_failed && s.script.device_count_after_failed_load) return *s.script.device_count_after_failed_load;
    return static_cast<int32_t>(s.script.devices.size());
}

FAKE_API const transcribe_device* transcribe_device_get(int32_t index) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    note("transcribe_device_get");
    if (index < 0 || static_cast<std::size_t>(index) >= s.script.devices.size()) return nullptr;
    if (s.script.devices[static_cast<std::size_t>(index)].null_handle) return nullptr;
    s.devices[static_cast<std::size_t>(index)].index = index;
    return &s.devices[static_cast<std::size_t>(index)];
}

FAKE_API void transcribe_device_info_init(transcribe_device_info* info) { init_zeroed(info); }

FAKE_API transcribe_status transcribe_device_get_info(const transcribe_device* device, transcribe_device_info* info) {
    std::lock_guard lock(state().mutex);
    note("transcribe_device_get_info", info);
    const Device* scripted = device_of(device);
    if (scripted == nullptr) return 9;
    if (scripted->info_status != 0) return scripted->info_status;
    info->name = c_text(scripted->name);
    info->description = c_text(scripted->description);
    info->kind = c_text(scripted->kind);
    info->extra = c_text(scripted->extra);
    std::memcpy(&info->memory_total, scripted->figures.data(), 16);
    info->kind_code = scripted->kind_code;
    return 0;
}

FAKE_API void transcribe_model_load_params_init(transcribe_model_load_params* params) { init_filled(params); }

FAKE_API transcribe_status transcribe_model_load_file(const char* path, const transcribe_model_load_params* params,
                                                      transcribe_model** out_model) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    note("transcribe_model_load_file", params);
    s.records["model path"].emplace_back(path, path + std::strlen(path));
    if (s.script.load_status != 0) {
        s.load_failed = true;
        return s.script.load_status;
    }
    *out_model = new transcribe_model{1};
    ++s.live;
    return 0;
}

FAKE_API void transcribe_model_free(transcribe_model* model) {
    std::lock_guard lock(state().mutex);
    note("transcribe_model_free");
    delete model;
    object_gone();
}

FAKE_API const char* transcribe_model_arch_string(const transcribe_model*) {
    std::lock_guard lock(state().mutex);
    return c_text(state().script.arch);
}

FAKE_API const char* transcribe_model_variant_string(const transcribe_model*) {
    std::lock_guard lock(state().mutex);
    return c_text(state().script.variant);
}

FAKE_API const char* transcribe_model_backend(const transcribe_model*) {
    std::lock_guard lock(state().mutex);
    return c_text(state().script.backend);
}

FAKE_API const transcribe_device* transcribe_model_device(const transcribe_model*) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.script.model_device ? &s.model_device : nullptr;
}

FAKE_API void transcribe_capabilities_init(transcribe_capabilities* caps) { init_zeroed(caps); }

FAKE_API transcribe_status transcribe_model_get_capabilities(const transcribe_model*, transcribe_capabilities* caps) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    note("transcribe_model_get_capabilities", caps);
    if (s.script.caps_status != 0) return s.script.caps_status;
    static thread_local std::vector<const char*> tags;
    tags.clear();
    for (const Text& tag : s.script.languages) tags.push_back(c_text(tag));
    caps->n_languages = static_cast<int32_t>(tags.size());
    caps->languages = tags.empty() ? nullptr : tags.data();
    caps->timestamps = s.script.caps_timestamps;
    const std::uint8_t detect = s.script.caps_detect_byte != 0 ? s.script.caps_detect_byte
                                                               : static_cast<std::uint8_t>(s.script.language_detect);
    std::memcpy(reinterpret_cast<std::uint8_t*>(caps) + offsetof(transcribe_capabilities, language_detect), &detect, 1);
    return 0;
}

FAKE_API void transcribe_session_params_init(transcribe_session_params* params) { init_filled(params); }

FAKE_API transcribe_status transcribe_session_init(transcribe_model*, const transcribe_session_params* params,
                                                   transcribe_session** out_session) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    note("transcribe_session_init", params);
    if (s.script.session_status != 0) return s.script.session_status;
    *out_session = new transcribe_session;
    ++s.live;
    return 0;
}

FAKE_API void transcribe_session_free(transcribe_session* session) {
    std::lock_guard lock(state().mutex);
    note("transcribe_session_free");
    delete session;
    object_gone();
}

FAKE_API void transcribe_set_abort_callback(transcribe_session* session, transcribe_abort_callback callback,
                                            void* user) {
    std::lock_guard lock(state().mutex);
    note("transcribe_set_abort_callback");
    session->callback = callback;
    session->user = user;
}

FAKE_API void transcribe_run_params_init(transcribe_run_params* params) { init_filled(params); }

FAKE_API void transcribe_whisper_run_ext_init(transcribe_whisper_run_ext* ext) { init_filled(ext); }

FAKE_API transcribe_status transcribe_run(transcribe_session* session, const float* samples, int32_t n_samples,
                                          const transcribe_run_params* params) {
    Run run;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        note("transcribe_run", params);
        if (params->whisper != nullptr) note("transcribe_whisper_run_ext", params->whisper);
        s.runs.push_back(run_call(samples, n_samples, params, session));
        run = next_run();
    }
    // The lock is not held while the run waits, so the test can steer it.
    std::int32_t status = run.until_aborted ? wait_for_abort(session) : run.status;
    if (run.during) run.during();
    if (run.lasts.count() > 0) std::this_thread::sleep_for(run.lasts);
    std::lock_guard lock(state().mutex);
    session->texts.clear();
    session->last = std::move(run);
    return status;
}

FAKE_API const char* transcribe_full_text(const transcribe_session* session) {
    std::lock_guard lock(state().mutex);
    return c_text(session->last.full_text);
}

FAKE_API const char* transcribe_raw_text(const transcribe_session* session) {
    std::lock_guard lock(state().mutex);
    return c_text(session->last.raw_text);
}

FAKE_API const char* transcribe_detected_language(const transcribe_session* session) {
    std::lock_guard lock(state().mutex);
    return c_text(session->last.detected_language);
}

FAKE_API int32_t transcribe_returned_timestamp_kind(const transcribe_session* session) {
    std::lock_guard lock(state().mutex);
    return session->last.timestamp_kind;
}

FAKE_API int32_t transcribe_n_segments(const transcribe_session* session) {
    std::lock_guard lock(state().mutex);
    return static_cast<int32_t>(session->last.segments.size());
}

FAKE_API int32_t transcribe_n_words(const transcribe_session* session) {
    std::lock_guard lock(state().mutex);
    return session->last.n_words;
}

FAKE_API int32_t transcribe_n_tokens(const transcribe_session* session) {
    std::lock_guard lock(state().mutex);
    return session->last.n_tokens;
}

FAKE_API int32_t transcribe_n_speaker_segments(const transcribe_session* session) {
    std::lock_guard lock(state().mutex);
    return session->last.n_speaker_segments;
}

FAKE_API void transcribe_segment_init(transcribe_segment* segment) { init_zeroed(segment); }

FAKE_API transcribe_status transcribe_get_segment(const transcribe_session* session, int32_t index,
                                                  transcribe_segment* segment) {
    std::lock_guard lock(state().mutex);
    note("transcribe_get_segment", segment);
    auto* s = const_cast<transcribe_session*>(session);
    const Segment& scripted = s->last.segments.at(static_cast<std::size_t>(index));
    std::memcpy(&segment->t0_ms, scripted.figures.data(), 32);
    segment->text = keep(s, scripted.text);
    segment->speaker = scripted.speaker;
    return 0;
}

FAKE_API void transcribe_word_init(transcribe_word* word) { init_zeroed(word); }

FAKE_API transcribe_status transcribe_get_word(const transcribe_session* session, int32_t index,
                                               transcribe_word* word) {
    std::lock_guard lock(state().mutex);
    note("transcribe_get_word", word);
    word->text = keep(const_cast<transcribe_session*>(session), "w" + std::to_string(index));
    word->n_tokens = index;
    return 0;
}

FAKE_API void transcribe_token_init(transcribe_token* token) { init_zeroed(token); }

// Tokens are left unfilled, as a library may do.
FAKE_API transcribe_status transcribe_get_token(const transcribe_session*, int32_t, transcribe_token* token) {
    std::lock_guard lock(state().mutex);
    note("transcribe_get_token", token);
    return 1;
}

FAKE_API void transcribe_speaker_segment_init(transcribe_speaker_segment* segment) { init_zeroed(segment); }

FAKE_API transcribe_status transcribe_get_speaker_segment(const transcribe_session*, int32_t index,
                                                          transcribe_speaker_segment* segment) {
    std::lock_guard lock(state().mutex);
    note("transcribe_get_speaker_segment", segment);
    segment->speaker = index;
    segment->confidence = 0.5f;
    return 0;
}

FAKE_API void transcribe_timings_init(transcribe_timings* timings) { init_zeroed(timings); }

FAKE_API transcribe_status transcribe_get_timings(const transcribe_session* session, transcribe_timings* timings) {
    std::lock_guard lock(state().mutex);
    note("transcribe_get_timings", timings);
    std::memcpy(&timings->audio_ms, session->last.timings.data(), 16);
    return 0;
}
