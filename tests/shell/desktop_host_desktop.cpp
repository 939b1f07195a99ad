// The GTK host with real web views under a private X server: pages get the
// bridge, calls are answered, events arrive, other addresses never load, and
// a window hidden over another leaves that one showing its page as it is.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "core/shell/command_args.h"
#include "core/shell/command_dispatch.h"
#include "platform/linux/desktop_host_gtk.h"
#include "tests/shell/xvfb_server.h"

// Last: Xlib defines macros (None, Bool) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace vox {
namespace {

using nlohmann::json;

// The page asks, then tells the test what it saw through "report".
constexpr std::string_view probe_page = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body>
<script>
const b = window.__VOXTRELLIS__;
const report = (what, value) => b.invoke('report', { what: what, value: value });
b.listen('refresh', (e) => report('event', { name: e.event, payload: e.payload }));
b.invoke('get_state').then((s) => report('get_state', s), (e) => report('get_state_failed', e));
b.invoke('Get_State').then((s) => report('unknown_resolved', s), (e) => report('unknown', e));
b.invoke('copy_text', {}).then((s) => report('args_resolved', s), (e) => report('args', e));
report('ready', location.href);
</script></body></html>)HTML";

constexpr std::string_view wanderer_page = R"HTML(<!doctype html><html><body><script>
window.__VOXTRELLIS__.invoke('report', { what: 'loaded', value: location.href });
setTimeout(() => { location.href = 'http://127.0.0.1:9/elsewhere.html'; }, 50);
setTimeout(() => { location.href = 'file:///etc/hostname'; }, 100);
setTimeout(() => { window.open('voxtrellis://localhost/index.html'); }, 150);
setTimeout(() => window.__VOXTRELLIS__.invoke('report', { what: 'still_here', value: location.href }), 800);
</script></body></html>)HTML";

// Each page says which window it is in ("here", answered by one "refresh"
// once every window's page is here) and what it hears.
constexpr std::string_view named_page = R"HTML(<!doctype html><html><body><script>
const b = window.__VOXTRELLIS__;
b.listen('refresh', () => b.invoke('report', { what: 'heard', value: document.title }));
b.invoke('report', { what: 'here', value: document.title });
</script></body></html>)HTML";

// WebKit's web processes started by this process (earlier tests' included).
std::set<std::string> web_processes() {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.find("(WebKitWebProces)") == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        fields >> state >> parent;
        if (parent == getpid()) found.insert(entry.path().filename());
    }
    return found;
}

// Runs the host's event loop; after `limit` it asks it to end with code 1.
// The timer goes with the run, so that no later test's loop fires it.
int run_at_most(platform::GtkDesktopHost& host, guint limit) {
    struct Guard {
        platform::GtkDesktopHost* host;
        bool fired = false;
    } guard{&host};
    const guint source = g_timeout_add_seconds(
        limit,
        [](gpointer data) {
            auto* g = static_cast<Guard*>(data);
            g->fired = true;
            g->host->request_exit(1);
            return G_SOURCE_REMOVE;
        },
        &guard);
    const int code = host.run();
    if (!guard.fired) g_source_remove(source);
    return code;
}

class DesktopHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One server for the whole process: GTK ends the process when its display goes away.
        static testing::XvfbServer xvfb;
        ASSERT_TRUE(xvfb.running()) << "Xvfb could not be started";
        setenv("NO_AT_BRIDGE", "1", 1);
        home = g_dir_make_tmp("vox-shell-XXXXXX", nullptr);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    }
    void TearDown() override {
        if (!home.empty()) {
            const std::string remove = "rm -rf '" + home + "'";
            (void)system(remove.c_str());
        }
    }

    platform::AppContext context(std::string_view main_page, std::string_view overlay_page) {
        platform::AppContext ctx;
        platform::WindowSpec main;
        main.label = "main";
        main.page = "index.html";
        main.title = "Voxtrellis";
        main.width = 1040;
        main.height = 720;
        platform::WindowSpec overlay = main;
        overlay.label = "overlay";
        overlay.page = "overlay.html";
        overlay.width = 560;
        overlay.height = 168;
        overlay.resizable = false;
        overlay.decorations = false;
        overlay.transparent = true;
        ctx.windows = {main, overlay};
        ctx.pages = {{"/index.html", main_page}, {"/overlay.html", overlay_page}};
        return ctx;
    }

    // Runs the host until the pages have reported `wanted` times, or 60 s.
    void run_until(platform::AppContext ctx, std::size_t wanted) {
        const std::set<std::string> earlier = web_processes();
        platform::HostHandlers handlers;
        handlers.invoke = [&](platform::CommandCall call) {
            if (call.name == "report") {
                json report = json::parse(call.args_json);
                reports.emplace(report["what"].get<std::string>(), report["value"]);
                call.answer(true, "null");
                if (report["what"] == "here" && ++here == ctx.windows.size()) {
                    processes = 0;
                    for (const std::string& pid : web_processes()) processes += earlier.count(pid) == 0 ? 1 : 0;
                    host.emit("refresh", "null");
                }
                if (++count == wanted) host.request_exit(0);
                if (report["what"] == "ready") host.emit("refresh", "null");
                return;
            }
            dispatcher.answer_call(call.name, call.args_json, call.answer);
        };
        handlers.setup = [] { return Result<void>(); };
        ASSERT_TRUE(host.build(ctx, handlers).ok());
        EXPECT_EQ(run_at_most(host, 60), 0) << "the pages did not report in time";
    }

    std::string home;
    platform::GtkDesktopHost host;
    TaskPool pool{2};
    CommandDispatcher dispatcher{{{"get_state", true,
                                   [](const json&) {
                                       return CommandAnswer::value({{"version", "0.2.0"}});
                                   }},
                                  {"copy_text", false,
                                   [](const json& args) {
                                       auto text = string_arg(args, "copy_text", "text");
                                       return CommandAnswer::rejection(text ? *text : text.error());
                                   }}},
                                 pool};
    std::multimap<std::string, json> reports;
    std::size_t count = 0;
    std::size_t here = 0;
    int processes = -1;  // web processes of this host once every window's page is here
};

TEST_F(DesktopHostTest, PagesInvokeCommandsAndHearEvents) {
    run_until(context(probe_page, "<!doctype html><p>overlay</p>"), 5);
    ASSERT_EQ(reports.count("ready"), 1u);
    EXPECT_EQ(reports.find("ready")->second, "voxtrellis://localhost/index.html");
    ASSERT_EQ(reports.count("get_state"), 1u);
    EXPECT_EQ(reports.find("get_state")->second, json({{"version", "0.2.0"}}));
    ASSERT_EQ(reports.count("unknown"), 1u);
    EXPECT_EQ(reports.find("unknown")->second, "Command Get_State not found");
    ASSERT_EQ(reports.count("args"), 1u);
    EXPECT_EQ(reports.find("args")->second,
              "invalid args `text` for command `copy_text`: command copy_text missing required key text");
    ASSERT_EQ(reports.count("event"), 1u);
    EXPECT_EQ(reports.find("event")->second, json({{"name", "refresh"}, {"payload", nullptr}}));
}

TEST_F(DesktopHostTest, BothWindowsShareOneWebProcessAndKeepTheirOwnBridge) {
    const auto titled = [](const char* title) {
        const std::string head = std::string("<title>") + title + "</title>";
        return std::string(named_page).insert(named_page.find("<html>") + 6, head);
    };
    const std::string main_page = titled("main");
    const std::string overlay_page = titled("overlay");
    run_until(context(main_page, overlay_page), 4);
    EXPECT_EQ(processes, 1);
    std::multiset<std::string> here_in, heard_in;
    for (const auto& [what, value] : reports) (what == "here" ? here_in : heard_in).insert(value.get<std::string>());
    EXPECT_EQ(here_in, (std::multiset<std::string>{"main", "overlay"}));
    EXPECT_EQ(heard_in, (std::multiset<std::string>{"main", "overlay"}));
}

