// The modifier states the X11 hook grabs a key in, on the modifier mapping
// of a plain X server (Num Lock on Mod2, the Super keys on Mod4, AltGr on
// Mod5, Mod3 unused).
#include <gtest/gtest.h>

#include "platform/linux/x11_grab_combinations.h"

namespace vox::platform {
namespace {

const std::map<uint32_t, std::vector<KeyCode>> kKeycodes{
    {0x20, {65}},  {0x1B, {9}},   {0x78, {75}},  {0x51, {24}}, {0xA0, {50}},
    {0xA1, {62}},  {0xA2, {37}},  {0xA3, {105}}, {0xA4, {64}}, {0xA5, {108, 92}},  // Alt_R and ISO_Level3_Shift
    {0x5B, {133}}, {0x5C, {134}},
};

std::vector<KeyCode> keycodes_of(uint32_t vk) {
    auto found = kKeycodes.find(vk);
    return found == kKeycodes.end() ? std::vector<KeyCode>{} : found->second;
}

ModifierMap plain_server(bool with_num_lock) {
    ModifierMap map;
    map.keycodes = {{{50, 62}, {66}, {37, 105}, {64, 108}, {}, {}, {133, 134}, {92}}};
    if (with_num_lock) {
        map.keycodes[4] = {77};
        map.num_lock = Mod2Mask;
    }
    return map;
}

TEST(GrabCombinations, ExactlyTheHeldKeysUnderEveryLockState) {
    constexpr unsigned kLocks = LockMask | Mod2Mask;
    struct Case {
        const char* name;
        SwallowKey key;
        bool num_lock;
        GrabCombinations grabs;
    };
    const Case cases[] = {
        {"ctrl+space",
         {0x20, {{0xA2, 0xA3}}, false},
         true,
         {{65, {ControlMask, ControlMask | LockMask, ControlMask | Mod2Mask, ControlMask | kLocks}}}},
        {"f9 alone", {0x78, {}, false}, true, {{75, {0, LockMask, Mod2Mask, kLocks}}}},
        {"f9 without Num Lock", {0x78, {}, false}, false, {{75, {0, LockMask}}}},
        // The right Alt key and AltGr set different modifiers.
        {"alt_right+q",
         {0x51, {{0xA5}}, false},
         true,
         {{24,
           {Mod1Mask, Mod1Mask | LockMask, Mod1Mask | Mod2Mask, Mod1Mask | kLocks, Mod5Mask, Mod5Mask | LockMask,
            Mod5Mask | Mod2Mask, Mod5Mask | kLocks}}}},
        {"shift+win+f9",
         {0x78, {{0xA0, 0xA1}, {0x5B, 0x5C}}, false},
         true,
         {{75,
           {ShiftMask | Mod4Mask, ShiftMask | Mod4Mask | LockMask, ShiftMask | Mod4Mask | Mod2Mask,
            ShiftMask | Mod4Mask | kLocks}}}},
        {"a key the keyboard lacks", {0x99, {}, false}, true, {}},
        {"with a key the keyboard lacks", {0x20, {{0x99}}, false}, true, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grab_combinations({{c.key}, false}, keycodes_of, plain_server(c.num_lock)), c.grabs) << c.name;
    }
}

TEST(GrabCombinations, ACancelKeyWhateverElseIsHeld) {
    const ModifierMap server = plain_server(true);
    const GrabCombinations escape = grab_combinations({{{0x1B, {}, true}}, false}, keycodes_of, server);
    ASSERT_EQ(escape.size(), 1u);
    // Seven modifiers that some key sets; Mod3 never shows up.
    const std::set<unsigned>& states = escape.at(9);
    EXPECT_EQ(states.size(), 128u);
    for (unsigned state : {0u, unsigned(Mod1Mask), unsigned(Mod4Mask), unsigned(Mod2Mask | LockMask | ShiftMask)}) {
        EXPECT_TRUE(states.contains(state)) << state;
    }
    EXPECT_FALSE(states.contains(Mod3Mask));

    const GrabCombinations q = grab_combinations({{{0x51, {{0xA2}}, true}}, false}, keycodes_of, server);
    EXPECT_EQ(q.at(24).size(), 64u);
    for (unsigned state : q.at(24)) EXPECT_TRUE(state & ControlMask) << state;

    // Two entries for one key grab it in the states of both.
    const GrabCombinations both =
        grab_combinations({{{0x20, {{0xA2, 0xA3}}, false}, {0x20, {}, true}}, false}, keycodes_of, server);
    EXPECT_EQ(both.at(65).size(), 128u);
}

}  // namespace
}  // namespace vox::platform
