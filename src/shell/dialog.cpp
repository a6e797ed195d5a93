// plugin:dialog|open through GtkFileChooserNative (the desktop portal where one runs).
#include "shell/dialog.hpp"

#include "common/json.hpp"

#include <cstdlib>
#include <filesystem>

namespace tp::shell {
namespace {

// Heap record carried from run_open_dialog to on_response through the signal's data pointer; it
// holds the chooser reference and the page's reply, and on_response frees both after answering.
struct DialogRun {
  GtkFileChooserNative* chooser;
  bool multiple;
  app::Reply reply;
};

// A null filename becomes an empty string, so the JSON list always gets a string entry.
std::string path_text(const char* path) { return path ? std::string(path) : std::string(); }

// Any response other than accept, such as cancel or closing the dialog, resolves null; an accept
// with no file in single mode also resolves null.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  Json value = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The list and each filename are newly allocated, so they are copied into the JSON array first
    // and freed right after.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    for (GSList* it = files; it; it = it->next) {
      paths.push_back(path_text(static_cast<const char*>(it->data)));
    }
    g_slist_free_full(files, g_free);
    // In several-file mode the answer is always an array, even for one path; otherwise it is the
    // first path as a plain string.
    if (run->multiple) {
      value = std::move(paths);
    } else if (!paths.empty()) {
      value = paths.front();
    }
  }
  run->reply.resolve(value);
  // Drops the reference taken at creation, once the reply has been resolved.
  g_object_unref(run->chooser);
  delete run;
}

}  // namespace

// Returns as soon as the dialog is shown; the reply is answered later from on_response, on the
// main loop.
void run_open_dialog(GtkWindow* parent, const DialogOptions& options, app::Reply reply) {
#ifdef TP_TEST_HOOKS
  // Window tests cannot click a native dialog: a test may supply the answer (JSON text).
  if (const char* canned = std::getenv("TRAWLPELICAN_TEST_DIALOG_ANSWER")) {
    reply.answer(app::Answer::success(canned));
    return;
  }
#endif
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = options.title.empty() ? (options.directory ? "Choose a folder" : "Choose a file")
                                            : options.title.c_str();
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, options.multiple);
  gtk_file_chooser_set_local_only(fc, TRUE);

  // An existing folder is the starting folder; a file path in file mode starts in its parent, e.g.
  // "/home/a/notes.txt" opens "/home/a"; anything else, including a relative name without a
  // folder, leaves GTK's default.
  if (!options.default_path.empty()) {
    std::error_code ec;
    const std::filesystem::path start(options.default_path);
    if (std::filesystem::is_directory(start, ec)) {
      gtk_file_chooser_set_current_folder(fc, start.c_str());
    } else if (!options.directory && start.has_parent_path()) {
      gtk_file_chooser_set_current_folder(fc, start.parent_path().c_str());
    }
  }
  for (const auto& filter : options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions) {
      // "*" stays a match-all pattern; any other extension becomes a suffix pattern, e.g. "png"
      // gives "*.png".
      gtk_file_filter_add_pattern(f, ext == "*" ? "*" : ("*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(fc, f);  // takes the floating reference
  }

  // Freed in on_response; the chooser reference passes into it.
  auto* run = new DialogRun{chooser, options.multiple, std::move(reply)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace tp::shell
