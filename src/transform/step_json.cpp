/*
 * Converts steps and slices to and from JSON objects whose "stepType" key names the kind. The
 * tag's position in kStepTags is the Step::Kind number in both directions. Reading goes through
 * json::read_record with one Record per kind, which hands each field to a callback by its index in
 * the Field table. The range kinds route "from" and "to" to a SpanReader that checks them only
 * after every other key. Writing builds the object key by key under the same names.
 */
#include "transform/step_json.h"

#include <array>
#include <utility>

#include "dynamic/node_json.h"

namespace fw::transform {

using json::Field;
using json::Record;
using json::Source;
using json::Value;
using model::Slice;

namespace {

using Status = Result<Unit, std::string>;

// The order must stay that of Step::Kind: step_to_json indexes this array by kind(), and read_body
// casts the tag's index back to a Kind.
constexpr std::string_view kStepTags[] = {"replace",        "replaceAround", "addMark", "removeMark",
                                          "addNodeMark",    "removeNodeMark", "attr",   "docAttr"};
constexpr json::TagSpec kStepTag{"stepType", "internally tagged enum Step", kStepTags};

// The field order fixes the indices slice_from_json switches on: 0 content, 1 openStart, 2
// openEnd.
constexpr Field kSliceFields[] = {{"content", {}, true}, {"openStart"}, {"openEnd"}};
constexpr Record kSlice{"Slice", kSliceFields};

// The range kinds keep "from" and "to" in a span of their own, read after
// every other key; they accept no positional form.
constexpr Field kReplaceFields[] = {{"slice"}, {"structure"}};
constexpr Record kReplace{"ReplaceStep", kReplaceFields, false};
// Indices 0 to 4 here match the cases in read_replace_around, so reordering fields would send
// values to the wrong reader.
constexpr Field kReplaceAroundFields[] = {
    {"gapFrom", {}, true}, {"gapTo", {}, true}, {"slice"}, {"insert", {}, true}, {"structure"}};
constexpr Record kReplaceAround{"ReplaceAroundStep", kReplaceAroundFields, false};
constexpr Field kMarkFields[] = {{"mark", {}, true}};
constexpr Record kAddMark{"AddMarkStep", kMarkFields, false};
constexpr Record kRemoveMark{"RemoveMarkStep", kMarkFields, false};

// Index 0 is the position and 1 the mark, as read_node_mark_step assumes.
constexpr Field kNodeMarkFields[] = {{"pos", {}, true}, {"mark", {}, true}};
constexpr Record kAddNodeMark{"AddNodeMarkStep", kNodeMarkFields};
constexpr Record kRemoveNodeMark{"RemoveNodeMarkStep", kNodeMarkFields};
constexpr Field kAttrFields[] = {{"pos", {}, true}, {"attr", {}, true}, {"value", {}, true}};
constexpr Record kAttr{"AttrStep", kAttrFields};
constexpr Field kDocAttrFields[] = {{"attr", {}, true}, {"value", {}, true}};
constexpr Record kDocAttr{"DocAttrStep", kDocAttrFields};

Status read_u64_into(uint64_t& out, const Value& v, std::string_view expected = "u64") {
  FW_TRY(out, json::read_u64(v, expected));
  return Unit{};
}

// "from" and "to", set aside while the other keys are read.
class SpanReader {
 public:
  // The lambda keeps this reader's address and pointers into the JSON body, so both the reader and
  // the body must outlive finish(); keys other than from and to pass through untouched.
  auto collector() {
    return [this](std::string_view key, const Value& v) -> Status {
      if (key == "from" || key == "to") aside_.emplace_back(key, &v);
      return Unit{};
    };
  }
  // Duplicates are caught here because these keys bypass the Field table: for
  // {"from":1,"from":2,"to":3}, the second "from" finds has_from set and fails. "from" is reported
  // missing before "to".
  Result<Span, std::string> finish() const {
    Span span;
    bool has_from = false, has_to = false;
    for (const auto& [key, v] : aside_) {
      const bool is_from = key == "from";
      bool& seen = is_from ? has_from : has_to;
      if (seen) return err(json::duplicate_field(key));
      seen = true;
      FW_PROPAGATE(read_u64_into(is_from ? span.from : span.to, *v));
    }
    if (!has_from) return err(json::missing_field("from"));
    if (!has_to) return err(json::missing_field("to"));
    return span;
  }

