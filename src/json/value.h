// JSON values: immutable, 16 bytes, cheap to copy.
//
// Strings of up to 14 bytes live inside the value; longer strings, arrays and
// objects live in one reference-counted heap block that copies share, so
// copying a document never deep-copies its attributes. A signed integer that
// is not negative is stored as unsigned, so every number has exactly one
// kind: non-negative integer (UInt), negative integer (Int) or double.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/immortal.h"
#include "util/refcount.h"

namespace fw::json {

enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Double, String, Array, Object };

class Value;
class Member;

namespace detail {
// Heap block shared by copies: this header, then the payload (chars, values,
// or members followed by an optional hash table of member indices).
struct Rep {
  std::atomic<std::uint32_t> rc;
  std::uint8_t kind;       // heap string, array or object tag
  std::uint8_t may_dup;    // a buffered object in this subtree repeats a key
  std::uint16_t unused;
  std::uint32_t nesting;   // arrays/objects: 1 + deepest child
  std::uint32_t hash_cap;  // objects: slots in the hash table (0: linear lookup)
  std::size_t size;
  std::size_t table_members_cap;  // members the block has room for

  char* chars() noexcept { return reinterpret_cast<char*>(this + 1); }
  Value* values() noexcept { return reinterpret_cast<Value*>(this + 1); }
  Member* members() noexcept { return reinterpret_cast<Member*>(this + 1); }
  std::uint32_t* table() noexcept {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(this + 1) +
                                            table_members_cap * 2 * 16);
  }
};
void release(Rep* rep) noexcept;
Value make_string(std::string_view s);
// Moves n values out of `items`.
Value make_array(Value* items, std::size_t n);
// Moves `pairs` (key, value) pairs out of `kv` (keys are string values).
// Unless keep_duplicates, a repeated key's later value replaces the first
// one's, at the first position; with it, every pair stays (a buffered copy).
Value make_object(Value* kv, std::size_t pairs, bool keep_duplicates);
// Whether an object somewhere in `v` holds a key twice (buffered copies only).
bool has_duplicate_keys(const Value& v) noexcept;
}  // namespace detail

class Value {
 public:
  Value() noexcept { clear_bits(); }
  Value(std::nullptr_t) noexcept { clear_bits(); }
  template <class T>
    requires std::same_as<T, bool>
  Value(T b) noexcept {
    clear_bits();
    tag_ = kBool;
    u_.b = b;
  }
  template <class T>
    requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T n) noexcept {
    clear_bits();
    if constexpr (std::is_signed_v<T>) {
      if (n < 0) {
        tag_ = kInt;
        u_.i = static_cast<std::int64_t>(n);
        return;
      }
    }
    tag_ = kUInt;
    u_.u = static_cast<std::uint64_t>(n);
  }
  Value(double d) noexcept {
    clear_bits();
    tag_ = kDouble;
    u_.d = d;
  }
  Value(float f) noexcept : Value(static_cast<double>(f)) {}
  Value(std::string_view s);
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(const std::string& s) : Value(std::string_view(s)) {}

  Value(const Value& o) noexcept {
    std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
    retain();
  }
  Value(Value&& o) noexcept {
    std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
    o.clear_bits();
  }
  Value& operator=(const Value& o) noexcept {
    if (this != &o) {
      Value tmp(o);
      swap(tmp);
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      Value tmp(std::move(o));
      swap(tmp);
    }
    return *this;
  }
  ~Value() {
    if (tag_ >= kHeapString) detail::release(u_.p);
  }
  void swap(Value& o) noexcept {
    alignas(Value) unsigned char buf[sizeof(Value)];
    std::memcpy(buf, static_cast<void*>(this), sizeof(Value));
    std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
    std::memcpy(static_cast<void*>(&o), buf, sizeof(Value));
  }

  Kind kind() const noexcept {
    switch (tag_) {
      case kNull: return Kind::Null;
      case kBool: return Kind::Bool;
      case kUInt: return Kind::UInt;
      case kInt: return Kind::Int;
      case kDouble: return Kind::Double;
      case kInlineString:
      case kHeapString: return Kind::String;
      case kArray: return Kind::Array;
      default: return Kind::Object;
    }
  }
  bool is_null() const noexcept { return tag_ == kNull; }
  bool is_bool() const noexcept { return tag_ == kBool; }
  bool is_uint() const noexcept { return tag_ == kUInt; }    // integer >= 0
  bool is_int() const noexcept { return tag_ == kInt; }      // integer < 0
  bool is_string() const noexcept { return tag_ == kInlineString || tag_ == kHeapString; }
  bool is_array() const noexcept { return tag_ == kArray; }
  bool is_object() const noexcept { return tag_ == kObject; }
  // An object with no members (null and an empty object are alike in places).
  bool is_empty_object() const noexcept { return tag_ == kObject && size() == 0; }
  // For an array or object, the block its copies share (a key for tables of
  // values seen); nullptr for any other kind.
  const void* shared_block() const noexcept { return tag_ == kArray || tag_ == kObject ? u_.p : nullptr; }

  // Accessors: each requires its kind (checked by the caller).
  bool as_bool() const noexcept { return u_.b; }
  std::uint64_t as_uint() const noexcept { return u_.u; }
  std::int64_t as_int() const noexcept { return u_.i; }
  double as_double() const noexcept { return u_.d; }
  std::string_view as_string() const noexcept;
  // Array elements; empty for any other kind.
  std::span<const Value> items() const noexcept;
  // Object members in stored order; empty for any other kind.
  std::span<const Member> members() const noexcept;
  // Number of array elements or object members; 0 for scalars.
  std::size_t size() const noexcept;
  // Array element i (i < size()).
  const Value& operator[](std::size_t i) const noexcept { return items()[i]; }
  // Object member lookup by key; nullptr when absent or not an object.
  const Value* find(std::string_view key) const noexcept;
  // Arrays/objects nested inside this value, itself included: 0 for a
  // scalar, 1 for [] or {}, 2 for [[]] ... Constant time (cached).
  std::size_t nesting() const noexcept;

  // A copy of this object with `key` set: an existing key keeps its
  // position and gets the new value, a new key is appended. A non-object
  // counts as an empty object.
  Value with_member(std::string_view key, Value v) const;

  static Value array(std::vector<Value> items);
  // Later occurrences of a key replace the value of the first one.
  static Value object(std::initializer_list<std::pair<std::string_view, Value>> members);
  // {}, made at compile time: handed out where nothing may fail.
  static const Value& empty_object() noexcept;

  // JSON value equality: same kind; numbers only within the same number
  // kind (1 and 1.0 differ); objects equal in any key order.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  friend struct detail::Rep;
  friend void detail::release(detail::Rep* rep) noexcept;
  friend Value detail::make_string(std::string_view s);
  friend Value detail::make_array(Value* items, std::size_t n);
  friend Value detail::make_object(Value* kv, std::size_t pairs, bool keep_duplicates);
  friend bool detail::has_duplicate_keys(const Value& v) noexcept;

  enum : std::uint8_t {
    kNull, kBool, kUInt, kInt, kDouble, kInlineString,
    kHeapString, kArray, kObject  // heap kinds last
  };
  static constexpr std::size_t kInlineMax = 14;

  void clear_bits() noexcept { std::memset(static_cast<void*>(this), 0, sizeof(Value)); }
  void retain() const noexcept;
  const char* inline_data() const noexcept { return reinterpret_cast<const char*>(this) + 2; }
  char* inline_data() noexcept { return reinterpret_cast<char*>(this) + 2; }
  static Value from_rep(std::uint8_t tag, detail::Rep* rep) noexcept {
    Value v;
    v.tag_ = tag;
    v.u_.p = rep;
    return v;
  }
  // A value on a block made at compile time.
  constexpr Value(std::uint8_t tag, detail::Rep* rep) noexcept : tag_(tag), slen_(0), pad_{}, u_{.p = rep} {}

  std::uint8_t tag_;
  std::uint8_t slen_;  // inline string length
  char pad_[6];        // inline string bytes 0..5 (bytes 6..13 overlay u_)
  union {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double d;
    detail::Rep* p;
  } u_;
};
static_assert(sizeof(Value) == 16);

