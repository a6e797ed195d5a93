// A plugin for tests: one program with a mode for every way a plugin can behave,
// good or bad. The mode is the first argument, or, when that is "from-file", the
// first line of the file `mode` in the plugin's folder (the working folder), so a
// test can change what an installed plugin does between jobs. The job file's path
// is the last argument.
//
// When a file `runs.log` exists in the plugin's folder, every run appends
// "start {pid} {ms} {source}" and "end {pid} {ms}" lines to it.
//
// Modes (outputs are written under the job's temporary names unless said otherwise):
//   ok                  valid outputs; text.path is the bare final name ("x.pdf.tp.txt")
//   ok-temp-abs         text.path is the absolute temporary path
//   ok-dotdot           text.path is "./sub/../x.pdf.tp.txt.tmp"
//   ok-other-folder     text.path names a file in another folder (written there)
//   ok-extra            extra members: a float 0.1 and an integer near 2^64
//   ok-stderr           valid outputs and a line on stderr
//   ok-stderr-mb        valid outputs after 1 MiB written to stderr
//   ok-grandchild       valid outputs; a grandchild keeps stderr open for 1000 s
//   ok-slow:MS          valid outputs after sleeping MS milliseconds
//   ok-when-told        valid outputs once a file `go` is in its folder, so a test
//                       can act while the run is surely under way
//   ok-cpu:MS:CPU       valid outputs after MS milliseconds of processor time,
//                       spent on processor CPU alone
//   ok-session-child    valid outputs; a child in a session of its own sleeps for
//                       ever, its pid appended to `descendants.log` once it is there
//   hang-session-child  the same child, then hangs
//   wrong-size          source.size one too large
//   wrong-size-hash     the same, with the source's correct sha256 recorded
//   no-text             no "text" member
//   path-number         text.path is a number
//   source-outside      source.path names /etc/passwd
//   final-names         writes the final names directly, no temporaries
//   exit2               exits 2, nothing on stderr
//   fail-json           a JSON failure object with a hint on stderr, exit 3
//   fail-json-nohint    the same without a hint
//   fail-json-error     a JSON object with "status" "error", exit 3
//   fail-timed-out      "operation timed out" on stderr, exit 1
//   fail-encrypted      "document is encrypted" on stderr, exit 1
//   fail-utf8           invalid UTF-8 on stderr, exit 1
//   hang                sleeps for ever (until its time limit)
//   hang-grandchild     a grandchild and the plugin both sleep for ever
//   segv                dies of SIGSEGV
//   record              valid outputs, and argv, cwd, TP_* variables and the core
//                       file limit written to `record.json` in the plugin's folder
//   link-folder:DIR     replaces the folder of its outputs with a symbolic link to
//                       DIR, then writes valid outputs through it
//   text-link:FILE      valid outputs whose text is FILE's content, the text output
//                       a symbolic link to FILE
//   meta-hard-link:FILE valid outputs, the metadata written into FILE and its
//                       temporary name made a hard link to FILE
#include "../utc_time.hpp"

#include <nlohmann/json.hpp>

#include <openssl/evp.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void log_line(const std::string& line) {
  if (!fs::exists("runs.log")) return;
  std::ofstream(fs::path("runs.log"), std::ios::app) << line << "\n";
}

std::string sha256_of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex = "sha256:";
  char b[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02x", digest[i]);
    hex += b;
  }
  return hex;
}

