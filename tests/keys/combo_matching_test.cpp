#include "core/keys/combo_matching.h"

#include <gtest/gtest.h>

#include "tests/keys/keys_fixture.h"

namespace vox {
namespace {

const KeyCombo kCtrlA{{0xA2, 0xA3}, {0x41}};

TEST(ComboMatching, Table) {
    struct Case {
        KeyCombo combo;
        std::set<uint32_t> pressed;
        bool satisfied, exactly;
        std::size_t extra;
    };
    const std::vector<Case> cases{
        {kCtrlA, {0xA2, 0x41}, true, true, 0},
        {kCtrlA, {0xA2, 0xA3, 0x41}, true, true, 0},
        {kCtrlA, {0xA2, 0x41, 0xA0}, true, false, 1},
        {kCtrlA, {0xA2}, false, false, 0},
        {kCtrlA, {}, false, false, 0},
        {KeyCombo{}, {0x41}, false, false, 1},
        {KeyCombo{}, {}, false, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(combo_satisfied(c.combo, c.pressed), c.satisfied);
        EXPECT_EQ(combo_exactly_held(c.combo, c.pressed), c.exactly);
        EXPECT_EQ(count_extra_held_keys(c.pressed, c.combo), c.extra);
    }
}

TEST(ComboMatching, KeysAndWinKeys) {
    EXPECT_TRUE(combo_contains_key(kCtrlA, 0xA3));
    EXPECT_FALSE(combo_contains_key(kCtrlA, 0x11));
    EXPECT_FALSE(combo_has_win_key(kCtrlA));
    EXPECT_TRUE(combo_has_win_key(KeyCombo{{0xA2}, {0x5B}}));
    EXPECT_TRUE(combo_has_win_key(KeyCombo{{0x5B, 0x5C}}));
}

TEST(ComboMatching, ModifiersFirstKeepsOrderWithinGroups) {
    EXPECT_EQ(modifiers_first({0x41, 0xA2, 0x5B, 0x20}), (std::vector<uint32_t>{0xA2, 0x5B, 0x41, 0x20}));
    EXPECT_EQ(modifiers_first({0x20, 0x10, 0x41, 0xA5, 0x11}), (std::vector<uint32_t>{0x10, 0xA5, 0x11, 0x20, 0x41}));
    EXPECT_TRUE(modifiers_first({}).empty());
}

using HoldStillDown = test::KeysFixture;

TEST_F(HoldStillDown, DropsKeysReportedUp) {
    key_state.set_down(0xA2, true);
    std::set<uint32_t> pressed{0xA2, 0x41};
    hold_still_down(pressed);
    EXPECT_EQ(pressed, (std::set<uint32_t>{0xA2}));
}

TEST_F(HoldStillDown, EmptySetAsksNothing) {
    std::set<uint32_t> pressed;
    hold_still_down(pressed);
    EXPECT_EQ(key_state.queries(), 0u);
}

}  // namespace
}  // namespace vox
