// A GTK text field for the desktop tests: a window with one entry that
// writes its text to the file named by its argument after every change, and
// appends each key press it is given to FILE.keys as "keycode keyval-name".
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string text_file;

void save_text(GtkEditable* entry, gpointer) {
    const std::string temporary = text_file + ".part";
    std::ofstream(temporary, std::ios::binary) << gtk_entry_get_text(GTK_ENTRY(entry));
    std::rename(temporary.c_str(), text_file.c_str());
}

gboolean note_key(GtkWidget*, GdkEventKey* event, gpointer) {
    const char* name = gdk_keyval_name(event->keyval);
    std::ofstream(text_file + ".keys", std::ios::app)
        << event->hardware_keycode << ' ' << (name ? name : "none") << '\n';
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) return 2;
    text_file = argv[1];
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "gtk_text_field");
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(save_text), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(note_key), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    std::ofstream(text_file + ".keys", std::ios::trunc);
    save_text(GTK_EDITABLE(entry), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
