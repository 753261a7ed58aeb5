// Dispatch of the step operations by kind.
#include "transform/step.h"

namespace fw::transform {

namespace {

// Combines the given lambdas into one visitor that exposes all their call operators, so std::visit
// picks the exact match for a listed kind and falls back to a generic lambda for the rest.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets Overload{...} be built from lambdas without naming their types.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

Result<model::Node, StepError> Step::apply(const model::Node& doc) const {
  // Every kind has apply(doc) with the same result type, so one generic lambda serves all eight.
  return std::visit([&](const auto& s) { return s.apply(doc); }, v_);
}

Result<Step, std::string> Step::invert(const model::Node& doc) const {
  // The mark kinds invert without the document and the generic case covers the node-mark and
  // attribute kinds; all of these return a bare Step, which is wrapped as a success. The replace
  // kinds already return a Result.
  return std::visit(Overload{
                        [&](const ReplaceStep& s) { return s.invert(doc); },
                        [&](const ReplaceAroundStep& s) { return s.invert(doc); },
                        [&](const AddMarkStep& s) { return Result<Step, std::string>(s.invert()); },
                        [&](const RemoveMarkStep& s) { return Result<Step, std::string>(s.invert()); },
                        [&](const auto& s) { return Result<Step, std::string>(s.invert(doc)); },
                    },
                    v_);
}

std::optional<Step> Step::map(const Mapping& mapping) const {
  return std::visit([&](const auto& s) { return s.map(mapping); }, v_);
}

Result<std::optional<Step>, std::string> Step::merge(const Step& other) const {
  using R = Result<std::optional<Step>, std::string>;
  // Only the replace and mark kinds define merge; every other kind gives an empty optional,
  // meaning no merge and no error.
  return std::visit(Overload{
                        [&](const ReplaceStep& s) { return s.merge(other); },
                        [&](const AddMarkStep& s) { return R(s.merge(other)); },
                        [&](const RemoveMarkStep& s) { return R(s.merge(other)); },
                        [&](const auto&) { return R(std::optional<Step>()); },
                    },
                    v_);
}

Result<StepMap, std::string> Step::get_map() const {
  using R = Result<StepMap, std::string>;
  // Only the two replace kinds move positions; all others get StepMap::empty() and never fail.
  return std::visit(Overload{
                        [&](const ReplaceStep& s) { return s.get_map(); },
                        [&](const ReplaceAroundStep& s) { return s.get_map(); },
                        [&](const auto&) { return R(StepMap::empty()); },
                    },
                    v_);
}

}  // namespace fw::transform
