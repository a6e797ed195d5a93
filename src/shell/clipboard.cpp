// Clipboard hook of the window: marshalled to the GTK main thread, waited for.
#include "shell/clipboard.hpp"

#include "actions/clipboard.hpp"
#include "common/text.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace tp::shell {
namespace {

struct ClipboardJob {
  std::string text;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;  // guarded by mutex
};

void put_on_clipboard(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // GTK converts the text for each target a pasting program asks for and expects
  // UTF-8 for that; a file name that is not UTF-8 goes on as its display form.
  const std::string shown = is_valid_utf8(text) ? text : utf8_lossy(text);
  gtk_clipboard_set_text(clipboard, shown.data(), static_cast<gint>(shown.size()));
  // A clipboard manager, where one runs, keeps the text after the window closes.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
}

Status copy_through_window(std::string_view text) {
  if (g_main_context_is_owner(g_main_context_default())) {
    put_on_clipboard(std::string(text));
    return {};
  }
  auto job = std::make_shared<ClipboardJob>();
  job->text = std::string(text);
  g_main_context_invoke(nullptr, [](gpointer p) -> gboolean {
    std::unique_ptr<std::shared_ptr<ClipboardJob>> job(static_cast<std::shared_ptr<ClipboardJob>*>(p));
    put_on_clipboard((*job)->text);
    std::lock_guard lock((*job)->mutex);
    (*job)->done = true;
    (*job)->done_cv.notify_all();
    return G_SOURCE_REMOVE;
  }, new std::shared_ptr<ClipboardJob>(job));
  std::unique_lock lock(job->mutex);
  if (!job->done_cv.wait_for(lock, std::chrono::seconds(10), [&] { return job->done; })) {
    return Error("the window did not take the text for the clipboard in time");
  }
  return {};
}

}  // namespace

void install_clipboard_hook() { set_clipboard_hook(copy_through_window); }

}  // namespace tp::shell