void sleep_forever() {
  while (true) ::pause();
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: tp_fake_plugin MODE JOB_FILE\n";
    return 64;
  }
  std::string mode = argv[1];
  if (mode == "from-file") {
    std::ifstream in("mode");
    std::getline(in, mode);
  }
  const fs::path job_path = argv[argc - 1];
  const json job = json::parse(read_all(job_path));
  const fs::path source = job.at("source_path").get<std::string>();
  const fs::path text_temp = job.at("output_text_path").get<std::string>();
  const fs::path meta_temp = job.at("output_meta_path").get<std::string>();
  std::string final_text_name = text_temp.filename().string();
  final_text_name.resize(final_text_name.size() - 4);  // without ".tmp"

  log_line("start " + std::to_string(::getpid()) + " " + std::to_string(now_ms()) + " " + source.string());
  struct EndLog {
    ~EndLog() { log_line("end " + std::to_string(::getpid()) + " " + std::to_string(now_ms())); }
  } end_log;

  if (mode == "exit2") return 2;
  if (mode == "fail-json" || mode == "fail-json-nohint" || mode == "fail-json-error") {
    json failure = {{"status", mode == "fail-json-error" ? "error" : "failed"},
                    {"code", "ocr_missing"},
                    {"message", "OCR engine is not installed"}};
    if (mode == "fail-json") failure["hint"] = "Install tesseract";
    std::cerr << "warning: starting\n" << failure.dump() << "\n";
    return 3;
  }
  if (mode == "fail-timed-out") {
    std::cerr << "converter: operation timed out\n";
    return 1;
  }
  if (mode == "fail-encrypted") {
    std::cerr << "converter: document is encrypted\n";
    return 1;
  }
  if (mode == "fail-utf8") {
    std::cerr << "bad \xff\xfe bytes\n";
    return 1;
  }
  if (mode == "hang") sleep_forever();
  if (mode == "hang-grandchild") {
    if (::fork() == 0) sleep_forever();
    sleep_forever();
  }
  if (mode == "ok-session-child" || mode == "hang-session-child") {
    int ready[2];
    if (::pipe(ready) != 0) return 70;
    const pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      (void)!::write(ready[1], "x", 1);
      sleep_forever();
    }
    char byte;
    (void)!::read(ready[0], &byte, 1);
    std::ofstream(fs::path("descendants.log"), std::ios::app) << child << "\n";
    if (mode == "hang-session-child") sleep_forever();
  }
  if (mode == "segv") {
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
  }
  if (mode == "ok-when-told") {
    while (!fs::exists("go")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (mode.rfind("ok-slow:", 0) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(mode.c_str() + 8)));
  }
  if (mode.rfind("ok-cpu:", 0) == 0) {
    const long work_ms = std::atol(mode.c_str() + 7);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(std::atoi(mode.c_str() + mode.find(':', 7) + 1), &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) return 71;
    const auto used_ms = [] {
      timespec used{};
      ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
      return used.tv_sec * 1000 + used.tv_nsec / 1000000;
    };
    const long until = used_ms() + work_ms;
    while (used_ms() < until) {
    }
  }
  if (mode == "ok-grandchild") {
    if (::fork() == 0) {
      ::sleep(1000);
      _exit(0);
    }
  }
  if (mode == "ok-stderr") std::cerr << "note: extracted with warnings\n";
  if (mode == "ok-stderr-mb") {
    const std::string line(1023, 'x');
    for (int i = 0; i < 1024; ++i) std::cerr << line << "\n";
  }

  // The outputs.
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    std::cerr << "cannot stat source\n";
    return 1;
  }
  const std::string source_bytes = read_all(source);
  std::string text = "fake text of " + source.filename().string() + "\n\fsecond page\n";
  if (mode.rfind("link-folder:", 0) == 0) {
    fs::remove_all(text_temp.parent_path());
    fs::create_directory_symlink(mode.substr(12), text_temp.parent_path());
  }
  const std::string linked_text = mode.rfind("text-link:", 0) == 0 ? mode.substr(10) : "";
  if (!linked_text.empty()) text = read_all(linked_text);  // holds a page break

  fs::path text_out = text_temp, meta_out = meta_temp;
  json text_path = final_text_name;
  if (mode == "ok-temp-abs") text_path = text_temp.string();
  if (mode == "ok-dotdot") text_path = "./sub/../" + text_temp.filename().string();
  if (mode == "ok-other-folder") {
    const fs::path elsewhere = text_temp.parent_path().parent_path() / "elsewhere";
    fs::create_directories(elsewhere);
    text_out = elsewhere / final_text_name;
    text_path = text_out.string();
    write_all(text_temp, text);
  }
  if (mode == "path-number") text_path = 42;
  if (mode == "final-names") {
    text_out = text_temp.parent_path() / final_text_name;
    std::string meta_name = meta_temp.filename().string();
    meta_out = meta_temp.parent_path() / meta_name.substr(0, meta_name.size() - 4);
  }

  json meta = {
      {"schema", "tp.meta.v1"},
      {"source",
       {{"path", mode == "source-outside" ? std::string("/etc/passwd") : source.string()},
        {"size", static_cast<uint64_t>(st.st_size) + (mode.rfind("wrong-size", 0) == 0 ? 1 : 0)},
        {"mtime", rfc3339(st.st_mtim.tv_sec)}}},
      {"generator", {{"plugin_id", env_or_empty("TP_PLUGIN_ID")}, {"plugin_version", env_or_empty("TP_PLUGIN_VERSION")}}},
      {"text", {{"path", text_path}, {"encoding", "utf-8"}, {"length_bytes", text.size()}}},
      {"ranges", json::array({{{"type", "page"}, {"start", 0}, {"end", text.find('\f') + 1}, {"page", 1}},
                              {{"type", "page"}, {"start", text.find('\f') + 1}, {"end", text.size()}, {"page", 2}}})},
  };
  if (mode == "wrong-size-hash") meta["source"]["hash"] = sha256_of(source_bytes);
  if (mode == "no-text") meta.erase("text");
  if (mode == "ok-extra") meta["x_extra"] = {{"ratio", 0.1}, {"big", 18446744073709551610ull}, {"name", "kept"}};

  if (linked_text.empty()) write_all(text_out, text);
  else fs::create_symlink(linked_text, text_out);
  if (mode.rfind("meta-hard-link:", 0) == 0) {
    write_all(mode.substr(15), meta.dump());
    fs::create_hard_link(mode.substr(15), meta_out);
  } else {
    write_all(meta_out, meta.dump());
  }

  if (mode == "record") {
    json rec = {{"argv", json::array()}, {"cwd", fs::current_path().string()}, {"env", json::object()}};
    for (int i = 0; i < argc; ++i) rec["argv"].push_back(argv[i]);
    for (const char* name : {"TP_PLUGIN_ROOT", "TP_PLUGIN_ID", "TP_PLUGIN_VERSION", "TP_JOB_ID"})
      rec["env"][name] = env_or_empty(name);
    rec["job_file_mode"] = static_cast<int>(fs::status(job_path).permissions() & fs::perms::all);
    rec["job_dir_mode"] = static_cast<int>(fs::status(job_path.parent_path()).permissions() & fs::perms::all);
    rec["job_text"] = read_all(job_path);
    struct stat in {}, null {};
    rec["stdin_is_null"] = ::fstat(0, &in) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
                           in.st_rdev == null.st_rdev;
    rlimit core{};
    rec["core_limit"] = ::getrlimit(RLIMIT_CORE, &core) == 0 ? static_cast<int64_t>(core.rlim_cur) : -1;
    errno = 0;
    rec["nice"] = ::getpriority(PRIO_PROCESS, 0);
    rec["io_class"] = static_cast<int>(::syscall(SYS_ioprio_get, 1 /* this process */, 0) >> 13);
    write_all("record.json", rec.dump());
  }
  return 0;
}
