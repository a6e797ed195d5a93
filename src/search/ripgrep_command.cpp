// Plugin context, argument list, executable lookup and start of ripgrep.
#include "search/ripgrep_command.hpp"

#include "common/env.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "common/trace.hpp"
#include "platform/data_dirs.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "search/resolved_search.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tp {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCacheOutputGlobs[] = {"!**/*.tp.meta", "!**/*.tp.txt.tmp", "!**/*.tp.meta.tmp",
                                             "!**/plugin.toml"};
constexpr const char* kBuildOutputGlobs[] = {"!**/dist/**", "!**/build/**",   "!**/target/**",
                                             "!**/.svelte-kit/**", "!**/.next/**", "!**/coverage/**"};

std::string backslashes_to_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

SearchPluginContextPtr load_search_plugin_index() {
  auto ctx = std::make_shared<SearchPluginContext>();
  auto found = discover_installed_plugins();
  if (found) {
    ctx->discovery = std::move(*found);
    if (debug_enabled()) {
      for (const auto& issue : ctx->discovery.manifest_issues)
        trace("trawlpelican plugin discovery issue: {}: {}\n", path_display(issue.path), issue.message);
    }
    ctx->discovery.manifest_issues.clear();
  }
  ctx->index_roots = index_root_candidates();
  return ctx;
}

std::vector<GlobArg> cache_output_exclude_globs(const std::string& folder, const SearchPluginContext& context) {
  std::vector<GlobArg> globs;
  for (const char* g : kCacheOutputGlobs) globs.push_back({g, false});
  // std::map keeps its keys in byte order already.
  for (const auto& [handle, ids] : context.discovery.extension_plugins) globs.push_back({"!**/*" + handle, true});

  std::vector<fs::path> dirs(context.discovery.plugin_dirs.begin(), context.discovery.plugin_dirs.end());
  std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) { return compare_paths(a, b) < 0; });
  const auto root = path_components(folder);
  for (const auto& dir : dirs) {
    auto parts = path_components(dir);
    if (parts.size() <= root.size() || !std::equal(root.begin(), root.end(), parts.begin())) continue;
    std::string rel;
    for (size_t i = root.size(); i < parts.size(); ++i) {
      if (!rel.empty()) rel += '/';
      rel += utf8_lossy(parts[i]);
    }
    if (!rel.empty()) globs.push_back({"!" + rel + "/**", false});
  }
  return globs;
}

fs::path absolute_search_folder(const std::string& folder) {
  if (folder.empty()) return {};
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(folder), ec);
  if (ec) return {};
  return normalize_lexically(abs);
}

std::vector<std::string> search_mirror_paths(bool documents, const fs::path& folder,
                                             const SearchPluginContext& context) {
  std::vector<std::string> mirrors;
  if (!documents || folder.empty()) return mirrors;
  for (const auto& root : context.index_roots) {
    auto mirror = cache::cache_mirror_path(root, folder);
    if (!mirror || !path_starts_with(*mirror, root)) continue;
    struct stat st;
    if (::stat(mirror->c_str(), &st) == 0) mirrors.push_back(path_display(*mirror));
  }
  return mirrors;
}

std::string trace_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += to_json_text(Json(items[i]));
  }
  return out + "]";
}

namespace {

RipgrepCommand ripgrep_args(const SearchRequest& request, const SearchFolder& folder,
                            std::vector<std::string> mirrors, const SearchPluginContext& context) {
  RipgrepCommand cmd;
  auto& a = cmd.args;
  a = {"--json", "--line-number", "--no-messages"};
  // The minimum size is applied by the reader: ripgrep 13 has no such option.
  if (auto max = std::string(trim_unicode(request.max_file_size)); !max.empty()) {
    a.push_back("--max-filesize");
    a.push_back(max);
  }
  if (request.context_lines > 0) {
    a.push_back("--context");
    a.push_back(std::to_string(std::min<uint64_t>(request.context_lines, 20)));
  }
  for (const auto& p : request.include_patterns) cmd.include_patterns.push_back(backslashes_to_slashes(p));
  for (const auto& p : request.exclude_patterns) cmd.exclude_patterns.push_back(backslashes_to_slashes(p));
  cmd.folder = folder.text;
  const auto computed = cache_output_exclude_globs(cmd.folder, context);

  for (const auto& p : cmd.exclude_patterns) {
    a.push_back("--glob");
    a.push_back("!" + p);
  }
  if (request.ignore_node_modules) {
    a.push_back("--glob");
    a.push_back("!**/node_modules/**");
  }
  if (request.ignore_build_artifacts) {
    for (const char* g : kBuildOutputGlobs) {
      a.push_back("--glob");
      a.push_back(g);
    }
  }
  if (!request.regex) a.push_back("--fixed-strings");
  if (!request.case_sensitive) a.push_back("--ignore-case");
  if (request.hidden) a.push_back("--hidden");
  if (request.follow_symlinks) a.push_back("--follow");
  if (request.multiline) a.push_back("--multiline");
  if (!request.skip_binary) a.push_back("--text");
  if (request.encoding == "utf-8" || request.encoding == "ascii" || request.encoding == "windows-1250") {
    a.push_back("--encoding");
    a.push_back(request.encoding);
  }
  if (!request.respect_gitignore) a.push_back("--no-ignore");
  for (const auto& g : computed) {
    a.push_back(g.ignore_case ? "--iglob" : "--glob");
    a.push_back(g.glob);
  }
  a.push_back("--");
  a.push_back(request.query);
  a.push_back(cmd.folder);
  cmd.mirror_paths = std::move(mirrors);
  a.insert(a.end(), cmd.mirror_paths.begin(), cmd.mirror_paths.end());
  // Relative exclusions (plugin folders) are matched against the working folder.
  cmd.cwd = folder.working;

  if (debug_enabled()) {
    trace("trawlpelican rg request: path={} include_patterns={} exclude_patterns={} mirror_paths={}\n",
               cmd.folder, trace_list(cmd.include_patterns), trace_list(cmd.exclude_patterns),
               trace_list(cmd.mirror_paths));
  }
  return cmd;
}

}  // namespace

