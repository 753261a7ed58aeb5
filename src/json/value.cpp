/*
 * Builds and frees the storage behind JSON values. Strings up to kInlineMax bytes live inside the
 * Value. Longer strings, arrays and objects live in one heap block: a Rep header with an atomic
 * reference count, then the payload. make_array and make_object record each container's nesting
 * depth, and whether any object within kept a repeated key, which has_duplicate_keys reads.
 * Objects of nine or more pairs also get an open-addressing table of member indexes under a
 * per-process seeded hash, which find() probes; smaller objects are scanned. All the object
 * factories here end in make_object and all the array factories in make_array.
 */
#include "json/value.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <random>

#include "json/hash.h"

namespace fw::json {
namespace detail {

// The payload follows the header in the same allocation (see alloc_rep), so the header's size must
// keep the first Value aligned.
static_assert(sizeof(Rep) % alignof(Value) == 0);

namespace {

// This is compared with the pair count before repeated keys merge: nine or more pairs get a table.
constexpr std::size_t kHashFrom = 9;  // objects with more members get a hash table

// One block of header plus payload. The count starts at 1 for the Value that will hold it, and
// every other header field starts at zero. Callers construct the payload and then set size, which
// release uses to know how many elements to destroy.
Rep* alloc_rep(std::size_t bytes, std::uint8_t kind) {
  void* mem = ::operator new(sizeof(Rep) + bytes);
  Rep* rep = static_cast<Rep*>(mem);
  new (&rep->rc) std::atomic<std::uint32_t>(1);
  rep->kind = kind;
  rep->may_dup = 0;
  rep->unused = 0;
  rep->nesting = 0;
  rep->hash_cap = 0;
  rep->size = 0;
  rep->table_members_cap = 0;
  return rep;
}

// Seeded per process, so that a text cannot be made of keys that all fall
// into one probe run. Always inline: a key lookup tests the seed's guard in
// place rather than calling out for it.
[[gnu::always_inline]] inline std::uint64_t hash_seed() noexcept {
  // A function-local static is initialized once, even across threads. If std::random_device
  // throws, only its bits are lost.
  static const std::uint64_t seed = []() -> std::uint64_t {
    std::uint64_t mix = kHashSeed ^ reinterpret_cast<std::uintptr_t>(&mix);
    try {
      std::random_device rd;
      mix ^= (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    } catch (...) {
      // No entropy source: the address mix above still varies per process.
    }
    return mix;
  }();
  return seed;
}

// Callers truncate the 64-bit hash to 32 bits and then mask it to the table size.
inline std::uint64_t hash_key(std::string_view s) noexcept { return hash_bytes(s.data(), s.size(), hash_seed()); }

}  // namespace

void release(Rep* rep) noexcept {
  // rc_dec returning false means other holders remain; only the release that ends the count frees
  // the block.
  if (!util::rc_dec(rep->rc)) return;
  // Last holder (a count of 1 means nobody else can hold it).
  if (rep->kind == Value::kArray) {
    Value* v = rep->values();
    // Only the first size elements were constructed; a string rep holds plain chars and needs no
    // element destructors.
    for (std::size_t i = 0; i < rep->size; ++i) v[i].~Value();
  } else if (rep->kind == Value::kObject) {
    Member* m = rep->members();
    for (std::size_t i = 0; i < rep->size; ++i) m[i].~Member();
  }
  rep->rc.~atomic();
  ::operator delete(static_cast<void*>(rep));
}

Value make_string(std::string_view s) {
  Value v;
  // A short string is stored in the Value itself and allocates nothing.
  if (s.size() <= Value::kInlineMax) {
    v.tag_ = Value::kInlineString;
    v.slen_ = static_cast<std::uint8_t>(s.size());
    if (!s.empty()) std::memcpy(v.inline_data(), s.data(), s.size());
    return v;
  }
  // One extra byte holds a terminating NUL after the copied bytes.
  Rep* rep = alloc_rep(s.size() + 1, Value::kHeapString);
  rep->size = s.size();
  std::memcpy(rep->chars(), s.data(), s.size());
  rep->chars()[s.size()] = '\0';
  return Value::from_rep(Value::kHeapString, rep);
}

Value make_array(Value* items, std::size_t n) {
  Rep* rep = alloc_rep(n * sizeof(Value), Value::kArray);
  Value* dst = rep->values();
  // Nesting is one more than the deepest child container, so [1, 2] has 1 and [[1]] has 2. may_dup
  // is ORed upward, so the root tells whether any object below kept a repeated key.
  std::uint32_t nest = 0;
  std::uint8_t may_dup = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Value& src = items[i];
    if (src.tag_ >= Value::kArray) {
      nest = std::max(nest, src.u_.p->nesting);
      may_dup |= src.u_.p->may_dup;
    }
    // The items are moved out of the caller's buffer, which keeps moved-from values.
    new (&dst[i]) Value(std::move(src));
  }
  rep->size = n;
  rep->nesting = nest + 1;
  rep->may_dup = may_dup;
  return Value::from_rep(Value::kArray, rep);
}

Value make_object(Value* kv, std::size_t pairs, bool keep_duplicates) {
  const bool hashed = pairs >= kHashFrom;
  std::uint32_t cap = 0;
  // The table size is the smallest power of two, at least 16, that is no less than twice the
  // pairs, which keeps the table at most half full: 9 pairs give 32 slots and 40 pairs give 128.
  if (hashed) {
    cap = 16;
    while (cap < pairs * 2) cap <<= 1;
  }
  // There is room for every pair even though repeated keys may merge, so n never outgrows it.
  Rep* rep = alloc_rep(pairs * sizeof(Member) + cap * sizeof(std::uint32_t), Value::kObject);
  rep->table_members_cap = pairs;
  rep->hash_cap = cap;
  Member* dst = rep->members();
  std::uint32_t* table = rep->table();
  // A slot holds a member index plus one, and zero marks an empty slot, which ends a probe run.
  if (hashed) std::memset(table, 0, cap * sizeof(std::uint32_t));
  std::uint32_t nest = 0;
  std::uint8_t may_dup = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    Value& key = kv[2 * i];
    Value& val = kv[2 * i + 1];
    const std::string_view k = key.as_string();
    std::size_t found = SIZE_MAX;
    std::uint32_t* slot = nullptr;
    if (hashed) {
      std::uint32_t mask = cap - 1;
      std::uint32_t h = static_cast<std::uint32_t>(hash_key(k)) & mask;
      while (table[h] != 0) {
        if (dst[table[h] - 1].key() == k) {
          found = table[h] - 1;
          break;
        }
        // Linear probing: the next slot, wrapping through the mask, until an empty slot or the
        // same key.
        h = (h + 1) & mask;
      }
      if (found == SIZE_MAX) slot = &table[h];
    } else {
      for (std::size_t j = 0; j < n; ++j) {
        if (dst[j].key() == k) {
          found = j;
          break;
        }
      }
    }
    // When duplicates are kept, the repeated key becomes its own member, but slot is null, so it
    // never enters the table and find() still returns the first. Otherwise the new value moves
    // into the first member and the repeated key stays behind in kv. For a:1, b:2, a:3 the result
    // is a:3, b:2, or a:1, b:2, a:3 when duplicates are kept.
    if (found != SIZE_MAX) {
      if (keep_duplicates) {
        may_dup = 1;  // kept, for the record reader to report
      } else {
        // Later value wins, at the first key's position.
        Value& old = const_cast<Value&>(dst[found].value());
        old = std::move(val);
        continue;
      }
    }
    new (&dst[n]) Member(std::move(key), std::move(val));
    if (slot != nullptr) *slot = static_cast<std::uint32_t>(n + 1);
    ++n;
  }
  // Nesting and the duplicate flag are taken from the final members, after any replaced values
  // were moved in.
  for (std::size_t i = 0; i < n; ++i) {
    const Value& v = dst[i].value();
    if (v.tag_ >= Value::kArray) {
      nest = std::max(nest, v.u_.p->nesting);
      may_dup |= v.u_.p->may_dup;
    }
  }
  rep->size = n;
  rep->nesting = nest + 1;
  rep->may_dup = may_dup;
  return Value::from_rep(Value::kObject, rep);
}

}  // namespace detail

