#pragma once
// Argument parsing by position and keyword, driven by static signatures. It owns the TypeError texts
// for missing, surplus, unknown and repeated arguments; conversion errors are prefixed with the
// argument's name by `arg`.
#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "src/py/ref.hpp"
#include "src/util/status.hpp"

namespace kavo::py {

inline constexpr size_t kMaxParams = 9;

struct Signature {
  const char* function;  // as shown in messages, e.g. "place_order"
  std::array<const char*, kMaxParams> names;
  size_t count;          // number of named parameters
  size_t required;       // the first `required` ones have no default
  bool varargs = false;  // surplus positionals are collected instead of refused (show_log's *args)
};

// Vectorcall-style arguments as CPython hands them to METH_FASTCALL | METH_KEYWORDS functions.
struct Args {
  PyObject* const* argv = nullptr;
  Py_ssize_t nargs = 0;  // positional count
  PyObject* kwnames = nullptr;  // tuple of keyword names following the positionals, or null
};

struct Parsed {
  std::array<PyObject*, kMaxParams> values{};  // borrowed; null where an optional one was not given
  PyObject* const* rest = nullptr;  // varargs
  Py_ssize_t rest_count = 0;
  PyObject* operator[](size_t i) const { return values[i]; }
};

Result<Parsed> parse(const Signature& signature, const Args& args);

// Prefixes a TypeError raised while converting argument `name` with "argument 'name': ".
Status name_argument(const char* name, Status status);

template <class T>
Result<T> arg(const char* name, Result<T> converted) {
  if (converted.ok()) [[likely]] return converted;
  return name_argument(name, std::move(converted).status());
}

}  // namespace kavo::py

namespace kavo::py {

// Arguments that arrived as a tuple and a dict (tp_new), laid out as vectorcall arguments.
class TupleDictArgs {
 public:
  static Result<TupleDictArgs> from(PyObject* args, PyObject* kwargs);
  Args view() const { return Args{storage_.data(), positional_, kwnames_.get()}; }

 private:
  std::vector<PyObject*> storage_;  // borrowed from the tuple and the dict, which outlive the call
  Py_ssize_t positional_ = 0;
  Ref kwnames_;
};

}  // namespace kavo::py
