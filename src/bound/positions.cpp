/*
 * Implements the position and range queries behind the bound ResolvedPos and NodeRange classes.
 * Each BResolvedPos method calls with_resolved, which resolves pos in doc under the schema's type
 * context and passes the lambda a model::ResolvedPos pointer, or nullptr when the position does
 * not resolve. For nullptr each lambda returns a fixed fallback: 0, an empty optional, false or
 * the document node. Otherwise it forwards to the model and turns a model::DepthError into its
 * message text through lift. BNodeRange keeps only numbers and builds fresh BResolvedPos values
 * from from_pos and to_pos, so each of its accessors resolves again on every call.
 */
#include "bound/positions.h"

namespace fw::bound {

namespace {

// Builds the same text a model depth error carries, so depth checks made in this file read like
// errors raised by the model.
std::string depth_message(uint64_t depth, uint64_t max_depth) {
  return model::DepthError{depth, max_depth}.message();
}

// Changes a model result whose error is a DepthError into the bound error type. The value passes
// through unchanged, and the error becomes its message string, so FW_TRY can use it inside lambdas
// that return string errors.
template <class T>
Result<T, std::string> lift(Result<T, model::DepthError> r) {
  if (!r.ok()) return err(r.error().message());
  return std::move(r).value();
}

}  // namespace

// ---------------------------------------------------------------- BResolvedPos

uint64_t BResolvedPos::depth() const {
  // An unresolved position reports depth 0, the same as a position directly inside the document,
  // so this value alone cannot tell the two apart.
  return with_resolved([](const model::ResolvedPos* r) -> uint64_t { return r ? r->depth() : 0; });
}

uint64_t BResolvedPos::parent_offset() const {
  return with_resolved([](const model::ResolvedPos* r) -> uint64_t { return r ? r->parent_offset() : 0; });
}

uint64_t BResolvedPos::text_offset() const {
  return with_resolved([](const model::ResolvedPos* r) -> uint64_t { return r ? r->text_offset() : 0; });
}

BNode BResolvedPos::parent() const {
  // With no resolution the parent falls back to the whole document held here, which agrees with
  // the depth-0 fallback.
  return with_resolved([&](const model::ResolvedPos* r) { return BNode{r ? r->parent() : doc, schema}; });
}

Result<std::optional<BNode>, std::string> BResolvedPos::node_before() const {
  return with_resolved([&](const model::ResolvedPos* r) -> Result<std::optional<BNode>, std::string> {
    if (r == nullptr) return std::optional<BNode>();
    // The model keeps failure and absence apart, and so does this method. A failure (such as the
    // surrogate-pair split) becomes an error string, while a successful call with no node becomes
    // an empty optional.
    auto n = r->node_before();
    if (!n.ok()) return err(n.error().message());
    if (!n.value()) return std::optional<BNode>();
    return std::optional<BNode>(BNode{std::move(*n.value()), schema});
  });
}

Result<std::optional<BNode>, std::string> BResolvedPos::node_after() const {
  return with_resolved([&](const model::ResolvedPos* r) -> Result<std::optional<BNode>, std::string> {
    if (r == nullptr) return std::optional<BNode>();
    auto n = r->node_after();
    if (!n.ok()) return err(n.error().message());
    if (!n.value()) return std::optional<BNode>();
    return std::optional<BNode>(BNode{std::move(*n.value()), schema});
  });
}

Result<BNode, std::string> BResolvedPos::node(uint64_t d) const {
  return with_resolved([&](const model::ResolvedPos* r) -> Result<BNode, std::string> {
    // When the position does not resolve, any d returns the document, and d is not range-checked
    // at all.
    if (r == nullptr) return BNode{doc, schema};
    FW_TRY(model::Node n, lift(r->node(d)));
    return BNode{std::move(n), schema};
  });
}

Result<uint64_t, std::string> BResolvedPos::index(std::optional<uint64_t> d) const {
  return with_resolved([&](const model::ResolvedPos* r) -> Result<uint64_t, std::string> {
    if (r == nullptr) return uint64_t{0};
    // Without an explicit depth the position's own depth is used, so the answer is the index
    // within the innermost parent. The model's std::size_t is widened to uint64_t.
    FW_TRY(std::size_t i, lift(r->index(d ? *d : r->depth())));
    return uint64_t{i};
  });
}

Result<uint64_t, std::string> BResolvedPos::index_after(std::optional<uint64_t> d) const {
  return with_resolved([&](const model::ResolvedPos* r) -> Result<uint64_t, std::string> {
    if (r == nullptr) return uint64_t{0};
    FW_TRY(std::size_t i, lift(r->index_after(d ? *d : r->depth())));
    return uint64_t{i};
  });
}

Result<uint64_t, std::string> BResolvedPos::start(uint64_t d) const {
  return with_resolved([&](const model::ResolvedPos* r) -> Result<uint64_t, std::string> {
    if (r == nullptr) return uint64_t{0};
    // lift passes the model's number through and turns only an out-of-range depth into an error
    // string.
    return lift(r->start(d));
  });
}

Result<uint64_t, std::string> BResolvedPos::end(uint64_t d) const {
  return with_resolved([&](const model::ResolvedPos* r) -> Result<uint64_t, std::string> {
    if (r == nullptr) return uint64_t{0};
    return lift(r->end(d));
  });
}

Result<std::optional<uint64_t>, std::string> BResolvedPos::before(uint64_t d) const {
  return with_resolved([&](const model::ResolvedPos* r) -> Result<std::optional<uint64_t>, std::string> {
    if (r == nullptr) return std::optional<uint64_t>();
    // An empty optional from the model is a successful answer here, not an error.
    return lift(r->before(d));
  });
}

Result<std::optional<uint64_t>, std::string> BResolvedPos::after(uint64_t d) const {
  return with_resolved([&](const model::ResolvedPos* r) -> Result<std::optional<uint64_t>, std::string> {
    if (r == nullptr) return std::optional<uint64_t>();
    return lift(r->after(d));
  });
}

Result<uint64_t, std::string> BResolvedPos::pos_at_index(uint64_t index, std::optional<uint64_t> d) const {
  return with_resolved([&](const model::ResolvedPos* r) -> Result<uint64_t, std::string> {
    if (r == nullptr) return uint64_t{0};
    // The depth defaults to the position's own depth, the same as in index and index_after.
    return lift(r->pos_at_index(index, d ? *d : r->depth()));
  });
}

uint64_t BResolvedPos::shared_depth(uint64_t p) const {
  // p is a plain number, so only this position has to resolve.
  return with_resolved([&](const model::ResolvedPos* r) -> uint64_t { return r ? r->shared_depth(p) : 0; });
}

bool BResolvedPos::same_parent(const BResolvedPos& other) const {
  return with_resolved([&](const model::ResolvedPos* r) {
    if (r == nullptr) return false;
    // other is resolved against its own doc, not this one. If it fails to resolve, the answer is
    // false instead of an error.
    auto o = model::ResolvedPos::resolve(other.doc, other.pos);
    return o.ok() && r->same_parent(o.value());
  });
}

model::MarkSet BResolvedPos::marks() const {
  return with_resolved([](const model::ResolvedPos* r) { return r ? r->marks() : model::MarkSet(); });
}

std::optional<model::MarkSet> BResolvedPos::marks_across(const BResolvedPos& end) const {
  return with_resolved([&](const model::ResolvedPos* r) -> std::optional<model::MarkSet> {
    if (r == nullptr) return std::nullopt;
    // `end` only has to resolve; the answer is the marks after this position.
    if (!model::ResolvedPos::resolve(end.doc, end.pos).ok()) return std::nullopt;
    return r->marks_across();
  });
}

std::optional<BNodeRange> BResolvedPos::block_range(const BResolvedPos* other) const {
  return with_resolved([&](const model::ResolvedPos* r) -> std::optional<BNodeRange> {
    if (r == nullptr) return std::nullopt;
    std::optional<model::ResolvedPos> o;
    // A null other and an other that fails to resolve both reach the model as nullptr, so an
    // unresolvable other quietly gives the single-position form.
    if (other != nullptr) {
      auto ro = model::ResolvedPos::resolve(other->doc, other->pos);
      if (ro.ok()) o = std::move(ro).value();
    }
    auto range = r->block_range(o ? &*o : nullptr);
    if (!range) return std::nullopt;
    // Only the model range's two positions and its depth are kept. The result reuses this object's
    // doc and schema and resolves again when it is queried.
    return BNodeRange{doc, schema, range->from().pos(), range->to().pos(), range->depth()};
  });
}

std::string BResolvedPos::to_string() const {
  return with_resolved([&](const model::ResolvedPos* r) {
    // For example, pos 99 in a document where it does not resolve gives "invalid:99".
    if (r == nullptr) return "invalid:" + std::to_string(pos);
    std::string out;
    const auto& path = r->path();
    // path[0] is the document and is skipped. Each later entry is named by its node's type plus
    // the index stored in the entry above it. For example, a path of doc (index 1), blockquote
    // (index 1), paragraph gives "blockquote_1/paragraph_1", and ":" plus the parent offset is
    // appended after the loop.
    for (std::size_t d = 1; d < path.size(); ++d) {
      if (d > 1) out += '/';
      out += path[d].node.type_name();
      out += '_';
      out += std::to_string(path[d - 1].index);
    }
    out += ':';
    out += std::to_string(r->parent_offset());
    return out;
  });
}

// ---------------------------------------------------------------- BNodeRange

BNodeRange BNodeRange::make(const BResolvedPos& from, uint64_t to_pos, std::optional<uint64_t> depth) {
  // Only to_pos is taken from the far end, never a document. Without a depth,
  // from.shared_depth(to_pos) is used, and that returns 0 when from does not resolve.
  const uint64_t d = depth ? *depth : from.shared_depth(to_pos);
  return BNodeRange{from.doc, from.schema, from.pos, to_pos, d};
}

Result<uint64_t, std::string> BNodeRange::start() const {
  return from_resolved_pos().with_resolved([&](const model::ResolvedPos* r) -> Result<uint64_t, std::string> {
    if (r == nullptr) return uint64_t{0};
    // The range depth must not exceed this position's depth. start is before(depth + 1), the
    // position before the node one level below the range's parent that holds from_pos, and an
    // empty answer becomes 0.
    if (depth > r->depth()) return err(depth_message(depth, r->depth()));
    FW_TRY(std::optional<uint64_t> p, lift(r->before(depth + 1)));
    return p ? *p : uint64_t{0};
  });
}

Result<uint64_t, std::string> BNodeRange::end() const {
  return to_resolved_pos().with_resolved([&](const model::ResolvedPos* r) -> Result<uint64_t, std::string> {
    if (r == nullptr) return uint64_t{0};
    if (depth > r->depth()) return err(depth_message(depth, r->depth()));
    // This mirrors start on the to side, using after(depth + 1) and the same depth check.
    FW_TRY(std::optional<uint64_t> p, lift(r->after(depth + 1)));
    return p ? *p : uint64_t{0};
  });
}

Result<BNode, std::string> BNodeRange::parent() const {
  // The parent is read from the from position alone. The check against the to position's depth
  // happens only in checked().
  return from_resolved_pos().node(depth);
}

Result<uint64_t, std::string> BNodeRange::start_index() const {
  return from_resolved_pos().index(depth);
}

Result<uint64_t, std::string> BNodeRange::end_index() const {
  // index_after on the to position gives an index one past the last child the range covers, so
  // end_index minus start_index counts the covered children.
  return to_resolved_pos().index_after(depth);
}

Result<model::NodeRange, std::string> BNodeRange::checked() const {
  // Unlike the accessors, every failure here is an error rather than a fallback. The checks run in
  // a fixed order: from resolves, to resolves, start not after end, depth within the shared depth.
  // The first check that fails decides the message.
  return schema->with_types([&]() -> Result<model::NodeRange, std::string> {
    auto from = model::ResolvedPos::resolve(doc, from_pos);
    if (!from) return err(from.error().message());
    auto to = model::ResolvedPos::resolve(doc, to_pos);
    if (!to) return err(to.error().message());
    if (from_pos > to_pos) {
      return err("Invalid node range: start " + std::to_string(from_pos) + " lies after end " +
                 std::to_string(to_pos));
    }
    // The shared depth is measured from the resolved from position at to_pos, and any depth up to
    // it is accepted, including 0.
    const std::size_t shared = from->shared_depth(to_pos);
    if (depth > shared) {
      return err("Invalid node range: depth " + std::to_string(depth) + " exceeds the shared depth " +
                 std::to_string(shared) + " of its positions");
    }
    return model::NodeRange(std::move(from).value(), std::move(to).value(), std::size_t(depth));
  });
}

}  // namespace fw::bound
