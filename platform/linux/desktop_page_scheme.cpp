#include "platform/linux/desktop_page_scheme.h"

#include <cstring>

namespace vox::platform::gtk {

std::string page_uri(const std::string& page) { return std::string(page_origin) + page; }

bool is_own_page(const char* uri) {
    return uri != nullptr && std::strncmp(uri, page_origin, std::strlen(page_origin)) == 0;
}

static bool ends_with(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

std::string mime_type_of(const std::string& path) {
    if (ends_with(path, ".html")) return "text/html";
    if (ends_with(path, ".js")) return "text/javascript";
    if (ends_with(path, ".css")) return "text/css";
    if (ends_with(path, ".svg")) return "image/svg+xml";
    if (ends_with(path, ".png")) return "image/png";
    return "application/octet-stream";
}

static const EmbeddedPage* find_page(const std::vector<EmbeddedPage>& pages, const char* path) {
    for (const EmbeddedPage& page : pages) {
        if (path != nullptr && page.path == path) return &page;
    }
    return nullptr;
}

// A scheme stays registered with its context for the life of the process;
// the pages it serves are those of the latest host.
static const std::vector<EmbeddedPage>* served_pages = nullptr;

static void serve_page(WebKitURISchemeRequest* request, gpointer) {
    const EmbeddedPage* page =
        served_pages ? find_page(*served_pages, webkit_uri_scheme_request_get_path(request)) : nullptr;
    if (page == nullptr) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(page->bytes.data(), page->bytes.size(), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, page->bytes.size());
    const std::string mime = mime_type_of(page->path);
    webkit_uri_scheme_response_set_content_type(response, (mime + "; charset=utf-8").c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void register_page_scheme(WebKitWebContext* context, const std::vector<EmbeddedPage>* pages) {
    const bool registered = served_pages != nullptr;
    served_pages = pages;
    if (registered) return;
    webkit_web_context_register_uri_scheme(context, page_scheme, serve_page, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
}

}  // namespace vox::platform::gtk
