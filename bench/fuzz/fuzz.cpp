// A mutation fuzzer for every decoder that reads outside input: bridge lines
// (through the real command table's argument decoding), plugin manifests,
// metadata documents, plugin packages (unpacked into a scratch folder) and
// ripgrep's JSON transcripts.
//
// Each round takes a seed of one kind (or an earlier mutant of it), applies a
// few random mutations (bit flips, interesting bytes, dictionary tokens, cuts,
// copies, splices with another seed) and feeds the result to the decoder. A
// finding is a sanitizer report, a crash, or an exception escaping a decoder
// (they return errors, never throw): the input is written to
// `fuzz-crash-<kind>.bin` in the working folder before the process ends.
// Built with AddressSanitizer and UndefinedBehaviorSanitizer by
// `bash bench/fuzz/run.sh SECONDS`, which also replays such a file:
//
//     bench_fuzz --seconds 60 [--seed N] [--kind bridge|manifest|meta|package|transcript]
//     bench_fuzz --replay KIND FILE
#include "app/command_table.hpp"
#include "app/envelope.hpp"
#include "common/base64.hpp"
#include "common/json_decode.hpp"
#include "platform/single_instance.hpp"
#include "plugins/cache/tp_meta.hpp"
#include "plugins/installer/installer.hpp"
#include "plugins/manifest.hpp"
#include "search/line_source.hpp"
#include "search/match_line_parser.hpp"

#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace fs = std::filesystem;

