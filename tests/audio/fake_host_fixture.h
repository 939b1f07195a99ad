#pragma once
// One scripted sound host for the whole test program: detached audio threads
// of earlier tests may still release their streams into it, so it never dies.
#include <gtest/gtest.h>

#include "platform/fake/fake_audio_host.h"
#include "platform/service.h"

namespace vox {

inline platform::FakeAudioHost& fake_audio_host() {
    static auto* host = new platform::FakeAudioHost;
    return *host;
}

class FakeHostTest : public testing::Test {
protected:
    void SetUp() override {
        platform::install_service<platform::AudioHost>(&host);
        host.set_enumeration_error(std::nullopt);
        host.set_devices({}, std::nullopt);
    }

    platform::FakeAudioHost& host = fake_audio_host();
};

}  // namespace vox
