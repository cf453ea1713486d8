/*
 * Writes numbers as decimal text. For floats, to_chars supplies the shortest digits that read
 * back, append_float splits them into sign, digits and exponent, and layout picks plain or
 * exponent notation. Integers go straight through to_chars.
 */
#include "payload/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace payload {
namespace {

// Lays out `digits` (no leading zeros) times 10^(kk - len) with the thresholds of
// the shortest-float printer: plain notation while the decimal point falls
// within `limit` digits, an exponent otherwise.
void layout(std::string& out, bool negative, const char* digits, int length, int kk, int limit) {
  if (negative) out += '-';
  // kk is where the decimal point falls, counted from the first digit; k is the number of zeros a
  // whole value needs. 1500 has digits 15, kk 4 and k 2, giving 1500.0.
  const int k = kk - length;
  if (0 <= k && kk <= limit) {
    out.append(digits, length);
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= limit) {
    out.append(digits, kk);
    out += '.';
    out.append(digits + kk, length - kk);
  } else if (-5 < kk && kk <= 0) {
    // 0.0015 has digits 15 and kk -2, so two zeros follow the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, length);
  } else {
    // 1.5e-7 has kk -6 and lands here; the printed exponent is kk - 1 because one digit stands
    // before the point.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits + 1, length - 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

template <class F>
void append_float(std::string& out, F value, int limit) {
  // Negative zero also equals 0, so signbit is what keeps its sign.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buffer[64];
  // Without a precision, to_chars gives at most 17 digits for a double, so both buffers suffice.
  // The terminator stops the digit loop and atoi.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  *result.ptr = '\0';
  // buffer holds "-d.ddde±XX"
  const char* p = buffer;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  char digits[32];
  int length = 0;
  while (*p && *p != 'e') {
    if (*p != '.') digits[length++] = *p;
    ++p;
  }
  const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
  layout(out, negative, digits, length, exponent + 1, limit);
}

}  // namespace

// With limit 16, 1e15 (kk 16) stays plain and 1e16 (kk 17) gets an exponent.
void append_f64(std::string& out, double value) { append_float(out, value, 16); }
void append_f32(std::string& out, float value) { append_float(out, value, 13); }

std::string format_f64(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

std::string format_f32(float value) {
  std::string out;
  append_f32(out, value);
  return out;
}

void append_u64(std::string& out, std::uint64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_i64(std::string& out, std::int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

double f32_as_f64(float value) {
  // These have no decimal digits to pass through, so they are widened directly.
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  double out = 0;
  std::from_chars(buffer, result.ptr, out);
  return out;
}

}  // namespace payload
