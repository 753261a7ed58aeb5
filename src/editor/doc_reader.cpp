#include "editor/doc_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dynamic/node_json.h"
#include "dynamic/store.h"
#include "json/hash.h"
#include "json/reader.h"
#include "json/scan.h"
#include "model/limits.h"
#include "util/utf8.h"

namespace fw::editor {

namespace {

using json::scan::is_ws;

json::Value attrs_or_empty(json::Value attrs) {
  if (attrs.is_null()) return json::Value::empty_object();
  return attrs;
}

// A string of the text, checked: where its body lies and what it decodes to.
struct StringSpan {
  const char* begin = nullptr;  // the body, after the opening quote
  const char* end = nullptr;    // the closing quote
  uint64_t bytes = 0;           // decoded length
  uint64_t units = 0;           // decoded UTF-16 length
  unsigned width = 0;           // utf8::kWidth*
  bool escaped = false;
};

// Writes the decoded body of a checked string to `out`.
void decode_into(char* out, const StringSpan& s) {
  if (!s.escaped) {
    std::memcpy(out, s.begin, static_cast<std::size_t>(s.bytes));
    return;
  }
  const char* p = s.begin;
  while (p < s.end) {
    const char* q = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(s.end - p)));
    if (!q) q = s.end;
    std::memcpy(out, p, static_cast<std::size_t>(q - p));
    out += q - p;
    if (q == s.end) break;
    const json::scan::Escape x = json::scan::escape(q + 1, s.end);
    p = q + 1 + x.len;
    out = utf8::put(out, x.cp);
  }
}

// Recent byte spans of the text, each with what it was read as: a value
// whose text is byte for byte one read before is that value again, with no
// reading, and the nodes share it (a document repeats a few attribute
// objects and mark sets over and over). Direct-mapped by a hash of the
// bytes.
template <class T>
class SpanCache {
 public:
  struct Entry {
    std::string bytes;
    T value{};
    uint32_t nesting = 0;  // open arrays/objects of the value's text
  };
  static std::size_t hash(const char* p, std::size_t n) {
    return static_cast<std::size_t>(json::hash_bytes(p, n, json::kHashSeed) >> (64 - kSlotBits));
  }
  Entry* find(const char* p, std::size_t n, std::size_t h) {
    Entry& e = slots_[h];
    if (e.bytes.size() == n && std::memcmp(e.bytes.data(), p, n) == 0) return &e;
    return nullptr;
  }
  Entry& put(const char* p, std::size_t n, std::size_t h, T value, uint32_t nesting) {
    Entry& e = slots_[h];
    e.bytes.assign(p, n);
    e.value = std::move(value);
    e.nesting = nesting;
    return e;
  }
  // The entry whose bytes begin the text at p (before e), among the few
  // used last; for values that end at a closing bracket or quote, so that
  // bytes which begin the text are the whole value.
  Entry* recent(const char* p, const char* e) {
    for (uint16_t slot : mru_) {
      if (slot == kNone) break;
      Entry& entry = slots_[slot];
      const std::size_t n = entry.bytes.size();
      if (static_cast<std::size_t>(e - p) >= n && std::memcmp(p, entry.bytes.data(), n) == 0) {
        touch(slot);
        return &entry;
      }
    }
    return nullptr;
  }
  void touch(std::size_t slot) {
    const auto s = static_cast<uint16_t>(slot);
    std::size_t i = 0;
    while (i + 1 < mru_.size() && mru_[i] != s) ++i;
    for (; i > 0; --i) mru_[i] = mru_[i - 1];
    mru_[0] = s;
  }

 private:
  static constexpr uint16_t kNone = 0xFFFF;
  static constexpr unsigned kSlotBits = 8;
  std::array<Entry, std::size_t{1} << kSlotBits> slots_;
  std::array<uint16_t, 4> mru_{kNone, kNone, kNone, kNone};
};

class DocReader {
 public:
  DocReader(std::string_view text, bool utf8_known, const dyn::DynTypeStore* store)
      : p_(text.data()), e_(text.data() + text.size()), utf8_known_(utf8_known), store_(store) {}

  std::optional<model::Node> document() {
    if (!read_node(1)) return std::nullopt;
    ws();
    model::Node& root = stack_.back().node;
    if (p_ != e_ || !root.within_limits()) return std::nullopt;
    return std::move(root);
  }

 private:
  // ---- bytes ----

