#pragma once
#include <cstdint>
#include <string>

namespace payload {

// Shortest decimal that reads back to the same value at the type's own
// precision, laid out as the program writes floats: whole values keep ".0",
// very large or small magnitudes use an exponent ("1e21", "1.5e-7").
// Not-a-number and infinities have no JSON form; callers write null.
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);
std::string format_f64(double value);
std::string format_f32(float value);

void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

// A double whose shortest text equals the float's shortest text, so that an
// f32 stored in a JSON value prints as the float does (0.35, not 0.3499999940395355).
double f32_as_f64(float value);

}  // namespace payload
