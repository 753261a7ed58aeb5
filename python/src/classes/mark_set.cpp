// Python class MarkSet: the marks of a node, in set order.
//
// Holds a BMarkSet: the immutable mark set and a schema handle. Iterating
// gives a snapshot: every Mark is made before the first is handed out.
#include "classes/py_mark_set.h"

#include "classes/py_mark.h"

namespace fw::py {

namespace {

size_t length(const PyMarkSet& s) { return s.inner.size(); }

// A snapshot: every Mark exists before the first is handed out.
Ref iterate(const PyMarkSet& s) {
  Ref list = marks_to_list(s.inner.marks, s.inner.schema);
  return check(PyObject_GetIter(list.get()));
}

bool equal(const PyMarkSet& x, const PyMarkSet& y) { return x.inner.eq(y.inner.marks); }

}  // namespace

void PyMarkSet::define(ClassDef<PyMarkSet>& c) {
  c.len<&length>();
  c.iter<&iterate>();
  c.value_compare<&equal>();
}

}  // namespace fw::py
