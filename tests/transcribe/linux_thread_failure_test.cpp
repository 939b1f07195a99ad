// A run when the system refuses to start threads: this test program stands
// in for the C library's pthread_create, which it can make fail as a process
// at its thread limit sees it. The run must still answer, on the threads it
// got, instead of throwing through the C interface and ending the host.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "gguf_builder.h"
#include "transcribe.h"
#include "whisper_test_model.h"

namespace {

std::atomic<bool> refuse_threads{false};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    if (refuse_threads.load()) return EAGAIN;
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto system_create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return system_create(thread, attributes, start, argument);
}

namespace vox {
namespace {

TEST(WhisperThreads, RunWithoutTheThreadsItAskedForStillAnswers) {
    testing::TempFolder folder;
    const auto path = folder.path() / "model.gguf";
    testing::write_file(path, testing::TestModelFile(8).bytes());
    transcribe_model_load_params load_params;
    std::memset(&load_params, 0, sizeof load_params);
    transcribe_model_load_params_init(&load_params);
    transcribe_model* model = nullptr;
    ASSERT_EQ(transcribe_model_load_file(path.string().c_str(), &load_params, &model), TRANSCRIBE_OK);
    transcribe_session_params session_params;
    std::memset(&session_params, 0, sizeof session_params);
    transcribe_session_params_init(&session_params);
    session_params.n_threads = 4;
    transcribe_session* session = nullptr;
    ASSERT_EQ(transcribe_session_init(model, &session_params, &session), TRANSCRIBE_OK);
    transcribe_run_params run_params;
    std::memset(&run_params, 0, sizeof run_params);
    transcribe_run_params_init(&run_params);
    run_params.language = "de";
    const std::vector<float> samples = testing::bursts(16000, 3);

    refuse_threads = true;
    const transcribe_status refused = transcribe_run(session, samples.data(), 16000, &run_params);
    refuse_threads = false;
    EXPECT_EQ(refused, TRANSCRIBE_OK);
    const std::string text = transcribe_full_text(session);
    // The model keeps its threads from run to run; a new model starts them.
    transcribe_session_free(session);
    transcribe_model_free(model);
    ASSERT_EQ(transcribe_model_load_file(path.string().c_str(), &load_params, &model), TRANSCRIBE_OK);
    ASSERT_EQ(transcribe_session_init(model, &session_params, &session), TRANSCRIBE_OK);
    EXPECT_EQ(transcribe_run(session, samples.data(), 16000, &run_params), TRANSCRIBE_OK);
    EXPECT_EQ(transcribe_full_text(session), text) << "the same text on fewer threads";
    transcribe_session_free(session);
    transcribe_model_free(model);
}

}  // namespace
}  // namespace vox