 private:
  // Views and pointers into the value being read; nothing is copied.
  std::vector<std::pair<std::string_view, const Value*>> aside_;
};

Result<ReplaceStep, std::string> read_replace(const Value& body) {
  ReplaceStep s;
  SpanReader span;
  FW_PROPAGATE(json::read_record(
      body, kReplace, Source::Buffered,
      [&](std::size_t i, const Value& f) -> Status {
        // Index 0 is the slice; the only other field, index 1, is structure.
        if (i == 0) {
          FW_TRY(s.slice, slice_from_json(f));
          return Unit{};
        }
        FW_TRY(s.structure, json::read_bool(f));
        return Unit{};
      },
      span.collector()));
  // The span is checked only after the record read succeeds, so a bad slice is reported ahead of a
  // missing or duplicate "from" or "to".
  FW_TRY(s.span, span.finish());
  return s;
}

Result<ReplaceAroundStep, std::string> read_replace_around(const Value& body) {
  ReplaceAroundStep s;
  SpanReader span;
  FW_PROPAGATE(json::read_record(
      body, kReplaceAround, Source::Buffered,
      [&](std::size_t i, const Value& f) -> Status {
        switch (i) {
          case 0: return read_u64_into(s.gap_from, f);
          case 1: return read_u64_into(s.gap_to, f);
          case 2: {
            FW_TRY(s.slice, slice_from_json(f));
            return Unit{};
          }
          case 3: return read_u64_into(s.insert, f);
          default: {
            FW_TRY(s.structure, json::read_bool(f));
            return Unit{};
          }
        }
      },
      span.collector()));
  FW_TRY(s.span, span.finish());
  return s;
}

template <class T>
Result<T, std::string> read_mark_step(const Value& body, const Record& rec) {
  // "mark" is the record's only field, so every callback call carries a mark; the final *mark
  // relies on read_record having failed when it was absent.
  std::optional<model::Mark> mark;
  SpanReader span;
  FW_PROPAGATE(json::read_record(
      body, rec, Source::Buffered,
      [&](std::size_t, const Value& f) -> Status {
        FW_TRY(auto m, dyn::read_mark(f, Source::Buffered));
        mark.emplace(std::move(m));
        return Unit{};
      },
      span.collector()));
  FW_TRY(const Span s, span.finish());
  return T{s, std::move(*mark)};
}

template <class T>
Result<T, std::string> read_node_mark_step(const Value& body, const Record& rec) {
  uint64_t pos = 0;
  std::optional<model::Mark> mark;
  FW_PROPAGATE(json::read_record(body, rec, Source::Buffered, [&](std::size_t i, const Value& f) -> Status {
    if (i == 0) return read_u64_into(pos, f);
    FW_TRY(auto m, dyn::read_mark(f, Source::Buffered));
    mark.emplace(std::move(m));
    return Unit{};
  }));
  return T{pos, std::move(*mark)};
}

Result<AttrStep, std::string> read_attr(const Value& body) {
  AttrStep s;
  FW_PROPAGATE(json::read_record(body, kAttr, Source::Buffered, [&](std::size_t i, const Value& f) -> Status {
    switch (i) {
      case 0: return read_u64_into(s.pos, f);
      case 1: {
        // The view points into the JSON input, so it is copied into an owned string.
        FW_TRY(const std::string_view a, json::read_string(f));
        s.attr = std::string(a);
        return Unit{};
      }
      // Any JSON is accepted as the value, so reading it cannot fail.
      default: s.value = json::read_any(f, Source::Buffered); return Unit{};
    }
  }));
  return s;
}

Result<DocAttrStep, std::string> read_doc_attr(const Value& body) {
  DocAttrStep s;
  FW_PROPAGATE(json::read_record(body, kDocAttr, Source::Buffered, [&](std::size_t i, const Value& f) -> Status {
    if (i == 0) {
      FW_TRY(const std::string_view a, json::read_string(f));
      s.attr = std::string(a);
      return Unit{};
    }
    s.value = json::read_any(f, Source::Buffered);
    return Unit{};
  }));
  return s;
}

template <class T>
Result<Step, std::string> as_step(Result<T, std::string> r) {
  if (!r) return err(std::move(r).error());
  return Step(std::move(r).value());
}

// variant is the tag's index in kStepTags, which equals the Kind number.
Result<Step, std::string> read_body(std::size_t variant, const Value& body) {
  switch (static_cast<Step::Kind>(variant)) {
    case Step::Kind::Replace: return as_step(read_replace(body));
    case Step::Kind::ReplaceAround: return as_step(read_replace_around(body));
    case Step::Kind::AddMark: return as_step(read_mark_step<AddMarkStep>(body, kAddMark));
    case Step::Kind::RemoveMark: return as_step(read_mark_step<RemoveMarkStep>(body, kRemoveMark));
    case Step::Kind::AddNodeMark: return as_step(read_node_mark_step<AddNodeMarkStep>(body, kAddNodeMark));
    case Step::Kind::RemoveNodeMark:
      return as_step(read_node_mark_step<RemoveNodeMarkStep>(body, kRemoveNodeMark));
    case Step::Kind::Attr: return as_step(read_attr(body));
    case Step::Kind::DocAttr: return as_step(read_doc_attr(body));
  }
  // Reached only for an index past the last kind; the error lists the accepted tags.
  return err(json::unknown_variant("", kStepTags));
}

void put(json::ObjectBuilder& o, std::string_view key, Value v) { o.set(key, std::move(v)); }

void put_span(json::ObjectBuilder& o, const Span& s) {
  put(o, "from", Value(s.from));
  put(o, "to", Value(s.to));
}

}  // namespace

Value slice_to_json(const Slice& slice) {
  json::ArrayBuilder content;
  // Each child is written through dyn::node_to_json, then the two open depths follow the content
  // array.
  content.reserve(slice.content().child_count());
  for (const model::Node& n : slice.content()) content.push(dyn::node_to_json(n));
  json::ObjectBuilder o;
  o.reserve(3);
  put(o, "content", content.build());
  put(o, "openStart", Value(slice.open_start()));
  put(o, "openEnd", Value(slice.open_end()));
  return o.build();
}

Result<Slice, std::string> slice_from_json(const Value& v, Source src) {
  std::vector<model::Node> nodes;
  uint64_t open_start = 0, open_end = 0;
  FW_PROPAGATE(json::read_record(v, kSlice, src, [&](std::size_t i, const Value& f) -> Status {
    switch (i) {
      case 0:
        // Clearing keeps only the nodes of the latest content array if index 0 is read again.
        nodes.clear();
        return json::read_seq(f, [&](std::size_t, const Value& n) -> Status {
          FW_TRY(auto node, dyn::read_node(n, Source::Buffered));
          nodes.push_back(std::move(node));
          return Unit{};
        });
      // Nothing here ties the open depths to the content's real depth.
      case 1: return read_u64_into(open_start, f, "usize");
      default: return read_u64_into(open_end, f, "usize");
    }
  }));
  // As read: adjacent text nodes with equal marks stay apart.
  return Slice(model::Fragment::from(std::move(nodes)), open_start, open_end);
}

Value step_to_json(const Step& step) {
  json::ObjectBuilder o;
  // The tag is picked by the kind's index, the inverse of read_body's cast.
  put(o, "stepType", Value(kStepTags[static_cast<std::size_t>(step.kind())]));
  // Each branch writes the keys its reader expects; the final else handles DocAttrStep, the only
  // kind left.
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, ReplaceStep>) {
          put_span(o, s.span);
          put(o, "slice", slice_to_json(s.slice));
          put(o, "structure", Value(s.structure));
        } else if constexpr (std::is_same_v<T, ReplaceAroundStep>) {
          put_span(o, s.span);
          put(o, "gapFrom", Value(s.gap_from));
          put(o, "gapTo", Value(s.gap_to));
          put(o, "slice", slice_to_json(s.slice));
          put(o, "insert", Value(s.insert));
          put(o, "structure", Value(s.structure));
        } else if constexpr (std::is_same_v<T, AddMarkStep> || std::is_same_v<T, RemoveMarkStep>) {
          put_span(o, s.span);
          put(o, "mark", dyn::mark_to_json(s.mark));
        } else if constexpr (std::is_same_v<T, AddNodeMarkStep> || std::is_same_v<T, RemoveNodeMarkStep>) {
          put(o, "pos", Value(s.pos));
          put(o, "mark", dyn::mark_to_json(s.mark));
        } else if constexpr (std::is_same_v<T, AttrStep>) {
          put(o, "pos", Value(s.pos));
          put(o, "attr", Value(s.attr));
          // The value is written as stored, whatever JSON it holds.
          put(o, "value", s.value);
        } else {
          put(o, "attr", Value(s.attr));
          put(o, "value", s.value);
        }
      },
      step.variant());
  return o.build();
}

Result<Step, std::string> step_from_json(const Value& v) {
  // read_tagged yields the tag's index and the body the kind reader parses.
  FW_TRY(const json::Tagged t, json::read_tagged(v, kStepTag));
  return read_body(t.variant, t.body);
}

Result<Step, std::string> step_from_text(std::string_view text) {
  // Uses the same per-kind readers as step_from_json, reached through the tagged text reader.
  return json::read_tagged_text<Step>(text, kStepTag, read_body);
}

Result<std::vector<Step>, std::string> steps_from_text_array(std::string_view text) {
  // Each array element is one tagged step, and each is passed to read_body in turn.
  return json::read_tagged_text_array<Step>(text, kStepTag, read_body);
}

}  // namespace fw::transform
