// Revealing files and copying text, against stand-in dbus-send, xdg-open,
// xclip and wl-copy on PATH.
#include "actions/clipboard.hpp"
#include "actions/reveal.hpp"
#include "support/fake_tools.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

using testing::FakeTools;
using Args = std::vector<std::string>;

// An empty string means success; otherwise this returns the error message.
std::string error_of(const Status& s) { return s ? "" : s.error().message(); }

// Every byte other than letters, digits, "-", "_", ".", "~" and "/" becomes %XX with uppercase
// hex, one byte at a time. So é becomes two escapes, and a lone 0xFF byte is escaped as it is.
TEST(FileUri, PercentEncodesEverythingButUnreservedAndSlash) {
  EXPECT_EQ(file_uri("/a/b-c_d.e~f"), "file:///a/b-c_d.e~f");
  EXPECT_EQ(file_uri("/it's a,\"b\"/%é"), "file:///it%27s%20a%2C%22b%22/%25%C3%A9");
  EXPECT_EQ(file_uri(std::string("/x\xFF")), "file:///x%FF");
}

// The path is trimmed and sent as a file URI to the ShowItems call, with an empty second string.
// When dbus-send succeeds, xdg-open is not started.
TEST(Reveal, AsksTheFileManagerForTheTrimmedAbsolutePath) {
  FakeTools tools;
  tools.add("dbus-send");
  tools.add("xdg-open");
  const auto file = tools.dir().write("dir with space/a,b.txt", "x");
  ASSERT_EQ(error_of(reveal_file_path("  " + file + " ")), "");
  EXPECT_EQ(tools.args("dbus-send"),
            (Args{"--session", "--print-reply", "--reply-timeout=5000", "--dest=org.freedesktop.FileManager1",
                  "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                  "array:string:" + file_uri(file), "string:"}));
  EXPECT_FALSE(tools.ran("xdg-open"));
}

// When dbus-send exits with 1, the containing folder is opened with xdg-open instead. If xdg-open
// then fails, its exit status becomes the error.
TEST(Reveal, FallsBackToOpeningTheFolder) {
  FakeTools tools;
  tools.add("dbus-send", 1);
  tools.add("xdg-open");
  const auto file = tools.dir().write("sub/a.txt", "x");
  ASSERT_EQ(error_of(reveal_file_path(file)), "");
  EXPECT_EQ(tools.args("xdg-open"), Args{tools.dir() / "sub"});

  tools.add("xdg-open", 2);
  EXPECT_EQ(error_of(reveal_file_path(file)), "Command failed with status exit code: 2");
}

// The path is checked before any tool starts.
TEST(Reveal, MissingPathStartsNothing) {
  FakeTools tools;
  tools.add("dbus-send");
  EXPECT_EQ(error_of(reveal_file_path(tools.dir() / "gone")), "Path does not exist: " + (tools.dir() / "gone"));
  EXPECT_FALSE(tools.ran("dbus-send"));
}

// Without WAYLAND_DISPLAY, xclip gets the text on stdin byte for byte, with no newline added and
// no line ending changed. Even the empty string is piped.
TEST(Copy, PipesTheExactBytesToTheTool) {
  FakeTools tools;
  tools.add("xclip");
  testing::ScopedEnv env;
  env.set("WAYLAND_DISPLAY", std::nullopt);
  for (const std::string text : {"", "Žluťoučký kůň 🐎\r\n\tno newline added"}) {
    ASSERT_EQ(error_of(copy_text(text)), "");
    EXPECT_EQ(tools.input("xclip"), text);
    EXPECT_EQ(tools.args("xclip"), (Args{"-selection", "clipboard"}));
  }
}

// A set WAYLAND_DISPLAY selects wl-copy, which takes no arguments.
TEST(Copy, PrefersWlCopyUnderWayland) {
  FakeTools tools;
  tools.add("xclip");
  tools.add("wl-copy");
  testing::ScopedEnv env;
  env.set("WAYLAND_DISPLAY", "wayland-0");
  ASSERT_EQ(error_of(copy_text("w")), "");
  EXPECT_EQ(tools.input("wl-copy"), "w");
  EXPECT_EQ(tools.args("wl-copy"), Args{});
  EXPECT_FALSE(tools.ran("xclip"));
}

TEST(Copy, ToolFailures) {
  FakeTools tools;
  testing::ScopedEnv env;
  env.set("WAYLAND_DISPLAY", std::nullopt);
  tools.add("xclip", 3);
  EXPECT_EQ(error_of(copy_text("x")), "Clipboard command failed with status exit code: 3");

  // A tool that ends without reading: the write fails, and we are still here.
  tools.dir().write("bin/xclip", "#!/bin/sh\nexec 0<&-\nexit 0\n");
  // 4 MiB is more than a pipe buffers, so the write cannot finish before the tool exits. It fails
  // with EPIPE instead of ending the test process.
  EXPECT_EQ(error_of(copy_text(std::string(4 << 20, 'x'))), "Broken pipe");

  // With PATH pointing at an empty folder, starting xclip fails before any text is written.
  env.set("PATH", tools.dir() / "empty");
  EXPECT_EQ(error_of(copy_text("x")), "failed to start xclip: program not found in PATH");
}

// An installed hook takes the text instead of any tool. Passing nullptr removes it, so later
// copies use the tools again.
TEST(Copy, UsesTheWindowHookWhenInstalled) {
  FakeTools tools;
  tools.add("xclip");
  std::string got;
  set_clipboard_hook([&](std::string_view text) -> Status {
    got = text;
    return {};
  });
  EXPECT_EQ(error_of(copy_text("hooked")), "");
  set_clipboard_hook(nullptr);
  EXPECT_EQ(got, "hooked");
  EXPECT_FALSE(tools.ran("xclip"));
}

}  // namespace
}  // namespace tp
