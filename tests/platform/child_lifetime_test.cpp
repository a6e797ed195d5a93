// Children die with the program: a ripgrep blocked for ever (its search path a
// FIFO nobody writes) ends when the harness ends normally in the middle of the
// search and when it is killed with SIGKILL; and a child started from a thread
// that ends right away keeps running (its parent-death signal is tied to the
// spawner thread, not to the short-lived one).
#include "bridge/devhost_process.hpp"
#include "common/json.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/processes.hpp"
#include "support/search_request.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace tp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits (at most `limit`, a guard against a hang) for `pid` to end.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  ::close(fd);
  return ended;
}

TEST(ChildLifetime, RipgrepEndsWithTheHarnessHoweverItEnds) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed with SIGKILL" : "input closed mid-search");
    TempDir dir;
    const std::string fifo = dir / (killed ? "killed-fifo" : "closed-fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    DevhostClient client({"--stdio"});
    ASSERT_TRUE(client.started());
    const Json answer = client.call("start_search", {{"request", search_request("needle", fifo)}});
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    DevhostProcess& host = client.process();

    // ripgrep is up and blocked opening the FIFO.
    std::vector<pid_t> rg;
    eventually(
        [&] {
          rg = ripgrep_searches_naming(fifo);
          return !rg.empty();
        },
        10s, 5ms);
    ASSERT_EQ(rg.size(), 1u);

    if (killed) {
      ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
    } else {
      host.close_input();
      EXPECT_EQ(host.wait(), 0);
    }
    EXPECT_TRUE(ends_within(rg[0], 10s)) << "ripgrep outlived the harness";
    ::kill(rg[0], SIGKILL);  // never leave one behind, whatever the outcome
  }
}

TEST(ChildLifetime, ChildOfAShortLivedThreadOutlivesThatThread) {
  std::shared_ptr<platform::Process> child;
  std::thread([&] {
    auto started = platform::Process::spawn({.program = "/bin/sh", .args = {"-c", "read line; echo \"got $line\""},
                                             .stdin_pipe = true});
    ASSERT_TRUE(started) << started.error().full();
    child = *started;
  }).join();
  ASSERT_TRUE(child);
  // The starting thread is gone; the child still answers.
  ASSERT_TRUE(child->write_stdin("hello\n"));
  child->close_stdin();
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(child->stdout_fd(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(out, "got hello\n");
  EXPECT_TRUE(child->wait().success());
}

}  // namespace
}  // namespace tp::testing