// The main page turns its whole body into the colour it is sent; the overlay
// keeps drawing, as the real one does while a dictation is transcribed, and
// says where its pill is, so that it covers part of the main window even
// where the screen cuts it to what its page shows.
constexpr std::string_view colour_page = R"HTML(<!doctype html><html><body style="margin:0;background:#000"><script>
window.__VOXTRELLIS__.listen('refresh', (e) => { document.body.style.background = e.payload; });
</script></body></html>)HTML";
constexpr std::string_view busy_overlay_page = R"HTML(<!doctype html><html><body style="margin:0">
<div style="width:200px;height:40px;background:#f2b24c;animation:p 1.3s infinite"></div>
<style>@keyframes p { 50% { opacity: 0.35; } }</style><script>
if (window.__voxtrellisUmriss) window.__voxtrellisUmriss([{ x: 0, y: 0, width: 200, height: 40, radius: 0 }]);
</script></body></html>)HTML";

// Shows the overlay over a still main page for a while, then changes the
// page's colour and hides the overlay in one go, as a status change does, and
// reads back from the X server whether the main window shows the colour
// outside the overlay's place too. Runs on the host's main loop.
class OverlayCycles {
public:
    static constexpr std::array<const char*, 3> colours{"#c03010", "#10a040", "#2050d0"};

    OverlayCycles(platform::GtkDesktopHost& host, platform::WindowHandle overlay) : host_(host), overlay_(overlay) {}

    void start() { next(); }
    std::size_t finished() const { return cycle_; }
    const std::vector<std::string>& stale() const { return stale_; }

private:
    static constexpr std::array<std::array<int, 2>, 4> outside_overlay{{{20, 20}, {1000, 20}, {20, 700}, {1000, 300}}};

    void next() {
        if (cycle_ == colours.size()) {
            host_.request_exit(0);
            return;
        }
        host_.show_topmost_no_activate(overlay_);
        host_.emit("refresh", "\"#000000\"");
        g_timeout_add(6500, &OverlayCycles::change, this);
    }

    static gboolean change(gpointer self) {
        auto& cycles = *static_cast<OverlayCycles*>(self);
        cycles.host_.emit("refresh", std::string("\"") + colours[cycles.cycle_] + "\"");
        cycles.host_.hide_window(cycles.overlay_);
        cycles.polls_ = 0;
        g_timeout_add(100, &OverlayCycles::poll, self);
        return G_SOURCE_REMOVE;
    }

    static gboolean poll(gpointer self) {
        auto& cycles = *static_cast<OverlayCycles*>(self);
        const char* colour = colours[cycles.cycle_];
        bool everywhere = true;
        for (const auto& [x, y] : outside_overlay) everywhere = everywhere && shows(x, y, colour);
        // Long enough for a loaded machine to draw; old pixels stay for good.
        if (!everywhere && ++cycles.polls_ < 100) return G_SOURCE_CONTINUE;
        if (!everywhere) cycles.stale_.push_back(colour);
        ++cycles.cycle_;
        cycles.next();
        return G_SOURCE_REMOVE;
    }

    static bool shows(int x, int y, const char* colour) {
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
        if (pixbuf == nullptr) return false;
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
        unsigned rgb[3] = {};
        std::sscanf(colour, "#%02x%02x%02x", &rgb[0], &rgb[1], &rgb[2]);
        bool same = true;
        for (int i = 0; i < 3; ++i) same = same && std::abs(int(p[i]) - int(rgb[i])) < 8;
        g_object_unref(pixbuf);
        return same;
    }

    platform::GtkDesktopHost& host_;
    platform::WindowHandle overlay_;
    std::size_t cycle_ = 0;
    int polls_ = 0;
    std::vector<std::string> stale_;
};

