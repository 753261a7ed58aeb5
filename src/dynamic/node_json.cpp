#include "dynamic/node_json.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dynamic/store.h"
#include "json/out.h"
#include "model/limits.h"

namespace fw::dyn {

namespace {

using json::Field;
using json::Record;
using json::Source;
using json::Value;
using R = Result<Unit, std::string>;

constexpr Field kNodeFields[] = {{"type", {}, true}, {"attrs"}, {"content"}, {"text"}, {"marks"}};
constexpr Record kNodeRecord{"DynamicNodeHelper", kNodeFields};
constexpr Field kMarkFields[] = {{"type", {}, true}, {"attrs"}};
constexpr Record kMarkRecord{"DynamicMarkHelper", kMarkFields};

// Null attributes are read as an empty object; anything else is kept.
Value attrs_or_empty(Value attrs) {
  if (attrs.is_null()) return Value::empty_object();
  return attrs;
}

// What one read shares between the nodes it makes: type names, equal mark
// sets and small equal attribute objects.
struct ReadShare {
  model::NameCache names;
  model::MarkSetCache mark_sets;
  model::AttrsCache attrs;
};

Result<model::Mark, std::string> read_mark_in(const Value& v, Source src, ReadShare* share) {
  std::string_view type_name;
  Value attrs;
  FW_PROPAGATE(json::read_record(v, kMarkRecord, src, [&](std::size_t i, const Value& f) -> R {
    if (i == 0) {
      FW_TRY(type_name, json::read_string(f));
      return Unit{};
    }
    attrs = json::read_any(f, src);
    return Unit{};
  }));
  if (const DynTypeStore* store = current_store()) {
    auto idx = store->mark_type_by_name(type_name);
    if (!idx) return err("Unknown mark type: " + std::string(type_name));
    return model::Mark(store->mark_types[*idx].shared_name, attrs_or_empty(std::move(attrs)));
  }
  return model::Mark(share ? share->names.get(type_name) : model::Name(type_name), attrs_or_empty(std::move(attrs)));
}

Result<model::Node, std::string> read_node_at(const Value& v, Source src, std::uint32_t level, ReadShare& share) {
  // Every level costs a frame here and in every later walk of the tree.
  if (level > model::kMaxNodeLevels) return err(std::string(json::kRecursionLimitExceeded));
  std::string_view type_name;
  Value attrs;
  std::vector<model::Node> children;
  std::optional<std::string_view> text;
  model::MarkSet marks;
  FW_PROPAGATE(json::read_record(v, kNodeRecord, src, [&](std::size_t i, const Value& f) -> R {
    switch (i) {
      case 0: {
        FW_TRY(type_name, json::read_string(f));
        return Unit{};
      }
      case 1: attrs = json::read_any(f, src); return Unit{};
      case 2:
        children.clear();
        if (f.is_array()) children.reserve(f.size());
        return json::read_seq(f, [&](std::size_t, const Value& c) -> R {
          FW_TRY(model::Node child, read_node_at(c, src, level + 1, share));
          children.push_back(std::move(child));
          return Unit{};
        });
      case 3: {
        FW_TRY(text, json::read_opt_string(f));
        return Unit{};
      }
      default:
        marks = model::MarkSet();
        return json::read_seq(f, [&](std::size_t, const Value& m) -> R {
          FW_TRY(model::Mark mark, read_mark_in(m, src, &share));
          marks.add(mark);
          return Unit{};
        });
    }
  }));
  const DynTypeStore* store = current_store();
  std::optional<std::size_t> found;
  if (store) found = store->node_type_by_name(type_name);
  const model::NodeType type{found.value_or(0)};
  model::Name name = found ? store->node_types[*found].shared_name : share.names.get(type_name);
  attrs = attrs_or_empty(std::move(attrs));
  marks = share.mark_sets.share(std::move(marks));
  attrs = share.attrs.share(std::move(attrs));
  model::Node node =
      text ? model::Node::text_node(std::move(name), type, std::move(attrs), std::move(marks),
                                    model::Text::from(*text))
           : model::Node::element(std::move(name), type, std::move(attrs), std::move(marks),
                                  model::Fragment::from(std::move(children)));
  // Attributes nested deeply enough could still make the node JSON unreadable.
  if (!node.within_limits()) return err(std::string(json::kRecursionLimitExceeded));
  return node;
}

// ---- writers ----

bool write_full_attrs(const Value& attrs) { return !attrs.is_null() && !attrs.is_empty_object(); }

// Writes nodes and marks; in the compact form (Mini) attributes equal to
// their type's defaults are left out.
template <bool Mini>
class NodeWriter {
 public:
  explicit NodeWriter(json::Out& out) : out_(out), store_(current_store()) {}

