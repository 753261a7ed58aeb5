#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "json/number_format.h"

namespace fw::json {

namespace {

// 0: copy as is; otherwise the escape's second character ('u' for \u00xx).
constexpr auto kEscape = [] {
  struct Table {
    char c[256];
  } t{};
  for (int i = 0; i < 0x20; ++i) t.c[i] = 'u';
  t.c[static_cast<unsigned char>('\b')] = 'b';
  t.c[static_cast<unsigned char>('\f')] = 'f';
  t.c[static_cast<unsigned char>('\n')] = 'n';
  t.c[static_cast<unsigned char>('\r')] = 'r';
  t.c[static_cast<unsigned char>('\t')] = 't';
  t.c[static_cast<unsigned char>('"')] = '"';
  t.c[static_cast<unsigned char>('\\')] = '\\';
  return t;
}();

// Collects small pieces on the stack and hands them to the caller's string
// in large appends: one call per kilobyte instead of one per token.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { flush(); }

  void put(char c) {
    if (n_ == sizeof buf_) flush();
    buf_[n_++] = c;
  }
  void put(const char* p, std::size_t k) {
    if (k > sizeof buf_ - n_) {
      flush();
      if (k > sizeof buf_ / 2) {
        out_.append(p, k);
        return;
      }
    }
    std::memcpy(buf_ + n_, p, k);
    n_ += k;
  }
  void flush() {
    if (n_ != 0) out_.append(buf_, n_);
    n_ = 0;
  }
 private:
  std::string& out_;
  std::size_t n_ = 0;
  char buf_[1024];
};

// Bytes before the first one that needs an escape.
inline std::size_t plain_prefix(const char* p, std::size_t n) {
  constexpr std::uint64_t kOnes = ~0ull / 255;
  constexpr std::uint64_t kHighs = kOnes * 128;
  std::size_t i = 0;
  while (n - i >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t q = w ^ (kOnes * '"');
    const std::uint64_t b = w ^ (kOnes * '\\');
    const std::uint64_t stop =
        (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w)) & kHighs;
    if (stop != 0) return i + static_cast<std::size_t>(__builtin_ctzll(stop)) / 8;
    i += 8;
  }
  for (; i < n; ++i) {
    if (kEscape.c[static_cast<unsigned char>(p[i])] != 0) return i;
  }
  return n;
}

void put_string(Sink& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  const char* p = s.data();
  std::size_t n = s.size();
  for (;;) {
    const std::size_t k = plain_prefix(p, n);
    out.put(p, k);
    if (k == n) break;
    const auto c = static_cast<unsigned char>(p[k]);
    const char e = kEscape.c[c];
    if (e == 'u') {
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.put(esc, 6);
    } else {
      const char esc[2] = {'\\', e};
      out.put(esc, 2);
    }
    p += k + 1;
    n -= k + 1;
  }
  out.put('"');
}

template <class Int>
void put_int(Sink& out, Int v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.put(buf, static_cast<std::size_t>(r.ptr - buf));
}

void put_double(Sink& out, double d) {
  if (!std::isfinite(d)) {
    out.put("null", 4);
    return;
  }
  char buf[40];
  out.put(buf, detail::format_double_json(buf, d));
}

void put_value(Sink& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out.put("null", 4); return;
    case Kind::Bool:
      if (v.as_bool()) out.put("true", 4);
      else out.put("false", 5);
      return;
    case Kind::UInt: put_int(out, v.as_uint()); return;
    case Kind::Int: put_int(out, v.as_int()); return;
    case Kind::Double: put_double(out, v.as_double()); return;
    case Kind::String: put_string(out, v.as_string()); return;
    case Kind::Array: {
      out.put('[');
      bool first = true;
      for (const Value& item : v.items()) {
        if (!first) out.put(',');
        first = false;
        put_value(out, item);
      }
      out.put(']');
      return;
    }
    case Kind::Object: {
      out.put('{');
      bool first = true;
      for (const Member& m : v.members()) {
        if (!first) out.put(',');
        first = false;
        put_string(out, m.key());
        out.put(':');
        put_value(out, m.value());
      }
      out.put('}');
      return;
    }
  }
}

}  // namespace

void write_string_escaped(std::string& out, std::string_view s) {
  Sink sink(out);
  put_string(sink, s);
}

void write_u64(std::string& out, std::uint64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void write_i64(std::string& out, std::int64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null", 4);
    return;
  }
  char buf[40];
  out.append(buf, detail::format_double_json(buf, d));
}

void write_value(std::string& out, const Value& v) {
  Sink sink(out);
  put_value(sink, v);
}

std::string to_string(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

}  // namespace fw::json
