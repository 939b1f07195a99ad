// Typing into real applications on a private X server: a long German text
// must arrive byte for byte in a terminal, a GTK field, Chromium and a
// client that falls behind. The cases cover the layout's own keys (the
// German layout has the umlauts, the US one does not), few spare keycodes
// (so that typing keycodes take new characters while the text is typed) and
// an application stopped while the keys arrive, which then reads all of them
// late. Where a typing keycode would have to take a new character before
// the application is known to have read its keys, the typing stops and says
// so: the application then holds the first part of the text, never another
// character.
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
#include <vector>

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

// 200 different CJK characters: far more than the typing keycodes hold.
const std::string kCjkText = [] {
    std::string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + 200 * 7; c += 7) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    return text;
}();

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

Application start_sink(const fs::path& file, std::vector<std::string> options) {
    options.insert(options.begin(), {X_TEXT_SINK, file.string()});
    Application sink{test::spawn(options), [file] { return test::read_file(file); }};
    EXPECT_TRUE(test::eventually([&] { return fs::exists(file); }));
    return sink;
}

Application start_lagging_client(const fs::path& file) { return start_sink(file, {"--answers-ping", "--lagging"}); }
Application start_pinging_sink(const fs::path& file) { return start_sink(file, {"--answers-ping"}); }
Application start_sink_without_ping(const fs::path& file) { return start_sink(file, {}); }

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

enum class Stop {
    no,
    // before the first key, continued a while later
    for_a_while,
    // before the first key, continued once the typing has ended
    throughout,
};

enum class Outcome { whole_text, reported_failure, either };

