/*
 * Binds the positional and keyword arguments of a Python call to the parameters of a parsed
 * Signature, and converts single argument values. bind_fastcall and bind_tuple fill one borrowed
 * slot per parameter and route each keyword through bind_keyword. Afterwards check_missing reports
 * any required slot still empty. The to_* converters throw Fail with a Python error already
 * pending. raise_argument_error rewrites a pending TypeError so that it names the parameter, and
 * chains the original error as its cause.
 */
#include "py/args.h"

#include <cstring>
#include <string>

namespace fw::py {

namespace {

std::string callee(const CallSite& site) {
  std::string s;
  if (site.cls) {
    s += site.cls;
    s += '.';
  }
  s += site.sig->name;
  s += "()";
  return s;
}

std::string plural(size_t n, const char* word) {
  std::string s = std::to_string(n) + " " + word;
  if (n != 1) s += 's';
  return s;
}

// Example: a signature with 1 required and 3 parameters, called with 4, gives "f() takes from 1 to
// 3 positional arguments but 4 were given".
[[noreturn]] void too_many_positional(const CallSite& site, size_t given) {
  const Signature& sig = *site.sig;
  std::string msg = callee(site) + " takes ";
  if (sig.required == sig.count) {
    msg += plural(sig.count, "positional argument");
  } else {
    msg += "from " + std::to_string(sig.required) + " to " + std::to_string(sig.count) +
           " positional arguments";
  }
  msg += " but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
  type_error(msg);
}

void check_missing(const CallSite& site, PyObject** out) {
  const Signature& sig = *site.sig;
  size_t missing = 0;
  // Only the first `required` slots are checked, since optional slots may stay nullptr.
  for (size_t i = 0; i < sig.required; ++i) missing += out[i] == nullptr;
  if (missing == 0) return;
  std::string names;
  size_t seen = 0;
  for (size_t i = 0; i < sig.required; ++i) {
    if (out[i] != nullptr) continue;
    // Two missing names give "'a' and 'b'". Three give "'a', 'b', and 'c'": seen 1 adds ", " and
    // seen 2 (seen+1 == missing) adds ", and ".
    if (seen > 0) names += missing == 2 ? " and " : (seen + 1 == missing ? ", and " : ", ");
    names += '\'';
    names += sig.params[i];
    names += '\'';
    ++seen;
  }
  type_error(callee(site) + " missing " + plural(missing, "required positional argument") + ": " +
             names);
}

// Bind one keyword argument; `key` may be any object (a dict key).
void bind_keyword(const CallSite& site, PyObject* key, PyObject* value, PyObject** out) {
  // A key that is not a str raises TypeError before any lookup.
  if (!PyUnicode_Check(key)) type_error(callee(site) + " keywords must be strings");
  Py_ssize_t len = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(key, &len);
  // On failure the UTF-8 conversion has already set the Python error that Fail carries.
  if (utf8 == nullptr) throw Fail{};
  std::string_view k(utf8, size_t(len));
  const Signature& sig = *site.sig;
  for (size_t i = 0; i < sig.count; ++i) {
    if (sig.params[i] != k) continue;
    // A keyword naming a slot already filled by a positional argument is a duplicate.
    if (out[i] != nullptr) {
      type_error(callee(site) + " got multiple values for argument '" + std::string(k) + "'");
    }
    out[i] = value;
    return;
  }
  type_error(callee(site) + " got an unexpected keyword argument '" + std::string(k) + "'");
}

}  // namespace

void bind_fastcall(const CallSite& site, PyObject* const* args, size_t nargs, PyObject* kwnames,
                   PyObject** out) {
  const Signature& sig = *site.sig;
  // Surplus positionals are rejected before anything is written, so `out` is never indexed past
  // `count`.
  if (nargs > sig.count) too_many_positional(site, nargs);
  for (size_t i = 0; i < sig.count; ++i) out[i] = i < nargs ? args[i] : nullptr;
  if (kwnames != nullptr) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t j = 0; j < nkw; ++j) {
      // In a vectorcall the keyword values follow the `nargs` positional values in `args`, in the
      // order of `kwnames`.
      bind_keyword(site, PyTuple_GET_ITEM(kwnames, j), args[nargs + size_t(j)], out);
    }
  }
  check_missing(site, out);
}

