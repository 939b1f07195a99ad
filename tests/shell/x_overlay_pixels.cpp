// What the screen shows of a window without a compositing manager: paints
// the root window a colour of its own, waits until the window with the title
// is mapped and each of its parts shows, and then checks that every other
// pixel of the window's rectangle shows the root below, the rounded corners
// of the parts included. Exit code 0 when it does; the faults otherwise.
//   x_overlay_pixels [--save FILE.ppm] TITLE PART...
// A PART is the box "x,y,width,height" in window pixels that one part of the
// page fills; a part that grows upwards (the live box) gives its greatest
// box: its top is found on screen. A part shows when the pixel in the middle
// of its box, 5 above its bottom, has the page's surface colour.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/shell/x_titled_window.h"

namespace {

constexpr unsigned long surface = 0x1C1F26;  // the pill's and the live box's background
constexpr unsigned long below = 0x3A6EA5;    // used by no page

struct Box {
    int x, y, width, height;
};

unsigned long rgb(XImage* image, int x, int y) {
    const unsigned long pixel = XGetPixel(image, x, y);
    const auto channel = [&](unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++shift;
        return ((pixel >> shift) & mask) * 255 / (mask == 0 ? 1 : mask);
    };
    return channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
}

// The rows of the box that the part fills on screen: from the first row,
// counted from its top, whose middle pixel is not the root's.
Box shown(XImage* image, Box box) {
    const int middle = box.x + box.width / 2;
    int top = box.y;
    while (top < box.y + box.height && rgb(image, middle, top) == below) ++top;
    return Box{box.x, top, box.width, box.y + box.height - top};
}

std::vector<std::string> faults_of(XImage* image, int width, int height, const std::vector<Box>& parts) {
    std::vector<std::string> faults;
    std::vector<Box> filled;
    for (const Box& part : parts) {
        const int px = part.x + part.width / 2, py = part.y + part.height - 5;
        if (rgb(image, px, py) != surface) {
            faults.push_back("the part at " + std::to_string(part.x) + "," + std::to_string(part.y) + " does not show");
            continue;
        }
        filled.push_back(shown(image, part));
    }
    if (!faults.empty()) return faults;
    const auto inside = [&](int x, int y) {
        for (const Box& b : filled) {
            if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) return true;
        }
        return false;
    };
    const auto check = [&](int x, int y, const char* where) {
        const unsigned long colour = rgb(image, x, y);
        if (colour == below || faults.size() >= 12) return;
        char line[160];
        std::snprintf(line, sizeof line, "%s %d,%d shows #%06lX instead of what is below", where, x, y, colour);
        faults.push_back(line);
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!inside(x, y)) check(x, y, "outside the parts:");
        }
    }
    for (const Box& b : filled) {
        const int right = b.x + b.width - 1, bottom = b.y + b.height - 1;
        for (auto [x, y] : {std::pair{b.x, b.y}, {right, b.y}, {b.x, bottom}, {right, bottom}}) {
            check(x, y, "a rounded corner:");
        }
    }
    return faults;
}

void save(XImage* image, int width, int height, const char* path) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return;
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long c = rgb(image, x, y);
            const unsigned char bytes[3] = {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                                            static_cast<unsigned char>(c)};
            std::fwrite(bytes, 1, 3, file);
        }
    }
    std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const char* save_to = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "--save") == 0) {
        save_to = argv[2];
        first = 3;
    }
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: x_overlay_pixels [--save FILE.ppm] TITLE x,y,width,height...\n");
        return 2;
    }
    std::vector<Box> parts;
    for (int i = first + 1; i < argc; ++i) {
        Box b{};
        if (std::sscanf(argv[i], "%d,%d,%d,%d", &b.x, &b.y, &b.width, &b.height) != 4) return 2;
        parts.push_back(b);
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    const Window root = DefaultRootWindow(display);
    XColor colour{};
    colour.red = static_cast<unsigned short>((below >> 16) * 257);
    colour.green = static_cast<unsigned short>(((below >> 8) & 0xFF) * 257);
    colour.blue = static_cast<unsigned short>((below & 0xFF) * 257);
    XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &colour);
    XSetWindowBackground(display, root, colour.pixel);
    XClearWindow(display, root);
    XSync(display, False);

    // A loaded machine starts web views slowly: up to two minutes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::vector<std::string> faults{"no window titled " + std::string(argv[first])};
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Window window = find_titled(display, argv[first]);
        XWindowAttributes attributes;
        if (window == 0 || !XGetWindowAttributes(display, window, &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
        XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr) continue;
        faults = faults_of(image, attributes.width, attributes.height, parts);
        if (save_to != nullptr) save(image, attributes.width, attributes.height, save_to);
        XDestroyImage(image);
        if (faults.empty()) break;
    }
    XCloseDisplay(display);
    for (const std::string& fault : faults) std::printf("%s\n", fault.c_str());
    if (faults.empty()) std::printf("only the parts show\n");
    return faults.empty() ? 0 : 1;
}
