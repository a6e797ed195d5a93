// Loaded by WebKit into the window's web process: hands the application's page the
// answers too large to travel well inside a script-message reply. The window writes
// such an answer into a sealed memory file and sends that file's descriptor, tagged
// with a number, over a socket pair whose other end lives in the window; the reply
// then carries only the number, and the page calls `__tpTakeAnswer(number)` to read
// the text. The socket pair reaches this process through WebKit's own channel to the
// view (a user message's descriptor list), so no other process can write to it.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace {

constexpr const char* kChannelMessage = "trawlpelican-answers";
constexpr const char* kTakeFunction = "__tpTakeAnswer";

struct Answers {
  std::string origin;                 // only the page on this origin gets the function
  int channel = -1;                   // the web process's end of the socket pair
  std::map<std::uint64_t, int> early;  // answers read while looking for another one
};
Answers g_answers;

bool is_app_uri(std::string_view uri) {
  const std::string_view origin = g_answers.origin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

void forget_early_answers() {
  for (const auto& [number, fd] : g_answers.early) close(fd);
  g_answers.early.clear();
}

// The memory file of answer `number`, or -1 when it never came. The window sends the
// file before it replies, so a number the page holds is already in the socket.
int receive(std::uint64_t number) {
  if (auto it = g_answers.early.find(number); it != g_answers.early.end()) {
    const int fd = it->second;
    g_answers.early.erase(it);
    return fd;
  }
  while (g_answers.channel >= 0) {
    std::uint64_t got = 0;
    iovec part{&got, sizeof got};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(g_answers.channel, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) != sizeof got) return -1;
    int fd = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    }
    if (fd < 0) continue;
    if (got == number) return fd;
    if (auto [it, added] = g_answers.early.emplace(got, fd); !added) close(fd);
  }
  return -1;
}

// `__tpTakeAnswer(number)`: the answer's text, or null when there is none.
JSCValue* take_answer(double number, gpointer) {
  JSCContext* context = jsc_context_get_current();
  const int fd = number >= 0 ? receive(static_cast<std::uint64_t>(number)) : -1;
  if (fd < 0) return jsc_value_new_null(context);
  JSCValue* text = nullptr;
  struct stat info {};
  if (fstat(fd, &info) == 0 && info.st_size > 0) {
    const auto size = static_cast<size_t>(info.st_size);
    void* bytes = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (bytes != MAP_FAILED) {
      GBytes* view = g_bytes_new_static(bytes, size);
      text = jsc_value_new_string_from_bytes(context, view);  // copies
      g_bytes_unref(view);
      munmap(bytes, size);
    }
  }
  close(fd);
  return text ? text : jsc_value_new_null(context);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame) || !uri || !is_app_uri(uri)) return;
  forget_early_answers();  // the page before never takes them now
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* take = jsc_value_new_function(context, kTakeFunction, G_CALLBACK(take_answer), nullptr, nullptr,
                                          JSC_TYPE_VALUE, 1, G_TYPE_DOUBLE);
  jsc_context_set_value(context, kTakeFunction, take);
  g_object_unref(take);
  g_object_unref(context);
}

void on_channel(GObject* page, GAsyncResult* result, gpointer) {
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
  if (!reply) return;  // a window without the channel: every answer comes inside its reply
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  if (fds && g_unix_fd_list_get_length(fds) == 1) {
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd >= 0) {
      if (g_answers.channel >= 0) close(g_answers.channel);
      forget_early_answers();
      g_answers.channel = fd;
    }
  }
  g_object_unref(reply);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kChannelMessage, nullptr), nullptr, on_channel,
                                       nullptr);
}

}  // namespace

// The window names its page's origin in the initialisation data; without it nothing is set up.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  GVariant* value = const_cast<GVariant*>(data);
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return;
  g_answers.origin = g_variant_get_string(value, nullptr);
  if (g_answers.origin.empty()) return;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
