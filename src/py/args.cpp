/*
 * Binds vectorcall-style arguments to the slots of a Signature: positionals fill slots in order,
 * surplus ones are refused or kept as rest for varargs, then each keyword is matched by name.
 * Every refusal is a type-kind Status. TupleDictArgs flattens a tuple and a dict into the same
 * layout so tp_new can reuse parse.
 */
#include "src/py/args.hpp"

#include "src/py/error.hpp"
#include "src/util/messages.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace kavo::py {
namespace {

[[gnu::cold]] Status too_many(const Signature& sig, Py_ssize_t given) {
  return Status::type_error(
      msg::too_many_positional(sig.function, sig.required, sig.count, static_cast<size_t>(given)));
}

[[gnu::cold]] Status missing(const Signature& sig, const Parsed& parsed) {
  // Collects the names of every required slot still empty, in parameter order, so that one message
  // lists all missing arguments.
  std::array<std::string_view, kMaxParams> names;
  size_t count = 0;
  for (size_t i = 0; i < sig.required; ++i) {
    if (parsed.values[i] == nullptr) names[count++] = sig.names[i];
  }
  return Status::type_error(msg::missing_arguments(sig.function, std::span(names.data(), count)));
}

}  // namespace

Result<Parsed> parse(const Signature& sig, const Args& args) {
  Parsed parsed;
  Py_ssize_t positional = args.nargs;
  // Example: count 2 with varargs and 5 positionals leaves rest at argv+2 with rest_count 3, and
  // only the first two fill slots.
  if (static_cast<size_t>(positional) > sig.count) {
    if (!sig.varargs) return too_many(sig, positional);
    parsed.rest = args.argv + sig.count;
    parsed.rest_count = positional - static_cast<Py_ssize_t>(sig.count);
    positional = static_cast<Py_ssize_t>(sig.count);
  }
  for (Py_ssize_t i = 0; i < positional; ++i) parsed.values[static_cast<size_t>(i)] = args.argv[i];

  if (args.kwnames != nullptr) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(args.kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GET_ITEM(args.kwnames, k);
      const char* key_text = PyUnicode_AsUTF8(key);
      if (key_text == nullptr) return fetch_error();
      size_t index = sig.count;
      for (size_t i = 0; i < sig.count; ++i) {
        if (std::string_view(key_text) == sig.names[i]) {
          index = i;
          break;
        }
      }
      if (index == sig.count) {
        return Status::type_error(msg::unexpected_keyword(sig.function, key_text));
      }
      // A keyword naming a slot that a positional or an earlier keyword already filled is refused.
      if (parsed.values[index] != nullptr) {
        return Status::type_error(msg::multiple_values(sig.function, key_text));
      }
      // Keyword values follow all positionals in argv, including any collected as rest, so the
      // offset is taken from nargs rather than from count.
      parsed.values[index] = args.argv[args.nargs + k];
    }
  }
  for (size_t i = 0; i < sig.required; ++i) {
    if (parsed.values[i] == nullptr) return missing(sig, parsed);
  }
  return parsed;
}

Status name_argument(const char* name, Status status) {
  // Only type-kind failures get the prefix; captured Python exceptions such as OverflowError pass
  // through unchanged.
  if (status.kind() != ErrorKind::Type) return status;
  return Status::type_error(msg::for_argument(name, status.message()));
}

}  // namespace kavo::py

namespace kavo::py {

Result<TupleDictArgs> TupleDictArgs::from(PyObject* args, PyObject* kwargs) {
  TupleDictArgs out;
  out.positional_ = args == nullptr ? 0 : PyTuple_GET_SIZE(args);
  for (Py_ssize_t i = 0; i < out.positional_; ++i) out.storage_.push_back(PyTuple_GET_ITEM(args, i));
  if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0) {
    out.kwnames_ = Ref::steal(PyTuple_New(PyDict_GET_SIZE(kwargs)));
    if (!out.kwnames_) return fetch_error();
    Py_ssize_t pos = 0;
    Py_ssize_t k = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // Names and values are taken in the same dict iteration order, so the k-th name pairs with
    // storage_[positional_ + k], which is where parse looks for it.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      PyTuple_SET_ITEM(out.kwnames_.get(), k++, Py_NewRef(key));
      out.storage_.push_back(value);
    }
  }
  return out;
}

}  // namespace kavo::py