// One object member: a key and its value.
class Member {
 public:
  Member() = default;
  Member(Value key, Value value) : key_(std::move(key)), value_(std::move(value)) {}
  std::string_view key() const noexcept { return key_.as_string(); }
  const Value& value() const noexcept { return value_; }
  const Value& key_value() const noexcept { return key_; }

 private:
  Value key_;
  Value value_;
};
static_assert(sizeof(Member) == 2 * sizeof(Value));

inline std::string_view Value::as_string() const noexcept {
  if (tag_ == kInlineString) return {inline_data(), slen_};
  if (tag_ == kHeapString) return {u_.p->chars(), u_.p->size};
  return {};
}
inline std::span<const Value> Value::items() const noexcept {
  if (tag_ != kArray) return {};
  return {u_.p->values(), u_.p->size};
}
inline std::span<const Member> Value::members() const noexcept {
  if (tag_ != kObject) return {};
  return {u_.p->members(), u_.p->size};
}
inline std::size_t Value::size() const noexcept {
  return (tag_ == kArray || tag_ == kObject) ? u_.p->size : 0;
}
inline std::size_t Value::nesting() const noexcept {
  return (tag_ == kArray || tag_ == kObject) ? u_.p->nesting : 0;
}
inline const Value& Value::empty_object() noexcept {
  // Not const: copies count their references on the block.
  static constinit detail::Rep rep{{1}, kObject, 0, 0, 1, 0, 0, 0};
  static constinit const util::Immortal<Value> empty{Value(kObject, &rep)};
  return empty.value;
}
inline void Value::retain() const noexcept {
  if (tag_ >= kHeapString) util::rc_inc(u_.p->rc);
}

// Builds an array; reuse with clear() to keep the buffer.
class ArrayBuilder {
 public:
  void reserve(std::size_t n) { items_.reserve(n); }
  void push(Value v) { items_.push_back(std::move(v)); }
  std::size_t size() const noexcept { return items_.size(); }
  void clear() noexcept { items_.clear(); }
  // Moves the elements out; the builder is empty afterwards.
  Value build();

 private:
  std::vector<Value> items_;
};

// Builds an object. set() of a key already set replaces its value and keeps
// the first position (resolved by build(), in one pass).
class ObjectBuilder {
 public:
  void reserve(std::size_t n) { kv_.reserve(2 * n); }
  void set(std::string_view key, Value v) {
    kv_.emplace_back(key);
    kv_.push_back(std::move(v));
  }
  void set(const std::string& key, Value v) { set(std::string_view(key), std::move(v)); }
  void set(const char* key, Value v) { set(std::string_view(key), std::move(v)); }
  // The key as a string value (shares a long key's storage).
  void set(Value key, Value v) {
    kv_.push_back(std::move(key));
    kv_.push_back(std::move(v));
  }
  void set_key(Value key, Value v) { set(std::move(key), std::move(v)); }
  // Number of set() calls since the last build()/clear().
  std::size_t size() const noexcept { return kv_.size() / 2; }
  void clear() noexcept { kv_.clear(); }
  // Moves the members out; the builder is empty afterwards.
  Value build();

 private:
  std::vector<Value> kv_;  // key, value, key, value, ...
};

}  // namespace fw::json
