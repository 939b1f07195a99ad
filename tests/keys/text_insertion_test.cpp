/*
 * Tests how typing_batches turns UTF-8 text into batches of injected key events, and how
 * paste_text inserts text with the "none", "type" and "ctrl_v" methods against the fixture's fake
 * clipboard and injector. The clipboard cases cover saving, restoring and not restoring the user's
 * content, overlapping pastes, and failing reads, writes and sends. The last tests cover
 * wait_modifiers_released, the insertion_wait decision table, and insertions held back while the
 * hook state says the hotkey is held.
 */
#include "core/keys/text_insertion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/keys/injected_marker.h"
#include "tests/keys/keys_fixture.h"

namespace vox {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardImage;
using platform::KeyInput;
using platform::kInputKeyUp;
using platform::kInputUnicode;

// unit builds a Unicode event carrying one UTF-16 code unit and no virtual key; key builds a
// virtual-key event. Both carry kInjectedMarker, so the expected batches match only events marked
// as injected.
KeyInput unit(uint16_t code, bool up) { return {0, code, kInputUnicode | (up ? kInputKeyUp : 0u), kInjectedMarker}; }
KeyInput key(uint16_t vk, bool up) { return {vk, 0, up ? kInputKeyUp : 0u, kInjectedMarker}; }

// Sums the events over all batches; each typed character gives two of them, a down and an up.
std::size_t total(const std::vector<std::vector<KeyInput>>& batches) {
    std::size_t n = 0;
    for (const auto& batch : batches) n += batch.size();
    return n;
}

TEST(TypingBatches, Table) {
    struct Case {
        std::string text;
        std::vector<std::size_t> sizes;
    };
    // Batches hold at most 64 events, two per character: 40 'a' give 80 events, split into 64 and
    // 16, while 32 'a' fill exactly one batch. The emoji is two UTF-16 units, so four events: 62 +
    // 4 = 66 keeps the pair together in an oversized batch. Each "\r\n" is one key press, so
    // "a\r\nb\r\n" gives 4 × 2 = 8.
    const std::vector<Case> cases{
        {std::string(40, 'a'), {64, 16}},
        {std::string(32, 'a'), {64}},
        {"", {}},
        {std::string(31, 'a') + "\xF0\x9F\x98\x80", {66}},  // a surrogate pair finishes the batch
        {"a\r\nb\r\n", {8}},
    };
    for (const Case& c : cases) {
        std::vector<std::size_t> sizes;
        for (const auto& batch : typing_batches(c.text)) sizes.push_back(batch.size());
        EXPECT_EQ(sizes, c.sizes) << c.text;
    }
}

TEST(TypingBatches, Inputs) {
    // "ä" goes out as its code unit 0xE4, while "\r\n" becomes a single down and up of virtual key
    // 0x0D.
    const auto crlf = typing_batches("ä\r\n");
    EXPECT_EQ(
        crlf,
        (std::vector<std::vector<KeyInput>>{{unit(0xE4, false), unit(0xE4, true), key(0x0D, false), key(0x0D, true)}}));
    const auto emoji = typing_batches("\xF0\x9F\x98\x80");
    EXPECT_EQ(emoji, (std::vector<std::vector<KeyInput>>{
                         {unit(0xD83D, false), unit(0xD83D, true), unit(0xDE00, false), unit(0xDE00, true)}}));
    // Broken UTF-8 types the replacement character rather than garbage.
    EXPECT_EQ(typing_batches("\xFF"), (std::vector<std::vector<KeyInput>>{{unit(0xFFFD, false), unit(0xFFFD, true)}}));
}

using TextInsertion = test::KeysFixture;

// With "none", paste_text reports success without writing the clipboard or sending input, even
// when the clipboard has content.
TEST_F(TextInsertion, NoneTouchesNothing) {
    clipboard.set_content(std::string("alt"));
    EXPECT_TRUE(paste_text("Hallo", "none", true).ok());
    EXPECT_TRUE(clipboard.writes().empty());
    EXPECT_TRUE(injector.batches().empty());
}

// 40 characters give 80 events in two batches, and the injector's send times show a pause of at
// least 4 ms between them. Typing never writes the clipboard.
TEST_F(TextInsertion, TypeSendsBatchesWithPauses) {
    ASSERT_TRUE(paste_text(std::string(40, 'x'), "type", true).ok());
    const auto batches = injector.batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(total(batches), 80u);
    const auto times = injector.send_times();
    EXPECT_GE(times[1] - times[0], 4ms);
    EXPECT_TRUE(clipboard.writes().empty());
}

// Ctrl goes down before V and comes up after it. The clipboard gets the dictated text, then the
// saved "vorher" back.
TEST_F(TextInsertion, CtrlVRestoresText) {
    clipboard.set_content(std::string("vorher"));
    ASSERT_TRUE(paste_text("Diktat", "ctrl_v", true).ok());
    EXPECT_EQ(
        injector.batches(),
        (std::vector<std::vector<KeyInput>>{{key(0x11, false), key(0x56, false), key(0x56, true), key(0x11, true)}}));
    EXPECT_EQ(clipboard.writes(),
              (std::vector<platform::FakeClipboard::Content>{std::string("Diktat"), std::string("vorher")}));
    // The restore waits for the target to have read the dictated text.
    EXPECT_EQ(clipboard.waits(), (std::vector<std::pair<std::size_t, std::chrono::milliseconds>>{{1, 2000ms}}));
}

// An unrecognised method name still pastes through the clipboard in one batch. The saved image
// comes back intact, and the whole call takes at least 300 ms.
TEST_F(TextInsertion, RestoresAnImage) {
    const ClipboardImage image{"image/png", {1, 2, 3}};
    clipboard.set_content(image);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(paste_text("Diktat", "irgendwas", true).ok());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(clipboard.content(), platform::FakeClipboard::Content(image));
    EXPECT_EQ(injector.batches().size(), 1u);
}

TEST_F(TextInsertion, WithoutRestoreOrSavedContentTheTextStays) {
    clipboard.set_content(std::string("vorher"));
    ASSERT_TRUE(paste_text("Diktat", "ctrl_v", false).ok());
    EXPECT_EQ(clipboard.content(), platform::FakeClipboard::Content(std::string("Diktat")));
    EXPECT_TRUE(clipboard.waits().empty());

    // Nothing, or an empty read, is never put back over the dictated text.
    const platform::FakeClipboard::Content unsaved[] = {std::monostate{}, std::string(),
                                                        ClipboardImage{"image/png", {}}};
    // A missing content, an empty string and an image with no bytes each count as nothing saved,
    // so the dictated text stays.
    for (const auto& content : unsaved) {
        clipboard.set_content(content);
        ASSERT_TRUE(paste_text("Zwei", "ctrl_v", true).ok());
        EXPECT_EQ(clipboard.content(), platform::FakeClipboard::Content(std::string("Zwei")));
    }
}

TEST_F(TextInsertion, OverlappingPastesKeepTheUsersClipboard) {
    clipboard.set_content(std::string("vorher"));
    // The spin waits until the first paste has written "Eins", so that the second paste starts
    // while the first is still waiting to restore. The expected writes show both pastes restoring
    // "vorher".
    std::thread first([] { EXPECT_TRUE(paste_text("Eins", "ctrl_v", true).ok()); });
    while (clipboard.writes().empty()) std::this_thread::yield();
    // The first paste now waits before its restore; a second one must not
    // take the first's dictated text for the user's content.
    ASSERT_TRUE(paste_text("Zwei", "ctrl_v", true).ok());
    first.join();
    EXPECT_EQ(clipboard.writes(),
              (std::vector<platform::FakeClipboard::Content>{std::string("Eins"), std::string("vorher"),
                                                             std::string("Zwei"), std::string("vorher")}));
}

// A failing read leaves nothing to restore, so the only write is the dictated text, and the paste
// still succeeds.
TEST_F(TextInsertion, UnreadableClipboardStillPastes) {
    clipboard.set_content(std::string("vorher"));
    clipboard.fail_reads(true);
    ASSERT_TRUE(paste_text("Diktat", "ctrl_v", true).ok());
    EXPECT_EQ(clipboard.writes().size(), 1u);
}

// A failing write turns into an error that carries the clipboard's reason, and no keys are sent.
// set_clipboard_text reports the same text.
TEST_F(TextInsertion, WriteFailureSendsNothing) {
    clipboard.fail_writes("owner gone");
    const Result<void> pasted = paste_text("Diktat", "ctrl_v", true);
    ASSERT_FALSE(pasted.ok());
    EXPECT_EQ(pasted.error(), "Zwischenablage nicht erreichbar: owner gone");
    EXPECT_TRUE(injector.batches().empty());
    const Result<void> copied = set_clipboard_text("x");
    EXPECT_EQ(copied.error(), "Zwischenablage nicht erreichbar: owner gone");
}

// Input that does not go out is told, never taken for inserted text: typing
// stops at the batch that failed, and a Ctrl+V that was not sent leaves the
// user's clipboard as it was (or the dictated text there, without restore).
TEST_F(TextInsertion, InputThatDoesNotGoOutIsReported) {
    struct Case {
        std::string method;
        bool restore;
        std::size_t sends_before_failure;
        std::string error;
        std::size_t batches_sent;
        std::string clipboard_after;
    };
    // With typing, one successful send out of two batches leaves one batch recorded, and the
    // clipboard keeps "vorher" because typing never wrote it. With ctrl_v and restore, the saved
    // text is back without any wait; without restore, the 40 'x' stay.
    const std::vector<Case> cases{
        {"type", true, 1, "Text nicht vollständig getippt: blockiert", 1, "vorher"},
        {"type", true, 0, "Text nicht vollständig getippt: blockiert", 0, "vorher"},
        {"ctrl_v", true, 0, "Strg+V nicht gesendet: blockiert", 0, "vorher"},
        {"ctrl_v", false, 0, "Strg+V nicht gesendet: blockiert", 0, std::string(40, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + (c.restore ? " restore" : "") + " after " + std::to_string(c.sends_before_failure));
        // A fresh injector for each case keeps the send counts and the recorded batches apart;
        // installing it replaces the fixture's injector as the service.
        platform::FakeInputInjector injector;
        platform::install_service<platform::InputInjector>(&injector);
        clipboard.set_content(std::string("vorher"));
        injector.fail_sends("blockiert", c.sends_before_failure);
        const Result<void> inserted = paste_text(std::string(40, 'x'), c.method, c.restore);
        ASSERT_FALSE(inserted.ok());
        EXPECT_EQ(inserted.error(), c.error);
        EXPECT_EQ(injector.batches().size(), c.batches_sent);
        EXPECT_EQ(clipboard.content(), platform::FakeClipboard::Content(c.clipboard_after));
        EXPECT_TRUE(clipboard.waits().empty());
    }
}

TEST_F(TextInsertion, SetClipboardText) {
    ASSERT_TRUE(set_clipboard_text("kopiert").ok());
    EXPECT_EQ(clipboard.content(), platform::FakeClipboard::Content(std::string("kopiert")));
}

// While 0xA3 reads as down, the wait gives up only after at least 1.5 s. Once it is up, the wait
// returns in under a second.
TEST_F(TextInsertion, StuckModifierDelaysInsertionByAtMostOneAndAHalfSeconds) {
    key_state.set_down(0xA3, true);
    const auto start = std::chrono::steady_clock::now();
    wait_modifiers_released();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1500ms);
    EXPECT_LT(waited, 10s);

    key_state.set_down(0xA3, false);
    const auto again = std::chrono::steady_clock::now();
    wait_modifiers_released();
    EXPECT_LT(std::chrono::steady_clock::now() - again, 1s);
}

// insertion_wait goes when the hotkey is not held and the modifiers are up. While modifiers are
// down, it waits until down_for reaches modifier_stuck_limit. A held hotkey always waits, even
// with modifiers up or after 60 s.
TEST(InsertionWait, OnlyTheHotkeyHeldAgainOutlastsTheStuckLimit) {
    struct Case {
        bool hotkey_held;
        bool modifiers_up;
        std::chrono::milliseconds down_for;
        InsertionWait decision;
    };
    const Case cases[] = {
        {false, true, 0ms, InsertionWait::go},
        {false, false, 0ms, InsertionWait::wait},
        {false, false, modifier_stuck_limit - 1ms, InsertionWait::wait},
        {false, false, modifier_stuck_limit, InsertionWait::go},
        {true, false, modifier_stuck_limit, InsertionWait::wait},
        {true, false, 60s, InsertionWait::wait},
        {true, true, 0ms, InsertionWait::wait},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(insertion_wait(c.hotkey_held, c.modifiers_up, c.down_for), c.decision)
            << c.hotkey_held << c.modifiers_up << c.down_for.count();
    }
}

// The user releases the hotkey and holds it again at once, to dictate once
// more: the text of the first dictation is inserted when the hotkey is let go,
// however long that takes, never as Win+Ctrl+V or typed with the keys held.
TEST_F(TextInsertion, AHotkeyHeldAgainKeepsTheTextBackUntilItsRelease) {
    // batches_before lets the second method count only its own batches. The two keys of the set
    // hotkey stay down past modifier_stuck_limit with nothing sent. The insertion runs only after
    // one key is up, the hook state is cleared and the other key is up, and it sends the paste or
    // the first typing batch.
    for (const std::string method : {"ctrl_v", "type"}) {
        SCOPED_TRACE(method);
        const std::size_t batches_before = injector.batches().size();
        set_hotkeys("ctrl_left+super_left", "escape");
        {
            HookStateGuard state;
            state->held = true;
        }
        key_state.set_down(0xA2, true);
        key_state.set_down(0x5B, true);
        std::atomic<bool> done{false};
        std::thread insertion([&] {
            EXPECT_TRUE(paste_text("Eins", method, false).ok());
            done = true;
        });
        std::this_thread::sleep_for(modifier_stuck_limit + 1s);
        EXPECT_FALSE(done.load());
        EXPECT_EQ(injector.batches().size(), batches_before);

        key_state.set_down(0x5B, false);
        {
            HookStateGuard state;
            state->held = false;
        }
        key_state.set_down(0xA2, false);
        insertion.join();
        const auto batches = injector.batches();
        ASSERT_GT(batches.size(), batches_before);
        if (method == "ctrl_v") {
            EXPECT_EQ(batches.back(),
                      (std::vector<KeyInput>{key(0x11, false), key(0x56, false), key(0x56, true), key(0x11, true)}));
            EXPECT_EQ(clipboard.content(), platform::FakeClipboard::Content(std::string("Eins")));
        } else {
            EXPECT_EQ(batches.back(), typing_batches("Eins").front());
        }
    }
}

// The hook state says held, but no key reads as down, so the insertion must finish on its own. The
// polling loop gives up after 10 s, so a hang fails the test instead of blocking it.
TEST_F(TextInsertion, AHoldWhoseReleaseTheHookMissedKeepsNothingBack) {
    set_hotkeys("ctrl_left+super_left", "escape");
    {
        HookStateGuard state;
        state->held = true;
    }
    std::atomic<bool> done{false};
    std::thread insertion([&] {
        EXPECT_TRUE(paste_text("Eins", "type", false).ok());
        done = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(done.load());
    // A thread that still waits is let go before the test ends.
    {
        HookStateGuard state;
        state->held = false;
    }
    insertion.join();
}

}  // namespace
}  // namespace vox
