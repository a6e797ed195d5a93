// Test plugin: extracts a PDF's text with pdftotext (poppler-utils) and describes it
// in a tp.meta.v1 document. pdftotext ends every page with a form feed; each one is
// recorded as a page_break range, and the text between them as a numbered page.
// A failure is reported as one JSON object on stderr (code, message, hint).
//
// One small program rather than a script: per job it starts pdftotext and nothing
// else, so a folder of small documents is not paid for in shell and tool starts.
// Built with the tests and installed as `bin/linux-x64/pdf-extract` beside the
// plugin.toml kept in this folder; never shipped.
//
//     pdf-extract JOB_FILE        (TP_PLUGIN_ID and TP_PLUGIN_VERSION set by the runtime)
//     pdf-extract --check         the validation check: pdftotext must run
#include "../utc_time.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& code, const std::string& message, const std::string& hint) {
  const std::string line =
      json{{"status", "failed"}, {"code", code}, {"message", message}, {"hint", hint}}.dump(-1, ' ', false,
                                                                                            json::error_handler_t::replace);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::exit(1);
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Runs pdftotext with `args`; false with its error output when it fails.
bool pdftotext(std::vector<std::string> args, std::string& errors) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) {
    errors = "pipe failed";
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  args.insert(args.begin(), "pdftotext");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "pdftotext", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(err[0]);
    errors = "pdftotext could not be started";
    return false;
  }
  char chunk[4096];
  for (ssize_t n; (n = ::read(err[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (errors.size() < 2000) errors.append(chunk, static_cast<size_t>(n));
  }
  ::close(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("plugin_failed", "No job file given", "");
  std::string errors;
  if (std::string(argv[1]) == "--check") {
    if (pdftotext({"-v"}, errors)) return 0;
    std::fprintf(stderr, "Error: pdftotext cannot run\n");
    return 1;
  }
  const std::string job_path = argv[argc - 1];
  std::ifstream job_in(job_path);
  const json job = json::parse(job_in, nullptr, false);
  if (job.is_discarded() || !job.contains("source_path") || !job.contains("output_text_path") ||
      !job.contains("output_meta_path"))
    fail("plugin_failed", "Unreadable job file", job_path);
  const std::string source = job["source_path"], text_out = job["output_text_path"],
                    meta_out = job["output_meta_path"];

  if (!pdftotext({"-layout", "-enc", "UTF-8", source, text_out}, errors)) {
    if (errors.find("Incorrect password") != std::string::npos)
      fail("encrypted_pdf", "PDF is encrypted", "pdftotext could not open the document without a password");
    fail("corrupt_pdf", "PDF could not be read", errors);
  }

  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) fail("plugin_failed", "The document went away", source);
  std::ifstream text_in(text_out, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(text_in)), {});

  // Pages end at their form feeds; text after the last one (if any) is one more page.
  json ranges = json::array();
  std::vector<uint64_t> breaks;
  for (size_t at = text.find('\f'); at != std::string::npos; at = text.find('\f', at + 1)) breaks.push_back(at);
  uint64_t start = 0;
  for (size_t i = 0; i <= breaks.size() && start < text.size(); ++i) {
    const uint64_t end = i < breaks.size() ? breaks[i] + 1 : text.size();
    ranges.push_back({{"type", "page"}, {"start", start}, {"end", end}, {"index", i}, {"page", i + 1}});
    start = end;
  }
  for (size_t i = 0; i < breaks.size(); ++i)
    ranges.push_back({{"type", "page_break"}, {"start", breaks[i]}, {"end", breaks[i] + 1}, {"index", i}});

  std::string text_name = text_out.substr(text_out.rfind('/') + 1);
  if (text_name.size() > 4 && text_name.ends_with(".tmp")) text_name.resize(text_name.size() - 4);
  const json meta = {
      {"schema", "tp.meta.v1"},
      {"source", {{"path", source}, {"size", static_cast<uint64_t>(st.st_size)}, {"mtime", rfc3339(st.st_mtime)}}},
      {"generator",
       {{"plugin_id", env_or_empty("TP_PLUGIN_ID")},
        {"plugin_version", env_or_empty("TP_PLUGIN_VERSION")},
        {"engine", "pdftotext"}}},
      {"text", {{"path", text_name}, {"encoding", "utf-8"}, {"length_bytes", text.size()}}},
      {"ranges", ranges}};
  std::ofstream meta_file(meta_out, std::ios::binary | std::ios::trunc);
  meta_file << meta.dump(-1, ' ', false, json::error_handler_t::replace);
  meta_file.close();
  if (!meta_file) fail("plugin_failed", "Could not write the metadata", meta_out);
  return 0;
}
