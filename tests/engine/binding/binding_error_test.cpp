// Status codes to BindingError kinds and display texts.
#include "core/engine/binding_error.h"

#include "fake_fixture.h"

namespace vox {
namespace {

// The fake library answers every status with "fake status text N", and the expected displays below
// are built from that text.
class BindingErrors : public testing::FakeEngineTest {};

TEST_F(BindingErrors, EveryStatusHasItsLeadIn) {
    struct Case {
        std::int32_t status;
        const char* lead_in;
    };
    // Several codes share one lead-in: 4 to 6 are load failures, 1 and 9 are invalid arguments,
    // and 10 to 12, 15 and 16 are unsupported requests. Codes 0, 22 and -3 get no lead-in, so
    // their display starts with the context.
    const Case cases[] = {
        {0, ""},
        {1, "invalid argument: "},
        {2, "not implemented by this model: "},
        {3, "model file not found: "},
        {4, "model load failed: "},
        {5, "model load failed: "},
        {6, "model load failed: "},
        {7, "out of memory: "},
        {8, "backend error: "},
        {9, "invalid argument: "},
        {10, "unsupported request: "},
        {11, "unsupported request: "},
        {12, "unsupported request: "},
        {13, "operation aborted: "},
        {14, "ABI struct-size mismatch: "},
        {15, "unsupported request: "},
        {16, "unsupported request: "},
        {17, "input too long: "},
        {18, "output truncated before end-of-stream: "},
        {19, "output began repeating before end-of-stream: "},
        {20, "unsupported role: "},
        {21, "input too short: "},
        {22, ""},
        {-3, ""},
    };
    for (const Case& c : cases) {
        const std::string status = std::to_string(c.status);
        // The display is the lead-in, the context, a colon, the library text and the status in
        // parentheses; an error built from a plain status never carries a partial transcript.
        const BindingError error = error_from_status(c.status, "run");
        EXPECT_EQ(error.display(),
                  std::string(c.lead_in) + "run: fake status text " + status + " (status " + status + ")")
            << c.status;
        EXPECT_FALSE(error.partial.has_value());
    }
}

TEST_F(BindingErrors, EmptyContextLeavesOnlyTextAndStatus) {
    // With an empty context, both the context and its following colon are omitted.
    EXPECT_EQ(error_from_status(7, "").display(), "out of memory: fake status text 7 (status 7)");
}

TEST_F(BindingErrors, StatusWithoutTextWritesTheNumberTwice) {
    // Scripting nullopt makes the fake return no text for status 42. status_text then falls back
    // to "status 42", so the number appears twice in the display, and the kind is other because 42
    // has no mapping.
    fake_engine::script().status_texts = {{42, std::nullopt}};
    EXPECT_EQ(status_text(42), "status 42");
    const BindingError error = error_from_status(42, "run");
    EXPECT_EQ(error.kind, BindingErrorKind::other);
    EXPECT_EQ(error.display(), "run: status 42 (status 42)");
}

TEST_F(BindingErrors, LibraryTextWithInvalidUtf8IsRepaired) {
    fake_engine::script().status_texts = {{5, "kaputt \xFF!"}};
    // The invalid byte 0xFF becomes U+FFFD, encoded in UTF-8 as EF BF BD.
    EXPECT_EQ(status_text(5), "kaputt \xEF\xBF\xBD!");
}

TEST_F(BindingErrors, LoadStatusEightWithoutDevicesExplainsTheBackendModules) {
    // With no devices listed, a load failing with status 8 gets a hint about loading backend
    // modules appended after a semicolon.
    fake_engine::script().devices.clear();
    const auto error = check_load_status(8, "load /m.gguf");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, BindingErrorKind::backend_error);
    EXPECT_EQ(error->display(),
              "backend error: load /m.gguf: fake status text 8 (status 8); dynamic-backends builds require backend "
              "modules to be loaded before model load. Call transcribe_cpp::init_backends_default() when modules "
              "are bundled next to libtranscribe, or init_backends(dir) for a custom provider directory.");
}

TEST_F(BindingErrors, LoadStatusEightWithDevicesIsPlain) {
    const auto error = check_load_status(8, "load /m.gguf");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->display(), "backend error: load /m.gguf: fake status text 8 (status 8)");
    // Status 0 yields no error at all.
    EXPECT_FALSE(check_load_status(0, "load /m.gguf").has_value());
}

TEST_F(BindingErrors, InteriorNulShowsItsPosition) {
    // The position is written into the text unchanged.
    EXPECT_EQ(interior_nul_error(3).display(),
              "string contains an interior NUL byte: nul byte found in provided data at position: 3");
}

}  // namespace
}  // namespace vox