// A dictation ends while the user works in another window: the status that
// hides the overlay changes the main page at the same moment. Without a
// compositor the main window must show the change everywhere, not only where
// the overlay was (its two status displays once disagreed for a minute).
// The page stays unchanged for a while first, as during a long transcription.
TEST_F(DesktopHostTest, HidingTheOverlayLeavesNoOldPixelsInTheMainWindow) {
    platform::AppContext ctx = context(colour_page, busy_overlay_page);
    ctx.windows[0].visible = true;
    ctx.windows[1].visible = true;
    std::optional<OverlayCycles> cycles;
    GtkWidget* elsewhere = nullptr;
    platform::HostHandlers handlers;
    handlers.invoke = [](platform::CommandCall call) { call.answer(true, "null"); };
    handlers.setup = [&]() -> Result<void> {
        if (auto moved = host.set_position("main", 0, 0); !moved) return moved;
        if (auto moved = host.set_position("overlay", 240, 500); !moved) return moved;
        auto overlay = host.native_handle("overlay");
        if (!overlay) return err(overlay.error());
        host.make_tool_window(*overlay);
        cycles.emplace(host, *overlay);
        // The user types into another application: the main window loses the focus.
        elsewhere = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_move(GTK_WINDOW(elsewhere), 1300, 900);
        gtk_widget_show(elsewhere);
        gdk_window_focus(gtk_widget_get_window(elsewhere), GDK_CURRENT_TIME);
        g_timeout_add(
            1500,
            [](gpointer c) {
                static_cast<OverlayCycles*>(c)->start();
                return G_SOURCE_REMOVE;
            },
            &*cycles);
        return {};
    };
    ASSERT_TRUE(host.build(ctx, handlers).ok());
    EXPECT_EQ(run_at_most(host, 120), 0) << "the cycles did not finish in time";
    // The later tests look at the screen below their own windows.
    (void)host.hide("main");
    (void)host.hide("overlay");
    if (elsewhere != nullptr) gtk_widget_destroy(elsewhere);
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    ASSERT_TRUE(cycles.has_value());
    EXPECT_EQ(cycles->finished(), OverlayCycles::colours.size());
    EXPECT_TRUE(cycles->stale().empty()) << "shown only where the overlay was: "
                                         << ::testing::PrintToString(cycles->stale());
}

TEST_F(DesktopHostTest, OtherAddressesAndNewWindowsNeverLoad) {
    run_until(context(wanderer_page, "<!doctype html><p>overlay</p>"), 2);
    ASSERT_EQ(reports.count("loaded"), 1u);
    ASSERT_EQ(reports.count("still_here"), 1u);
    EXPECT_EQ(reports.find("still_here")->second, "voxtrellis://localhost/index.html");
}


// A transparent window's page shows its parts one step after another and
// says where they are; "refresh" moves it to the next step.
constexpr std::string_view outlined_page = R"HTML(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; }
div { position: absolute; background: #00ff00; }
</style></head><body><script>
const b = window.__VOXTRELLIS__;
const steps = [
  [{ x: 40, y: 20, width: 200, height: 60, radius: 12 }],
  [{ x: 40, y: 20, width: 200, height: 60, radius: 12 }, { x: 300, y: 90, width: 120, height: 48, radius: 24 }],
  [],
];
// A load of its own: a page that loads again (WebKit reloads it when its web
// process ended) starts its steps over under a new name.
const load = Math.random().toString(36).slice(2);
let step = 0;
function show() {
  document.body.replaceChildren(...steps[step].map((p) => {
    const d = document.createElement('div');
    Object.assign(d.style, { left: p.x + 'px', top: p.y + 'px', width: p.width + 'px', height: p.height + 'px',
      borderRadius: p.radius + 'px' });
    return d;
  }));
  if (window.__voxtrellisUmriss) window.__voxtrellisUmriss(steps[step]);
  b.invoke('report', { what: 'outlined', value: step, load: load });
}
b.listen('refresh', () => { step += 1; show(); });
show();
</script></body></html>)HTML";

struct Part {
    double x, y, width, height, radius;
};

const std::vector<std::vector<Part>> outline_steps = {
    {{40, 20, 200, 60, 12}},
    {{40, 20, 200, 60, 12}, {300, 90, 120, 48, 24}},
    {},
};

// How far a point lies outside the part's rounded rectangle (negative inside).
double distance_outside(const Part& p, double x, double y) {
    const double qx = std::abs(x - (p.x + p.width / 2)) - (p.width / 2 - p.radius);
    const double qy = std::abs(y - (p.y + p.height / 2)) - (p.height / 2 - p.radius);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - p.radius;
}

double area_of(const std::vector<Part>& parts) {
    double area = 0;
    for (const Part& p : parts) area += p.width * p.height - (4 - M_PI) * p.radius * p.radius;
    return area;
}

constexpr unsigned long below = 0x3A6EA5;  // the root window's colour
constexpr unsigned long page_green = 0x00FF00;

