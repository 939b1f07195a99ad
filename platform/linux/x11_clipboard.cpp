#include "platform/linux/x11_clipboard.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>

#include "core/util/named_thread.h"

namespace vox::platform {

namespace {

using Clock = std::chrono::steady_clock;

// An owner that does not answer within this time counts as gone.
constexpr auto kAnswerTimeout = std::chrono::seconds(2);

struct Atoms {
    explicit Atoms(Display* d)
        : clipboard(XInternAtom(d, "CLIPBOARD", False)),
          targets(XInternAtom(d, "TARGETS", False)),
          utf8(XInternAtom(d, "UTF8_STRING", False)),
          text(XInternAtom(d, "TEXT", False)),
          text_plain(XInternAtom(d, "text/plain;charset=utf-8", False)),
          incr(XInternAtom(d, "INCR", False)),
          transfer(XInternAtom(d, "VOXTRELLIS_TRANSFER", False)) {}
    Atom clipboard, targets, utf8, text, text_plain, incr, transfer;
};

Window helper_window(Display* d) {
    Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window, PropertyChangeMask);
    return window;
}

// Waits for an event that matches, leaving all others queued for their
// handler; false when the deadline passes first.
bool wait_for(Display* d, XEvent& event, const std::function<bool(const XEvent&)>& wanted, Clock::time_point deadline) {
    auto matches = [](Display*, XEvent* candidate, XPointer arg) -> Bool {
        return (*reinterpret_cast<const std::function<bool(const XEvent&)>*>(arg))(*candidate) ? True : False;
    };
    for (;;) {
        if (XCheckIfEvent(d, &event, matches,
                          reinterpret_cast<XPointer>(const_cast<std::function<bool(const XEvent&)>*>(&wanted)))) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left, 50)));
    }
}

struct Property {
    Atom type = None;
    std::vector<uint8_t> bytes;
};

// Reads a property, deleting it when asked; format-32 items come as longs
// from Xlib and are narrowed to 4 bytes each. An absent property has the
// type None.
Property read_property(Display* d, Window window, Atom name, bool remove) {
    Property property;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, name, 0, LONG_MAX / 4, remove ? True : False, AnyPropertyType, &property.type,
                           &format, &items, &after, &data) != Success) {
        return {};
    }
    if (format == 32) {
        const auto* longs = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < items; ++i) {
            const auto value = static_cast<uint32_t>(longs[i]);
            const auto* raw = reinterpret_cast<const uint8_t*>(&value);
            property.bytes.insert(property.bytes.end(), raw, raw + 4);
        }
    } else if (data) {
        property.bytes.assign(data, data + items * (format / 8));
    }
    if (data) XFree(data);
    return property;
}

// One connection per read, as the owner may be slow or gone.
class SelectionReader {
public:
    static Result<SelectionReader> open() {
        auto display = open_display();
        if (!display) return err(display.error());
        return SelectionReader(std::move(*display));
    }

    Result<Property> fetch(Atom target) {
        Display* d = display_.get();
        if (XGetSelectionOwner(d, atoms_.clipboard) == None) return err("the clipboard is empty");
        XDeleteProperty(d, window_, atoms_.transfer);
        forget_property_events();
        XConvertSelection(d, atoms_.clipboard, target, atoms_.transfer, window_, CurrentTime);
        XFlush(d);
        XEvent event;
        const auto deadline = Clock::now() + kAnswerTimeout;
        const bool answered = wait_for(
            d, event,
            [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.target == target;
            },
            deadline);
        if (!answered) return err("the clipboard owner does not answer");
        if (event.xselection.property == None) return err("the clipboard holds no such content");
        Property property = read_property(d, window_, atoms_.transfer, false);
        if (property.type == atoms_.incr) return fetch_incrementally();
        XDeleteProperty(d, window_, atoms_.transfer);
        if (property.type == None) return err("the clipboard owner sent nothing");
        return property;
    }

    Atoms& atoms() { return atoms_; }

    std::string atom_name(Atom atom) {
        char* name = XGetAtomName(display_.get(), atom);
        if (!name) return {};
        std::string text(name);
        XFree(name);
        return text;
    }

private:
    explicit SelectionReader(DisplayPtr display)
        : display_(std::move(display)), atoms_(display_.get()), window_(helper_window(display_.get())) {}

