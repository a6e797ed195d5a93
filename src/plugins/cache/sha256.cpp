// SHA-256 through OpenSSL's EVP interface, formatted as cache digests.
#include "plugins/cache/sha256.hpp"
#include "plugins/context_messages.hpp"
#include "common/os_error.hpp"

#include "common/ascii.hpp"
#include "common/paths.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tp::cache {
namespace {

// Deleter that frees the context with EVP_MD_CTX_free when the owning pointer goes out of scope,
// so every return path releases it.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Gives a context ready for SHA-256 updates, or an empty pointer when allocation or initialisation
// fails; a failed init frees the half-made context through reset.
MdCtx new_sha256_context() {
  MdCtx ctx(EVP_MD_CTX_new());
  if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
  return ctx;
}

// Finalises the context and writes each digest byte as two lower-case hex digits, high nibble
// first. For SHA-256, len is 32, so the result is "sha256:" plus 64 characters, 71 in all.
// Example: byte 0x3a gives "3a".
std::string format_digest(EVP_MD_CTX* ctx) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md.data(), &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "sha256:";
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string sha256_digest(std::string_view bytes) {
  MdCtx ctx = new_sha256_context();
  EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
  return format_digest(ctx.get());
}

Result<std::string> file_sha256_digest(const std::filesystem::path& path) {
  // Non-blocking so a FIFO named as a source cannot hang the check.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return os_error(errno).context(msg::opening_for_hashing(path));
  }
  MdCtx ctx = new_sha256_context();
  std::array<char, 8192> chunk{};
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    // A read interrupted by a signal is retried rather than reported as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is taken from errno before close runs, since close may overwrite errno.
      Error e(os_error_message(errno));
      ::close(fd);
      return std::move(e).context(msg::reading_for_hashing(path));
    }
    // Zero bytes read ends the loop; an empty file yields the digest of no input.
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return format_digest(ctx.get());
}

bool file_hash_matches(const std::filesystem::path& path, std::string_view recorded) {
  auto digest = file_sha256_digest(path);
  // A failed read gives no value and so never matches; a digest compares without regard to ASCII
  // letter case.
  return digest && ascii_iequals(*digest, recorded);
}

}  // namespace tp::cache