// The test's own connection to the server: paints the root, reads the
// screen and the overlay's shape.
class Screen {
public:
    Screen() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) return;
        XColor colour{};
        colour.red = 0x3A * 257, colour.green = 0x6E * 257, colour.blue = 0xA5 * 257;
        XAllocColor(display_, DefaultColormap(display_, DefaultScreen(display_)), &colour);
        XSetWindowBackground(display_, DefaultRootWindow(display_), colour.pixel);
        XClearWindow(display_, DefaultRootWindow(display_));
        XSync(display_, False);
    }
    ~Screen() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    Display* display() const { return display_; }

    // Pixels of the window that do not show what the parts ask for: their
    // colour well inside a part, the root's well outside all of them (the
    // pixel along each edge may be either).
    std::vector<std::string> wrong_pixels(::Window window, const std::vector<Part>& parts) {
        XWindowAttributes attributes;
        XGetWindowAttributes(display_, window, &attributes);
        int left = 0, top = 0;
        ::Window child;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &left, &top, &child);
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), left, top, attributes.width,
                                  attributes.height, AllPlanes, ZPixmap);
        std::vector<std::string> wrong;
        for (int y = 0; y < attributes.height && image != nullptr; ++y) {
            for (int x = 0; x < attributes.width && wrong.size() < 5; ++x) {
                double nearest = 1e9;
                for (const Part& p : parts) nearest = std::min(nearest, distance_outside(p, x + 0.5, y + 0.5));
                if (std::abs(nearest) < 1) continue;
                const unsigned long want = nearest < 0 ? page_green : below;
                const unsigned long got = XGetPixel(image, x, y) & 0xFFFFFF;
                if (got != want) {
                    char line[96];
                    std::snprintf(line, sizeof line, "%d,%d is #%06lX, not #%06lX", x, y, got, want);
                    wrong.push_back(line);
                }
            }
        }
        if (image != nullptr) XDestroyImage(image);
        return wrong;
    }

    // The window's bounding shape: its rectangles and their area.
    std::pair<std::vector<XRectangle>, double> shape(::Window window) {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(display_, window, ShapeBounding, &count, &ordering);
        std::vector<XRectangle> list(rects, rects + count);
        if (rects != nullptr) XFree(rects);
        double area = 0;
        for (const XRectangle& r : list) area += double(r.width) * r.height;
        return {list, area};
    }

private:
    Display* display_;
};

::Window xid_of(platform::GtkDesktopHost& host) {
    auto handle = host.native_handle("overlay");
    if (!handle) return 0;
    return gdk_x11_window_get_xid(gtk_widget_get_window(reinterpret_cast<GtkWidget*>(*handle)));
}

// Runs the host with the stepping overlay page; after each step's report,
// once `settled` holds for the overlay (polled on the main loop, at most a
// minute), `check` looks at it and the page goes on. One poll runs at a time:
// a step reported again (by a page loaded again) replaces the poll before it.
void run_outline_steps(platform::GtkDesktopHost& host, const platform::AppContext& ctx,
                       const std::function<void()>& before_run,
                       const std::function<bool(::Window, std::size_t)>& settled,
                       const std::function<void(::Window, std::size_t)>& check) {
    struct Poll {
        platform::GtkDesktopHost* host;
        std::function<bool(::Window, std::size_t)> settled;
        std::function<void(::Window, std::size_t)> check;
        std::size_t step = 0;
        std::chrono::steady_clock::time_point deadline;
        guint source = 0;
    } poll{&host, settled, check, 0, {}, 0};
    std::set<std::pair<std::string, std::size_t>> reported;
    platform::HostHandlers handlers;
    handlers.invoke = [&](platform::CommandCall call) {
        call.answer(true, "null");
        const json report = json::parse(call.args_json);
        if (call.name != "report" || report["what"] != "outlined") return;
        poll.step = report["value"].get<std::size_t>();
        // The bridge hands each call over once.
        EXPECT_TRUE(reported.emplace(report["load"].get<std::string>(), poll.step).second)
            << "step " << poll.step << " of one load came twice";
        poll.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        if (poll.source != 0) g_source_remove(poll.source);
        poll.source = g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Poll*>(data);
                gdk_display_sync(gdk_display_get_default());
                const ::Window window = xid_of(*p->host);
                if (!p->settled(window, p->step) && std::chrono::steady_clock::now() < p->deadline) {
                    return G_SOURCE_CONTINUE;
                }
                p->source = 0;
                p->check(window, p->step);
                if (p->step + 1 < outline_steps.size()) p->host->emit("refresh", "null");
                else p->host->request_exit(0);
                return G_SOURCE_REMOVE;
            },
            &poll);
    };
    handlers.setup = [&] {
        (void)host.set_position("overlay", 100, 100);
        (void)host.show("overlay");
        return Result<void>();
    };
    ASSERT_TRUE(host.build(ctx, handlers).ok());
    before_run();
    EXPECT_EQ(run_at_most(host, 300), 0) << "the overlay page did not go through its steps in time";
    if (poll.source != 0) g_source_remove(poll.source);
}