    // Events about our transfer property that were queued before now belong
    // to an earlier transfer; taken for the next one, they would make it
    // read a property that is not there yet.
    void forget_property_events() {
        Display* d = display_.get();
        XSync(d, False);
        XEvent event;
        while (XCheckTypedWindowEvent(d, window_, PropertyNotify, &event)) {
        }
    }

    // The owner sends the next chunk each time we delete the property; a
    // chunk of length zero ends the transfer.
    Result<Property> fetch_incrementally() {
        Display* d = display_.get();
        forget_property_events();
        XDeleteProperty(d, window_, atoms_.transfer);
        XFlush(d);
        Property whole;
        for (;;) {
            XEvent event;
            const bool arrived = wait_for(
                d, event,
                [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == window_ &&
                           e.xproperty.atom == atoms_.transfer && e.xproperty.state == PropertyNewValue;
                },
                Clock::now() + kAnswerTimeout);
            if (!arrived) return err("the clipboard owner stopped sending");
            Property chunk = read_property(d, window_, atoms_.transfer, true);
            if (chunk.type == None) continue;  // an event of a chunk already taken
            if (chunk.bytes.empty()) {
                if (whole.bytes.empty()) return err("the clipboard owner sent nothing");
                return whole;
            }
            whole.type = chunk.type;
            whole.bytes.insert(whole.bytes.end(), chunk.bytes.begin(), chunk.bytes.end());
        }
    }

    DisplayPtr display_;
    Atoms atoms_;
    Window window_;
};

