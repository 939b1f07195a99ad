// Transcribes WAV clips (16 kHz mono 16-bit) with one loaded model, as the
// program runs it, for scripts that compare engines clip by clip:
//   transcribe_clips MODEL THREADS
// reads lines "LANGUAGE<TAB>PATH" ("auto" detects the language) from the
// standard input and answers each with one JSON line {"text", "ms",
// "status"} as soon as the run ends, so that a caller can interleave its
// clips with another engine's. "ms" is the run alone, without reading the file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/speech_clip.h"
#include "transcribe.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: transcribe_clips MODEL THREADS < lines of LANGUAGE<TAB>PATH\n";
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

    for (std::string line; std::getline(std::cin, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string language = line.substr(0, tab);
        // A clip that is not 16 kHz mono 16-bit runs as no audio at all.
        const std::vector<float> samples =
            vox::test_env::read_speech_clip(line.substr(tab + 1)).value_or(std::vector<float>{});
        transcribe_run_params run;
        transcribe_run_params_init(&run);
        run.language = language == "auto" ? nullptr : language.c_str();
        const auto start = std::chrono::steady_clock::now();
        const transcribe_status status =
            transcribe_run(session, samples.data(), static_cast<std::int32_t>(samples.size()), &run);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        const char* text = transcribe_full_text(session);
        nlohmann::json answer{{"text", text != nullptr ? text : ""}, {"ms", took.count()}, {"status", status}};
        std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    }
    transcribe_session_free(session);
    transcribe_model_free(model);
    return 0;
}
