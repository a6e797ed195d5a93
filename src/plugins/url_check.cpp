// The WHATWG URL subset behind `check_absolute_url` (see the header for what is covered).
#include "plugins/url_check.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tp {
namespace {

// These ASCII-only tests ignore the C locale, so no byte of multibyte UTF-8 text counts as a
// letter or a digit.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// These code points are forbidden in any host, opaque ones included; check_host applies this test
// alone to hosts of non-special schemes.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains of special schemes also refuse every C0 control, "%" and DEL. The test runs after
// decoding and IDNA, so a "%" here is one that decoding left in place.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Each "%" followed by two hex digits becomes one byte, so "%41" gives "A". A "%" without two hex
// digits after it, as in "%4" or "%zz", is copied as it stands.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(char(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// WHATWG "IPv4 number parser": decimal, 0x hex or leading-0 octal.
bool parse_ipv4_number(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  int radix = 10;
  // "0x" or "0X" picks hex, and a leading 0 with more after it picks octal, so "010" is 8 and
  // "0x10" is 16; a lone "0" stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  out = 0;
  // A bare "0x" leaves nothing and counts as the number 0.
  if (s.empty()) return true;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return false;
    // The bound is checked before each multiply: at most 2^40 times 16 plus 15 stays far below
    // 2^64. Any value this large would fail the range check in check_ipv4 anyway.
    if (out > (uint64_t(1) << 40)) return false;  // far above any valid address part
    out = out * radix + d;
  }
  return true;
}

// "ends in a number" checker: the last non-empty label is numeric.
bool ends_in_number(std::string_view host) {
  // Only one trailing dot is dropped, so "1.2.3.4." is judged by "4". A second trailing dot leaves
  // an empty last label, and the host does not end in a number.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  auto dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  if (digits) return true;
  uint64_t ignored;
  // A label that is not all decimal digits still counts when it parses as a number, as "0x7f"
  // does; "b" fails because its digit value 11 is not below radix 10.
  return parse_ipv4_number(last, ignored);
}

Status check_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A single trailing dot yields an empty last part, dropped here so "1.2.3.4." has four parts;
  // any other empty part fails in parse_ipv4_number.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return Error("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    uint64_t n;
    if (!parse_ipv4_number(part, n)) return Error("invalid IPv4 address");
    numbers.push_back(n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Error("invalid IPv4 address");
  if (numbers.back() >= (uint64_t(1) << (8 * (5 - numbers.size())))) return Error("invalid IPv4 address");
  return {};
}

Status check_ipv6(std::string_view inside) {
  std::string text(inside);
  std::array<unsigned char, 16> buf{};
  // inet_pton answers 1 only for a valid IPv6 text, and the bytes it writes are discarded; a "%"
  // is refused before parsing.
  if (text.find('%') != std::string::npos || inet_pton(AF_INET6, text.c_str(), buf.data()) != 1)
    return Error("invalid IPv6 address");
  return {};
}

Status domain_to_ascii(const std::string& domain, std::string& ascii) {
  UErrorCode status = U_ZERO_ERROR;
  // The static converter is opened on the first call and shared by every later one; if that open
  // fails, every call returns the error below.
  static UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (!idna) return Error("international domain names are not available");
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  // The first buffer allows four output bytes per input byte plus 64. On overflow, n holds the
  // length needed, and the call is repeated with room for it.
  std::string out(domain.size() * 4 + 64, '\0');
  status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(), int32_t(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(size_t(n) + 1, '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(), int32_t(out.size()), &info, &status);
  }
  // The URL standard runs ToASCII without CheckHyphens and VerifyDnsLength.
  const uint32_t tolerated = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                             UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // A failing status, or any reported error outside the tolerated set, rejects the name.
  if (U_FAILURE(status) || (info.errors & ~tolerated) != 0) return Error("invalid international domain name");
  out.resize(size_t(n));
  ascii = std::move(out);
  // Empty labels are among the tolerated errors, so an empty result can pass conversion and is
  // refused here.
  if (ascii.empty()) return Error("empty host");
  return {};
}

Status check_host(std::string_view input, bool special) {
  // A bracketed host is checked only as an IPv6 literal, for special and non-special schemes
  // alike.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return Error("invalid IPv6 address");
    return check_ipv6(input.substr(1, input.size() - 2));
  }
  // Hosts of non-special schemes are opaque: only forbidden host code points are checked, with no
  // decoding or IDNA, and an empty host passes here.
  if (!special) {
    for (unsigned char c : input)
      if (is_forbidden_host_code_point(c)) return Error("invalid host character");
    return {};
  }
  if (input.empty()) return Error("empty host");
  std::string ascii;
  // Percent-decoding runs before IDNA, so "ex%61mple.com" is checked as "example.com".
  TP_TRY(domain_to_ascii(percent_decode(input), ascii));
  for (unsigned char c : ascii)
    if (is_forbidden_domain_code_point(c)) return Error("invalid domain character");
  if (ends_in_number(ascii)) return check_ipv4(ascii);
  return {};
}