std::string latin1_to_utf8(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t byte : bytes) {
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::vector<Atom> atom_list(const Property& property) {
    std::vector<Atom> atoms;
    for (std::size_t i = 0; i + 4 <= property.bytes.size(); i += 4) {
        uint32_t value;
        std::memcpy(&value, property.bytes.data() + i, 4);
        atoms.push_back(value);
    }
    return atoms;
}

// The serving side: owns the selection and answers requests for it.
class SelectionServer {
public:
    SelectionServer(DisplayPtr display, int wake_fd, std::function<void()> on_taken)
        : display_(std::move(display)),
          atoms_(display_.get()),
          window_(helper_window(display_.get())),
          wake_fd_(wake_fd),
          on_taken_(std::move(on_taken)) {}

    template <class TakeRequests, class TakeHandOver>
    void run(TakeRequests take_requests, TakeHandOver take_hand_over) {
        Display* d = display_.get();
        for (;;) {
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            if (XPending(d) == 0) poll(fds, 2, poll_timeout_ms());
            if (fds[1].revents & POLLIN) {
                char drain[64];
                while (read(wake_fd_, drain, sizeof drain) > 0) {
                }
                for (auto& request : take_requests()) request.reply.send(own(std::move(request.content)));
                if (auto hand_over = take_hand_over()) start_hand_over(std::move(*hand_over));
            }
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                handle(event);
            }
            if (hand_over_ && Clock::now() >= hand_over_deadline_) finish_hand_over(false);
        }
    }

private:
    // A clipboard manager (the owner of CLIPBOARD_MANAGER) asked to save our
    // content fetches it from us like any application, then answers.
    void start_hand_over(X11Clipboard::HandOver hand_over) {
        Display* d = display_.get();
        const Atom manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
        if (!content_ || XGetSelectionOwner(d, atoms_.clipboard) != window_ || XGetSelectionOwner(d, manager) == None) {
            hand_over.reply.send(false);
            return;
        }
        std::vector<long> targets;
        for (Atom target : offered_targets()) {
            if (target != atoms_.targets) targets.push_back(static_cast<long>(target));
        }
        const Atom listed = XInternAtom(d, "VOXTRELLIS_SAVE_TARGETS", False);
        XChangeProperty(d, window_, listed, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
        XConvertSelection(d, manager, XInternAtom(d, "SAVE_TARGETS", False), listed, window_, CurrentTime);
        XFlush(d);
        hand_over_deadline_ = Clock::now() + hand_over.limit;
        hand_over_ = std::move(hand_over.reply);
    }

    void finish_hand_over(bool saved) {
        hand_over_->send(saved);
        hand_over_.reset();
    }

    int poll_timeout_ms() const {
        if (!hand_over_) return -1;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(hand_over_deadline_ - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 50));
    }

    Result<void> own(X11Clipboard::Content content) {
        Display* d = display_.get();
        content_ = std::move(content);
        XSetSelectionOwner(d, atoms_.clipboard, window_, server_time());
        if (XGetSelectionOwner(d, atoms_.clipboard) != window_) {
            content_.reset();
            return err("another application holds the clipboard");
        }
        return {};
    }

    // A timestamp from the server, as the selection rules ask for instead of
    // CurrentTime: a zero-length append to our own window reports one.
    Time server_time() {
        Display* d = display_.get();
        XChangeProperty(d, window_, atoms_.transfer, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        const bool arrived = wait_for(
            d, event, [&](const XEvent& e) { return e.type == PropertyNotify && e.xproperty.window == window_; },
            Clock::now() + kAnswerTimeout);
        return arrived ? event.xproperty.time : CurrentTime;
    }

    void handle(const XEvent& event) {
        if (event.type == SelectionClear && event.xselectionclear.selection == atoms_.clipboard) {
            content_.reset();
        } else if (event.type == SelectionRequest) {
            answer(event.xselectionrequest);
        } else if (event.type == SelectionNotify && hand_over_ &&
                   event.xselection.selection == XInternAtom(display_.get(), "CLIPBOARD_MANAGER", True)) {
            finish_hand_over(event.xselection.property != None);
        }
    }

    std::vector<Atom> offered_targets() const {
        if (!content_) return {};
        if (const auto* image = std::get_if<ClipboardImage>(&*content_)) {
            return {atoms_.targets, XInternAtom(display_.get(), image->format.c_str(), False)};
        }
        return {atoms_.targets, atoms_.utf8, atoms_.text_plain, atoms_.text, XA_STRING};
    }

    void answer(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // Clients older than the selection rules name no property.
        const Atom property = request.property == None ? request.target : request.property;
        if (store(request.requestor, property, request.target)) {
            reply.property = property;
            if (request.target != atoms_.targets) on_taken_();
        }
        XSendEvent(display_.get(), request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_.get());
    }

    bool store(Window requestor, Atom property, Atom target) {
        Display* d = display_.get();
        const std::vector<Atom> offered = offered_targets();
        if (std::find(offered.begin(), offered.end(), target) == offered.end()) return false;
        if (target == atoms_.targets) {
            std::vector<long> atoms(offered.begin(), offered.end());
            XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            return true;
        }
        std::vector<uint8_t> bytes;
        Atom type = target;
        if (const auto* image = std::get_if<ClipboardImage>(&*content_)) {
            bytes = image->bytes;
        } else {
            bytes = encode_text(std::get<std::string>(*content_), target, type);
        }
        if (bytes.size() > max_property_bytes()) return false;
        XChangeProperty(d, requestor, property, type, 8, PropModeReplace, bytes.data(), static_cast<int>(bytes.size()));
        return true;
    }

    std::vector<uint8_t> encode_text(const std::string& text, Atom target, Atom& type) const {
        if (target != XA_STRING) {
            type = target == atoms_.text ? atoms_.utf8 : target;
            return {text.begin(), text.end()};
        }
        // STRING is Latin-1; what it cannot hold becomes "?".
        std::vector<uint8_t> latin1;
        for (std::size_t i = 0; i < text.size();) {
            const auto lead = static_cast<uint8_t>(text[i]);
            const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
            if (length == 1) {
                latin1.push_back(lead);
            } else if (length == 2 && lead <= 0xC3 && i + 1 < text.size()) {
                latin1.push_back(static_cast<uint8_t>(((lead & 0x1F) << 6) | (text[i + 1] & 0x3F)));
            } else {
                latin1.push_back('?');
            }
            i += length;
        }
        return latin1;
    }

    std::size_t max_property_bytes() const {
        long units = XExtendedMaxRequestSize(display_.get());
        if (units == 0) units = XMaxRequestSize(display_.get());
        return static_cast<std::size_t>(units) * 4 - 100;
    }

    DisplayPtr display_;
    Atoms atoms_;
    Window window_;
    int wake_fd_;
    std::function<void()> on_taken_;
    std::optional<X11Clipboard::Content> content_;
    std::optional<ReplySender<bool>> hand_over_;
    Clock::time_point hand_over_deadline_;
};

}  // namespace