bool detail::has_duplicate_keys(const Value& v) noexcept {
  // A tag at or above kArray marks a container with a Rep. The flag is set by make_object when it
  // keeps a duplicate, and make_array and make_object OR it upward.
  return v.tag_ >= Value::kArray && v.u_.p->may_dup != 0;
}

Value::Value(std::string_view s) : Value(detail::make_string(s)) {}

const Value* Value::find(std::string_view key) const noexcept {
  if (tag_ != kObject) return nullptr;
  detail::Rep* rep = u_.p;
  const Member* m = rep->members();
  // A nonzero hash_cap means make_object built a table; probing stops at the first empty slot.
  if (rep->hash_cap != 0) {
    const std::uint32_t* table = rep->table();
    const std::uint32_t mask = rep->hash_cap - 1;
    std::uint32_t h = static_cast<std::uint32_t>(detail::hash_key(key)) & mask;
    while (table[h] != 0) {
      const Member& c = m[table[h] - 1];
      if (c.key() == key) return &c.value();
      h = (h + 1) & mask;
    }
    return nullptr;
  }
  // Both paths return the first member with the key.
  for (std::size_t i = 0; i < rep->size; ++i) {
    if (m[i].key() == key) return &m[i].value();
  }
  return nullptr;
}

Value Value::with_member(std::string_view key, Value v) const {
  const auto ms = members();
  std::vector<Value> kv;
  kv.reserve(2 * ms.size() + 2);
  bool replaced = false;
  for (const Member& m : ms) {
    kv.push_back(m.key_value());
    // The first member with this key takes v at its position; if no member matches, the pair is
    // appended at the end. The rebuild does not keep duplicates.
    if (!replaced && m.key() == key) {
      kv.push_back(v);
      replaced = true;
    } else {
      kv.push_back(m.value());
    }
  }
  if (!replaced) {
    kv.emplace_back(key);
    kv.push_back(std::move(v));
  }
  return detail::make_object(kv.data(), kv.size() / 2, false);
}

