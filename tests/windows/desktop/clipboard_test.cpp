/*
 * Exercises Win32Clipboard against the one system clipboard, reading back both through the backend
 * and through direct Win32 calls as another program would. Every test first writes or empties the
 * clipboard, because each write replaces whatever the previous test left there. Images travel as
 * raw DIB bytes tagged with a format name. Reads may return a block longer than what was written,
 * so comparisons truncate to the written length first.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "platform/windows/win32_clipboard.h"

namespace vox::platform {
namespace {

// A 2 x 2 bitmap, 32 bits per pixel, as another program would place it.
std::vector<uint8_t> small_dib() {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = 2;
    header.biHeight = 2;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    // 2 × 2 pixels × 4 bytes = 16 bytes of pixel data after the header.
    header.biSizeImage = 16;
    std::vector<uint8_t> dib(sizeof header);
    std::memcpy(dib.data(), &header, sizeof header);
    // Appends four pixels of four bytes each, so the vector is the header plus exactly the 16
    // bytes announced above.
    for (uint8_t pixel : {0x10, 0x80, 0xC0, 0xFF}) dib.insert(dib.end(), {pixel, 0x20, 0x30, 0xFF});
    return dib;
}

// What another program reads as text, straight from the system.
std::wstring text_seen_by_others() {
    // A marker string rather than an empty one, so a busy clipboard fails the comparison
    // distinctly from a clipboard with no text.
    if (!OpenClipboard(nullptr)) return L"(clipboard busy)";
    std::wstring text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        // The text is copied into the wstring while the block is locked, since the pointer is only
        // valid until GlobalUnlock.
        text = static_cast<const wchar_t*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

TEST(Win32ClipboardRoundTrip, KeepsTextAsWritten) {
    Win32Clipboard clipboard;
    const std::string text = "Grüße aus dem Diktat 🎤\nzweite Zeile";
    ASSERT_TRUE(clipboard.write_text(text));
    auto read = clipboard.read_text();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, text);
    EXPECT_EQ(text_seen_by_others(), L"Grüße aus dem Diktat 🎤\nzweite Zeile");
    // Writing text leaves no image format behind.
    EXPECT_FALSE(clipboard.read_image());
}

TEST(Win32ClipboardRoundTrip, KeepsAnImageAsItsBytes) {
    Win32Clipboard clipboard;
    const ClipboardImage image{kDibFormat, small_dib()};
    ASSERT_TRUE(clipboard.write_image(image));
    auto read = clipboard.read_image();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->format, kDibFormat);
    // The system may round the block up; the bitmap is what was written.
    ASSERT_GE(read->bytes.size(), image.bytes.size());
    // Only the written prefix is compared; any padding the system added is cut off.
    read->bytes.resize(image.bytes.size());
    EXPECT_EQ(read->bytes, image.bytes);
    auto text = clipboard.read_text();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "no text on the clipboard");
    // Written back, it is the same image again.
    ASSERT_TRUE(clipboard.write_image(*read));
    auto again = clipboard.read_image();
    ASSERT_TRUE(again) << again.error();
    again->bytes.resize(image.bytes.size());
    EXPECT_EQ(again->bytes, image.bytes);
}

// Another program places a bitmap with alpha (CF_DIBV5); the system offers a
// CF_DIB derived from it as well, but the original is what is kept.
TEST(Win32ClipboardRoundTrip, KeepsTheBitmapFormatTheOwnerPlaced) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = 1;
    header.bV5Height = 1;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_RGB;
    header.bV5SizeImage = 4;
    // Four pixel bytes follow the header; the memcpy then overwrites the first part with the
    // header itself.
    std::vector<uint8_t> dib(sizeof header + 4, 0x40);
    std::memcpy(dib.data(), &header, sizeof header);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
    std::memcpy(GlobalLock(block), dib.data(), dib.size());
    GlobalUnlock(block);
    // Once SetClipboardData succeeds, the system owns the block, so it is not freed here.
    ASSERT_NE(SetClipboardData(CF_DIBV5, block), nullptr);
    CloseClipboard();

    auto read = Win32Clipboard().read_image();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->format, kDibV5Format);
    read->bytes.resize(dib.size());
    EXPECT_EQ(read->bytes, dib);
}

TEST(Win32ClipboardRoundTrip, TextReplacesAnImage) {
    Win32Clipboard clipboard;
    ASSERT_TRUE(clipboard.write_image({kDibFormat, small_dib()}));
    ASSERT_TRUE(clipboard.write_text("nur Text"));
    EXPECT_FALSE(clipboard.read_image());
}

TEST(Win32ClipboardRoundTrip, RefusesImagesOfAnUnknownFormat) {
    Win32Clipboard clipboard;
    // Only DIB formats are accepted; any other format name is refused with a message that names
    // it.
    auto written = clipboard.write_image({"image/png", {0x89, 'P', 'N', 'G'}});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "the clipboard takes no image of the format image/png");
}

TEST(Win32ClipboardRoundTrip, AnEmptyClipboardHoldsNeitherTextNorImage) {
    // Emptying the clipboard directly gives a state with no formats at all, independent of earlier
    // tests.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    Win32Clipboard clipboard;
    EXPECT_FALSE(clipboard.read_text());
    EXPECT_FALSE(clipboard.read_image());
}

}  // namespace
}  // namespace vox::platform
