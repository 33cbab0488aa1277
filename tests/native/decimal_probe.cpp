// Test-only module _decimal_probe: the decimal kernels driven by text from pytest, plus a timing
// loop that measures them in C++ so that the figures exclude Python's call overhead.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>
#include <string>
#include <string_view>

#include "src/types/base/decimal.hpp"
#include "src/types/base/decimal_wide.hpp"
#include "src/types/market/symbol.hpp"

namespace {

using kavo::Decimal;
using kavo::DecimalStatus;

PyObject* raise_value_error(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return nullptr;
}

bool parse_arg(PyObject* arg, Decimal& out) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(arg, &size);
  if (text == nullptr) return false;
  kavo::Result<Decimal> parsed = kavo::parse_decimal(std::string_view(text, size));
  if (!parsed.ok()) {
    raise_value_error(parsed.status().message());
    return false;
  }
  out = parsed.value();
  return true;
}

PyObject* to_text(const Decimal& d) {
  std::string text = d.to_string();
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

using Kernel = DecimalStatus (*)(const Decimal&, const Decimal&, Decimal&) noexcept;

template <Kernel kernel>
PyObject* binary_op(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) {
    PyErr_SetString(PyExc_TypeError, "expected two decimal texts");
    return nullptr;
  }
  Decimal a, b, out;
  if (!parse_arg(args[0], a) || !parse_arg(args[1], b)) return nullptr;
  DecimalStatus status = kernel(a, b, out);
  if (status != DecimalStatus::Ok) return raise_value_error(kavo::decimal_status_text(status));
  return to_text(out);
}

PyObject* parse(PyObject*, PyObject* arg) {
  Decimal d;
  if (!parse_arg(arg, d)) return nullptr;
  return to_text(d);
}

PyObject* compare(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) {
    PyErr_SetString(PyExc_TypeError, "expected two decimal texts");
    return nullptr;
  }
  Decimal a, b;
  if (!parse_arg(args[0], a) || !parse_arg(args[1], b)) return nullptr;
  auto order = a <=> b;
  // == is its own operator: check that it agrees with the ordering.
  if ((a == b) != (order == 0)) return raise_value_error("operator== disagrees with operator<=>");
  return PyLong_FromLong(order < 0 ? -1 : (order > 0 ? 1 : 0));
}

PyObject* has_fraction(PyObject*, PyObject* arg) {
  Decimal d;
  if (!parse_arg(arg, d)) return nullptr;
  return PyBool_FromLong(d.has_fraction());
}

PyObject* from_int(PyObject*, PyObject* arg) {
  long long v = PyLong_AsLongLong(arg);
  if (v == -1 && PyErr_Occurred()) return nullptr;
  return to_text(Decimal::from_int(v));
}

PyObject* from_price(PyObject*, PyObject* arg) {
  double v = PyFloat_AsDouble(arg);
  if (v == -1.0 && PyErr_Occurred()) return nullptr;
  std::optional<Decimal> d = kavo::decimal_from_price(v);
  // The step pricing checks prices with the cheap test and converts only those something reads.
  if (kavo::price_convertible(v) != d.has_value()) {
    PyErr_SetString(PyExc_AssertionError, "price_convertible disagrees with the conversion");
    return nullptr;
  }
  if (!d) Py_RETURN_NONE;
  return to_text(*d);
}

