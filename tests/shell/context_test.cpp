// The built-in context: its constants, and the thread it is built on (8 MiB stack,
// never the main thread, a failure stops the process with status 101).
#include "shell/context.hpp"

#include "app/envelope.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace tp::shell {
namespace {

TEST(Context, HoldsTheWindowAndTheGrant) {
  auto context = generate_context(pages::page_files());
  EXPECT_EQ(context.product_name, "Trawlpelican");
  EXPECT_EQ(context.version, "0.4.1");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.url, "index.html");
  EXPECT_EQ(context.window.title, "Trawlpelican");
  EXPECT_EQ(context.window.width, 1200);
  EXPECT_EQ(context.window.height, 800);
  EXPECT_EQ(context.page_files.size(), pages::page_files().size());
  // The grant: the five module commands the bridge lets the page call.
  for (std::string_view command : {"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten",
                                   "plugin:opener|open_url", "plugin:dialog|open"})
    EXPECT_TRUE(app::find_module_command(command).has_value()) << command;
}

TEST(Context, IsBuiltOnItsOwnThreadWithAn8MiBStack) {
  size_t stack = 0;
  bool on_main_thread = true;
  auto context = build_context_on_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    on_main_thread = syscall(SYS_gettid) == getpid();
    return generate_context(pages::page_files());
  });
  EXPECT_EQ(stack, 8388608u);
  EXPECT_FALSE(on_main_thread);
  EXPECT_EQ(context.window.label, "main");
}

TEST(ContextDeathTest, AFailedBuildStopsWithOneLineAndStatus101) {
  EXPECT_EXIT(build_context_on_thread([]() -> GeneratedContext { throw std::runtime_error("icon\ndid not parse"); }),
              testing::ExitedWithCode(101),
              "^trawlpelican: the generated application context panicked during creation: icon did not parse\n$");
  EXPECT_EXIT(build_context_on_thread([]() -> GeneratedContext { throw 42; }), testing::ExitedWithCode(101),
              "panicked during creation: unknown exception\n$");
}

}  // namespace
}  // namespace tp::shell