namespace {

// ---- seeds -----------------------------------------------------------------------

const std::vector<std::string> kBridgeSeeds = {
    R"({"id":1,"cmd":"read_file_preview","args":{"path":"/tmp/x.txt","startLine":1,"endLine":20,"encoding":"utf-8"}})",
    R"({"id":2,"cmd":"list_directory","args":{"path":"~/","includeHidden":false}})",
    R"({"id":3,"cmd":"start_search","args":{"request":{"query":"needle","path":"/tmp","regex":false,"case_sensitive":false,"hidden":false,"include_patterns":["*.rs"],"exclude_patterns":[],"follow_symlinks":false,"multiline":false,"context_lines":2,"min_file_size":"1K","max_file_size":"","modified_after":null,"skip_binary":true,"encoding":"auto","max_matches":100,"respect_gitignore":true,"ignore_node_modules":true,"ignore_build_artifacts":true}}})",
    R"({"id":4,"cmd":"search_files","args":{"request":["q","/tmp",true,false,false,[],[],false,false,0,"","",null,true,"auto",null,true,true,true]}})",
    R"({"id":5,"cmd":"get_results","args":{"searchId":1,"offset":0,"limit":1000}})",
    R"({"id":6,"cmd":"open_file_path","args":{"request":{"path":"/tmp/a","line":3,"column":1,"command":"code -g {path}:{line}","arguments":["a"]}}})",
    R"({"id":"x","cmd":"get_plugin_issues","args":{"pluginId":"demo","status":null,"errorCode":"E1","limit":5}})",
    R"({"argv":["trawlpelican","--path","/tmp","needle"],"cwd":"/home/u"})",
};

const std::vector<std::string> kManifestSeeds = {
    "schema = \"tp.plugin.v1\"\nid = \"demo\"\nname = \"Demo\"\nversion = \"1.0.0\"\nhandles = [\".pdf\"]\n"
    "[entry]\nkind = \"process\"\ncommand = \"tool\"\n",
    "schema = \"tp.plugin.v1\"\nid = \"a.b-c\"\nname = \"Full\"\nversion = \"2.0.0-rc.1\"\ndescription = \"d\"\n"
    "developer = \"x\"\nhomepage = \"https://example.com/a?b#c\"\nhandles = [\".pdf\", \".docx\"]\n"
    "permissions = [\"read_source_file\", \"write_tp_outputs\"]\ntimeout_seconds = 20\nplatforms = [\"linux-x64\"]\n"
    "[entry]\nkind = \"process\"\ncommand = \"tool\"\nargs = [\"--in\", \"{input}\"]\ncheck_args = [\"--check\"]\n"
    "[capabilities]\ntext = true\nlayout = false\nocr = true\n",
};

const std::vector<std::string> kMetaSeeds = {
    R"({"schema":"tp.meta.v1","source":{"path":"/d/a.pdf","size":10,"mtime":"2024-05-01T10:00:00Z","hash":null},)"
    R"("generator":{"plugin_id":"demo","plugin_version":"1.0.0","settings_hash":null,"engine":"e"},)"
    R"("text":{"path":"a.pdf.tp.txt","encoding":"utf-8","length_bytes":30,"mtime":null,"hash":null,"offsets":"utf8-bytes"},)"
    R"("ranges":[{"type":"page","start":0,"end":10,"index":0,"page":1,"level":null,"label":"i","hints":["x"],"confidence":0.5},)"
    R"({"type":"page_break","start":10,"end":11,"page":2}],"warnings":["w"]})",
    R"(["tp.meta.v1",["/a",1,"2024-05-01T10:00:00+02:00",null],["p","1",null,null],["a","utf-8",null,null,null,null],[["heading",0,1,null,null,1,"H",[],null]],[]])",
};

const std::vector<std::string> kTranscriptSeeds = {
    R"({"type":"match","data":{"path":{"text":"/tmp/a.txt"},"lines":{"text":"alpha needle beta\n"},"line_number":3,"absolute_offset":40,"submatches":[{"match":{"text":"needle"},"start":6,"end":12}]}})",
    R"({"type":"match","data":{"path":{"bytes":"L3RtcC9i/y50eHQ="},"lines":{"bytes":"bmVlZGxlIP8K"},"line_number":1,"absolute_offset":0,"submatches":[{"match":{"text":"needle"},"start":0,"end":6},{"match":{"text":"e"},"start":7,"end":8}]}})",
    R"({"type":"begin","data":{"path":{"text":"/tmp/a.txt"}}})",
    R"({"type":"summary","data":{"elapsed_total":{"human":"0.1s","nanos":1,"secs":0},"stats":{"matches":1}}})",
};

// A small valid package, built with libzip in memory.
std::string make_package_seed() {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  auto add = [&](const char* name, const std::string& data, zip_uint32_t mode) {
    auto* copy = static_cast<char*>(std::malloc(data.size() + 1));
    std::memcpy(copy, data.data(), data.size());
    zip_source_t* src = zip_source_buffer(za, copy, data.size(), 1);
    const zip_int64_t i = zip_file_add(za, name, src, ZIP_FL_ENC_UTF_8);
    zip_file_set_external_attributes(za, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, mode << 16);
  };
  add("demo/plugin.toml", kManifestSeeds[0], 0100644);
  add("demo/bin/tool", "#!/bin/sh\necho ok\n", 0100755);
  zip_dir_add(za, "demo/docs/", ZIP_FL_ENC_UTF_8);
  zip_close(za);
  std::string bytes;
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  bytes.resize(size_t(size));
  zip_source_read(buffer, bytes.data(), zip_uint64_t(size));
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

// ---- mutation -----------------------------------------------------------------------

const std::vector<std::string> kTokens = {
    "\"", "\\", "\\u0000", "\\ud800", "{", "}", "[", "]", ":", ",", "null", "true", "-0", "1e400", "18446744073709551616",
    "-1", "0.5", "\"path\"", "\"type\"", "\"start\"", "\"end\"", "\"bytes\"", "\"text\"", "=", "[[", "]]", "\n", "\r\n",
    "'''", "\"\"\"", "#", "\xEF\xBB\xBF", "\xFF", "\xC0\x80", "\xED\xA0\x80", std::string(1, '\0'), "../", "/", "~",
};

class Mutator {
 public:
  explicit Mutator(uint64_t seed) : rng_(seed) {}

  size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string mutate(std::string s, const std::vector<std::string>& others) {
    const size_t rounds = 1 + below(6);
    for (size_t r = 0; r < rounds; ++r) {
      const size_t at = below(s.size() + 1);
      switch (below(8)) {
        case 0:  // flip a bit
          if (!s.empty()) s[below(s.size())] ^= char(1u << below(8));
          break;
        case 1: {  // an interesting byte
          static const char bytes[] = {0, '\x7f', '\xff', '\x80', '"', '\\', '\n', '{', '[', '0'};
          if (!s.empty()) s[below(s.size())] = bytes[below(sizeof bytes)];
          break;
        }
        case 2:  // a dictionary token
          s.insert(at, kTokens[below(kTokens.size())]);
          break;
        case 3:  // cut a range
          if (!s.empty()) s.erase(at, 1 + below(std::min<size_t>(64, s.size() - std::min(at, s.size()) + 1)));
          break;
        case 4: {  // copy a range elsewhere
          if (s.empty()) break;
          const size_t from = below(s.size());
          const std::string piece = s.substr(from, 1 + below(64));
          s.insert(below(s.size() + 1), piece);
          break;
        }
        case 5: {  // splice with another seed
          const std::string& o = others[below(others.size())];
          const size_t from = below(o.size() + 1);
          s = s.substr(0, at) + o.substr(from);
          break;
        }
        case 6: {  // a number at a digit
          for (size_t i = 0; i < s.size(); ++i) {
            const size_t j = (at + i) % s.size();
            if (s[j] >= '0' && s[j] <= '9') {
              static const char* numbers[] = {"4294967296", "18446744073709551615", "0", "99999999999999999999", "1.5"};
              s.replace(j, 1, numbers[below(5)]);
              break;
            }
          }
          break;
        }
        default:  // repeat a byte many times
          if (!s.empty()) s.insert(at, std::string(1 + below(300), s[below(s.size())]));
          break;
      }
      if (s.size() > (1u << 20)) s.resize(1u << 20);
    }
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

// ---- targets ------------------------------------------------------------------------

struct Target {
  Target(std::string k, std::vector<std::string> s, std::function<void(const std::string&)> r)
      : kind(std::move(k)), seeds(std::move(s)), run(std::move(r)), pool(seeds) {}

  std::string kind;
  std::vector<std::string> seeds;
  std::function<void(const std::string&)> run;
  uint64_t runs = 0;
  std::vector<std::string> pool;  // the seeds, and mutants kept to mutate further
};

// The bridge: an invocation line through the transports' envelope decoder, then
// the real row's argument decoding. Rows that need managed state get none (so
// they stop after decoding), and blocking rows (previews, listings, openers) only
// prepare their work, never run it: nothing outside the scratch folder is touched.
void run_bridge_line(const tp::app::CommandTable& table, const std::string& line) {
  (void)tp::decode_hand_over(line);
  auto parsed = tp::json::parse_strict(line);
  if (!parsed) return;
  const std::string text = tp::json::write_text(*parsed);
  auto again = tp::json::parse_strict(text);
  if (!again || tp::json::write_text(*again) != text) {
    std::fprintf(stderr, "JSON text written back does not read back the same: %s\n", text.c_str());
    std::abort();
  }
  // The envelope as every transport reads it, then the argument text as the bridge reads it.
  tp::app::Envelope envelope;
  std::string refusal;
  if (!tp::app::decode_envelope(line, envelope, refusal)) return;
  const tp::app::Command* row = table.find(envelope.cmd);
  if (!row || !row->state.empty()) return;
  const auto args = tp::json::parse_strict(envelope.args_text);
  if (!args) return;
  tp::app::ManagedState state;
  const tp::app::Args reader(row->name, *args);
  const tp::app::Call call{row->name, state, reader};
  switch (row->runs) {
    case tp::app::Runs::kBlockingTask:
      (void)row->prepare(call);  // decodes and checks; the work itself is not run
      break;
    default:
      if (row->body) (void)row->body(call);
      if (row->text_body) (void)row->text_body(call);
      break;
  }
}

const std::string* g_current = nullptr;
const std::string* g_current_kind = nullptr;

void save_current() {
  if (!g_current || !g_current_kind) return;
  const std::string name = "fuzz-crash-" + *g_current_kind + ".bin";
  if (FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(g_current->data(), 1, g_current->size(), f);
    std::fclose(f);
    std::fprintf(stderr, "fuzz: the input is in %s\n", name.c_str());
  }
}

int usage() {
  std::fputs("usage: bench_fuzz [--seconds N] [--seed N] [--kind KIND] | --replay KIND FILE\n"
             "kinds: bridge manifest meta package transcript\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string only, replay_file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--kind" && i + 1 < argc) only = argv[++i];
    else if (a == "--replay" && i + 2 < argc) { only = argv[++i]; replay_file = argv[++i]; }
    else return usage();
  }

  // A scratch folder for packages: staging in its private run folder, installs
  // under its plugins root, all removed at the end.
  char scratch_template[] = "/tmp/tp-fuzz-XXXXXX";
  if (!::mkdtemp(scratch_template)) return 1;
  const fs::path scratch = scratch_template;
  fs::create_directories(scratch / "run");
  fs::permissions(scratch / "run", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", (scratch / "run").c_str(), 1);
  const fs::path package = scratch / "p.tpplugin";
  const fs::path plugins_root = scratch / "plugins";

  const tp::app::CommandTable table = tp::app::app_commands();
  tp::RipgrepLineParser parser;
  tp::InstallLimits limits;
  limits.max_entries = 64;
  limits.max_unpacked_bytes = 1 << 20;

  std::vector<Target> targets = {
      {"bridge", kBridgeSeeds, [&](const std::string& s) { run_bridge_line(table, s); }},
      {"manifest", kManifestSeeds, [](const std::string& s) { (void)tp::parse_plugin_manifest(s); }},
      {"meta", kMetaSeeds, [](const std::string& s) { (void)tp::cache::parse_tp_meta(s); }},
      {"package", {make_package_seed()},
       [&](const std::string& s) {
         std::ofstream(package, std::ios::binary | std::ios::trunc).write(s.data(), std::streamsize(s.size()));
         (void)tp::install_plugin_archive(package, plugins_root, limits);
         std::error_code ec;
         fs::remove_all(plugins_root, ec);
       }},
      {"transcript", kTranscriptSeeds,
       [&](const std::string& s) {
         // A transcript: every line through the reader's parser, unpadded and padded.
         std::istringstream lines(s);
         std::string line;
         while (std::getline(lines, line)) {
           (void)parser.parse(line);
           std::string padded = line;
           padded.append(tp::kLinePadding, '\0');
           (void)parser.parse(std::string_view(padded.data(), line.size()), true);
           (void)tp::decode_base64(line);
           // And as a line too long to hold: in pieces, shrunk as it passes.
           for (size_t at = 0; at == 0 || at < line.size(); at += 7)
             parser.feed_long_line(std::string_view(line).substr(at, 7), at == 0);
           tp::SearchHit hit;
           (void)parser.parse_long_line_into(hit);
         }
       }},
  };

#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(save_current);
#endif
  std::set_terminate([] {
    std::fputs("fuzz: an exception escaped a decoder\n", stderr);
    save_current();
    std::abort();
  });

  auto run_one = [&](Target& t, const std::string& input) {
    g_current = &input;
    g_current_kind = &t.kind;
    try {
      t.run(input);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fuzz: %s threw: %s\n", t.kind.c_str(), e.what());
      save_current();
      std::abort();
    }
    g_current = nullptr;
    ++t.runs;
  };

  if (!replay_file.empty()) {
    for (auto& t : targets) {
      if (t.kind != only) continue;
      std::ifstream in(replay_file, std::ios::binary);
      const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      run_one(t, input);
      std::printf("replayed %s (%zu bytes): no finding\n", replay_file.c_str(), input.size());
    }
    fs::remove_all(scratch);
    return 0;
  }

  std::printf("fuzzing for %.0f s with seed %llu\n", seconds, static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  Mutator mutator(seed);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t round = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (auto& t : targets) {
      if (!only.empty() && t.kind != only) continue;
      // A package round writes a file and unpacks it: fewer of them per round.
      const int inputs = t.kind == "package" ? 8 : 64;
      for (int i = 0; i < inputs; ++i) {
        const std::string& base = t.pool[mutator.below(t.pool.size())];
        std::string input = mutator.mutate(base, t.seeds);
        run_one(t, input);
        // Keep a few mutants as new starting points, so mutations can stack.
        if (t.pool.size() < 256 && mutator.below(32) == 0) t.pool.push_back(std::move(input));
      }
    }
    ++round;
  }
  uint64_t total = 0;
  for (const auto& t : targets) {
    std::printf("  %-10s %12llu inputs\n", t.kind.c_str(), static_cast<unsigned long long>(t.runs));
    total += t.runs;
  }
  std::printf("no finding in %llu inputs\n", static_cast<unsigned long long>(total));
  fs::remove_all(scratch);
  return 0;
}
