// Python class Mapping: a sequence of step maps with their mirror pairs.
//
// Holds the mapping value; the append and set_mirror methods change it in
// place under the object's exclusive borrow, reading all their arguments
// first, so a refused argument leaves it as it was.
#include "classes/py_mapping.h"

#include <optional>
#include <string>
#include <vector>

#include "classes/py_map_result.h"
#include "classes/py_step_map.h"

namespace fw::py {

namespace {

using bound::Mapping;
using bound::StepMap;

PyMapping new_mapping(Args& a) {
  Mapping m;
  if (a.absent_or_none(0)) return PyMapping{std::move(m)};
  a.convert(0, [](PyObject* o) {
    if (!PyList_Check(o)) type_error(std::string("'") + type_name(o) + "' object cannot be converted to 'list'");
  });
  PyObject* list = a[0];
  // Every item is checked before the mapping exists; reading a StepMap runs
  // no Python code, so the list cannot change under the loop.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    Borrowed<PyStepMap> map = cast<PyStepMap>(PyList_GET_ITEM(list, i));
    m.append_map(map->inner);
  }
  return PyMapping{std::move(m)};
}

int32_t assoc_of(Args& a) { return a.absent(1) ? 1 : a.i32(1); }

uint64_t map(const PyMapping& self, Args& a) {
  const uint64_t pos = a.u64(0);
  return self.inner.map(pos, assoc_of(a));
}

PyMapResult map_result(const PyMapping& self, Args& a) {
  const uint64_t pos = a.u64(0);
  return PyMapResult{self.inner.map_result(pos, assoc_of(a))};
}

PyMapping slice(const PyMapping& self, Args& a) {
  const uint64_t from = a.u64(0);
  const std::optional<uint64_t> to = a.u64_opt(1);
  return PyMapping{self.inner.slice(from, to)};
}

PyMapping copy(const PyMapping& self) { return PyMapping{self.inner}; }

PyMapping invert(const PyMapping& self) { return PyMapping{self.inner.invert()}; }

// The appending methods read every argument before changing anything, so a
// refused argument leaves the mapping as it was.
void append_map(PyMapping& self, Args& a) {
  const PyStepMap& map = a.get<PyStepMap>(0);
  const std::optional<uint64_t> mirror = a.u64_opt(1);
  self.inner.append_map(map.inner, mirror);
}

void set_mirror(PyMapping& self, Args& a) {
  const uint64_t n = a.u64(0);
  const uint64_t m = a.u64(1);
  self.inner.set_mirror(n, m);
}

std::optional<uint64_t> get_mirror(const PyMapping& self, Args& a) { return self.inner.get_mirror(a.u64(0)); }

// Given the receiver itself, the shared borrow of the argument conflicts with
// the receiver's exclusive one and raises before anything changes.
void append_mapping(PyMapping& self, Args& a) {
  const PyMapping& other = a.get<PyMapping>(0);
  self.inner.append_mapping(other.inner);
}

void append_mapping_inverted(PyMapping& self, Args& a) {
  const PyMapping& other = a.get<PyMapping>(0);
  self.inner.append_mapping_inverted(other.inner);
}

std::vector<PyStepMap> maps(const PyMapping& self) {
  std::vector<PyStepMap> out;
  out.reserve(self.inner.maps().size());
  for (const StepMap& m : self.inner.maps()) out.push_back(PyStepMap{m});
  return out;
}

}  // namespace

void PyMapping::define(ClassDef<PyMapping>& c) {
  c.constructor<"Mapping(maps=None)", &new_mapping>();
  c.method<"map($self, pos, assoc=1)", &map>();
  c.method<"map_result($self, pos, assoc=1)", &map_result>();
  c.method<"slice($self, from, to)", &slice>();
  c.method<"copy($self)", &copy>();
  c.method<"invert($self)", &invert>();
  c.method<"append_map($self, map, mirrors=None)", &append_map>();
  c.method<"set_mirror($self, n, m)", &set_mirror>();
  c.method<"get_mirror($self, n)", &get_mirror>();
  c.method<"append_mapping($self, mapping)", &append_mapping>();
  c.method<"append_mapping_inverted($self, mapping)", &append_mapping_inverted>();
  c.getter<&maps>("maps");
}

}  // namespace fw::py