  void write(const model::Node& node) {
    type_prefix(node.name());
    // Null and {} attributes are written in neither form.
    if (node.has_attrs()) {
      if constexpr (Mini) {
        mini_attrs(node.attrs(), node_defaults(node));
      } else {
        out_.lit(",\"attrs\":");
        json::put_value(out_, node.attrs());
      }
    }
    if (node.is_text()) {
      out_.lit(",\"text\":");
      const model::Text& text = node.text_value();
      json::put_string(out_, text.view(), text.width());
    } else if (node.child_count() > 0) {
      out_.lit(",\"content\":[");
      // A large tree does not fit in the caches: ask for the blocks of the
      // siblings a few ahead while this one is written (their handles are
      // in the fragment block at hand; the blocks they point to are not
      // read), and for what the next one holds (its block, asked for
      // before, is read).
      bool first = true;
      node.content().for_each_run([&](const model::Node* run, std::size_t n) {
        for (std::size_t k = 0; k < n && k < kPrefetchAhead; ++k) run[k].prefetch();
        for (std::size_t k = 0; k < n; ++k) {
          if (k + kPrefetchAhead < n) run[k + kPrefetchAhead].prefetch();
          if (k + 1 < n) run[k + 1].prefetch_inside();
          if (!first) out_.put(',');
          first = false;
          write(run[k]);
        }
      });
      out_.put(']');
    }
    if (!node.marks().empty()) {
      out_.lit(",\"marks\":[");
      bool first = true;
      for (const model::Mark& m : node.marks()) {
        if (!first) out_.put(',');
        first = false;
        mark(m);
      }
      out_.put(']');
    }
    out_.put('}');
  }