Value Value::array(std::vector<Value> items) {
  return detail::make_array(items.data(), items.size());
}

Value Value::object(std::initializer_list<std::pair<std::string_view, Value>> members) {
  std::vector<Value> kv;
  kv.reserve(2 * members.size());
  // The values are copied out of the list. A repeated key keeps its first position and takes the
  // later value.
  for (const auto& [k, v] : members) {
    kv.emplace_back(k);
    kv.push_back(v);
  }
  return detail::make_object(kv.data(), kv.size() / 2, false);
}

bool operator==(const Value& a, const Value& b) noexcept {
  // Kinds are compared first. In the string case, both storage forms are compared by content.
  if (a.kind() != b.kind()) return false;
  switch (a.tag_) {
    case Value::kNull: return true;
    case Value::kBool: return a.u_.b == b.u_.b;
    case Value::kUInt: return a.u_.u == b.u_.u;
    case Value::kInt: return a.u_.i == b.u_.i;
    // This is plain double ==, so a NaN never equals itself and 0.0 equals -0.0.
    case Value::kDouble: return a.u_.d == b.u_.d;
    case Value::kInlineString:
    case Value::kHeapString: return a.as_string() == b.as_string();
    case Value::kArray: {
      // A shared Rep is equal without walking it.
      if (a.u_.p == b.u_.p) return true;
      const auto x = a.items();
      const auto y = b.items();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!(x[i] == y[i])) return false;
      }
      return true;
    }
    default: {
      if (a.u_.p == b.u_.p) return true;
      const auto x = a.members();
      const auto y = b.members();
      if (x.size() != y.size()) return false;
      // Same order is the common case: compare pairwise first.
      std::size_t i = 0;
      // Pairs are compared in order while the keys line up. From the first differing key on, each
      // remaining key of a is looked up in b, so {a:1, b:2} equals {b:2, a:1}.
      for (; i < x.size(); ++i) {
        if (x[i].key() != y[i].key()) break;
        if (!(x[i].value() == y[i].value())) return false;
      }
      for (; i < x.size(); ++i) {
        const Value* other = b.find(x[i].key());
        if (other == nullptr || !(x[i].value() == *other)) return false;
      }
      return true;
    }
  }
}

Value ArrayBuilder::build() {
  Value v = detail::make_array(items_.data(), items_.size());
  // The moved-from items are cleared so that the builder can be filled again.
  items_.clear();
  return v;
}

Value ObjectBuilder::build() {
  // Repeated keys set through the builder collapse: the later value at the first position.
  Value v = detail::make_object(kv_.data(), kv_.size() / 2, false);
  kv_.clear();
  return v;
}

}  // namespace fw::json