  [[gnu::always_inline]] void ws() {
    if (p_ < e_ && static_cast<unsigned char>(*p_) <= ' ') p_ = json::scan::skip_ws(p_, e_);
  }
  // Whitespace, then `c`, consumed.
  [[gnu::always_inline]] bool expect(char c) {
    ws();
    if (p_ >= e_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool open() { return ++depth_ <= json::kMaxNesting; }

  // A string body after its opening quote, checked as the JSON reader
  // checks it; p_ ends past the closing quote.
  bool string(StringSpan& s) {
    s.begin = p_;
    s.escaped = false;
    uint64_t bytes = 0, units = 0;
    unsigned width = 0;
    const char* run = p_;
    for (;;) {
      unsigned top = 0;
      uint64_t short_by = 0;
      const char* q = utf8_known_ ? json::scan::string_stop<true>(run, e_, top, &short_by)
                                  : json::scan::string_stop(run, e_, top);
      if (q >= e_) return false;
      // The run of plain bytes before the stop: checked, unless the text is
      // known to be well-formed UTF-8 (it was counted as it was scanned).
      const auto n = static_cast<std::size_t>(q - run);
      if (top >= 0x80) {
        uint64_t u = n - short_by;
        if (!utf8_known_ && !utf8::validate(reinterpret_cast<const unsigned char*>(run), n, u)) return false;
        units += u;
        width = std::max(width, utf8::width_of_max_byte(top));
      } else {
        units += n;
      }
      bytes += n;
      if (*q == '"') {
        s.end = q;
        p_ = q + 1;
        break;
      }
      if (*q != '\\' || q + 1 >= e_) return false;  // a control character, or the end
      // Refused as the JSON reader refuses it (it gives the message).
      const json::scan::Escape x = json::scan::escape(q + 1, e_);
      if (x.fault != json::scan::EscapeFault::kNone) return false;
      s.escaped = true;
      bytes += utf8::length_of(x.cp);
      units += x.cp >= 0x10000 ? 2 : 1;
      width = std::max(width, utf8::width_of(x.cp));
      run = q + 1 + x.len;
    }
    s.bytes = bytes;
    s.units = units;
    s.width = width;
    return true;
  }

  // Skips one value of any kind without reading it, only finding where it
  // ends (the caller reads or matches the bytes); false when it runs off
  // the text or no value starts here (a comma or a closing bracket where
  // the value should be: an empty span is no value, and would match an
  // unfilled cache slot). Strings are skipped escape by escape, so brackets
  // inside them do not count.
  bool skip_value() {
    ws();
    const char* const start = p_;
    int open = 0;
    for (;;) {
      if (p_ >= e_) return false;
      const char c = *p_;
      if (c == '"') {
        ++p_;
        for (;;) {
          unsigned top = 0;
          const char* q = json::scan::string_stop(p_, e_, top);
          if (q >= e_) return false;
          p_ = q + 1;
          if (*q == '"') break;
          if (*q == '\\') {
            if (p_ >= e_) return false;
            ++p_;
          }
        }
        if (open == 0) return true;
      } else if (c == '{' || c == '[') {
        ++open;
        ++p_;
      } else if (c == '}' || c == ']') {
        if (open == 0) return p_ != start;  // the close of what holds a scalar
        ++p_;
        if (--open == 0) return true;
      } else if (open == 0 && (c == ',' || is_ws(static_cast<unsigned char>(c)))) {
        return p_ != start;
      } else {
        ++p_;
      }
    }
  }

  // ---- nodes ----

  struct TypeEntry {
    std::string name;
    std::size_t idx;
    model::Name shared;
    bool leaf;
    bool plain;  // its JSON string is its bytes (nothing escaped)
  };

  // A type whose name, as the string here (after the opening quote) holds
  // it, is one of the names seen: matched on the bytes of the text with
  // their closing quote; p_ then moves past it. A string is over at its
  // first unescaped quote, and a plain name holds no backslash, so a match
  // is that string.
  const TypeEntry* known_type() {
    for (std::size_t i = 0; i < n_searched_; ++i) {
      const TypeEntry& t = *searched_[i];
      const std::size_t n = t.name.size();
      if (t.plain && static_cast<std::size_t>(e_ - p_) > n && p_[n] == '"' && std::memcmp(p_, t.name.data(), n) == 0) {
        p_ += n + 1;
        return &t;
      }
    }
    return nullptr;
  }

  // The type named by the checked string `s`: a document uses a handful of
  // names over and over, so a short list of the names seen answers most
  // lookups with a compare of the bytes; names seen after it filled are
  // found by hash. Each name gets one entry, however often it comes.
  const TypeEntry* type_of(const StringSpan& s) {
    const char* p = s.begin;
    auto n = static_cast<std::size_t>(s.end - s.begin);
    if (s.escaped) {
      scratch_.resize(static_cast<std::size_t>(s.bytes));
      decode_into(scratch_.data(), s);
      p = scratch_.data();
      n = scratch_.size();
    }
    for (std::size_t i = 0; i < n_searched_; ++i) {
      const TypeEntry& t = *searched_[i];
      if (t.name.size() == n && std::memcmp(t.name.data(), p, n) == 0) return &t;
    }
    if (auto it = more_types_.find(std::string_view(p, n)); it != more_types_.end()) return it->second;
    std::string name(p, n);
    const std::size_t idx = store_->node_type_by_name(name).value_or(0);
    const dyn::DynamicNodeTypeData* rec = store_->node_type(idx);
    model::Name shared = rec && rec->name == name ? rec->shared_name : names_.get(name);
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b >= 0x20 && c != '"' && c != '\\';
    });
    TypeEntry entry{std::move(name), idx, std::move(shared),
                    (model::NodeType{idx}.flags() & model::kTypeLeaf) != 0, plain};
    // Entries stay where they are (a deque), so nodes being read keep theirs.
    types_.push_back(std::move(entry));
    const TypeEntry* t = &types_.back();
    if (n_searched_ < kTypesSearched) {
      searched_[n_searched_++] = t;
    } else {
      more_types_.emplace(t->name, t);
    }
    return t;
  }

