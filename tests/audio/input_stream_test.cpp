#include "core/audio/input_stream.h"

#include <gtest/gtest.h>

#include "core/audio/microphone_list.h"
#include "fake_host_fixture.h"

namespace vox {
namespace {

using platform::FakeAudioDevice;
using platform::SampleFormat;

class OpenInputStream : public FakeHostTest {
protected:
    void SetUp() override {
        FakeHostTest::SetUp();
        host.set_devices({{"usb", "USB Mic", {44100, 2, SampleFormat::I16}},
                          {"builtin", "Eingebautes Mikrofon", {48000, 1, SampleFormat::F32}},
                          {"nameless", std::nullopt, {16000, 1, SampleFormat::F32}}},
                         "builtin");
    }

    Result<OpenedStream> open(const std::string& microphone) { return open_input_stream(microphone, level); }

    LevelCell level = std::make_shared<std::atomic<float>>(0.0f);
};

TEST_F(OpenInputStream, ChoosesTheDeviceByExactNameElseTheDefault) {
    struct Case {
        std::string microphone;
        std::string device, name;
    };
    for (const Case& c :
         {Case{"", "builtin", "Eingebautes Mikrofon"}, Case{"USB Mic", "usb", "USB Mic"},
          Case{"usb mic", "builtin", "Eingebautes Mikrofon"}, Case{"Fehlt", "builtin", "Eingebautes Mikrofon"}}) {
        auto opened = open(c.microphone);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(host.last_request()->device, c.device) << c.microphone;
        EXPECT_EQ(opened->name, c.name);
    }
}

TEST_F(OpenInputStream, RequestsTheDefaultConfigurationAndReservesThirtySeconds) {
    auto opened = open("USB Mic");
    ASSERT_TRUE(opened);
    auto request = *host.last_request();
    EXPECT_EQ(request.channels, 2);
    EXPECT_EQ(request.sample_rate, 44100u);
    EXPECT_EQ(request.format, SampleFormat::I16);
    EXPECT_EQ(opened->rate, 44100u);
    EXPECT_GE(opened->samples->samples.capacity(), 44100u * 30);
    EXPECT_TRUE(host.stream_playing());
}

TEST_F(OpenInputStream, FallsBackToTheDefaultWhenDevicesCannotBeListed) {
    host.set_enumeration_error("no host");
    auto opened = open("USB Mic");
    ASSERT_TRUE(opened);
    EXPECT_EQ(host.last_request()->device, "builtin");
}

TEST_F(OpenInputStream, ADefaultWithoutReadableNameIsCalledMikrofon) {
    host.set_devices({{"nameless", std::nullopt}}, "nameless");
    auto opened = open("");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->name, "Mikrofon");
}

TEST_F(OpenInputStream, ADeviceWithoutChannelsIsMixedAsOne) {
    host.set_devices({{"odd", "Odd", {16000, 0, SampleFormat::F32}}}, "odd");
    auto opened = open("");
    ASSERT_TRUE(opened);
    EXPECT_EQ(host.last_request()->channels, 0);
    host.feed(std::vector<float>{0.25f, 0.5f});
    EXPECT_EQ(opened->samples->samples, (std::vector<float>{0.25f, 0.5f}));
    EXPECT_EQ(level->load(), 0.5f);
}

TEST_F(OpenInputStream, ReportsEachFailureWithItsTextAndLeavesNothingOpen) {
    struct Case {
        FakeAudioDevice device;
        std::string error;
    };
    FakeAudioDevice config_fails{"d", "Headset"};
    config_fails.config_error = "Gerät weg";
    FakeAudioDevice build_fails{"d", "Headset"};
    build_fails.build_error = "busy";
    FakeAudioDevice play_fails{"d", "Headset"};
    play_fails.play_error = "denied";
    const Case cases[] = {
        {config_fails, "Mikrofon „Headset“ lässt sich nicht öffnen: Gerät weg"},
        {{"d", "Headset", {48000, 1, SampleFormat::U8}},
         "Mikrofon „Headset“ liefert ein Format, das Voxtrellis nicht kennt (U8)."},
        {{"d", "Headset", {48000, 1, SampleFormat::F64}},
         "Mikrofon „Headset“ liefert ein Format, das Voxtrellis nicht kennt (F64)."},
        {build_fails, "Mikrofon „Headset“ lässt sich nicht starten: busy"},
        {play_fails, "Mikrofon „Headset“ lässt sich nicht starten: denied"},
    };
    for (const Case& c : cases) {
        host.set_devices({c.device}, "d");
        auto opened = open("");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error);
        EXPECT_FALSE(host.stream_playing());
        EXPECT_EQ(host.streams_built(), host.streams_released());
    }
    host.set_devices({}, std::nullopt);
    auto none = open("Headset");
    ASSERT_FALSE(none);
#ifdef _WIN32
    EXPECT_EQ(none.error(), "Kein Mikrofon gefunden. Prüfe die Windows-Toneinstellungen.");
#else
    EXPECT_EQ(none.error(), "Kein Mikrofon gefunden. Prüfe die Toneinstellungen des Systems.");
#endif
}

TEST_F(OpenInputStream, StreamErrorsGoToStandardErrorAndTheCaptureGoesOn) {
    auto opened = open("");
    ASSERT_TRUE(opened);
    testing::internal::CaptureStderr();
    host.report_error("xrun");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio stream error: xrun\n");
    EXPECT_TRUE(host.stream_playing());
}

class ListMicrophones : public FakeHostTest {};

TEST_F(ListMicrophones, SortsByBytesListsEachNameOnceAndSkipsUnreadableNames) {
    host.set_devices({{"1", "Mic 2"},
                      {"2", "Ärger"},
                      {"3", "Mic"},
                      {"4", std::nullopt},
                      {"5", "Mic 2"},
                      {"6", "mic"},
                      {"7", "Zoom"}},
                     "1");
    EXPECT_EQ(list_microphones(), (std::vector<std::string>{"Mic", "Mic 2", "Zoom", "mic", "Ärger"}));
}

TEST_F(ListMicrophones, IsEmptyWhenDevicesCannotBeListed) {
    host.set_devices({{"1", "Mic"}}, "1");
    host.set_enumeration_error("no host");
    EXPECT_TRUE(list_microphones().empty());
}

}  // namespace
}  // namespace vox
