// Decimal forms of doubles, shared by the writer and the record messages.
#pragma once

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace fw::json::detail {

// Shortest round-trip digits of a finite, non-zero |d| and the decimal
// exponent kk with 10^(kk-1) <= |d| < 10^kk. Returns the digit count.
inline int shortest_digits(double d, char (&digits)[32], int& kk) {
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  int n = 0;
  const char* p = buf;
  for (; p != r.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int e = 0;
  if (p != r.ptr) {  // "e+20" / "e-07"
    ++p;
    const bool neg = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    std::from_chars(p, r.ptr, e);
    if (neg) e = -e;
  }
  kk = e + 1;
  return n;
}

// Compact writer form: 1.0, 12.34, 1e20, 1000000000000000.0, 0.001234, 1.5e-7.
// Writes at most 32 bytes to `buf` (finite d) and returns the length.
inline std::size_t format_double_json(char* buf, double d) {
  char* o = buf;
  if (d == 0) {
    const char* z = std::signbit(d) ? "-0.0" : "0.0";
    const std::size_t k = std::signbit(d) ? 4 : 3;
    std::memcpy(o, z, k);
    return k;
  }
  if (d < 0) *o++ = '-';
  char digits[32];
  int kk = 0;
  const int n = shortest_digits(d, digits, kk);
  if (kk >= n && kk <= 16) {
    std::memcpy(o, digits, static_cast<std::size_t>(n));
    o += n;
    for (int i = n; i < kk; ++i) *o++ = '0';
    *o++ = '.';
    *o++ = '0';
  } else if (kk > 0 && kk <= 16) {
    std::memcpy(o, digits, static_cast<std::size_t>(kk));
    o += kk;
    *o++ = '.';
    std::memcpy(o, digits + kk, static_cast<std::size_t>(n - kk));
    o += n - kk;
  } else if (kk > -5 && kk <= 0) {
    *o++ = '0';
    *o++ = '.';
    for (int i = 0; i < -kk; ++i) *o++ = '0';
    std::memcpy(o, digits, static_cast<std::size_t>(n));
    o += n;
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<std::size_t>(n - 1));
      o += n - 1;
    }
    *o++ = 'e';
    o = std::to_chars(o, o + 8, kk - 1).ptr;
  }
  return static_cast<std::size_t>(o - buf);
}

// Plain decimal, never an exponent, always a decimal point: 2.0,
// 100000000000000000000.0, 0.0000001, -0.0.
inline void format_double_plain(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append(std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf"));
    return;
  }
  if (d == 0) {
    out.append(std::signbit(d) ? "-0.0" : "0.0");
    return;
  }
  if (d < 0) out.push_back('-');
  char digits[32];
  int kk = 0;
  const int n = shortest_digits(d, digits, kk);
  if (kk >= n) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(kk - n), '0');
    out.append(".0", 2);
  } else if (kk > 0) {
    out.append(digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits + kk, static_cast<std::size_t>(n - kk));
  } else {
    out.append("0.", 2);
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(n));
  }
}

}  // namespace fw::json::detail