  // The value here, read from its bytes or matched with a recent one; the
  // nesting of the text it came from is checked against what is open.
  template <class T, class Read>
  bool cached_value(SpanCache<T>& cache, T& out, Read&& read) {
    ws();
    if (p_ < e_ && (*p_ == '[' || *p_ == '{')) {
      if (auto* hit = cache.recent(p_, e_)) {
        if (depth_ + static_cast<int>(hit->nesting) > json::kMaxNesting) return false;
        out = hit->value;
        p_ += hit->bytes.size();
        return true;
      }
    }
    const char* v = p_;
    if (!skip_value()) return false;
    const auto n = static_cast<std::size_t>(p_ - v);
    const std::size_t h = SpanCache<T>::hash(v, n);
    if (auto* hit = cache.find(v, n, h)) {
      if (depth_ + static_cast<int>(hit->nesting) > json::kMaxNesting) return false;
      out = hit->value;
      cache.touch(h);
      return true;
    }
    auto parsed = json::parse(std::string_view(v, n));
    if (!parsed.ok()) return false;
    const auto nesting = static_cast<uint32_t>(parsed->nesting());
    if (depth_ + static_cast<int>(nesting) > json::kMaxNesting) return false;
    T value{};
    if (!read(*parsed, value)) return false;
    out = cache.put(v, n, h, std::move(value), nesting).value;
    cache.touch(h);
    return true;
  }

  bool attrs_value(json::Value& out) {
    return cached_value(attrs_cache_, out, [&](const json::Value& v, json::Value& value) {
      value = attrs_or_empty(v);
      return true;
    });
  }

  bool marks_value(model::MarkSet& out) {
    return cached_value(marks_cache_, out, [&](const json::Value& v, model::MarkSet& value) {
      if (!v.is_array()) return false;
      model::MarkSet set;
      for (const json::Value& item : v.items()) {
        auto mark = dyn::read_mark(item, json::Source::Parsed);
        if (!mark.ok()) return false;
        set.add(*mark);
      }
      value = std::move(set);
      return true;
    });
  }

  enum : unsigned { kType = 1, kAttrs = 2, kContent = 4, kText = 8, kMarks = 16, kOther = 0, kBadKey = 32 };

  // A key of a node object, after its opening quote: one of the five, by its
  // bytes and closing quote (the key names are matched eight bytes at a
  // time), kOther, or kBadKey for one with escapes or anything unusual (the
  // general reader takes those).
  unsigned key() {
    if (e_ - p_ >= 8) {
      uint64_t w;
      std::memcpy(&w, p_, 8);
      const uint64_t five = w & 0xFFFFFFFFFFull, six = w & 0xFFFFFFFFFFFFull;
      if (five == word("type\"")) return p_ += 5, kType;
      if (five == word("text\"")) return p_ += 5, kText;
      if (six == word("marks\"")) return p_ += 6, kMarks;
      if (six == word("attrs\"")) return p_ += 6, kAttrs;
      if (w == word("content\"")) return p_ += 8, kContent;
    }
    const char* k = p_;
    while (p_ < e_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20 &&
           static_cast<unsigned char>(*p_) < 0x80)
      ++p_;
    if (p_ >= e_ || *p_ != '"') return kBadKey;
    const auto n = static_cast<std::size_t>(p_ - k);
    ++p_;
    if (n == 4 && std::memcmp(k, "type", 4) == 0) return kType;
    if (n == 4 && std::memcmp(k, "text", 4) == 0) return kText;
    if (n == 5 && std::memcmp(k, "attrs", 5) == 0) return kAttrs;
    if (n == 5 && std::memcmp(k, "marks", 5) == 0) return kMarks;
    if (n == 7 && std::memcmp(k, "content", 7) == 0) return kContent;
    return kOther;
  }
  // The bytes of a short literal as a little-endian word.
  template <std::size_t N>
  static constexpr uint64_t word(const char (&s)[N]) {
    uint64_t w = 0;
    for (std::size_t i = 0; i + 1 < N; ++i) w |= uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
    return w;
  }