struct TypingCase {
    std::string name;
    Application (*start)(const fs::path&);
    std::string layout;
    // Spare keycodes left free by other typing tools; all when unset.
    std::optional<std::size_t> spare_keycodes;
    Stop stop;
    std::chrono::seconds stopped_for;
    const std::string* text;
    Outcome outcome;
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

// The whole text byte for byte, or a reported failure and the text's first
// part, never another character. A case that may end either way shows which
// it is by its result, whatever the speed of the machine.
TEST_P(Typing, TheTextArrivesByteForByteOrTheFailureIsTold) {
    const TypingCase& c = GetParam();
    const std::string& text = *c.text;
    ASSERT_EQ(std::system(("setxkbmap -display " + desktop->x_server.display + " " + c.layout).c_str()), 0);
    const fs::path file = desktop->folder / c.name;
    Application application = c.start(file);
    ASSERT_NE(application.pid, 0);
    std::optional<test::ScratchKeycodesTaken> taken;
    if (c.spare_keycodes) taken.emplace(*c.spare_keycodes);

    if (c.stop != Stop::no) kill(application.pid, SIGSTOP);
    Result<void> typed;
    std::thread typing([&] { typed = paste_text(text, "type", true); });
    if (c.stop == Stop::for_a_while) {
        std::this_thread::sleep_for(c.stopped_for);
        kill(application.pid, SIGCONT);
    }
    typing.join();
    if (c.stop == Stop::throughout) kill(application.pid, SIGCONT);

    if (typed.ok()) {
        EXPECT_NE(c.outcome, Outcome::reported_failure) << "typed without a failure";
        EXPECT_TRUE(test::eventually([&] { return application.text() == text; }, 120s))
            << first_difference(text, application.text());
    } else {
        EXPECT_NE(c.outcome, Outcome::whole_text) << typed.error();
        EXPECT_TRUE(typed.error().starts_with("Text nicht vollständig getippt: ")) << typed.error();
        // Once a Return sent now has arrived, every key before it has been
        // read.
        ASSERT_EQ(std::system("xdotool key Return"), 0);
        EXPECT_TRUE(test::eventually([&] { return application.text().ends_with('\n'); }, 120s));
        std::string part = application.text();
        if (part.ends_with('\n')) part.pop_back();
        EXPECT_TRUE(part.size() < text.size() && text.starts_with(part)) << first_difference(text, part);
    }
    kill(application.pid, SIGTERM);
    waitpid(application.pid, nullptr, 0);
}

constexpr auto kBriefly = std::chrono::seconds(1);
constexpr auto kForSeconds = std::chrono::seconds(3);
constexpr std::chrono::seconds kNotStopped{0};

INSTANTIATE_TEST_SUITE_P(
    Applications, Typing,
    ::testing::Values(
        TypingCase{"TerminalStoppedUs", start_terminal, "us", std::nullopt, Stop::for_a_while, kBriefly, &kText,
                   Outcome::whole_text},
        TypingCase{"TerminalStoppedDe", start_terminal, "de", std::nullopt, Stop::for_a_while, kBriefly, &kText,
                   Outcome::whole_text},
        TypingCase{"GtkFewSpareKeycodes", start_gtk_field, "us", 4, Stop::no, kNotStopped, &kText,
                   Outcome::whole_text},
        TypingCase{"GtkStoppedDe", start_gtk_field, "de", std::nullopt, Stop::for_a_while, kBriefly, &kText,
                   Outcome::whole_text},
        TypingCase{"LaggingClientStoppedFewSpareKeycodes", start_lagging_client, "us", 4, Stop::for_a_while,
                   kBriefly, &kText, Outcome::whole_text},
        TypingCase{"ChromiumStoppedFewSpareKeycodes", start_chromium, "us", 4, Stop::for_a_while, kBriefly, &kText,
                   Outcome::whole_text},
        // The typing keycodes take new characters all through the text.
        TypingCase{"PingingClientCjk", start_pinging_sink, "us", std::nullopt, Stop::no, kNotStopped, &kCjkText,
                   Outcome::whole_text},
        TypingCase{"PingingClientStoppedCjk", start_pinging_sink, "us", std::nullopt, Stop::for_a_while,
                   kForSeconds, &kCjkText, Outcome::either},
        // No answer to the ping comes while it is stopped.
        TypingCase{"PingingClientStoppedThroughoutFewSpareKeycodes", start_pinging_sink, "us", 4, Stop::throughout,
                   kNotStopped, &kText, Outcome::reported_failure},
        // Without pings nothing ever tells that the keys have been read.
        TypingCase{"ClientWithoutPingStoppedCjk", start_sink_without_ping, "us", std::nullopt, Stop::for_a_while,
                   kForSeconds, &kCjkText, Outcome::reported_failure},
        TypingCase{"ClientWithoutPingFewSpareKeycodes", start_sink_without_ping, "us", 4, Stop::no, kNotStopped,
                   &kText, Outcome::reported_failure},
        // Other typing tools hold every spare keycode.
        TypingCase{"NoSpareKeycode", start_pinging_sink, "us", 0, Stop::no, kNotStopped, &kText,
                   Outcome::reported_failure}),
    [](const ::testing::TestParamInfo<TypingCase>& info) { return info.param.name; });

// Keys that a stopped window has not read keep their characters while
// another window is typed into. A window that answers pings takes new
// characters on the keycodes it has read itself, as its answers show; one
// without pings shows nothing, and its typing stops once only the stopped
// window's keycodes could take them.
TEST(TypingIntoTwoWindows, KeysAStoppedWindowHasNotReadKeepTheirCharacters) {
    desktop = &test::the_desktop<Desktop>();
    ASSERT_FALSE(desktop->x_server.display.empty()) << "Xvfb did not start";
    struct Case {
        std::string name;
        Application (*start)(const fs::path&);
        Outcome outcome;
    };
    const Case cases[] = {{"pinging", start_pinging_sink, Outcome::whole_text},
                          {"without-ping", start_sink_without_ping, Outcome::reported_failure}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(("setxkbmap -display " + desktop->x_server.display + " us").c_str()), 0);
        // Three typing keycodes: six characters.
        test::ScratchKeycodesTaken taken(4);
        Application stopped = start_pinging_sink(desktop->folder / ("stopped-" + c.name));
        ASSERT_TRUE(paste_text("äöü", "type", true).ok());
        ASSERT_TRUE(test::eventually([&] { return stopped.text() == "äöü"; }));
        kill(stopped.pid, SIGSTOP);
        // Its characters are bound already: nothing waits for the stopped
        // window.
        ASSERT_TRUE(paste_text("üöä", "type", true).ok());

        Application other = c.start(desktop->folder / ("other-" + c.name));
        const std::string cjk = kCjkText.substr(0, 3 * 10);
        const Result<void> typed = paste_text(cjk, "type", true);
        if (c.outcome == Outcome::whole_text) {
            EXPECT_TRUE(typed.ok()) << typed.error();
            EXPECT_TRUE(test::eventually([&] { return other.text() == cjk; })) << first_difference(cjk, other.text());
        } else {
            ASSERT_FALSE(typed.ok());
            EXPECT_EQ(typed.error(),
                      "Text nicht vollständig getippt: ein anderes Fenster, in das getippt wurde, reagiert seit 10 "
                      "Sekunden nicht");
            ASSERT_EQ(std::system("xdotool key Return"), 0);
            EXPECT_TRUE(test::eventually([&] { return other.text().ends_with('\n'); }));
            const std::string part = other.text().substr(0, other.text().size() - 1);
            EXPECT_TRUE(part.size() < cjk.size() && cjk.starts_with(part)) << first_difference(cjk, part);
        }
        kill(stopped.pid, SIGCONT);
        EXPECT_TRUE(test::eventually([&] { return stopped.text() == "äöüüöä"; })) << stopped.text();
        for (pid_t pid : {stopped.pid, other.pid}) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
}

}  // namespace
}  // namespace vox