Status check_port(std::string_view port) {
  uint32_t value = 0;
  for (char c : port) {
    if (!is_digit(c)) return Error("invalid port number");
    value = value * 10 + uint32_t(c - '0');
    if (value > 65535) return Error("port number out of range");
  }
  return {};
}

// Authority: [userinfo@]host[:port], ending at the first "/", "?" or "#" (also "\" when special).
Status check_authority(std::string_view rest, bool special, bool host_may_be_empty) {
  size_t end = 0;
  while (end < rest.size()) {
    char c = rest[end];
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
    ++end;
  }
  std::string_view authority = rest.substr(0, end);
  // The last "@" ends the credentials, so "u@v@host" has the host "host"; the credentials
  // themselves are not checked.
  auto at = authority.rfind('@');
  bool has_credentials = at != std::string_view::npos;
  std::string_view host_port = has_credentials ? authority.substr(at + 1) : authority;
  if (has_credentials && host_port.empty()) return Error("credentials without a host");
  // The port separator is the first ":" outside brackets.
  size_t colon = std::string_view::npos;
  bool in_brackets = false;
  // Brackets are tracked so that the colons inside an IPv6 literal, as in "[::1]:80", are not
  // taken for the port separator.
  for (size_t i = 0; i < host_port.size(); ++i) {
    if (host_port[i] == '[') in_brackets = true;
    else if (host_port[i] == ']') in_brackets = false;
    else if (host_port[i] == ':' && !in_brackets) { colon = i; break; }
  }
  std::string_view host = host_port.substr(0, colon);
  if (host.empty()) {
    if (host_may_be_empty && colon == std::string_view::npos && !has_credentials) return {};
    return Error("empty host");
  }
  TP_TRY(check_host(host, special));
  if (colon != std::string_view::npos) TP_TRY(check_port(host_port.substr(colon + 1)));
  return {};
}

}  // namespace

Status check_absolute_url(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // Tabs, carriage returns and newlines are removed anywhere in the text, so a newline inside
  // "http" still leaves the scheme "http".
  std::string url;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);

  // A scheme starts with a letter and continues with letters, digits, "+", "-" or ".", up to the
  // first ":". Anything else, including "//host" or a text with no ":", is refused as relative.
  if (url.empty() || !is_alpha(url[0])) return Error("relative URL without a base");
  size_t i = 1;
  while (i < url.size() && (is_alpha(url[i]) || is_digit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
    ++i;
  if (i >= url.size() || url[i] != ':') return Error("relative URL without a base");
  std::string scheme;
  // The scheme is lower-cased, so "HTTP:" is matched as special.
  for (size_t k = 0; k < i; ++k) scheme.push_back(lower(url[k]));
  std::string_view rest = std::string_view(url).substr(i + 1);

  // A file: URL with one slash or none, as in "file:/etc", has no authority and is accepted
  // without a host check.
  if (scheme == "file") {
    // file: URLs may have an empty host; only "//host" is checked.
    if (rest.size() >= 2 && (rest[0] == '/' || rest[0] == '\\') && (rest[1] == '/' || rest[1] == '\\'))
      return check_authority(rest.substr(2), true, true);
    return {};
  }
  if (is_special_scheme(scheme)) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    return check_authority(rest, true, false);
  }
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') return check_authority(rest.substr(2), false, true);
  return {};  // an opaque path or a path: accepted as it stands
}

}  // namespace tp
