// Typing into real applications on a private X server: a long German text
// must arrive byte for byte in a terminal, a GTK field, Chromium and a
// client that falls behind. The cases cover the layout's own keys (the
// German layout has the umlauts, the US one does not), few spare keycodes
// (so that typing keycodes take new characters while the text is typed) and
// an application stopped while the keys arrive, which then reads all of them
// late.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/keys/text_insertion.h"
#include "platform/linux/x11_input_injector.h"
#include "platform/linux/x11_key_state.h"
#include "platform/service.h"
#include "tests/keys/desktop/x_desktop.h"

namespace vox {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// More different characters than an X server has spare keycodes, and more
// characters outside the US layout than the typing keycodes hold when only
// a few spare keycodes are left.
const std::string kText =
    "Grüße aus Köln! Über die Brücke fährt ein Lkw mit 25 Äpfeln, Öl und Süßigkeiten. „Das ist schön“, sagt "
    "Jürgen – und zählt bis drei… Die Maße: 3 × 4 m, Preis 12,50 € (inkl. 19 % MwSt.); Adresse: Hauptstraße 7, "
    "§ 5 Abs. 2. Ärger? Nein: Übermäßig große Öfen heizen äußerst gut, sagt Frau Weiß. Zwei ‚einfache‘ Zitate, "
    "20 °C, ½ Liter, µ-Bereich; ¿Qué tal? ¡Olé! Die Straßenbahn fuhr um 7:45 Uhr los & kam erst um 8:10 an — "
    "typisch. Rechnung Nr. #4711 für das Café, eine naïve Idee, Ça va? Ein 😀 obendrein. „Zu so empfehlen“ war "
    "das nicht: einmachen, einkochen, fertig. Zum Schluss noch einmal: äöüßÄÖÜ, [Klammern] {geschweift} <spitz> "
    "~Tilde~ |Strich| \\Backslash\\ ^Dach^ `Gravis` 'einfach' \"doppelt\" @ $ * + = _ ! ?";

struct Desktop : test::TestDesktop {
    platform::X11KeyState key_state;
    platform::X11InputInjector injector;

    Desktop() : TestDesktop("vox-typing") {
        platform::install_service<platform::KeyState>(&key_state);
        platform::install_service<platform::InputInjector>(&injector);
    }
};

Desktop* desktop = nullptr;

// An application started with the keyboard focus; text() is what it holds.
struct Application {
    pid_t pid = 0;
    std::function<std::string()> text;
};

void focus_window_named(const std::string& name) {
    ASSERT_EQ(
        std::system(
            ("timeout 60 xdotool search --sync --onlyvisible --name '^" + name + "$' windowfocus --sync").c_str()),
        0);
}

Application start_terminal(const fs::path& file) {
    // Without a line discipline that waits for lines, cat passes each byte on.
    Application terminal{test::spawn({"env", "LC_ALL=C.UTF-8", "xterm", "-title", "vox-terminal", "-e", "sh", "-c",
                                      "stty -icanon -echo; exec cat > " + file.string()}),
                         [file] { return test::read_file(file); }};
    focus_window_named("vox-terminal");
    EXPECT_TRUE(test::eventually([&] { return fs::exists(file); }));
    return terminal;
}

Application start_gtk_field(const fs::path& file) {
    Application field{test::spawn({GTK_TEXT_FIELD, file.string()}), [file] { return test::read_file(file); }};
    focus_window_named("gtk_text_field");
    EXPECT_TRUE(test::eventually([&] { return fs::exists(file); }));
    return field;
}

Application start_lagging_client(const fs::path& file) {
    Application sink{test::spawn({X_TEXT_SINK, file.string(), "--answers-ping", "--lagging"}),
                     [file] { return test::read_file(file); }};
    EXPECT_TRUE(test::eventually([&] { return fs::exists(file); }));
    return sink;
}

std::string decode_uri_component(const std::string& encoded) {
    std::string text;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            text += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            text += encoded[i];
        }
    }
    return text;
}

