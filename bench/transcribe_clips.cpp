// Transcribes WAV clips (16 kHz mono 16-bit) with one loaded model, as the
// program runs it, for scripts that compare engines clip by clip:
//   transcribe_clips MODEL THREADS
// reads lines "LANGUAGE<TAB>PATH" ("auto" detects the language) from the
// standard input and answers each with one JSON line {"text", "ms",
// "status", "cpu_ms", "peak_mib"} as soon as the run ends, so that a caller
// can interleave its clips with another engine's. "ms" is the run alone,
// without reading the file; "cpu_ms" the processor time all of the
// process's threads spent in that time (on one thread about "ms" on an idle
// machine, and less than it on a busy one); "peak_mib" the process's peak
// resident memory so far.
//
// A line "LANGUAGE<TAB>PATH<TAB>LEAD_MS" times a dictation from the release
// of the hotkey to its text, as the program runs it: the live preview
// transcribes what was recorded so far again and again, so at the release
// one of its runs is under way, started LEAD_MS before over the audio up to
// then; the release aborts it, and the final run starts once it has ended.
// "ms" and "cpu_ms" then count from the release to the final run's end.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "peak_memory.h"
#include "tests/support/speech_clip.h"
#include "transcribe.h"

namespace {

using Clock = std::chrono::steady_clock;

double processor_ms() {
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

struct Moment {
    Clock::time_point wall;
    double processor_ms;
    static Moment now() { return {Clock::now(), ::processor_ms()}; }
};

struct Run {
    transcribe_status status;
    Moment end;
};

Run run(transcribe_session* session, const std::string& language, const std::vector<float>& samples,
        std::size_t count) {
    transcribe_run_params params;
    transcribe_run_params_init(&params);
    params.language = language == "auto" ? nullptr : language.c_str();
    const transcribe_status status = transcribe_run(session, samples.data(), static_cast<std::int32_t>(count), &params);
    return {status, Moment::now()};
}

std::atomic<bool> abort_requested{false};

bool should_abort(void*) { return abort_requested.load(); }

// The preview's run over the audio before the release, aborted at the
// release; then the final run, on the same thread, as the program's engine
// thread runs both. The time from the release to the final text.
Run release_to_text(transcribe_session* session, const std::string& language, const std::vector<float>& samples,
                    int lead_ms, Moment& release) {
    const std::size_t recorded = samples.size() - std::min(samples.size(), static_cast<std::size_t>(lead_ms) * 16);
    abort_requested = false;
    std::thread hotkey([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(lead_ms));
        release = Moment::now();
        abort_requested = true;
    });
    run(session, language, samples, recorded);
    // A preview that ended before the release leaves the engine idle until then.
    hotkey.join();
    abort_requested = false;
    return run(session, language, samples, samples.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: transcribe_clips MODEL THREADS < lines of LANGUAGE<TAB>PATH[<TAB>LEAD_MS]\n";
        return 2;
    }
    transcribe_model_load_params load;
    transcribe_model_load_params_init(&load);
    transcribe_model* model = nullptr;
    if (const transcribe_status status = transcribe_model_load_file(argv[1], &load, &model); status != TRANSCRIBE_OK) {
        std::cerr << argv[1] << ": " << transcribe_status_string(status) << "\n";
        return 1;
    }
    transcribe_session_params session_params;
    transcribe_session_params_init(&session_params);
    session_params.n_threads = std::atoi(argv[2]);
    transcribe_session* session = nullptr;
    if (transcribe_session_init(model, &session_params, &session) != TRANSCRIBE_OK) return 1;
    transcribe_set_abort_callback(session, should_abort, nullptr);

    for (std::string line; std::getline(std::cin, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::size_t second_tab = line.find('\t', tab + 1);
        const std::string language = line.substr(0, tab);
        const std::string path =
            line.substr(tab + 1, second_tab == std::string::npos ? std::string::npos : second_tab - tab - 1);
        const bool release = second_tab != std::string::npos;
        const int lead_ms = release ? std::atoi(line.c_str() + second_tab + 1) : 0;
        // A clip that is not 16 kHz mono 16-bit runs as no audio at all.
        const std::vector<float> samples = vox::test_env::read_speech_clip(path).value_or(std::vector<float>{});
        Moment start = Moment::now();
        const Run done = release ? release_to_text(session, language, samples, lead_ms, start)
                                 : run(session, language, samples, samples.size());
        const std::chrono::duration<double, std::milli> took = done.end.wall - start.wall;
        const char* text = transcribe_full_text(session);
        nlohmann::json answer{{"text", text != nullptr ? text : ""},
                              {"ms", took.count()},
                              {"cpu_ms", done.end.processor_ms - start.processor_ms},
                              {"status", done.status},
                              {"peak_mib", vox::bench::peak_resident_mib()}};
        std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    }
    transcribe_session_free(session);
    transcribe_model_free(model);
    return 0;
}