 private:
  // {"type":"<name>" for a node or a mark: a document uses a handful of
  // names (shared by the nodes that have them), so each plain one's text is
  // made once and copied after. The table is open (a name whose first slot
  // is taken goes on to the next free one), so two names never take turns
  // in one slot and remake their text at each node.
  [[gnu::always_inline]] void type_prefix(const model::Name& name) {
    const Prefix& p = prefixes_[slot_of(name.identity())];
    if (p.len != 0 && p.id == name.identity()) {
      out_.put_short(p.text, p.len);
      return;
    }
    new_prefix(name);
  }
  static std::size_t slot_of(const void* id) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(id) * 0x9E3779B97F4A7C15ull) >>
                                    (64 - kPrefixBits));
  }
  [[gnu::noinline]] void new_prefix(const model::Name& name) {
    std::size_t i = slot_of(name.identity());
    for (; prefixes_[i].len != 0; i = (i + 1) & (kPrefixes - 1)) {
      const Prefix& p = prefixes_[i];
      if (p.id == name.identity()) {
        out_.put_short(p.text, p.len);
        return;
      }
    }
    const std::string_view v = name.view();
    const bool plain = v.size() + 10 <= sizeof(Prefix::text) && std::all_of(v.begin(), v.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b >= 0x20 && b < 0x80 && c != '"' && c != '\\';
    });
    // A table kept at most three quarters full always has a free slot to
    // end a search.
    if (!plain || prefixes_used_ == kPrefixes * 3 / 4) {
      out_.lit("{\"type\":");
      json::put_string(out_, v);
      return;
    }
    // The document holds its names while it is written: no reference is
    // taken.
    Prefix& p = prefixes_[i];
    ++prefixes_used_;
    p.id = name.identity();
    std::memcpy(p.text, "{\"type\":\"", 9);
    std::memcpy(p.text + 9, v.data(), v.size());
    p.text[9 + v.size()] = '"';
    p.len = static_cast<uint8_t>(v.size() + 10);
    out_.put_short(p.text, p.len);
  }

  void mark(const model::Mark& mark) {
    type_prefix(mark.name());
    if constexpr (Mini) {
      // Most marks have no attributes (the one shared empty object): their
      // type's defaults are not looked up.
      const Value& attrs = mark.attrs();
      if (attrs.is_object() && attrs.shared_block() != Value::empty_object().shared_block())
        mini_attrs(attrs, mark_defaults(mark));
    } else if (write_full_attrs(mark.attrs())) {
      out_.lit(",\"attrs\":");
      json::put_value(out_, mark.attrs());
    }
    out_.put('}');
  }

  const Value* node_defaults(const model::Node& node) const {
    if (!store_) return nullptr;
    const DynamicNodeTypeData* rec = store_->node_type(node.node_type().idx);
    return rec ? &rec->attr_defaults : nullptr;
  }

  const Value* mark_defaults(const model::Mark& mark) const {
    if (!store_) return nullptr;
    // Marks read or made under the schema share its names: a compare of
    // pointers finds the type without hashing the name.
    for (const DynamicMarkTypeData& t : store_->mark_types)
      if (t.shared_name.same_object(mark.name())) return &t.attr_defaults;
    auto idx = store_->mark_type_by_name(mark.type_name());
    if (!idx) return nullptr;
    return &store_->mark_types[*idx].attr_defaults;
  }

  static bool keep_attr(const json::Member& m, const Value* defaults) {
    if (!defaults) return true;
    const Value* d = defaults->find(m.key());
    return d == nullptr || !(*d == m.value());
  }

  // The compact form's attribute texts by shared object and defaults. The
  // document is held while it is written, so an object met here is not
  // freed and its block reused by another: no reference is taken.
  struct MiniAttrs {
    const void* block;
    const Value* defaults;
    uint32_t at;  // in texts_, when kept
    uint16_t len;
    uint8_t width;
    bool kept;
    bool long_text;  // too long, or no room left: written as it is each time
  };
  static constexpr unsigned kMiniBits = 8;
  static constexpr std::size_t kKeptText = 512;
  static constexpr std::size_t kKeptTexts = std::size_t{1} << 20;

  // Appends ,"attrs":{...} with the entries that differ from the defaults;
  // nothing when no entry survives or the attributes are not an object.
  // Attribute objects are shared by the nodes and marks that have equal
  // ones: what one shared object with one set of defaults comes to is
  // kept as text the second time it is met and copied after, without
  // reading the object again.
  void mini_attrs(const Value& attrs, const Value* defaults) {
    const void* block = attrs.shared_block();
    MiniAttrs* slot = nullptr;
    if (block != nullptr) {
      slot = &mini_slot(block, defaults);
      if (slot->block == block && slot->defaults == defaults) {
        if (slot->kept) {
          const char* text = texts_.data() + slot->at;
          if (slot->len <= 32)
            out_.put_short(text, slot->len);
          else
            out_.put(text, slot->len);
          out_.saw_width(slot->width);
          return;
        }
        if (!slot->long_text) {
          keep(*slot, attrs, defaults);
          return;
        }
        slot = nullptr;
      }
    }
    // Met for the first time (many objects, a link's say, belong to one
    // node only), or too long to keep: written as it is.
    if (!attrs.is_object() || attrs.size() == 0) return;
    write_mini_attrs(out_, attrs, defaults);
    if (slot != nullptr) *slot = MiniAttrs{block, defaults, 0, 0, 0, false, false};
  }

  MiniAttrs& mini_slot(const void* block, const Value* defaults) {
    if (!mini_ready_) {
      std::memset(static_cast<void*>(mini_), 0, sizeof mini_);
      mini_ready_ = true;
    }
    const auto key = reinterpret_cast<std::uintptr_t>(block) ^ (reinterpret_cast<std::uintptr_t>(defaults) >> 3);
    return mini_[(key * 0x9E3779B97F4A7C15ull) >> (64 - kMiniBits)];
  }

  // Writes the attributes' text once more, into texts_, and copies it out.
  void keep(MiniAttrs& slot, const Value& attrs, const Value* defaults) {
    json::StringSink sink(texts_);
    json::Out o(sink, texts_used_);
    write_mini_attrs(o, attrs, defaults);
    const std::size_t len = o.pos() - texts_used_;
    const char* text = texts_.data() + texts_used_;
    out_.put(text, len);
    out_.saw_width(o.widest());
    if (len > kKeptText || texts_used_ + len > kKeptTexts) {
      slot.long_text = true;
      return;
    }
    slot.at = static_cast<uint32_t>(texts_used_);
    slot.len = static_cast<uint16_t>(len);
    slot.width = static_cast<uint8_t>(o.widest());
    slot.kept = true;
    texts_used_ += len;
  }

  static void write_mini_attrs(json::Out& out, const Value& attrs, const Value* defaults) {
    const auto members = attrs.members();
    std::size_t i = 0;
    while (i < members.size() && !keep_attr(members[i], defaults)) ++i;
    if (i == members.size()) return;
    out.lit(",\"attrs\":{");
    for (bool first = true; i < members.size(); ++i) {
      if (!keep_attr(members[i], defaults)) continue;
      if (!first) out.put(',');
      first = false;
      json::put_string(out, members[i].key());
      out.put(':');
      json::put_value(out, members[i].value());
    }
    out.put('}');
  }

  struct Prefix {
    const void* id = nullptr;  // the name's identity
    uint8_t len = 0;           // 0: a free slot
    char text[32];             // ASCII, no escapes
  };
  static constexpr unsigned kPrefixBits = 6;
  static constexpr std::size_t kPrefixes = std::size_t{1} << kPrefixBits;
  // Siblings whose blocks are asked for ahead of the one being written.
  static constexpr std::size_t kPrefetchAhead = 2;

  json::Out& out_;
  const DynTypeStore* store_;
  Prefix prefixes_[kPrefixes];
  std::size_t prefixes_used_ = 0;
  // Set up when the first shared attributes are met: most nodes have none.
  MiniAttrs mini_[std::size_t{1} << kMiniBits];
  bool mini_ready_ = false;
  std::string texts_;
  std::size_t texts_used_ = 0;
};

