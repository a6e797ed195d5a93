// The rules of one `.ignore` file, in gitignore syntax, compiled to RE2.
//
// Syntax: blank lines and lines starting with "#" are skipped; trailing spaces
// are dropped unless escaped ("\ "); "!" re-includes; "\#" and "\!" start a
// literal; a trailing "/" matches folders only; a "/" at the start or inside
// anchors the pattern to the file's folder, otherwise it matches at any depth;
// "*", "?" and "[...]" never match "/"; "**/" at the start, "/**/" inside and
// "/**" at the end match any number of folders; "\x" is a literal x. The last
// matching line wins. Paths are bytes: a name that is not UTF-8 still matches
// "*", and each invalid byte counts as one character for "?".
//
//     IgnoreRules rules("build/\n*.log\n!keep.log\n");
//     rules.match("src/a.log", false)  // IgnoreMatch::Ignore
//     rules.match("keep.log", false)   // IgnoreMatch::Include
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tp {

enum class IgnoreMatch { None, Ignore, Include };

class IgnoreRules {
 public:
  // Compiles every usable line of `text`; a line that is not a valid pattern is skipped.
  explicit IgnoreRules(std::string_view text);
  ~IgnoreRules();
  IgnoreRules(IgnoreRules&&) noexcept;
  IgnoreRules& operator=(IgnoreRules&&) noexcept;

  // `relative` is the path below the folder holding the rules, "/"-separated,
  // without a leading "/". The last rule that matches decides.
  IgnoreMatch match(std::string_view relative, bool is_dir) const;

  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    bool include = false;
    bool dir_only = false;
    std::unique_ptr<re2::RE2> regex;
  };
  std::vector<Rule> rules_;
};

// The RE2 pattern (UTF-8 mode, to be matched in full) for one gitignore glob
// after its "!", anchoring and trailing "/" have been taken off; exposed for tests.
// Fails (empty optional-like: empty string) for a pattern that cannot be compiled.
std::string ignore_glob_to_regex(std::string_view glob);

}  // namespace tp