PyObject* format_price(PyObject*, PyObject* arg) {
  double v = PyFloat_AsDouble(arg);
  if (v == -1.0 && PyErr_Occurred()) return nullptr;
  std::string text = kavo::format_price_float(v);
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// wide_divmod(x, d) -> (x // d, x % d) for x < 2^192 and 0 < d < 2^128, through the kernels'
// 192-bit division; limbs are passed as Python ints.
PyObject* wide_divmod(PyObject*, PyObject* args) {
  unsigned long long x0, x1, x2, d0, d1;
  if (!PyArg_ParseTuple(args, "(KKK)(KK)", &x0, &x1, &x2, &d0, &d1)) return nullptr;
  kavo::u128 d = (kavo::u128(d1) << 64) | d0;
  if (d == 0) return raise_value_error("zero divisor");
  kavo::u128 rem = 0;
  kavo::decimal_detail::U192 q =
      kavo::decimal_detail::divmod_wide(kavo::decimal_detail::U192{{x0, x1, x2}}, d, rem);
  return Py_BuildValue("(KKK)(KK)", static_cast<unsigned long long>(q.w[0]),
                       static_cast<unsigned long long>(q.w[1]),
                       static_cast<unsigned long long>(q.w[2]),
                       static_cast<unsigned long long>(rem),
                       static_cast<unsigned long long>(rem >> 64));
}

// Hides a value from the optimiser: the loop cannot be hoisted, folded or removed.
template <class T>
inline void opaque(T& value) {
  __asm__ __volatile__("" : "+m"(value) : : "memory");
}

template <class Body>
double time_loop(long long n, Body body) {
  auto start = std::chrono::steady_clock::now();
  for (long long i = 0; i < n; ++i) body();
  auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(stop - start).count() / static_cast<double>(n);
}

template <Kernel kernel>
double time_kernel(Decimal a, Decimal b, long long n) {
  Decimal out;
  unsigned failures = 0;
  double ns = time_loop(n, [&] {
    opaque(a);
    opaque(b);
    failures += kernel(a, b, out) != DecimalStatus::Ok;
    opaque(out);
  });
  opaque(failures);
  return ns;
}

// bench(op, a, b, n) -> nanoseconds per operation. op: add, sub, mul, div, compare, parse (of a),
// from_price (of float(a)), to_string (of a).
PyObject* bench(PyObject*, PyObject* args) {
  const char* op_text = nullptr;
  PyObject* a_text = nullptr;
  PyObject* b_text = nullptr;
  long long n = 0;
  if (!PyArg_ParseTuple(args, "sUUL", &op_text, &a_text, &b_text, &n)) return nullptr;
  if (n <= 0) return raise_value_error("n must be positive");
  std::string_view op(op_text);
  Decimal a, b;
  if (!parse_arg(a_text, a) || !parse_arg(b_text, b)) return nullptr;
  double ns = 0;
  if (op == "add") {
    ns = time_kernel<kavo::try_add>(a, b, n);
  } else if (op == "sub") {
    ns = time_kernel<kavo::try_sub>(a, b, n);
  } else if (op == "mul") {
    ns = time_kernel<kavo::try_mul>(a, b, n);
  } else if (op == "div") {
    ns = time_kernel<kavo::try_div>(a, b, n);
  } else if (op == "compare") {
    int sink = 0;
    ns = time_loop(n, [&] {
      opaque(a);
      opaque(b);
      sink += (a <=> b) < 0;
    });
    opaque(sink);
  } else if (op == "parse") {
    std::string text = a.to_string();
    std::string_view view(text);
    bool sink = false;
    ns = time_loop(n, [&] {
      opaque(view);
      sink ^= kavo::parse_decimal(view).ok();
    });
    opaque(sink);
  } else if (op == "from_price") {
    double price = PyOS_string_to_double(a.to_string().c_str(), nullptr, PyExc_ValueError);
    if (price == -1.0 && PyErr_Occurred()) return nullptr;
    bool sink = false;
    ns = time_loop(n, [&] {
      opaque(price);
      sink ^= kavo::decimal_from_price(price).has_value();
    });
    opaque(sink);
  } else if (op == "to_string") {
    std::string out;
    out.reserve(64);
    ns = time_loop(n, [&] {
      opaque(a);
      out.clear();
      a.append_to(out);
      opaque(out);
    });
  } else {
    return raise_value_error("unknown operation: " + std::string(op));
  }
  return PyFloat_FromDouble(ns);
}

PyMethodDef methods[] = {
    {"add", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&binary_op<kavo::try_add>)),
     METH_FASTCALL, "add(a, b) -> text of a + b"},
    {"sub", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&binary_op<kavo::try_sub>)),
     METH_FASTCALL, "sub(a, b) -> text of a - b"},
    {"mul", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&binary_op<kavo::try_mul>)),
     METH_FASTCALL, "mul(a, b) -> text of a * b"},
    {"div", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&binary_op<kavo::try_div>)),
     METH_FASTCALL, "div(a, b) -> text of a / b"},
    {"compare", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&compare)),
     METH_FASTCALL, "compare(a, b) -> -1, 0 or 1"},
    {"parse", &parse, METH_O, "parse(text) -> canonical text"},
    {"has_fraction", &has_fraction, METH_O, "has_fraction(text) -> bool"},
    {"from_int", &from_int, METH_O, "from_int(int) -> text"},
    {"from_price", &from_price, METH_O, "from_price(float) -> text or None"},
    {"format_price", &format_price, METH_O, "format_price(float) -> text"},
    {"wide_divmod", &wide_divmod, METH_VARARGS, "wide_divmod((x0, x1, x2), (d0, d1))"},
    {"bench", &bench, METH_VARARGS, "bench(op, a, b, n) -> nanoseconds per operation"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_decimal_probe", "Decimal kernels exposed for tests.", -1, methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__decimal_probe() { return PyModule_Create(&module_def); }
