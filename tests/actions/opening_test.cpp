// Opening files: path resolution, program lookup, placeholder expansion, the
// default opener and custom openers, against stand-in tools on PATH.
#include "actions/opening.hpp"
#include "support/fake_tools.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace tp {
namespace {

using testing::FakeTools;
using testing::ScopedEnv;
using testing::TempDir;
using Args = std::vector<std::string>;

// Turns a Status into its error message, or into an empty string on success, so an EXPECT_EQ
// against "" prints the message when a call fails.
std::string error_of(const Status& s) { return s ? "" : s.error().message(); }

// Line and column arrive as the strings "12" and "7". Each template element maps to exactly one
// output element, and only the exact lowercase tokens are replaced: "{{path}}" becomes "{/p}"
// because only the inner token matches, "{Path}" stays as it is, and a token split over two
// elements ("{pat", "h}") is never joined.
TEST(OpenerArguments, PlaceholdersAreReplacedInOnePass) {
  struct Case {
    Args templates;
    std::string path;
    Args expected;
  };
  const Case cases[] = {
      {{"{path}"}, "/a b/c.txt", {"/a b/c.txt"}},
      {{"--goto", "{path}:{line}:{column}"}, "/p", {"--goto", "/p:12:7"}},
      {{"{path}"}, "/x/{line}{column}.txt", {"/x/{line}{column}.txt"}},  // replacement text is not rescanned
      {{"{{path}}", "{Path}", "{line}{column}{line}"}, "/p", {"{/p}", "{Path}", "12712"}},
      {{"", "{pat", "h}"}, "/p", {"", "{pat", "h}"}},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_opener_arguments(c.templates, c.path, "12", "7"), c.expected);
}

// A request decodes from an object, where unknown keys such as "extra" are ignored and a null
// column counts as absent. It also decodes from an array holding path, line, column, command and
// arguments in that order. A four-element array is refused, and so is a negative line, because
// line compares as an unsigned value.
TEST(OpenFileRequestDecoding, ObjectOrFullArray) {
  auto decode = [](std::string_view text) { return kOpenFileRequest.decode(*json::parse_strict(text)); };
  auto object = decode(R"({"path":"/a","line":3,"column":null,"extra":1})");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->path, "/a");
  EXPECT_EQ(object->line, 3u);
  EXPECT_FALSE(object->column);
  EXPECT_FALSE(object->arguments);
  auto array = decode(R"(["/a",null,2,"ed",["{path}"]])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->command, "ed");
  EXPECT_EQ(*array->arguments, Args{"{path}"});
  EXPECT_FALSE(decode(R"(["/a",null,2,"ed"])"));
  EXPECT_EQ(decode(R"({"line":1})").error().message(), "missing field `path`");
  EXPECT_FALSE(decode(R"({"path":"/a","line":-1})"));
}

// Surrounding whitespace is trimmed before a leading ~ is expanded from HOME and the result is
// checked for existence. That whitespace includes the no-break space U+00A0, the tab and the
// newline.
TEST(ResolveExistingPath, TrimsExpandsAndChecks) {
  TempDir dir;
  dir.write("home/notes.txt", "x");
  ScopedEnv env;
  env.set("HOME", dir / "home");
  auto trimmed = resolve_existing_path("\u00A0 " + (dir / "home/notes.txt") + "\t\n");
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->string(), dir / "home/notes.txt");
  auto tilde = resolve_existing_path(" ~/notes.txt");
  ASSERT_TRUE(tilde);
  EXPECT_EQ(tilde->string(), dir / "home/notes.txt");
  // Blank input trims to an empty path, so the message ends right after the colon.
  EXPECT_EQ(resolve_existing_path("   ").error().message(), "Path does not exist: ");
  // The error names the expanded path, not the "~/gone" that was passed in.
  EXPECT_EQ(resolve_existing_path("~/gone").error().message(), "Path does not exist: " + (dir / "home/gone"));
  // With both HOME and USERPROFILE unset there is no home to expand into, which gives its own
  // error rather than a missing-path one.
  env.set("HOME", std::nullopt).set("USERPROFILE", std::nullopt);
  EXPECT_EQ(resolve_existing_path("~").error().message(), "Could not resolve the current user's home directory");
}