  // Reads one node and pushes it, with its size, on the stack.
  bool read_node(uint32_t level) {
    if (level > model::kMaxNodeLevels || !expect('{') || !open()) return false;
    unsigned seen = 0;
    const TypeEntry* type = nullptr;
    json::Value attrs;
    model::MarkSet marks;
    StringSpan text;
    bool has_text = false;
    const std::size_t base = stack_.size();
    ws();
    if (p_ < e_ && *p_ == '}') return false;  // no "type"
    for (;;) {
      if (!expect('"')) return false;
      unsigned field = key();
      if (field == kBadKey || !expect(':')) return false;
      // Each key once; a repeated one goes to the general reader, where the
      // later value wins.
      if (seen & field) return false;
      seen |= field;
      switch (field) {
        case kType: {
          if (!expect('"')) return false;
          type = known_type();
          if (!type) {
            StringSpan name;
            if (!string(name)) return false;
            type = type_of(name);
          }
          break;
        }
        case kText:
          ws();
          if (p_ < e_ && *p_ == '"') {
            ++p_;
            if (!string(text)) return false;
            has_text = true;
          } else if (e_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
            p_ += 4;  // only null counts as absent
          } else {
            return false;
          }
          break;
        case kContent: {
          if (!expect('[') || !open()) return false;
          ws();
          if (p_ < e_ && *p_ == ']') {
            ++p_;
          } else {
            for (;;) {
              if (!read_node(level + 1)) return false;
              ws();
              if (p_ >= e_) return false;
              if (*p_ == ',') {
                ++p_;
                continue;
              }
              if (*p_ != ']') return false;
              ++p_;
              break;
            }
          }
          --depth_;
          break;
        }
        case kAttrs:
          if (!attrs_value(attrs)) return false;
          break;
        case kMarks:
          ws();
          if (p_ >= e_ || *p_ != '[' || !marks_value(marks)) return false;
          break;
        default: {
          // Other keys are skipped, their values checked.
          ws();
          const char* v = p_;
          if (!skip_value()) return false;
          auto parsed = json::parse(std::string_view(v, static_cast<std::size_t>(p_ - v)));
          if (!parsed.ok() || depth_ + static_cast<int>(parsed->nesting()) > json::kMaxNesting) return false;
          break;
        }
      }
      ws();
      if (p_ >= e_) return false;
      if (*p_ == '}') {
        ++p_;
        break;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
    --depth_;
    if (!type) return false;
    if (!(seen & kAttrs)) attrs = json::Value::empty_object();
    const model::NodeType nt{type->idx};
    if (has_text) {
      stack_.resize(base);  // a text node keeps no content
      stack_.push_back(model::SizedNode{
          model::Node::text_node_filled(type->shared, nt, std::move(attrs), std::move(marks), text.bytes, text.units,
                                        text.width, [&](char* o) { decode_into(o, text); }),
          text.units});
      return true;
    }
    model::Fragment content = model::Fragment::from_sized(stack_.data() + base, stack_.size() - base);
    stack_.resize(base);
    const uint64_t size = model::Node::element_size(type->leaf, content);
    stack_.push_back(model::SizedNode{
        model::Node::element(type->shared, nt, std::move(attrs), std::move(marks), std::move(content)), size});
    return true;
  }

  const char* p_;
  const char* e_;
  bool utf8_known_;  // the text is well-formed UTF-8: strings are counted, not checked
  int depth_ = 0;    // open arrays and objects, as the JSON reader counts them
  const dyn::DynTypeStore* store_;
  static constexpr std::size_t kTypesSearched = 16;
  std::deque<TypeEntry> types_;
  const TypeEntry* searched_[kTypesSearched];  // the first of them, looked through
  std::size_t n_searched_ = 0;
  // The rest, by name (views of their entries' names, which stay put).
  std::unordered_map<std::string_view, const TypeEntry*> more_types_;
  std::string scratch_;  // a decoded type name
  model::NameCache names_;
  // Attribute values and mark sets by their text (shared, like the general
  // reader's caches share them by their values).
  SpanCache<json::Value> attrs_cache_;
  SpanCache<model::MarkSet> marks_cache_;
  std::vector<model::SizedNode> stack_;  // children of the open elements, innermost last
};

}  // namespace

std::optional<model::Node> read_document_text(std::string_view text, bool utf8_known) {
  const dyn::DynTypeStore* store = dyn::current_store();
  if (!store) return std::nullopt;
  return DocReader(text, utf8_known, store).document();
}

}  // namespace fw::editor
