// Python class Slice: a fragment with the depths left open at its start and
// end.
//
// Holds a BSlice: the slice value and the schema handle of the node or
// fragment it came from. The open depths are not checked when a Slice is
// made; `size` raises for depths its content cannot have. Slices compare by
// value and are unhashable.
#include "classes/py_slice.h"

#include <string>

#include "classes/py_fragment.h"

namespace fw::py {

namespace {

PySlice new_slice(Args& a) {
  const PyFragment& content = a.get<PyFragment>(0);
  const uint64_t open_start = a.u64(1);
  const uint64_t open_end = a.u64(2);
  return PySlice{bound::BSlice::make(content.inner, open_start, open_end)};
}

PyFragment content(const PySlice& s) { return PyFragment{s.inner.content()}; }
uint64_t open_start(const PySlice& s) { return s.inner.open_start(); }
uint64_t open_end(const PySlice& s) { return s.inner.open_end(); }
uint64_t size(const PySlice& s) { return unwrap(s.inner.size()); }

bool eq(const PySlice& s, Args& a) {
  Borrowed<PySlice> other = cast<PySlice>(a[0]);
  return s.inner.eq(other->inner.slice);
}

std::string text_form(const PySlice& s) { return s.inner.to_string(); }
std::string repr_form(const PySlice& s) { return "<Slice " + s.inner.to_string() + ">"; }

bool equal(const PySlice& x, const PySlice& y) { return x.inner.eq(y.inner.slice); }

}  // namespace

void PySlice::define(ClassDef<PySlice>& c) {
  c.constructor<"Slice(content, open_start, open_end)", &new_slice>();
  c.getter<&content>("content");
  c.getter<&open_start>("open_start");
  c.getter<&open_end>("open_end");
  c.getter<&size>("size");
  c.method<"eq($self, other)", &eq>();
  c.str<&text_form>();
  c.repr<&repr_form>();
  c.value_compare<&equal>();
}

}  // namespace fw::py
