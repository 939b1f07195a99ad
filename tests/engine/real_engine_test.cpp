// The engine thread with the real engine library and a GGUF model file.
#include <gtest/gtest.h>

#include "core/engine/engine_handle.h"
#include "tests/transcribe/gguf_builder.h"

namespace vox {
namespace {

class RealEngine : public ::testing::Test {
protected:
    std::string write_model(const std::vector<std::uint8_t>& bytes) {
        const auto path = folder.path() / "modell.gguf";
        testing::write_file(path, bytes);
        return path.string();
    }

    testing::TempFolder folder;
    EngineHandle engine = start_engine();
};

TEST_F(RealEngine, LoadsAModelItCannotYetRunAndSaysSo) {
    const std::string path = write_model(testing::speech_model().bytes());
    auto info = engine.request_model_load(path, "gpu", 2);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->model_path, path);
    EXPECT_EQ(info->arch, "vevovivoz");
    EXPECT_EQ(info->variant, "small");
    EXPECT_EQ(info->backend, "cpu");
    EXPECT_TRUE(info->device.starts_with("CPU (")) << info->device;
    EXPECT_EQ(info->languages, (std::vector<std::string>{"de", "en", "de-AT"}));
    EXPECT_TRUE(info->language_detect);

    const std::string not_implemented =
        "Transkription fehlgeschlagen: not implemented by this model: run: speech recognition is not implemented "
        "for this model's architecture yet (status 2)";
    EXPECT_EQ(engine.request_transcription(std::vector<float>(16000, 0.0f), "de", {"Wort"}).error(),
              not_implemented);
    engine.preview_enabled->store(true);
    EXPECT_EQ(engine.request_preview(std::vector<float>(8000, 0.0f), "auto", {}).error(), not_implemented);
}

TEST_F(RealEngine, ListsTheProcessor) {
    const auto devices = engine.request_devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "CPU");
    EXPECT_EQ(devices[0].kind, "cpu");
}

TEST_F(RealEngine, BrokenModelFileFailsTheLoad) {
    const std::string path = write_model({'G', 'G', 'U', 'F', 3, 0, 0, 0});
    EXPECT_EQ(engine.request_model_load(path, "cpu", 0).error(),
              "Modell lässt sich nicht laden: model load failed: load " + path +
                  ": the model file could not be read completely: file ends inside the header (status 4)");
    EXPECT_EQ(engine.request_transcription({0.0f}, "de", {}).error(),
              "Kein Modell geladen. Wähle unter Modelle eines aus.");

    const std::string whisper = write_model(testing::GgufBuilder().string("general.architecture", "whisper").bytes());
    EXPECT_EQ(engine.request_model_load(whisper, "cpu", 0).error(),
              "Modell lässt sich nicht laden: model load failed: load " + whisper +
                  ": the model file is not a supported speech model: metadata whisper.n_mels is missing (status 6)");
}

}  // namespace
}  // namespace vox