void bind_tuple(const CallSite& site, PyObject* args, PyObject* kwargs, PyObject** out) {
  const Signature& sig = *site.sig;
  size_t nargs = size_t(PyTuple_GET_SIZE(args));
  if (nargs > sig.count) too_many_positional(site, nargs);
  for (size_t i = 0; i < sig.count; ++i) out[i] = i < nargs ? PyTuple_GET_ITEM(args, Py_ssize_t(i)) : nullptr;
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) bind_keyword(site, key, value, out);
  }
  check_missing(site, out);
}

// Drops any module prefix: "builtins.Node" becomes "Node".
const char* type_name(PyObject* o) {
  const char* name = Py_TYPE(o)->tp_name;
  const char* dot = std::strrchr(name, '.');
  return dot ? dot + 1 : name;
}

[[noreturn]] void not_instance(PyObject* o, const char* expected) {
  type_error(std::string("'") + type_name(o) + "' object is not an instance of '" + expected + "'");
}

namespace {
// Python int for `o` (via __index__), so that e.g. NumPy integers are accepted.
Ref as_int(PyObject* o) {
  // Exact ints and int subclasses are borrowed as they are. Other objects go through __index__,
  // which raises TypeError when they have none.
  if (PyLong_Check(o)) return Ref::borrow(o);
  return check(PyNumber_Index(o));
}
}  // namespace

uint64_t to_u64(PyObject* o) {
  Ref v = as_int(o);
  unsigned long long x = PyLong_AsUnsignedLongLong(v.get());
  // An all-ones result is also a valid value, so only a pending error marks failure. Negative or
  // too-large ints set OverflowError.
  if (x == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw Fail{};
  return x;
}

int64_t to_i64(PyObject* o) {
  Ref v = as_int(o);
  long long x = PyLong_AsLongLong(v.get());
  if (x == -1 && PyErr_Occurred()) throw Fail{};
  return x;
}

int32_t to_i32(PyObject* o) {
  int64_t x = to_i64(o);
  // The range check runs after the 64-bit read: 2**31 raises here, while values beyond 64 bits
  // already fail inside to_i64.
  if (x > INT32_MAX) raise(PyExc_OverflowError, "signed integer is greater than maximum");
  if (x < INT32_MIN) raise(PyExc_OverflowError, "signed integer is less than minimum");
  return int32_t(x);
}

bool to_bool(PyObject* o) {
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  // NumPy's boolean scalar type, recognised by name so NumPy stays optional.
  const char* tn = Py_TYPE(o)->tp_name;
  // Other objects, truthy ones such as 1 included, are rejected rather than converted.
  if (std::strcmp(tn, "numpy.bool_") == 0 || std::strcmp(tn, "numpy.bool") == 0) {
    int r = PyObject_IsTrue(o);
    if (r < 0) throw Fail{};
    return r != 0;
  }
  not_instance(o, "bool");
}

std::string_view to_str(PyObject* o) {
  if (!PyUnicode_Check(o)) not_instance(o, "str");
  Py_ssize_t len = 0;
  const char* p = PyUnicode_AsUTF8AndSize(o, &len);
  if (p == nullptr) throw Fail{};
  return {p, size_t(len)};
}

[[noreturn]] void raise_argument_error(std::string_view name) {
  pass_unless_value_fault(PyExc_TypeError);
  Ref v = take_exception();
  Ref text = check(PyObject_Str(v.get()));
  Py_ssize_t len = 0;
  const char* p = PyUnicode_AsUTF8AndSize(text.get(), &len);
  if (p == nullptr) throw Fail{};
  // Example: a pending "'str' object is not an instance of 'int'" for parameter pos becomes
  // "argument 'pos': 'str' object is not an instance of 'int'".
  std::string msg = "argument '" + std::string(name) + "': " + std::string(p, size_t(len));
  Ref err = check(PyObject_CallFunction(PyExc_TypeError, "s#", msg.data(), Py_ssize_t(msg.size())));
  // SetCause steals the reference, hence release(), so that the Ref does not drop it a second
  // time.
  PyException_SetCause(err.get(), v.release());  // steals
  PyErr_SetObject(PyExc_TypeError, err.get());
  throw Fail{};
}

void Args::missing_value(size_t i) const {
  // Reached from convert when a typed read hits a slot that was not given.
  type_error("argument '" + std::string(name(i)) + "': no value given");
}

}  // namespace fw::py
