#include "platform/linux/desktop_single_instance.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/linux/desktop_main_loop.h"

namespace vox::platform::gtk {

namespace {

std::string current_folder() {
    char* cwd = g_get_current_dir();
    std::string folder = cwd;
    g_free(cwd);
    return folder;
}

GSocketAddress* socket_address() { return g_unix_socket_address_new(single_instance_socket_path().c_str()); }

// Hands our start to a running instance; false when none answers.
bool hand_over(const std::vector<std::string>& args) {
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* address = socket_address();
    GSocketConnection* connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    g_object_unref(address);
    g_object_unref(client);
    if (connection == nullptr) return false;
    const std::string message = nlohmann::json{{"args", args}, {"cwd", current_folder()}}.dump();
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    return true;
}

struct Listener {
    SecondInstanceHandler handler;
};

void read_start(GSocketConnection* connection, Listener* listener) {
    // A start that connects and then says nothing must not hold up the main loop.
    g_socket_set_timeout(g_socket_connection_get_socket(connection), 2);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    std::string message;
    char buffer[4096];
    for (;;) {
        gssize got = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
        if (got <= 0 || message.size() > (1u << 20)) break;
        message.append(buffer, static_cast<std::size_t>(got));
    }
    nlohmann::json start = nlohmann::json::parse(message, nullptr, false);
    std::vector<std::string> args;
    std::string cwd;
    if (start.is_object() && start.contains("args") && start["args"].is_array()) {
        for (const auto& arg : start["args"]) {
            if (arg.is_string()) args.push_back(arg.get<std::string>());
        }
    }
    if (start.is_object() && start.contains("cwd") && start["cwd"].is_string()) cwd = start["cwd"].get<std::string>();
    call_from_main([&] { listener->handler(std::move(args), std::move(cwd)); });
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    read_start(connection, static_cast<Listener*>(data));
    return TRUE;
}

}  // namespace

std::string single_instance_socket_path() {
    return std::string(g_get_user_runtime_dir()) + "/voxtrellis-" + std::to_string(getuid()) + ".sock";
}

bool claim_single_instance(const std::vector<std::string>& args, SecondInstanceHandler handler) {
    if (hand_over(args)) return false;
    // Nobody answered: whatever socket file is left belongs to an ended run.
    unlink(single_instance_socket_path().c_str());
    GSocketService* service = g_socket_service_new();
    GSocketAddress* address = socket_address();
    const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                         G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
    g_object_unref(address);
    if (!listening) {
        g_object_unref(service);
        return true;
    }
    g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), new Listener{std::move(handler)});
    g_socket_service_start(service);
    return true;
}

}  // namespace vox::platform::gtk