// A page whose text area shows its text in the window's title, encoded so
// that no blank is lost there.
Application start_chromium(const fs::path& file) {
    const fs::path page = file.string() + ".html";
    std::ofstream(page) << "<!doctype html><meta charset=\"utf-8\"><title>bereit</title>"
                           "<textarea autofocus oninput=\"document.title = encodeURIComponent(this.value)\">"
                           "</textarea>";
    const fs::path home = file.string() + ".home";
    fs::create_directories(home);
    // Its complaints about the missing session bus go to a file.
    Application browser{
        test::spawn({"sh", "-c", "exec \"$0\" \"$@\" > " + (home / "log").string() + " 2>&1", "env",
                     "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                     "XDG_CACHE_HOME=" + (home / "cache").string(), "chromium", "--no-sandbox", "--disable-gpu",
                     "--no-first-run", "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--password-store=basic", "--ozone-platform=x11",
                     "--user-data-dir=" + (home / "profile").string(), "--app=file://" + page.string()}),
        {}};
    focus_window_named("bereit");
    const std::string window = test::capture("xdotool search --onlyvisible --name '^bereit$' | head -n 1");
    browser.text = [window] {
        const std::string title = test::capture("xdotool getwindowname " + window);
        return title.starts_with("bereit") ? std::string() : decode_uri_component(title.substr(0, title.find('\n')));
    };
    return browser;
}

struct TypingCase {
    std::string name;
    Application (*start)(const fs::path&);
    std::string layout;
    // Spare keycodes left free by other typing tools; all when unset.
    std::optional<std::size_t> spare_keycodes;
    // Stopped before the first key, continued a moment later.
    bool stopped;
};

void PrintTo(const TypingCase& c, std::ostream* out) { *out << c.name; }

class Typing : public ::testing::TestWithParam<TypingCase> {
protected:
    static void SetUpTestSuite() {
        desktop = &test::the_desktop<Desktop>();
        ASSERT_FALSE(desktop->x_server.display.empty()) << "Xvfb did not start";
    }
};

// The first position where the texts differ, with some context.
std::string first_difference(const std::string& expected, const std::string& actual) {
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    const std::size_t from = at < 20 ? 0 : at - 20;
    return "differs at byte " + std::to_string(at) + " of " + std::to_string(expected.size()) + ": expected \"" +
           expected.substr(from, 60) + "\", got \"" + actual.substr(from, 60) + "\" (" + std::to_string(actual.size()) +
           " bytes)";
}

TEST_P(Typing, TheTextArrivesByteForByte) {
    const TypingCase& c = GetParam();
    ASSERT_EQ(std::system(("setxkbmap -display " + desktop->x_server.display + " " + c.layout).c_str()), 0);
    const fs::path file = desktop->folder / c.name;
    Application application = c.start(file);
    ASSERT_NE(application.pid, 0);
    std::optional<test::ScratchKeycodesTaken> taken;
    if (c.spare_keycodes) taken.emplace(*c.spare_keycodes);

    if (c.stopped) kill(application.pid, SIGSTOP);
    std::thread typing([] { EXPECT_TRUE(paste_text(kText, "type", true).ok()); });
    if (c.stopped) {
        std::this_thread::sleep_for(1s);
        kill(application.pid, SIGCONT);
    }
    typing.join();

    EXPECT_TRUE(test::eventually([&] { return application.text() == kText; }, 120s))
        << first_difference(kText, application.text());
    kill(application.pid, SIGTERM);
    waitpid(application.pid, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Applications, Typing,
    ::testing::Values(TypingCase{"TerminalStoppedUs", start_terminal, "us", std::nullopt, true},
                      TypingCase{"TerminalStoppedDe", start_terminal, "de", std::nullopt, true},
                      TypingCase{"GtkFewSpareKeycodes", start_gtk_field, "us", 4, false},
                      TypingCase{"GtkStoppedDe", start_gtk_field, "de", std::nullopt, true},
                      TypingCase{"LaggingClientStoppedFewSpareKeycodes", start_lagging_client, "us", 4, true},
                      TypingCase{"ChromiumStoppedFewSpareKeycodes", start_chromium, "us", 4, true}),
    [](const ::testing::TestParamInfo<TypingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vox
