// The one error type of Trawlpelican, and `Result<T>`, a stand-in for std::expected.
//
// An `Error` is a chain of messages, outermost first. Each layer that knows a
// detail (a path, a step) wraps the error it got with `context`, so the page
// sees one sentence (`message()`, the outermost) while debug traces can print
// the whole chain (`full()`). Library code returns errors; it never exits.
//
//     Result<std::string> read_manifest(const fs::path& p) {
//       auto text = read_file(p);
//       if (!text) return std::move(text).error().context("failed reading plugin manifest at " + display(p));
//       return *text;
//     }
#pragma once

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tp {

// A kind of failure that a caller handles apart from the rest, defined by the
// layer that makes it and told apart by its address:
//
//     inline constexpr ErrorKind kKeeperFailed{"keeper failed"};
//     return Error(why).with_kind(kKeeperFailed);
//     if (error.is(kKeeperFailed)) ...
struct ErrorKind {
  const char* name;
};

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Returns this error wrapped in a new outermost message.
  [[nodiscard]] Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }
  [[nodiscard]] Error context(std::string outer) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(outer));
  }

  // The outermost message: the only one a user sees.
  const std::string& message() const { return chain_.front(); }
  // Every message, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // The number of the operating-system failure this error began with, when it
  // was worded without it (a process start); 0 when none was kept.
  int os_code() const { return os_code_; }
  [[nodiscard]] Error with_os_code(int code) && {
    os_code_ = code;
    return std::move(*this);
  }
  // Marks this error as one of `kind`, which `context` keeps.
  [[nodiscard]] Error with_kind(const ErrorKind& kind) && {
    kind_ = &kind;
    return std::move(*this);
  }
  bool is(const ErrorKind& kind) const { return kind_ == &kind; }
  // The whole chain joined with ": ", for trace lines.
  std::string full() const {
    std::string out;
    for (size_t i = 0; i < chain_.size(); ++i) {
      if (i) out += ": ";
      out += chain_[i];
    }
    return out;
  }

 private:
  std::vector<std::string> chain_;  // never empty
  int os_code_ = 0;
  const ErrorKind* kind_ = nullptr;  // none: an error like any other
};

// An error built from a format string: `return tp::err("plugin {} is not installed", id);`
template <typename... Args>
Error err(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U, T> &&
                                                    !std::is_same_v<std::decay_t<U>, T> &&
                                                    !std::is_same_v<std::decay_t<U>, Error>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  // Wraps a failure in a new outermost message; a success passes through.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return std::move(*this).error().context(std::move(outer));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  void value() const {}
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }
  Result context(std::string outer) && {
    if (ok()) return {};
    return std::move(error_).context(std::move(outer));
  }

 private:
  Error error_{""};
  bool failed_ = false;
};

using Status = Result<void>;

// Wraps a failure in the message `make_message()` builds, which runs only on
// failure; a success passes through unchanged.
//
//     auto db = with_context(open_connection(db), [&] { return msg::opening_sqlite_database(path); });
template <typename T, typename MakeMessage>
Result<T> with_context(Result<T> result, MakeMessage&& make_message) {
  if (result.ok()) return result;
  return std::move(result).error().context(std::string(make_message()));
}

// Keeps `next` in `first` when it is the first failure, for steps that all run
// whatever failed before them and answer with the first failure:
//
//     Status first;
//     for (const fs::path& p : outputs) keep_first_failure(first, remove_output(p));
//     return first;
inline void keep_first_failure(Status& first, Status next) {
  if (!next.ok() && first.ok()) first = std::move(next);
}

}  // namespace tp

// Evaluates a Result expression; on failure returns its error from the enclosing
// function, otherwise yields its value.  `auto rows = TP_TRY(db.query(...));`
#define TP_TRY(expr)                                      \
  ({                                                      \
    auto tp_try_result_ = (expr);                         \
    if (!tp_try_result_.ok())                             \
      return std::move(tp_try_result_).error();           \
    std::move(tp_try_result_).value();                    \
  })
