// The process layer's stdin pipe, new sessions, and the OS reason of a failed
// start: what the desktop tools (clipboard, openers) rely on.
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tp::platform {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ProcessStdin, WritesExactBytesAndSeesTheEnd) {
  testing::TempDir dir;
  const auto out = dir / "got";
  auto child = Process::spawn({.program = "/bin/sh",
                               .args = {"-c", "cat > \"$0\"", out},
                               .stdout_mode = Output::DevNull,
                               .stderr_mode = Output::DevNull,
                               .stdin_pipe = true});
  ASSERT_TRUE(child) << child.error().message();
  const std::string text = "h\xC3\xA9llo\r\nno newline";
  ASSERT_TRUE((*child)->write_stdin(text));
  (*child)->close_stdin();
  EXPECT_TRUE((*child)->wait().success());
  EXPECT_EQ(slurp(out), text);
}

TEST(ProcessStdin, ChildThatLeavesGivesBrokenPipeNotASignal) {
  // Gone before the write, and gone in the middle of one (the kernel then
  // raises SIGPIPE although the write took some bytes).
  for (const char* program : {"/bin/true", "/usr/bin/head"}) {
    SCOPED_TRACE(program);
    auto child = Process::spawn({.program = program,
                                 .args = {"-c", "1"},
                                 .stdout_mode = Output::DevNull,
                                 .stdin_pipe = true});
    ASSERT_TRUE(child);
    if (std::string_view(program) == "/bin/true") (*child)->wait();
    const auto written = (*child)->write_stdin(std::string(4 << 20, 'x'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "Broken pipe");
  }
}

TEST(ProcessSession, NewSessionLeadsItsOwnSessionAndGroup) {
  auto child = Process::spawn({.program = "/bin/sleep", .args = {"5"}, .new_session = true});
  ASSERT_TRUE(child) << child.error().message();
  const pid_t pid = (*child)->pid();
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_TRUE((*child)->kill_group());
  EXPECT_TRUE((*child)->wait().signaled);
}

TEST(ProcessStart, FailureKeepsTheOsReasonInnermost) {
  auto child = Process::spawn({.program = "/nonexistent/tool"});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message(), "failed to start /nonexistent/tool: No such file or directory");
  EXPECT_EQ(child.error().chain().back(), "No such file or directory");
}

}  // namespace
}  // namespace tp::platform
