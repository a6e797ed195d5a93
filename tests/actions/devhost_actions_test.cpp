// The result actions end to end through the development harness (--stdio):
// the bridge's argument decoding, the works on their threads, and the desktop
// reached through stand-in tools on PATH, or the real xclip under Xvfb.
#include "bridge/devhost_process.hpp"
#include "common/base64.hpp"
#include "common/json.hpp"
#include "platform/process.hpp"
#include "support/fake_tools.hpp"
#include "support/search_request.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace tp::testing {
namespace {

using Args = std::vector<std::string>;

// Sends each {cmd, args} as one invocation and answers the envelopes by position.
std::vector<Json> call_all(const std::vector<std::pair<std::string, Json>>& calls) {
  // Starts one harness process for the whole batch. Each request goes out as one JSON line whose
  // id is its position in `calls`, so answers can be matched back to requests however they are
  // ordered.
  DevhostProcess host({"--stdio"});
  EXPECT_TRUE(host.started());
  for (size_t i = 0; i < calls.size(); ++i)
    host.write_line(to_json_text(Json{{"id", i}, {"cmd", calls[i].first}, {"args", calls[i].second}}));
  // Input is closed only after every request is written, so the harness sees the end of its
  // requests. The read loop below then runs until `read_line` yields nothing.
  host.close_input();
  // A request that gets no answer leaves a null Json in its slot. Checks on that slot then fail
  // instead of reading past the vector.
  std::vector<Json> answers(calls.size());
  while (auto line = host.read_line()) {
    auto j = Json::parse(*line, nullptr, false);
    // Lines that are not JSON, or carry no numeric id, are skipped, so only answer envelopes are
    // stored.
    if (j.is_discarded() || !j.contains("id") || !j["id"].is_number()) continue;
    // `at` throws for an id outside the batch, which fails the test rather than writing out of
    // bounds.
    answers.at(j["id"].get<size_t>()) = j;
  }
  return answers;
}

// A successful answer has no "error" key and yields "<answered>". Comparing it with an expected
// message therefore fails with a readable value.
std::string error_of(const Json& answer) { return answer.value("error", std::string("<answered>")); }

std::vector<std::string> line_texts(const Json& answer) {
  std::vector<std::string> out;
  for (const auto& line : answer["value"]["lines"]) out.push_back(line["text"].get<std::string>());
  return out;
}

TEST(DevhostActions, Preview) {
  TempDir dir;
  // The lines end with CRLF and then LF; the expected texts below show both endings stripped from
  // the decoded lines.
  const auto cp1250 = dir.write("cz.txt", "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2\r\n\x8A\x81\n");
  // The length is given explicitly because the literal holds NUL bytes. Its leading byte-order
  // mark wins over the requested windows-1250, as the expected "ab" and "č" show.
  const auto utf16 = dir.write("u16.txt", std::string("\xFF\xFE" "a\0b\0\r\0\n\0\x0D\x01\n\0", 14));
  std::string many;
  // 260,000 numbered lines, so line n holds the text of n.
  for (int i = 1; i <= 260'000; ++i) many += std::to_string(i) + "\n";
  const auto big = dir.write("big.txt", many);
  const auto fifo = dir / "fifo";
  // A FIFO is not a regular file; like /dev/zero, it must be refused rather than read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  auto preview = [](const std::string& path, uint64_t start, uint64_t end, const char* encoding) {
    return std::pair<std::string, Json>{"read_file_preview",
                                        {{"path", path}, {"startLine", start}, {"endLine", end}, {"encoding", encoding}}};
  };
  const auto answers = call_all({
      preview(cp1250, 1, 5, "windows-1250"),
      preview(utf16, 1, 5, "windows-1250"),
      preview(big, 249'990, 249'999, "utf-8"),
      preview(big, 249'990, 250'000, "utf-8"),
      preview(fifo, 1, 5, "utf-8"),
      preview("/dev/zero", 1, 5, "utf-8"),
      preview(dir / "gone", 1, 5, "utf-8"),
      preview(big, 5, 4, "utf-8"),
      {"read_file_preview", {{"path", big}, {"startLine", 0}, {"endLine", 1}}},
  });
  EXPECT_EQ(line_texts(answers[0]), (Args{"Příliš žluťoučký kůň", "Š\u0081"}));
  EXPECT_EQ(to_json_text(answers[0]["value"]["lines"][0]),
            R"({"number":1,"text":"Příliš žluťoučký kůň","is_match":false,"match_ranges":[]})");
  EXPECT_EQ(line_texts(answers[1]), (Args{"ab", "č"}));
  EXPECT_EQ(answers[2]["value"]["lines"].size(), 10u);
  EXPECT_EQ(answers[2]["value"]["lines"][9]["text"], "249999");
  EXPECT_EQ(answers[2]["value"]["truncated"], true);
  EXPECT_EQ(error_of(answers[3]), "Preview skipped because the match is too deep in a large file.");
  EXPECT_EQ(error_of(answers[4]), "Preview is only available for regular files.");
  EXPECT_EQ(error_of(answers[5]), "Preview is only available for regular files.");
  EXPECT_EQ(error_of(answers[6]), "No such file or directory");
  EXPECT_EQ(error_of(answers[7]), "Preview line range is invalid.");
  // Without `encoding`, argument decoding fails before the file is looked at.
  EXPECT_EQ(error_of(answers[8]), "command `read_file_preview` missing required key `encoding`");
}

TEST(DevhostActions, ListingAndOpenerValidation) {
  FakeTools tools;
  // Registers an executable named `ed`, so validating " ed " can find it on PATH.
  tools.add("ed");
  tools.dir().mkdir("list/b");
  tools.dir().mkdir("list/A");
  tools.dir().mkdir("list/.git");
  tools.dir().write("list/c.txt", "");
  const auto list = tools.dir() / "list";
  const auto answers = call_all({
      {"list_directory", {{"path", list}, {"includeHidden", false}}},
      {"list_directory", {{"path", list}, {"includeHidden", true}}},
      {"list_directory", {{"path", ""}, {"includeHidden", false}}},
      {"list_directory", {{"path", list + "/c.txt"}, {"includeHidden", false}}},
      {"validate_file_opener_command", {{"command", " ed "}}},
      {"validate_file_opener_command", {{"command", "  "}}},
      {"validate_file_opener_command", {{"command", "no-such-editor"}}},
  });
  // Hidden `.git` and the plain file are left out, and "A/" sorts before "b/" regardless of case.
  EXPECT_EQ(to_json_text(answers[0]["value"]), R"(["A/","b/"])");
  EXPECT_EQ(to_json_text(answers[1]["value"]), R"([".git/","A/","b/"])");
  // An empty path lists the root.
  EXPECT_EQ(to_json_text(answers[2]["value"]), R"(["/"])");
  EXPECT_EQ(error_of(answers[3]), "Not a directory");
  // Surrounding spaces are trimmed, and a valid opener answers ok with a null value.
  EXPECT_TRUE(answers[4]["ok"].get<bool>());
  EXPECT_TRUE(answers[4]["value"].is_null());
  EXPECT_EQ(error_of(answers[5]), "Enter an application or executable.");
  EXPECT_EQ(error_of(answers[6]), "Executable was not found in PATH: no-such-editor");
}

TEST(DevhostActions, OpenersGetTheirArgumentsUnchanged) {
  FakeTools tools;
  tools.add("ed");
  tools.add("xdg-open");
  const auto odd = tools.dir().write("it's a \"quoted\" {line} name.txt", "x");
  // The page splits the template `ed {path}:{line}:{column}` into a program and one argument.
  auto answers = call_all({
      {"open_file_path",
       {{"request", {{"path", odd}, {"line", 12}, {"command", "ed"}, {"arguments", {"{path}:{line}:{column}"}}}}}},
  });
  EXPECT_TRUE(answers[0]["ok"].get<bool>()) << error_of(answers[0]);
  // The name itself holds "{line}", yet only the template is expanded. The missing column becomes
  // 1, giving `<name>:12:1`.
  EXPECT_EQ(tools.args("ed"), Args{odd + ":12:1"});

  // The request may also be a five-element array. Its padded path is trimmed, and with no command
  // the file goes to `xdg-open`.
  answers = call_all({
      {"open_file_path", {{"request", Json::array({" " + odd + " ", nullptr, nullptr, nullptr, nullptr})}}},
      {"open_file_path", {{"request", {{"path", odd}, {"command", "ed"}, {"arguments", Json::array()}}}}},
      {"open_file_path", {{"request", {{"line", 1}}}}},
  });
  EXPECT_TRUE(answers[0]["ok"].get<bool>()) << error_of(answers[0]);
  EXPECT_EQ(tools.args("xdg-open"), Args{odd});
  // An argument list that never mentions {path} is refused.
  EXPECT_EQ(error_of(answers[1]), "Custom opener arguments must include {path}.");
  EXPECT_EQ(error_of(answers[2]), "invalid args `request` for command `open_file_path`: missing field `path`");
}

// The system reads a path up to its first NUL byte, so a path holding one
// would quietly name another file ("<dir>/secret\0.txt" names <dir>/secret).
// Every path the page sends is refused before anything is touched.
TEST(DevhostActions, PathsHoldingANulByteAreRefused) {
  TempDir dir;
  const std::string secret = dir.write("secret", "needle\n");
  const std::string nul("\0", 1);
  // The NUL sits in the search root, so both search commands must refuse it as well.
  const Json search = search_request("needle", dir.path().string() + nul + "x");
  const auto answers = call_all({
      {"read_file_preview", {{"path", secret + nul + ".txt"}, {"startLine", 1}, {"endLine", 5}, {"encoding", "utf-8"}}},
      {"list_directory", {{"path", dir.path().string() + nul + "/x"}, {"includeHidden", true}}},
      {"open_file_path", {{"request", {{"path", secret + nul + ".txt"}}}}},
      {"reveal_file_path", {{"path", secret + nul + ".txt"}}},
      {"search_files", {{"request", search}}},
      {"start_search", {{"request", search}}},
  });
  // All six commands refuse with the same message, shown by index on failure.
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(error_of(answers[i]), "path must not contain a NUL byte") << i;
}

TEST(DevhostActions, RevealAndCopyReachTheirTools) {
  FakeTools tools;
  tools.add("dbus-send");
  tools.add("xclip");
  ScopedEnv env;
  // With WAYLAND_DISPLAY unset, the copy is expected to go through `xclip`, as the check on its
  // input shows.
  env.set("WAYLAND_DISPLAY", std::nullopt);
  const auto file = tools.dir().write("shown file.txt", "x");
  const auto answers = call_all({
      {"reveal_file_path", {{"path", file}}},
      {"copy_text", {{"text", "grüße\n"}}},
  });
  EXPECT_TRUE(answers[0]["ok"].get<bool>()) << error_of(answers[0]);
  const auto reveal_args = tools.args("dbus-send");
  ASSERT_TRUE(reveal_args);
  // The seventh `dbus-send` argument carries the file URI, with the space percent-encoded as %20.
  EXPECT_EQ(reveal_args->at(6), "array:string:file://" + tools.dir().path().string() + "/shown%20file.txt");
  EXPECT_TRUE(answers[1]["ok"].get<bool>()) << error_of(answers[1]);
  // `xclip` receives the text on its input byte for byte, trailing newline included.
  EXPECT_EQ(tools.input("xclip"), "grüße\n");
}

// A file whose name is not UTF-8: its hit shows the name lossily and carries the
// name's bytes, and the requests on the hit that send them back (preview, open,
// reveal, copy) act on the real file. Sent without them, the lossy name names no file.
TEST(DevhostActions, AHitInAFileWhoseNameIsNotUtf8CanBeActedOn) {
  FakeTools tools;
  tools.add("xdg-open");
  tools.add("ed");
  tools.add("dbus-send");
  tools.add("xclip");
  ScopedEnv env;
  env.set("WAYLAND_DISPLAY", std::nullopt);
  const std::string folder = tools.dir().mkdir("files");
  // The byte 0xE9 on its own is not valid UTF-8, so the name cannot be shown exactly.
  const std::string file = tools.dir().write("files/n\xe9.txt", "one\nneedle\n");

  // One harness serves every call in turn; `--test-commands` makes `test_wait_search` available.
  DevhostClient host({"--stdio", "--test-commands"});
  const Json started = host.call("start_search", {{"request", search_request("needle", folder)}});
  ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
  const Json done = host.call("test_wait_search", {{"searchId", started["value"]}, {"minMatches", 0}});
  ASSERT_EQ(done["value"]["total_matches"], 1) << done.dump();
  const Json hits = host.call("get_results", {{"searchId", started["value"]}, {"offset", 0}, {"limit", 10}})["value"];
  ASSERT_EQ(hits.size(), 1u);
  const Json& hit = hits[0];
  // The invalid byte shows as U+FFFD in the displayed path.
  const std::string shown = folder + "/n\uFFFD.txt";
  EXPECT_EQ(hit["path"], shown);
  // `path_bytes` is the base64 of the full path's raw bytes, not just the name's.
  ASSERT_EQ(hit["path_bytes"], encode_base64(file));

  const Json bytes = hit["path_bytes"];
  auto ok = [&](const std::string& cmd, const Json& args) {
    const Json answer = host.call(cmd, args);
    EXPECT_TRUE(answer["ok"].get<bool>()) << cmd << ": " << answer.dump();
    return answer["value"];
  };
  const Json preview =
      ok("read_file_preview", {{"path", shown}, {"pathBytes", bytes}, {"startLine", 1}, {"endLine", 5}, {"encoding", "utf-8"}});
  EXPECT_EQ(preview["lines"][1]["text"], "needle");
  // For `open_file_path`, `pathBytes` sits beside `request`, not inside it, and the default opener
  // still gets the real path.
  ok("open_file_path", {{"request", {{"path", shown}, {"line", 2}}}, {"pathBytes", bytes}});
  EXPECT_EQ(tools.args("xdg-open"), Args{file});
  ok("open_file_path", {{"request", {{"path", shown}, {"command", "ed"}, {"arguments", {"{path}"}}}}, {"pathBytes", bytes}});
  EXPECT_EQ(tools.args("ed"), Args{file});
  ok("reveal_file_path", {{"path", shown}, {"pathBytes", bytes}});
  const auto reveal_args = tools.args("dbus-send");
  ASSERT_TRUE(reveal_args);
  // The reveal URI percent-encodes the raw byte as %E9, so it names the real file.
  EXPECT_EQ(reveal_args->at(6), "array:string:file://" + folder + "/n%E9.txt");
  ok("copy_text", {{"text", shown}, {"textBytes", bytes}});
  // With `textBytes`, the raw path is copied rather than its lossy form.
  EXPECT_EQ(tools.input("xclip"), file);

  // Without the bytes, the lossy name names no file.
  EXPECT_EQ(error_of(host.call("read_file_preview", {{"path", shown}, {"startLine", 1}, {"endLine", 5}, {"encoding", "utf-8"}})),
            "No such file or directory");
  // Raw non-ASCII bytes are not base64 text, so argument decoding rejects them.
  EXPECT_EQ(error_of(host.call("reveal_file_path", {{"path", shown}, {"pathBytes", "n\xc3\xa9"}})),
            "invalid args `pathBytes` for command `reveal_file_path`: invalid value: expected base64 text");
}

// The real xclip on a private X server: what was copied can be read back.
TEST(DevhostActions, CopiedTextReadsBackWithXclip) {
  // The test is skipped, not failed, where either program is missing.
  if (!platform::find_executable_in_path("Xvfb") || !platform::find_executable_in_path("xclip"))
    GTEST_SKIP() << "Xvfb or xclip is not installed";
  // `-displayfd 1` makes Xvfb pick a free display and write its number to standard output, ended
  // by a newline.
  auto xvfb = platform::Process::spawn(
      {.program = "Xvfb", .args = {"-displayfd", "1", "-nolisten", "tcp"}, .stderr_mode = platform::Output::DevNull});
  ASSERT_TRUE(xvfb) << xvfb.error().message();
  std::string display;
  char c;
  while (::read((*xvfb)->stdout_fd(), &c, 1) == 1 && c != '\n') display += c;
  ASSERT_FALSE(display.empty());
  ScopedEnv env;
  // Only DISPLAY is left pointing at the private server, so the copy goes to it.
  env.set("DISPLAY", ":" + display).set("WAYLAND_DISPLAY", std::nullopt);

  // A tab and no final newline check that the text round-trips exactly, with nothing added or
  // trimmed.
  const std::string text = "Žluťoučký kůň\ttab, no newline";
  const auto answers = call_all({{"copy_text", {{"text", text}}}});
  EXPECT_TRUE(answers[0]["ok"].get<bool>()) << error_of(answers[0]);
  // `xclip -o` reads the clipboard selection back, giving up after five seconds.
  auto out = platform::run_to_completion({.program = "xclip", .args = {"-o", "-selection", "clipboard"}},
                                         {.timeout = std::chrono::seconds(5)});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_text, text);
  (void)(*xvfb)->kill_group();
  (*xvfb)->wait();
}

}  // namespace
}  // namespace tp::testing
