// The run-time schema: built once from a schema specification, immutable
// afterwards, shared by reference counting (SchemaRef). It owns the type
// store that DynamicSchema::with_types lends to the model code.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dynamic/content_expr.h"
#include "dynamic/spec.h"
#include "dynamic/store.h"
#include "json/value.h"
#include "model/marks.h"
#include "model/node.h"
#include "util/result.h"

namespace fw::dyn {

struct DynamicSchemaError {
  enum class Kind { ContentExpr, UnknownNodeType, InvalidSpec };
  Kind kind = Kind::InvalidSpec;
  ContentExprError expr{ContentExprError::Kind::EmptyExpr, 0, {}};  // ContentExpr
  std::string text;                                                  // the other two

  static DynamicSchemaError content_expr(ContentExprError e) {
    return {Kind::ContentExpr, std::move(e), {}};
  }
  static DynamicSchemaError unknown_node_type(std::string name) {
    return {Kind::UnknownNodeType, {ContentExprError::Kind::EmptyExpr, 0, {}}, std::move(name)};
  }
  static DynamicSchemaError invalid_spec(std::string message) {
    return {Kind::InvalidSpec, {ContentExprError::Kind::EmptyExpr, 0, {}}, std::move(message)};
  }

  // "Content expression error: {}", "Unknown node type: {}", "Invalid spec: {}".
  std::string message() const;
};

class DynamicSchema;
using SchemaRef = std::shared_ptr<const DynamicSchema>;

class DynamicSchema {
  struct Private {};

 public:
  // Reads the schema spec from `v` (only read) and builds it.
  static Result<SchemaRef, DynamicSchemaError> from_json(const json::Value& v);
  static Result<SchemaRef, DynamicSchemaError> from_spec(SchemaSpec spec);
  // {"nodes": {"doc": {"content": "text*"}, "text": {}}}, built anew per call.
  static SchemaRef default_schema();

  explicit DynamicSchema(Private) {}
  DynamicSchema(const DynamicSchema&) = delete;
  DynamicSchema& operator=(const DynamicSchema&) = delete;

  // ---- tables (spec order; a type's position is its index) ----
  const DynTypeStore& store() const { return store_; }
  const std::vector<DynamicNodeTypeData>& node_types() const { return store_.node_types; }
  const std::vector<DynamicMarkTypeData>& mark_types() const { return store_.mark_types; }
  const std::vector<std::shared_ptr<const ContentExpr>>& content_exprs() const {
    return store_.content_exprs;
  }
  std::optional<std::size_t> node_type_index(std::string_view name) const {
    return store_.node_type_by_name(name);
  }
  std::optional<std::size_t> mark_type_index(std::string_view name) const {
    return store_.mark_type_by_name(name);
  }
  const std::string& top_node() const { return top_node_; }
  // The compiler's inputs, kept for content expressions parsed on demand.
  const GroupTable& expr_groups() const { return expr_groups_; }
  const NameSet& node_names() const { return node_names_; }

  // ---- type context ----
  // Runs `work` with this schema's store installed when the thread has none;
  // when one is installed (by any schema) the work runs under it unchanged.
  // The outermost call empties the slot on every way out.
  template <class F>
  decltype(auto) with_types(F&& work) const {
    TypeContextGuard guard(&store_);
    return std::forward<F>(work)();
  }
  // Runs `work` under this schema's store whatever the slot holds, and puts
  // the previous content back afterwards.
  template <class F>
  decltype(auto) with_own_types(F&& work) const {
    StoreSwap swap(&store_);
    return std::forward<F>(work)();
  }

  // ---- values ----
  // A node of the named type: declared defaults overridden by `attrs` (an
  // object; anything else is ignored); content and marks taken unchecked.
  Result<model::Node, DynamicSchemaError> node(std::string_view type_name, json::Value attrs,
                                               model::Fragment content, model::MarkSet marks) const;
  // Node / mark JSON read under this schema's type context; reader errors
  // become InvalidSpec with the reader's message.
  Result<model::Node, DynamicSchemaError> node_from_json(const json::Value& v) const;
  Result<model::Mark, DynamicSchemaError> mark_from_json(const json::Value& v) const;

 private:
  DynTypeStore store_;
  std::string top_node_;
  GroupTable expr_groups_;
  NameSet node_names_;
};

}  // namespace fw::dyn