TEST(FindExecutable, PathOrderExecuteBitAndFolderParts) {
  TempDir dir;
  // Writes a one-line shell script at the given path under dir, sets its permission bits and
  // returns the path.
  auto tool = [&](const std::string& name, mode_t mode) {
    const auto p = dir.write(name, "#!/bin/sh\n");
    ::chmod(p.c_str(), mode);
    return p;
  };
  tool("first/plain", 0644);  // not executable: skipped
  const auto second = tool("second/plain", 0755);
  tool("first/both", 0755);
  tool("second/both", 0755);
  const auto nested = tool("first/sub/inner", 0755);
  dir.mkdir("second/folder");
  ScopedEnv env;
  // PATH lists first before second. "plain" resolves to second because first's copy lacks the
  // execute bit, while "both" resolves to first by order alone.
  env.set("PATH", (dir / "first") + ":" + (dir / "second"));
  // HOME points at dir, so "~/first/sub/inner" expands to the nested tool.
  env.set("HOME", dir.path().string());

  struct Case {
    std::string command;
    std::string found;  // empty: the error below
    std::string error;
  };
  // A name holding a slash is checked as a path and never looked up in PATH, so "sub/inner" fails
  // even though first/sub/inner exists. A directory called "folder" on PATH is not accepted as a
  // program, and a directory named by its full path is reported as a missing executable.
  const Case cases[] = {
      {"plain", second, ""},
      {"both", dir / "first/both", ""},
      {"~/first/sub/inner", nested, ""},
      {nested, nested, ""},
      {"sub/inner", "", "Executable does not exist: sub/inner"},  // never searched in PATH
      {"folder", "", "Executable was not found in PATH: folder"},
      {"missing", "", "Executable was not found in PATH: missing"},
      {dir / "second/folder", "", "Executable does not exist: " + (dir / "second/folder")},
      {"/no/such/tool", "", "Executable does not exist: /no/such/tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = find_executable(c.command);
    if (c.found.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->string(), c.found);
    }
  }
  // The command is trimmed first. Blank input gets the prompt text, and " plain " passes because
  // PATH still points at first and second.
  EXPECT_EQ(error_of(validate_file_opener_command(" \t ")), "Enter an application or executable.");
  EXPECT_EQ(error_of(validate_file_opener_command("")), "Enter an application or executable.");
  EXPECT_EQ(error_of(validate_file_opener_command(" plain ")), "");
  EXPECT_EQ(error_of(validate_file_opener_command("nope")), "Executable was not found in PATH: nope");
}

class OpenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    tools.add("xdg-open");
    tools.add("ed");
    work = tools.dir().mkdir("work");
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(work);
  }
  void TearDown() override { std::filesystem::current_path(old_cwd); }

  FakeTools tools;
  std::string work;
  std::filesystem::path old_cwd;
};

// A relative name is joined to the working directory before the default opener sees it, so "-rf"
// reaches xdg-open as a path starting with a slash. A folder is accepted too, and its padding
// spaces are trimmed.
TEST_F(OpenFile, DefaultOpenerGetsAnAbsolutePath) {
  tools.dir().write("work/-rf", "x");
  tools.dir().mkdir("work/folder");
  for (const auto& [request, expected] : std::vector<std::pair<OpenFileRequest, std::string>>{
           {{.path = "-rf"}, work + "/-rf"},
           {{.path = " folder ", .command = " \t"}, work + "/folder"},  // a blank command is no command
       }) {
    // The arguments are read after each call, so each case checks only its own call.
    ASSERT_EQ(error_of(open_file_path(request)), "");
    EXPECT_EQ(tools.args("xdg-open"), Args{expected});
  }
  EXPECT_FALSE(tools.ran("ed"));
}

TEST_F(OpenFile, DefaultOpenerFailures) {
  tools.add("xdg-open", 4);
  tools.dir().write("work/a.txt", "x");
  EXPECT_EQ(error_of(open_file_path({.path = "a.txt"})), "Command failed with status exit code: 4");
  EXPECT_EQ(error_of(open_file_path({.path = "gone.txt"})), "Path does not exist: gone.txt");
}

// With no arguments the custom opener gets the absolute path alone. A line of 0 and a missing
// column both become 1, and the command " ed " is trimmed. The file name's quotes, apostrophe and
// "{line}" pass through untouched inside one argument, since replacement text is not rescanned.
TEST_F(OpenFile, CustomOpenerGetsOneArgumentPerTemplate) {
  const std::string odd = "it's a \"{line}\" file.txt";
  tools.dir().write("work/" + odd, "x");
  struct Case {
    OpenFileRequest request;
    Args expected;
  };
  const Case cases[] = {
      {{.path = odd, .command = "ed"}, {work + "/" + odd}},
      {{.path = odd, .line = 0, .command = "ed", .arguments = Args{"--goto", "{path}:{line}:{column}"}},
       {"--goto", work + "/" + odd + ":1:1"}},
      {{.path = odd, .line = 40, .column = 3, .command = " ed ", .arguments = Args{"{path}:{line}:{column}"}},
       {work + "/" + odd + ":40:3"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(error_of(open_file_path(c.request)), "");
    EXPECT_EQ(tools.args("ed"), c.expected);
    std::filesystem::remove(tools.dir() / "ed.args");
  }
}

// An explicitly empty argument list is an error, unlike an absent one, which defaults to the path
// alone. A non-executable file named by absolute path is found but fails at launch with the
// system's error text. No case falls back to xdg-open.
TEST_F(OpenFile, CustomOpenerErrors) {
  tools.dir().write("work/a.txt", "x");
  const auto not_executable = tools.dir().write("plain-file", "x");
  struct Case {
    OpenFileRequest request;
    std::string error;
  };
  const Case cases[] = {
      {{.path = "a.txt", .command = "ed", .arguments = Args{}}, "Custom opener arguments must include {path}."},
      {{.path = "a.txt", .command = "ed", .arguments = Args{"--line", "{line}"}},
       "Custom opener arguments must include {path}."},
      // The {path} check comes before the program lookup.
      {{.path = "a.txt", .command = "missing", .arguments = Args{}}, "Custom opener arguments must include {path}."},
      {{.path = "a.txt", .command = "missing"}, "Executable was not found in PATH: missing"},
      {{.path = "a.txt", .command = not_executable}, "Could not launch custom file opener: Permission denied"},
      {{.path = "b.txt", .command = "ed"}, "Path does not exist: b.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(open_file_path(c.request)), c.error);
  EXPECT_FALSE(tools.ran("xdg-open"));
}

}  // namespace
}  // namespace tp
