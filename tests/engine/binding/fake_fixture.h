#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "fake/fake_engine.h"

namespace vox::testing {

// Every test starts from a fresh script; native objects a test leaves behind
// must be gone before the next one starts.
class FakeEngineTest : public ::testing::Test {
protected:
    void SetUp() override { fake_engine::reset(); }
    void TearDown() override {
        release();
        EXPECT_TRUE(fake_engine::wait_until_released(std::chrono::seconds(10))) << "native objects left alive";
    }
    // Drops what the test holds that keeps native objects alive.
    virtual void release() {}
};

template <class T>
T field_at(const std::vector<std::uint8_t>& record, std::size_t offset) {
    T value;
    std::memcpy(&value, record.data() + offset, sizeof value);
    return value;
}

inline void expect_fill(const std::vector<std::uint8_t>& record, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        EXPECT_EQ(record.at(i), fake_engine::fill) << "byte " << i << " was written";
    }
}

}  // namespace vox::testing