RipgrepCommand build_ripgrep_args(const ResolvedSearch& search) {
  return ripgrep_args(search.request, search.folder, search.mirrors, *search.context);
}

RipgrepCommand build_ripgrep_args(const SearchRequest& request, const SearchPluginContext& context) {
  SearchFolder folder = resolve_search_folder(request.path);
  auto mirrors = search_mirror_paths(request.search_supported_documents, folder.absolute, context);
  return ripgrep_args(request, folder, std::move(mirrors), context);
}

Result<fs::path> resolve_sibling_executable(const std::string& name) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err("{}", ec.message());
  if (!exe.has_parent_path() || exe.parent_path() == exe) return Error("Current executable has no parent directory");
  fs::path dir = exe.parent_path();
  if (dir.filename() == "deps" && dir.has_parent_path() && dir.parent_path() != dir) dir = dir.parent_path();
  return dir / name;
}

std::string shell_quote(const std::string& text) {
  if (text.empty()) return "''";
  bool safe = std::all_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x80 && std::isalnum(u)) || std::string_view("-_.:/=,@%+").find(c) != std::string_view::npos;
  });
  if (safe) return text;
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

Result<uint64_t> parse_file_size(const std::string& text) {
  auto bad = [&] {
    return err("invalid format for size '{}', which should be a sequence of digits followed by an optional "
               "'K', 'M' or 'G' suffix",
               text);
  };
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || text.size() - digits > 1) return bad();
  uint64_t multiplier = 1;
  if (digits < text.size()) {
    switch (text[digits]) {
      case 'K': multiplier = 1ull << 10; break;
      case 'M': multiplier = 1ull << 20; break;
      case 'G': multiplier = 1ull << 30; break;
      default: return bad();
    }
  }
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    uint64_t d = static_cast<uint64_t>(text[i] - '0');
    if (value > (UINT64_MAX - d) / 10) return err("number too large to fit in target type");
    value = value * 10 + d;
  }
  if (value > UINT64_MAX / multiplier) return err("number too large to fit in target type");
  return value * multiplier;
}

Result<RipgrepChild> spawn_ripgrep(const ResolvedSearch& search) {
  fs::path rg = TP_TRY(resolve_sibling_executable("rg"));
  RipgrepCommand cmd = build_ripgrep_args(search);
  if (debug_enabled()) {
    std::string line = shell_quote(rg.string());
    for (const auto& arg : cmd.args) line += " " + shell_quote(arg);
    trace("trawlpelican rg command: {}\n", line);
  }
  platform::ProcessOptions opts;
  opts.program = rg;
  opts.args = std::move(cmd.args);
  opts.cwd = cmd.cwd;
  opts.stdout_pipe_size = 1 << 20;  // ripgrep writes in bursts, a file at a time
  auto child = TP_TRY(platform::Process::spawn(opts));
  return RipgrepChild{std::move(child)};
}

std::optional<std::string> ripgrep_error_text(const std::string& stderr_text) {
  std::vector<std::string_view> lines;
  std::string_view rest = stderr_text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    auto line = trim_unicode(rest.substr(0, nl));
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (lines.empty()) return std::nullopt;
  std::string text = "ripgrep: " + utf8_lossy(lines.front());
  if (lines.size() > 1 && lines.front().back() == ':') text += " " + utf8_lossy(lines.back());
  return text;
}

}  // namespace tp
