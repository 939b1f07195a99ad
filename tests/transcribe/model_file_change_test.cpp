// A model file that changes on disk while the model is loaded: a user copying
// another model over it, a sync tool or a backup restore write the same file
// in place. The loaded model must go on as it was read; a dictation must never
// end the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "byte_source.h"
#include "gguf_builder.h"
#include "gguf_reader.h"
#include "transcribe.h"
#include "whisper_test_model.h"

namespace vox {
namespace {

// The tiny model with its tensor data at a multiple of 64 bytes in the file,
// where pages mapped from the file could serve as the tensors: a reader that
// lent the file's own pages would show its fault here.
std::vector<std::uint8_t> model_with_data_at_a_multiple_of_64() {
    const std::vector<std::vector<std::string>> optional_keys = {
        {}, {"transcribe.variant"}, {"transcribe.language_detect"}, {"transcribe.variant", "transcribe.language_detect"}};
    for (const auto& skipped : optional_keys) {
        testing::TestModelFile model(8);
        model.skip_keys = skipped;
        std::vector<std::uint8_t> bytes = model.bytes();
        transcribe_impl::MemorySource source(bytes);
        auto parsed = transcribe_impl::read_gguf(source);
        const auto* file = std::get_if<transcribe_impl::GgufFile>(&parsed);
        if (file != nullptr && file->data_offset % 64 == 0) return bytes;
    }
    return {};
}

// Loads the model, lets the file be overwritten in place, runs; the exit code
// tells the run's status.
[[noreturn]] void load_overwrite_and_run(const std::filesystem::path& path,
                                         const std::vector<std::uint8_t>& other_model) {
    transcribe_model_load_params load_params;
    std::memset(&load_params, 0, sizeof load_params);
    transcribe_model_load_params_init(&load_params);
    transcribe_model* model = nullptr;
    if (transcribe_model_load_file(path.string().c_str(), &load_params, &model) != TRANSCRIBE_OK) std::_Exit(2);
    transcribe_session_params session_params;
    std::memset(&session_params, 0, sizeof session_params);
    transcribe_session_params_init(&session_params);
    session_params.n_threads = 2;
    transcribe_session* session = nullptr;
    if (transcribe_session_init(model, &session_params, &session) != TRANSCRIBE_OK) std::_Exit(3);
    {
        // As cp does it: the file cut to nothing, then the new bytes written,
        // and the run comes while only the first of them are there.
        std::ofstream overwrite(path, std::ios::binary | std::ios::trunc);
        overwrite.write(reinterpret_cast<const char*>(other_model.data()), 1000);
    }
    transcribe_run_params run_params;
    std::memset(&run_params, 0, sizeof run_params);
    transcribe_run_params_init(&run_params);
    run_params.language = "de";
    const std::vector<float> samples = testing::bursts(16000, 3);
    const transcribe_status status = transcribe_run(session, samples.data(), 16000, &run_params);
    transcribe_session_free(session);
    transcribe_model_free(model);
    std::_Exit(status == TRANSCRIBE_OK ? 0 : 4);
}

TEST(ModelFileChange, ARunAfterTheFileWasOverwrittenInPlaceKeepsTheLoadedModel) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::uint8_t> bytes = model_with_data_at_a_multiple_of_64();
    ASSERT_FALSE(bytes.empty()) << "no layout of the tiny model puts its data at a multiple of 64 bytes";
    testing::TempFolder folder;
    const auto path = folder.path() / "model.gguf";
    testing::write_file(path, bytes);
    const std::vector<std::uint8_t> other_model = testing::TestModelFile(8, 11).bytes();
    // In a child process, so that a run ended by a signal fails this test
    // instead of ending the test program.
    EXPECT_EXIT(load_overwrite_and_run(path, other_model), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vox