Result<std::string> X11Clipboard::read_text() {
    auto reader = SelectionReader::open();
    if (!reader) return err(reader.error());
    Atoms& atoms = reader->atoms();
    // Some owners hand out their content for any target asked for, so an
    // image would come back as "text" unless the owner's own list is heeded.
    if (auto targets = reader->fetch(atoms.targets)) {
        const std::vector<Atom> offered = atom_list(*targets);
        const bool has_text = std::any_of(offered.begin(), offered.end(), [&](Atom target) {
            return target == atoms.utf8 || target == XA_STRING || target == atoms.text_plain || target == atoms.text;
        });
        if (!has_text) return err("no text on the clipboard");
    }
    if (auto utf8 = reader->fetch(atoms.utf8)) return std::string(utf8->bytes.begin(), utf8->bytes.end());
    auto latin1 = reader->fetch(XA_STRING);
    if (!latin1) return err(latin1.error());
    return latin1_to_utf8(latin1->bytes);
}

Result<ClipboardImage> X11Clipboard::read_image() {
    auto reader = SelectionReader::open();
    if (!reader) return err(reader.error());
    auto targets = reader->fetch(reader->atoms().targets);
    if (!targets) return err(targets.error());
    // PNG is what image programs on X11 share; any other image type will do.
    std::optional<Atom> chosen;
    std::string format;
    for (Atom target : atom_list(*targets)) {
        const std::string name = reader->atom_name(target);
        if (name.rfind("image/", 0) != 0) continue;
        if (!chosen || name == "image/png") {
            chosen = target;
            format = name;
        }
        if (name == "image/png") break;
    }
    if (!chosen) return err("no image on the clipboard");
    auto image = reader->fetch(*chosen);
    if (!image) return err(image.error());
    return ClipboardImage{format, std::move(image->bytes)};
}

Result<void> X11Clipboard::write_text(const std::string& text) { return write(text); }

void X11Clipboard::wait_until_taken(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    taken_changed_.wait_for(lock, limit, [&] { return taken_; });
}

Result<void> X11Clipboard::write_image(const ClipboardImage& image) { return write(image); }

Result<void> X11Clipboard::start_server() {
    if (server_running_) return {};
    auto display = open_display();
    if (!display) return err(display.error());
    if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return err("cannot create a pipe");
    auto server = std::make_shared<SelectionServer>(std::move(*display), wake_pipe_[0], [this] {
        std::lock_guard lock(mutex_);
        taken_ = true;
        taken_changed_.notify_all();
    });
    spawn_detached(std::nullopt, [this, server] {
        server->run(
            [this] {
                // Answers given from here on hand out the new content.
                std::lock_guard lock(mutex_);
                if (!requests_.empty()) taken_ = false;
                return std::exchange(requests_, {});
            },
            [this] {
                std::lock_guard lock(mutex_);
                return std::exchange(hand_over_, std::nullopt);
            });
    });
    server_running_ = true;
    return {};
}

bool X11Clipboard::hand_over_to_manager(std::chrono::milliseconds limit) {
    auto [reply, answer] = make_reply<bool>();
    {
        std::lock_guard lock(mutex_);
        if (!server_running_) return false;
        hand_over_ = HandOver{std::move(reply), limit};
    }
    (void)!::write(wake_pipe_[1], "h", 1);
    return answer.recv().value_or(false);
}

Result<void> X11Clipboard::write(Content content) {
    auto [reply, answer] = make_reply<Result<void>>();
    {
        std::lock_guard lock(mutex_);
        if (Result<void> started = start_server(); !started) return started;
        requests_.push_back({std::move(content), std::move(reply)});
    }
    (void)!::write(wake_pipe_[1], "w", 1);
    std::optional<Result<void>> owned = answer.recv();
    if (!owned) return err("the clipboard thread has ended");
    return std::move(*owned);
}

}  // namespace vox::platform
