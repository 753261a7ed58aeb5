// Python class MapResult: a position mapped through a step map or a mapping.
//
// Holds the mapped position, its deletion flags and the recover value; it
// never changes.
#include "classes/py_map_result.h"

namespace fw::py {

namespace {

uint64_t pos(const PyMapResult& r) { return r.inner.pos; }
bool deleted(const PyMapResult& r) { return r.inner.deleted(); }
bool deleted_before(const PyMapResult& r) { return r.inner.deleted_before(); }
bool deleted_after(const PyMapResult& r) { return r.inner.deleted_after(); }
bool deleted_across(const PyMapResult& r) { return r.inner.deleted_across(); }
std::optional<uint64_t> recover(const PyMapResult& r) { return r.inner.recover; }

}  // namespace

void PyMapResult::define(ClassDef<PyMapResult>& c) {
  c.getter<&pos>("pos");
  c.getter<&deleted>("deleted");
  c.getter<&deleted_before>("deleted_before");
  c.getter<&deleted_after>("deleted_after");
  c.getter<&deleted_across>("deleted_across");
  c.getter<&recover>("recover");
}

}  // namespace fw::py
