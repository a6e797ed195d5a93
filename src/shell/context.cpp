// The built-in application context and the thread it is built on.
#include "shell/context.hpp"

#include "common/os_error.hpp"

#include "app/version.hpp"
#include "common/fatal.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace tp::shell {

// Every field is a constant except the page files. The span is only a view of `files`, not a copy,
// so those files must outlive the context.
GeneratedContext generate_context(std::span<const pages::PageFile> files) {
  GeneratedContext context;
  context.product_name = kAppName;
  context.version = kAppVersion;
  context.identifier = "org.trawlpelican.Trawlpelican";
  context.window = {"main", "index.html", "Trawlpelican", 1200, 800};
  context.page_files = files;
  return context;
}

namespace {

// The caller and the thread share this through a pointer. The caller reads it only after the join,
// so no lock is needed.
struct ContextJob {
  const std::function<GeneratedContext()>* build;
  std::optional<GeneratedContext> context;
  std::string failure;
};

void* context_thread_body(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // Nothing may escape the thread: an exception here would abort, not stop with 101.
  try {
    // An exception leaves `context` empty, which is how the caller tells a failure.
    job->context = (*job->build)();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown exception";
  }
  return nullptr;
}

}  // namespace

GeneratedContext build_context_on_thread(const std::function<GeneratedContext()>& build) {
  ContextJob job{&build, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // When setting the stack size fails, no thread is created and `rc` carries that error to the
  // stop below.
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal_stop(fmt::format("unable to create thread with 8MiB stack: {}", os_error_message(rc)));
  pthread_setname_np(thread, "tp-context");
  // The job lives on this stack, so the join must come before returning or reading it.
  pthread_join(thread, nullptr);
  // Empty after the join means `build` threw; `failure` holds its text.
  if (!job.context) {
    fatal_stop(fmt::format("the generated application context panicked during creation: {}", job.failure));
  }
  return std::move(*job.context);
}

}  // namespace tp::shell
