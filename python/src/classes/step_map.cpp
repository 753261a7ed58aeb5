// Python class StepMap: how one step moves positions.
//
// Holds the step map value: (start, old size, new size) triples and whether
// it is inverted. It holds no schema and never changes. StepMaps compare by
// value and are unhashable.
#include "classes/py_step_map.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "classes/py_map_result.h"

namespace fw::py {

namespace {

using bound::StepMap;

// Any sequence of ints except str (a str is a sequence too, of one-character
// strings, and is never what the caller meant).
std::vector<uint64_t> ranges_from(PyObject* o) {
  if (PyUnicode_Check(o)) type_error("Can't extract `str` to `Vec`");
  if (!PySequence_Check(o)) {
    type_error(std::string("'") + type_name(o) + "' object cannot be converted to 'Sequence'");
  }
  std::vector<uint64_t> out;
  const Py_ssize_t hint = PySequence_Size(o);
  if (hint < 0) {
    // A length is only a hint, the iteration below decides: an error of the
    // value means no hint, as it always has; anything else is raised.
    drop_error();
  } else {
    out.reserve(size_t(std::min<Py_ssize_t>(hint, Py_ssize_t(1) << 16)));
  }
  Ref it = check(PyObject_GetIter(o));
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    out.push_back(to_u64(item.get()));
    // A very long sequence (say, a huge range) stays interruptible.
    if ((out.size() & 0xFFFF) == 0) check_status(PyErr_CheckSignals());
  }
  if (PyErr_Occurred()) throw Fail{};
  return out;
}

PyStepMap new_step_map(Args& a) {
  return PyStepMap{StepMap(a.convert(0, ranges_from))};
}

uint64_t map(const PyStepMap& self, Args& a) {
  const uint64_t pos = a.u64(0);
  const int32_t assoc = a.absent(1) ? 1 : a.i32(1);
  return self.inner.map(pos, assoc);
}

PyMapResult map_result(const PyStepMap& self, Args& a) {
  const uint64_t pos = a.u64(0);
  const int32_t assoc = a.absent(1) ? 1 : a.i32(1);
  return PyMapResult{self.inner.map_result(pos, assoc)};
}

std::optional<uint64_t> recover(const PyStepMap& self, Args& a) { return self.inner.recover(a.u64(0)); }

PyStepMap invert(const PyStepMap& self) { return PyStepMap{self.inner.invert()}; }

void for_each(const PyStepMap& self, Args& a) {
  // Collected first: the callback sees the map as it was when the walk began.
  std::vector<std::array<uint64_t, 4>> tuples;
  tuples.reserve(self.inner.triple_count());
  self.inner.for_each([&](uint64_t old_start, uint64_t old_end, uint64_t new_start, uint64_t new_end) {
    tuples.push_back({old_start, old_end, new_start, new_end});
  });
  PyObject* f = a[0];
  for (const auto& r : tuples) {
    Ref args[4] = {to_py(r[0]), to_py(r[1]), to_py(r[2]), to_py(r[3])};
    PyObject* raw[4] = {args[0].get(), args[1].get(), args[2].get(), args[3].get()};
    check(PyObject_Vectorcall(f, raw, 4, nullptr));
  }
}

std::vector<uint64_t> ranges(const PyStepMap& self) { return self.inner.ranges(); }

bool equal(const PyStepMap& x, const PyStepMap& y) { return x.inner == y.inner; }

}  // namespace

void PyStepMap::define(ClassDef<PyStepMap>& c) {
  c.constructor<"StepMap(ranges)", &new_step_map>();
  c.method<"map($self, pos, assoc=1)", &map>();
  c.method<"map_result($self, pos, assoc=1)", &map_result>();
  c.method<"recover($self, value)", &recover>();
  c.method<"invert($self)", &invert>();
  c.method<"for_each($self, f)", &for_each>(
      "Call `f(old_start, old_end, new_start, new_end)` for each range in this map.");
  c.getter<&ranges>("ranges");
  c.value_compare<&equal>();
}

}  // namespace fw::py
