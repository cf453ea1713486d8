/*
 * Parses an absolute URL into its parts and writes it back in normal form, following the rules of
 * the WHATWG URL standard. Input is first trimmed and stripped of tabs and line breaks, then a
 * single-use parser moves one cursor from scheme to authority, path, query and fragment, filling
 * one Url on the way. Each stage leaves the cursor on the delimiter that the next stage inspects,
 * and an empty optional from a stage means the whole input is invalid. Whether the scheme is
 * special decides how backslashes, hosts and empty paths are treated. Hosts are turned into
 * canonical text while parsing, so href() merely joins the stored parts.
 */
#include "native_runtime/core/file_commands/url.h"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "base/hex.h"
#include "base/utf8.h"

namespace native_runtime::core::file_commands {

namespace {

constexpr char kEnd = '\0';  // stands for the end of input (the text holds no NUL)

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = lower(c);
  return out;
}

// Serves two purposes: a scheme with a default port counts as special, and an explicit port equal
// to the default is not stored.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
// "file" has no default port but is special all the same, so it is named separately.
bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// Percent-encode sets, for ASCII bytes; every byte above 0x7E is encoded.
bool in_c0_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
  return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
// The range from '[' to '^' covers '[', '\', ']' and '^'.
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// Appends to `out` without clearing it. '%' is in none of the sets used here, so existing escapes
// stay as they are: "%41" remains "%41", while the bytes C3 A9 become "%C3%A9". The loop variable
// is unsigned so that bytes from 0x80 up compare and shift correctly.
template <class Set>
void percent_encode(std::string& out, std::string_view text, Set in_set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (in_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

bool forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Stricter than the host set: '%' is refused as well, because a domain is checked after
// percent-decoding, when no escape should be left.
bool forbidden_domain_code_point(unsigned char c) {
  return forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// IPv4 number: decimal, "0x" hexadecimal or leading-zero octal. Values past
// 2^32 are clamped, which every caller treats as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  // Nothing after the prefix counts as zero, so "0x" is 0. A lone "0" does not get here, as both
  // prefixes need two characters.
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (radix == 16 && base::is_hex_digit(c))
      digit = base::hex_digit_value(c);
    else if (radix == 10 && is_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Clamping at each digit keeps the next multiplication far below the 64-bit limit, however
    // long the text is.
    if (value > (1ULL << 33)) value = 1ULL << 33;
  }
  return value;
}

// Returns at least one part, even for empty text, so callers may use back() at once. "a." gives
// "a" and "". The parts are views into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored. The digits-only
// test also catches "09", which is no valid octal number: such a host then fails in parse_ipv4
// instead of passing as a domain.
bool ends_in_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four numbers, the last filling all bytes that remain. "127.1" gives 127 and 1:
// the limit for the last is 256^3, and the address is 1 + 127 * 256^3, which is 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t limit = 1;
  // With four numbers the last must stay below 256, with one below 256^4, so the sum below fits 32
  // bits.
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    std::uint64_t factor = 1;
    for (std::size_t k = 0; k < 3 - i; ++k) factor *= 256;
    address += numbers[i] * factor;
  }
  return static_cast<std::uint32_t>(address);
}

std::string serialise_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Takes the text between the brackets. Pieces are stored from the left as they are read,
// `compress` remembers the index just after "::", and the pieces behind it are moved to the right
// end at the close.
std::optional<Ipv6> parse_ipv6(std::string_view text) {
  Ipv6 address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : kEnd; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEnd) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the length of both gaps undefined, so it is refused.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && base::is_hex_digit(at(p))) {
      value = value * 16 + static_cast<unsigned>(base::hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal belong to a dotted IPv4 tail, so the cursor goes back
      // to read them as decimal. The tail fills two pieces, hence the limit of 6 on the index.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEnd) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          // A digit after a leading zero is refused, so "0" is valid but "01" is not.
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' must be followed by something, so "1:2:" fails.
      if (at(p) == kEnd) return std::nullopt;
    } else if (at(p) != kEnd) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2" the pieces are 1, 0, 2 with `compress` 2 and `piece` 3, so one swap takes the 2
    // from index 2 to index 7 and leaves zeros between.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces have to be written out.
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const Ipv6& address) {
  // Compresses the first longest run of two or more zero pieces.
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs, and starting from length 1 leaves
    // a single zero uncompressed.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (best_start == i) {
      // After an earlier piece its own ':' is already written, so one more completes the "::". The
      // pieces 1,0,0,2,0,0,0,3 give "[1:0:0:2::3]".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string digits;
    unsigned v = address[i];
    do {
      digits.insert(digits.begin(), base::hex_digit(v));
      v >>= 4;
    } while (v);
    out += digits;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// UTS #46 ToASCII, non-transitional, without the strict STD3 rules: ASCII
// labels are lower-cased, others go through libidn2.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // The full stops that UTS #46 maps to "." split labels as well.
  std::string unified;
  for (std::size_t i = 0; i < domain.size();) {
    std::size_t next = i;
    const char32_t c = base::next_code_point(domain, next);
    if (c == 0x3002 || c == 0xFF0E || c == 0xFF61)
      unified += '.';
    else
      unified.append(domain, i, next - i);
    i = next;
  }
  std::string out;
  bool first = true;
  for (auto label : split(unified, '.')) {
    if (!first) out += '.';
    first = false;
    const std::string lowered = lower(label);
    // ASCII labels starting with "xn--" also go through libidn2, so a malformed encoded label can
    // be refused.
    if (is_ascii(label) && !lowered.starts_with("xn--")) {
      out += lowered;
      continue;
    }
    char* converted = nullptr;
    const std::string text(label);
    if (idn2_to_ascii_8z(text.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK)
      return std::nullopt;
    // libidn2 allocates the result, so idn2_free has to release it; the text is copied into `out`
    // first.
    std::unique_ptr<char, decltype(&idn2_free)> owned(converted, &idn2_free);
    out += lower(converted);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// `text` is the canonical form for each kind, while `ipv4` and `ipv6` carry a value only when
// `kind` says so.
struct ParsedHost {
  std::string text;
  HostKind kind = HostKind::Empty;
  std::uint32_t ipv4 = 0;
  Ipv6 ipv6{};
};

// Brackets are tested first, because the ':' inside them is forbidden elsewhere. Opaque hosts,
// those of non-special schemes, are merely checked and encoded; others are decoded and treated as
// a domain or IPv4 address.
std::optional<ParsedHost> parse_host(std::string_view input, bool opaque) {
  ParsedHost host;
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    host.kind = HostKind::Ipv6;
    host.ipv6 = *address;
    host.text = serialise_ipv6(*address);
    return host;
  }
  if (opaque) {
    for (unsigned char c : input)
      if (forbidden_host_code_point(c)) return std::nullopt;
    percent_encode(host.text, input, in_c0_set);
    host.kind = host.text.empty() ? HostKind::Empty : HostKind::Opaque;
    return host;
  }
  const std::string domain = base::utf8_lossy(base::percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Checked after decoding and mapping, since these can produce characters the raw text did not
  // show: "a%2Fb" decodes to "a/b" and is refused.
  for (unsigned char c : *ascii)
    if (forbidden_domain_code_point(c)) return std::nullopt;
  // The test runs on the converted text, so "0x7f.1" ends up as 127.0.0.1.
  if (ends_in_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    host.kind = HostKind::Ipv4;
    host.ipv4 = *address;
    host.text = serialise_ipv4(*address);
    return host;
  }
  host.kind = HostKind::Domain;
  host.text = std::move(*ascii);
  return host;
}

bool is_single_dot(std::string_view s) { return s == "." || lower(s) == "%2e"; }
// Escaped dots count as dots in any letter case; otherwise "%2E%2e" would stay in the path as an
// ordinary segment.
bool is_double_dot(std::string_view s) {
  const std::string l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Holds a view of the input, which must outlive it. run() uses up the cursor and the Url being
// built, so each parse needs a new Parser.
class Parser {
 public:
  explicit Parser(std::string_view input) : in_(input) {}

  std::optional<Url> run() {
    if (!is_alpha(at(p_))) return std::nullopt;
    std::size_t start = p_;
    while (is_alpha(at(p_)) || is_digit(at(p_)) || at(p_) == '+' || at(p_) == '-' || at(p_) == '.') ++p_;
    if (at(p_) != ':') return std::nullopt;
    url_.scheme = lower(in_.substr(start, p_ - start));
    ++p_;
    special_ = is_special(url_.scheme);
    if (url_.scheme == "file") return file();
    // Special schemes accept any number of slashes or backslashes here, even none:
    // "https:example.com" still has the host example.com.
    if (special_) {
      while (at(p_) == '/' || at(p_) == '\\') ++p_;
      return authority();
    }
    if (at(p_) == '/' && at(p_ + 1) == '/') {
      p_ += 2;
      return authority();
    }
    if (at(p_) == '/') {
      ++p_;
      return path();
    }
    // An opaque path (mailto:, data: ...).
    std::size_t end = p_;
    while (end < in_.size() && in_[end] != '?' && in_[end] != '#') ++end;
    url_.opaque_path.emplace();
    percent_encode(*url_.opaque_path, in_.substr(p_, end - p_), in_c0_set);
    p_ = end;
    return query_and_fragment();
  }

 private:
  char at(std::size_t i) const { return i < in_.size() ? in_[i] : kEnd; }
  void set_host(ParsedHost host) {
    url_.host = std::move(host.text);
    url_.host_kind = host.kind;
    url_.ipv4 = host.ipv4;
    url_.ipv6 = host.ipv6;
  }
  bool ends_authority(char c) const {
    return c == kEnd || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
  }

  std::optional<Url> authority() {
    std::size_t end = p_;
    while (!ends_authority(at(end))) ++end;
    const std::string_view section = in_.substr(p_, end - p_);
    const std::size_t at_sign = section.rfind('@');
    std::string_view host_and_port = section;
    if (at_sign != std::string_view::npos) {
      const std::string_view credentials = section.substr(0, at_sign);
      const std::size_t colon = credentials.find(':');
      percent_encode(url_.username, credentials.substr(0, colon), in_userinfo_set);
      if (colon != std::string_view::npos)
        percent_encode(url_.password, credentials.substr(colon + 1), in_userinfo_set);
      host_and_port = section.substr(at_sign + 1);
      if (host_and_port.empty()) return std::nullopt;
    }
    // The host ends at the first ':' outside brackets.
    bool brackets = false;
    std::size_t colon = std::string_view::npos;
    // In "[::1]:80" the colons inside the brackets are skipped and the one at index 5 starts the
    // port.
    for (std::size_t i = 0; i < host_and_port.size(); ++i) {
      const char c = host_and_port[i];
      if (c == '[') brackets = true;
      if (c == ']') brackets = false;
      if (c == ':' && !brackets) {
        colon = i;
        break;
      }
    }
    const std::string_view host_text = host_and_port.substr(0, colon);
    if (colon != std::string_view::npos && host_text.empty()) return std::nullopt;
    if (special_ && host_text.empty()) return std::nullopt;
    auto host = parse_host(host_text, !special_);
    if (!host) return std::nullopt;
    set_host(std::move(*host));
    if (colon != std::string_view::npos) {
      const std::string_view port = host_and_port.substr(colon + 1);
      if (!port.empty()) {
        std::uint64_t value = 0;
        for (char c : port) {
          if (!is_digit(c)) return std::nullopt;
          value = value * 10 + static_cast<std::uint64_t>(c - '0');
          // Tested after each digit, so a long run of digits cannot overflow.
          if (value > 65535) return std::nullopt;
        }
        // ":443" on https is dropped, while ":8443" is kept. A scheme without a default port keeps
        // whatever was given.
        if (default_port(url_.scheme) != static_cast<std::uint16_t>(value))
          url_.port = static_cast<std::uint16_t>(value);
      }
    }
    p_ = end;
    return path_start();
  }

  std::optional<Url> file() {
    url_.host = "";
    if ((at(p_) == '/' || at(p_) == '\\') && (at(p_ + 1) == '/' || at(p_ + 1) == '\\')) {
      p_ += 2;
      std::size_t end = p_;
      while (!ends_authority(at(end))) ++end;
      const std::string_view host_text = in_.substr(p_, end - p_);
      if (!is_windows_drive_letter(host_text)) {
        p_ = end;
        if (!host_text.empty()) {
          auto host = parse_host(host_text, false);
          if (!host) return std::nullopt;
          if (host->text != "localhost") set_host(std::move(*host));
        }
      }
    }
    return path_start();
  }

  std::optional<Url> path_start() {
    if (special_) {
      if (at(p_) == '/' || at(p_) == '\\') ++p_;
      return path();
    }
    if (at(p_) == '?' || at(p_) == '#') return query_and_fragment();
    if (at(p_) == kEnd) return url_;
    if (at(p_) == '/') ++p_;
    return path();
  }

  // Expects the leading separator to be consumed already. Segments are encoded byte by byte into
  // `buffer` and settled at each delimiter, so "a/b/../c" leaves "a" and "c".
  std::optional<Url> path() {
    std::string buffer;
    for (;;) {
      const char c = at(p_);
      const bool separator = c == '/' || (special_ && c == '\\');
      if (c == kEnd || separator || c == '?' || c == '#') {
        if (is_double_dot(buffer)) {
          // ".." at the root has nothing to remove and is ignored.
          if (!url_.path.empty()) url_.path.pop_back();
          // A closing dot segment stands for a folder, so an empty segment keeps the final slash:
          // "/a/b/.." becomes "/a/".
          if (!separator) url_.path.emplace_back();
        } else if (is_single_dot(buffer)) {
          if (!separator) url_.path.emplace_back();
        } else {
          url_.path.push_back(buffer);
        }
        buffer.clear();
        if (!separator) return query_and_fragment();
        ++p_;
        continue;
      }
      percent_encode(buffer, std::string_view(&in_[p_], 1), in_path_set);
      ++p_;
    }
  }

  std::optional<Url> query_and_fragment() {
    if (at(p_) == '?') {
      std::size_t end = p_ + 1;
      while (end < in_.size() && in_[end] != '#') ++end;
      url_.query.emplace();
      const auto text = in_.substr(p_ + 1, end - p_ - 1);
      if (special_)
        percent_encode(*url_.query, text, in_special_query_set);
      else
        percent_encode(*url_.query, text, in_query_set);
      p_ = end;
    }
    if (at(p_) == '#' && p_ < in_.size()) {
      url_.fragment.emplace();
      percent_encode(*url_.fragment, in_.substr(p_ + 1), in_fragment_set);
      p_ = in_.size();
    }
    return url_;
  }

  std::string_view in_;
  std::size_t p_ = 0;
  bool special_ = false;
  Url url_;
};

}  // namespace

// Joins parts that were encoded during parsing; encoding them again here is not needed.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (opaque_path) {
    out += *opaque_path;
  } else {
    if (!host && path.size() > 1 && path.front().empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_absolute_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks
  // anywhere are removed.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  // NUL marks the end of input inside the parser, so one left in the middle would cut the URL
  // short there.
  if (cleaned.find('\0') != std::string::npos) return std::nullopt;
  // The parser views `cleaned`, which lives until run() has returned.
  return Parser(cleaned).run();
}

}  // namespace native_runtime::core::file_commands