TEST_F(DesktopHostTest, WithoutACompositorTheOverlayShowsOnlyThePartsItsPageReports) {
    Screen screen;
    ASSERT_NE(screen.display(), nullptr);
    std::set<std::size_t> checked;
    run_outline_steps(
        host, context("<!doctype html><p>main</p>", outlined_page), [] {},
        [&](::Window window, std::size_t step) { return screen.wrong_pixels(window, outline_steps[step]).empty(); },
        [&](::Window window, std::size_t step) {
            checked.insert(step);
            const auto& parts = outline_steps[step];
            EXPECT_EQ(screen.wrong_pixels(window, parts), std::vector<std::string>{}) << "step " << step;
            auto [rects, area] = screen.shape(window);
            EXPECT_NEAR(area, area_of(parts), area_of(parts) * 0.02 + 0.5) << "step " << step;
            for (const XRectangle& r : rects) {
                bool within = false;
                for (const Part& p : parts) {
                    within = within || (r.x >= p.x && r.y >= p.y && r.x + r.width <= p.x + p.width &&
                                        r.y + r.height <= p.y + p.height);
                }
                EXPECT_TRUE(within) << "step " << step << ": " << r.x << "," << r.y << " " << r.width << "x"
                                    << r.height;
            }
        });
    EXPECT_EQ(checked.size(), outline_steps.size());
}

TEST_F(DesktopHostTest, AnOverlayThatShowsTransparencyKeepsItsWholeShapeUntilTheCompositorEnds) {
    Screen screen;
    ASSERT_NE(screen.display(), nullptr);
    // A compositing manager is whoever owns this selection.
    Display* x = screen.display();
    const Atom manager = XInternAtom(x, "_NET_WM_CM_S0", False);
    const ::Window owner = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x, manager, owner, CurrentTime);
    XSync(x, False);
    std::set<std::size_t> checked;
    run_outline_steps(
        host, context("<!doctype html><p>main</p>", outlined_page),
        [&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!gdk_screen_is_composited(gdk_screen_get_default()) && std::chrono::steady_clock::now() < deadline)
                g_main_context_iteration(nullptr, FALSE);
        },
        [&](::Window window, std::size_t step) {
            // The first step is looked at as it is; then the compositor ends,
            // and the shape follows each step's report once the main loop has
            // handled it: until then it may still be the step before's.
            if (step == 0) return true;
            const double want = area_of(outline_steps[step]);
            return std::abs(screen.shape(window).second - want) <= want * 0.02 + 0.5;
        },
        [&](::Window window, std::size_t step) {
            checked.insert(step);
            auto [rects, area] = screen.shape(window);
            if (step == 0) {
                if (gdk_screen_get_rgba_visual(gdk_screen_get_default()) == nullptr) {
                    ADD_FAILURE() << "the test server offers no visual with an alpha channel";
                }
                ASSERT_EQ(rects.size(), 1u);
                EXPECT_EQ(area, 560.0 * 168.0);
                XSetSelectionOwner(x, manager, 0, CurrentTime);
                XSync(x, False);
                return;
            }
            EXPECT_NEAR(area, area_of(outline_steps[step]), area_of(outline_steps[step]) * 0.02 + 0.5)
                << "step " << step;
        });
    XDestroyWindow(x, owner);
    XSync(x, False);
    EXPECT_EQ(checked.size(), outline_steps.size());
}

}  // namespace
}  // namespace vox