Value mark_value(const model::Mark& mark) {
  json::ObjectBuilder ob;
  ob.set(std::string_view("type"), Value(mark.type_name()));
  if (write_full_attrs(mark.attrs())) {
    ob.set(std::string_view("attrs"), mark.attrs());
  }
  return ob.build();
}

Value node_value(const model::Node& node) {
  json::ObjectBuilder ob;
  ob.set(std::string_view("type"), Value(node.type_name()));
  if (write_full_attrs(node.attrs())) {
    ob.set(std::string_view("attrs"), node.attrs());
  }
  if (node.is_text()) {
    ob.set(std::string_view("text"), Value(node.text_value().view()));
  } else if (node.child_count() > 0) {
    json::ArrayBuilder ab;
    ab.reserve(node.child_count());
    for (const model::Node& child : node.content()) ab.push(node_value(child));
    ob.set(std::string_view("content"), ab.build());
  }
  if (!node.marks().empty()) {
    json::ArrayBuilder ab;
    ab.reserve(node.marks().size());
    for (const model::Mark& m : node.marks()) ab.push(mark_value(m));
    ob.set(std::string_view("marks"), ab.build());
  }
  return ob.build();
}

}  // namespace

Result<model::Node, std::string> read_node(const json::Value& v, json::Source src) {
  ReadShare share;
  return read_node_at(v, src, 1, share);
}

Result<model::Mark, std::string> read_mark(const json::Value& v, json::Source src) {
  return read_mark_in(v, src, nullptr);
}

void write_node(json::Out& out, const model::Node& node, bool mini) {
  if (mini)
    NodeWriter<true>(out).write(node);
  else
    NodeWriter<false>(out).write(node);
}

json::Value node_to_json(const model::Node& node) { return node_value(node); }
json::Value mark_to_json(const model::Mark& mark) { return mark_value(mark); }

}  // namespace fw::dyn
