// Test-only module _decimal_probe: the decimal kernels and the checked-once operation block driven by
// text from pytest, the float conversion's short cut held against its expansion over many floats, and a
// timing loop that measures the kernels in C++ so that the figures exclude Python's call overhead.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "src/py/convert.hpp"
#include "src/py/decimal_object.hpp"
#include "src/py/error.hpp"
#include "src/types/base/decimal.hpp"
#include "src/types/base/decimal_float.hpp"
#include "src/types/base/decimal_wide.hpp"
#include "src/types/market/symbol.hpp"

namespace {

using kavo::Decimal;
using kavo::DecimalStatus;

// Sets ValueError and returns null, so a caller can return its result straight to Python.
PyObject* raise_value_error(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return nullptr;
}

// Reads a str argument as UTF-8 and runs the engine's parser on it; on false a Python error is
// set, TypeError from the conversion for a non-str or ValueError with the parser's message.
bool parse_arg(PyObject* arg, Decimal& out) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(arg, &size);
  if (text == nullptr) return false;
  kavo::Result<Decimal> parsed = kavo::parse_decimal(std::string_view(text, size));
  if (!parsed.ok()) {
    raise_value_error(parsed.status().message());
    return false;
  }
  // `out` is written only on success, so a failed parse leaves the caller's decimal as it was.
  out = parsed.value();
  return true;
}

// Every probe answers with Decimal::to_string, so pytest compares the engine's own canonical text.
PyObject* to_text(const Decimal& d) {
  std::string text = d.to_string();
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

using Kernel = DecimalStatus (*)(const Decimal&, const Decimal&, Decimal&) noexcept;

// One function per kernel, chosen at compile time; the kernel writes into `out` and reports any
// failure through its status, which becomes ValueError with the status text.
template <Kernel kernel>
PyObject* binary_op(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) {
    PyErr_SetString(PyExc_TypeError, "expected two decimal texts");
    return nullptr;
  }
  // `out` is read only when the kernel reports Ok.
  Decimal a, b, out;
  if (!parse_arg(args[0], a) || !parse_arg(args[1], b)) return nullptr;
  DecimalStatus status = kernel(a, b, out);
  if (status != DecimalStatus::Ok) return raise_value_error(kavo::decimal_status_text(status));
  return to_text(out);
}

// The same operation through DecimalOps, whose inline paths must agree with the kernels.
using OpsMethod = Decimal (kavo::DecimalOps::*)(const Decimal&, const Decimal&) noexcept;

// Null for any other name, which ops_chain reports as an unknown operation.
OpsMethod ops_method(std::string_view name) {
  if (name == "add") return &kavo::DecimalOps::add;
  if (name == "sub") return &kavo::DecimalOps::sub;
  if (name == "mul") return &kavo::DecimalOps::mul;
  if (name == "div") return &kavo::DecimalOps::div;
  return nullptr;
}

// The DecimalOps method returns its value directly; whether it failed is read afterwards from the
// ops object's status.
template <OpsMethod method>
PyObject* ops_op(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) {
    PyErr_SetString(PyExc_TypeError, "expected two decimal texts");
    return nullptr;
  }
  Decimal a, b;
  if (!parse_arg(args[0], a) || !parse_arg(args[1], b)) return nullptr;
  // Each call builds its own DecimalOps, so the status checked below comes from this one
  // operation.
  kavo::DecimalOps ops;
  Decimal out = (ops.*method)(a, b);
  if (!ops.ok()) return raise_value_error(kavo::decimal_status_text(ops.status()));
  return to_text(out);
}

// ops_chain([(op, a, b), ...]) -> ([text of each result], text of the first failure or ""): one block
// running every operation, also after a failure.
PyObject* ops_chain(PyObject*, PyObject* steps) {
  // PySequence_Fast gives indexed access to a list or tuple; the view is released once after the
  // loop on every path.
  PyObject* seq = PySequence_Fast(steps, "expected a sequence of (op, a, b)");
  if (seq == nullptr) return nullptr;
  // One DecimalOps serves the whole chain, so its status carries across the steps instead of
  // starting fresh for each one.
  kavo::DecimalOps ops;
  PyObject* results = PyList_New(0);
  // The loop also stops once `results` has been cleared by a failed append.
  for (Py_ssize_t i = 0; results != nullptr && i < PySequence_Fast_GET_SIZE(seq); ++i) {
    const char* name = nullptr;
    PyObject* a_text = nullptr;
    PyObject* b_text = nullptr;
    Decimal a, b;
    OpsMethod method = nullptr;
    // A malformed step, an unparsable text or an unknown name ends the whole chain; the name is
    // looked up only after both texts have parsed.
    if (!PyArg_ParseTuple(PySequence_Fast_GET_ITEM(seq, i), "sUU", &name, &a_text, &b_text) ||
        !parse_arg(a_text, a) || !parse_arg(b_text, b) || (method = ops_method(name)) == nullptr) {
      // Only an unknown name arrives here with no error set, since the tuple parse and parse_arg
      // set their own.
      if (!PyErr_Occurred()) raise_value_error("unknown operation");
      Py_CLEAR(results);
      break;
    }
    // A failing operation does not stop the loop: its result text is still appended, and the
    // failure shows only in the status returned at the end.
    PyObject* text = to_text((ops.*method)(a, b));
    if (text == nullptr || PyList_Append(results, text) < 0) Py_CLEAR(results);
    Py_XDECREF(text);
  }
  Py_DECREF(seq);
  if (results == nullptr) return nullptr;
  // "N" hands the list's reference to the tuple, so no decref follows.
  return Py_BuildValue("(Ns)", results, ops.ok() ? "" : kavo::decimal_status_text(ops.status()));
}

PyObject* parse(PyObject*, PyObject* arg) {
  Decimal d;
  if (!parse_arg(arg, d)) return nullptr;
  return to_text(d);
}

// Returns the sign of operator<=> as -1, 0 or 1, after checking that operator== gives the same
// answer.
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

// PyLong_AsLongLong raises OverflowError for ints outside 64 bits; -1 together with a set error
// separates that failure from the value -1.
PyObject* from_int(PyObject*, PyObject* arg) {
  long long v = PyLong_AsLongLong(arg);
  if (v == -1 && PyErr_Occurred()) return nullptr;
  return to_text(Decimal::from_int(v));
}

// Returns the converted text, or None for a float the conversion rejects.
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

// Returns the engine's float formatting without changing it.
PyObject* format_price(PyObject*, PyObject* arg) {
  double v = PyFloat_AsDouble(arg);
  if (v == -1.0 && PyErr_Occurred()) return nullptr;
  std::string text = kavo::format_price_float(v);
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// wide_divmod(x, d) -> (x // d, x % d) for x < 2^192 and 0 < d < 2^128, through the kernels'
// 192-bit division; limbs are passed as Python ints.
PyObject* wide_divmod(PyObject*, PyObject* args) {
  // x arrives as three 64-bit limbs, low limb first (x0 + x1·2^64 + x2·2^128), and d as two.
  unsigned long long x0, x1, x2, d0, d1;
  if (!PyArg_ParseTuple(args, "(KKK)(KK)", &x0, &x1, &x2, &d0, &d1)) return nullptr;
  // For example d0 = 5 and d1 = 1 give d = 2^64 + 5.
  kavo::u128 d = (kavo::u128(d1) << 64) | d0;
  if (d == 0) return raise_value_error("zero divisor");
  kavo::u128 rem = 0;
  kavo::decimal_detail::U192 q =
      kavo::decimal_detail::divmod_wide(kavo::decimal_detail::U192{{x0, x1, x2}}, d, rem);
  // Both results come back low limb first: the quotient as three words, the remainder split into
  // its low and high 64 bits.
  return Py_BuildValue("(KKK)(KK)", static_cast<unsigned long long>(q.w[0]),
                       static_cast<unsigned long long>(q.w[1]),
                       static_cast<unsigned long long>(q.w[2]),
                       static_cast<unsigned long long>(rem),
                       static_cast<unsigned long long>(rem >> 64));
}

// ---- The float conversion's short cut against its expansion ----

uint64_t splitmix64(uint64_t& state) {
  // The state advances by a fixed step on each call and is then mixed, so one seed yields the same
  // float sequence on every run.
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// One float of the sweep. Three in four are decimal prices (1 to 17 significant digits at 0 to 12
// places, read as a float reads them); of the rest, most are any float between 2^-40 and 2^100 and a
// few any bit pattern at all (subnormals, zeros, infinities, NaNs, the huge).
double sweep_value(uint64_t& state, unsigned& digits) {
  // One draw sets several choices: the low 4 bits pick the kind, bits from 4 up the digit count,
  // bits from 16 up the places, and the top bit the sign.
  const uint64_t r = splitmix64(state);
  const uint64_t kind = r & 15;
  // Kinds 0 to 11 out of 16 are decimal prices, which gives three in four.
  if (kind < 12) {
    digits = 1 + static_cast<unsigned>((r >> 4) % 17);
    // The mantissa is drawn from [10^(digits-1), 10^digits), so it has exactly `digits`
    // significant digits; with 3 digits it runs from 100 to 999, and with 1 digit from 0 so that
    // zero is included.
    const uint64_t low = digits == 1 ? 0 : static_cast<uint64_t>(kavo::decimal_detail::kPow10[digits - 1]);
    const uint64_t span = static_cast<uint64_t>(kavo::decimal_detail::kPow10[digits]) - low;
    const uint64_t mantissa = low + splitmix64(state) % span;
    const unsigned places = static_cast<unsigned>((r >> 16) % 13);
    char text[48];
    // Builds "<mantissa>e-<places>": 12345 with 2 places gives "12345e-2", which from_chars rounds
    // to the float nearest 123.45, as a float literal would.
    char* end = std::to_chars(text, text + 24, mantissa).ptr;
    *end++ = 'e';
    *end++ = '-';
    end = std::to_chars(end, text + sizeof text, places).ptr;
    double value = 0;
    std::from_chars(text, end, value);
    return (r >> 63) != 0 ? -value : value;
  }
  // A digit count of 0 marks a float that is not a price; it is tallied at index 0.
  digits = 0;
  uint64_t bits = splitmix64(state);
  // Kinds 12 to 14 keep the random sign and 52 fraction bits and set the exponent field to 983 +
  // (0..139), that is 2^-40 up to 2^99. Kind 15 keeps all 64 random bits.
  if (kind < 15) {
    const uint64_t biased = 1023 - 40 + (bits >> 52) % 140;
    bits = (bits & 0x800FFFFFFFFFFFFFULL) | (biased << 52);
  }
  return std::bit_cast<double>(bits);
}

// Holds one worker's tallies; each thread writes only its own shard, and the shards are merged
// after every thread has joined.
struct SweepShard {
  uint64_t checked = 0;
  uint64_t answered = 0;
  // 18 slots: index 0 for floats that are not prices, 1 to 17 for the digit count.
  uint64_t tried[18] = {};     // decimal prices by significant digits
  uint64_t fell_back[18] = {};  // of those, the ones the short cut left to the expansion
  std::vector<double> mismatches;
};

void sweep_shard(uint64_t seed, uint64_t count, SweepShard& shard) {
  uint64_t state = seed;
  for (uint64_t i = 0; i < count; ++i) {
    unsigned digits = 0;
    const double value = sweep_value(state, digits);
    Decimal fast;
    // The short cut either fills `fast` or declines; a declined float is counted and not checked
    // further.
    const bool answered = kavo::decimal_detail::price_short_cut(value, fast);
    ++shard.checked;
    shard.tried[digits] += 1;
    if (!answered) {
      shard.fell_back[digits] += 1;
      continue;
    }
    ++shard.answered;
    const std::optional<Decimal> full = kavo::decimal_detail::price_expansion(value);
    // A float counts as a mismatch when the expansion rejects it or gives a result that is not
    // `identical` to the short cut's; each shard keeps at most 16 examples.
    if ((!full || !full->identical(fast)) && shard.mismatches.size() < 16) shard.mismatches.push_back(value);
  }
}

// price_sweep(seed, count, threads) -> {"checked", "answered", "tried", "fell_back", "mismatches"}:
// `count` floats (see sweep_value) converted by the short cut and, where it answers, by the expansion;
// "mismatches" lists up to 16 floats where the two differ. "tried" and "fell_back" count the decimal
// prices by significant digits (index 0 holds the other floats).
PyObject* price_sweep(PyObject*, PyObject* args) {
  unsigned long long seed = 0;
  unsigned long long count = 0;
  int threads = 1;
  if (!PyArg_ParseTuple(args, "KKi", &seed, &count, &threads)) return nullptr;
  // The thread count is kept between 1 and 256 before any shard is allocated.
  if (threads < 1 || threads > 256) return raise_value_error("threads must be 1 to 256");
  std::vector<SweepShard> shards(static_cast<size_t>(threads));
  // The GIL is released while the workers run, since they touch no Python objects; all Python
  // objects are built after it is taken back.
  Py_BEGIN_ALLOW_THREADS
  std::vector<std::thread> workers;
  // The last thread takes the remainder: a count of 10 over 3 threads gives 3, 3 and 4.
  const uint64_t per = count / static_cast<uint64_t>(threads);
  for (int t = 0; t < threads; ++t) {
    const uint64_t n = t == threads - 1 ? count - per * static_cast<uint64_t>(threads - 1) : per;
    // Each shard's seed comes from the seed and the thread index, so the same (seed, count,
    // threads) repeats the same sweep, while a different thread count draws different floats.
    const uint64_t shard_seed = seed * 0x100000001B3ULL + static_cast<uint64_t>(t) * 0x9E3779B97F4A7C15ULL;
    workers.emplace_back(sweep_shard, shard_seed, n, std::ref(shards[static_cast<size_t>(t)]));
  }
  for (std::thread& worker : workers) worker.join();
  Py_END_ALLOW_THREADS
  SweepShard total;
  for (const SweepShard& s : shards) {
    total.checked += s.checked;
    total.answered += s.answered;
    for (size_t d = 0; d < 18; ++d) {
      total.tried[d] += s.tried[d];
      total.fell_back[d] += s.fell_back[d];
    }
    total.mismatches.insert(total.mismatches.end(), s.mismatches.begin(), s.mismatches.end());
  }
  PyObject* tried = PyList_New(18);
  PyObject* fell_back = PyList_New(18);
  PyObject* mismatches = PyList_New(0);
  if (tried == nullptr || fell_back == nullptr || mismatches == nullptr) {
    Py_XDECREF(tried);
    Py_XDECREF(fell_back);
    Py_XDECREF(mismatches);
    return nullptr;
  }
  for (size_t d = 0; d < 18; ++d) {
    // PyList_SET_ITEM takes over the new reference into the fresh list.
    PyList_SET_ITEM(tried, d, PyLong_FromUnsignedLongLong(total.tried[d]));
    PyList_SET_ITEM(fell_back, d, PyLong_FromUnsignedLongLong(total.fell_back[d]));
  }
  for (double v : total.mismatches) {
    PyObject* f = PyFloat_FromDouble(v);
    if (f == nullptr || PyList_Append(mismatches, f) < 0) {
      Py_XDECREF(f);
      Py_DECREF(tried);
      Py_DECREF(fell_back);
      Py_DECREF(mismatches);
      return nullptr;
    }
    Py_DECREF(f);
  }
  // "N" passes the three list references into the dict without adding a reference.
  return Py_BuildValue("{s:K,s:K,s:N,s:N,s:N}", "checked", static_cast<unsigned long long>(total.checked),
                       "answered", static_cast<unsigned long long>(total.answered), "tried", tried,
                       "fell_back", fell_back, "mismatches", mismatches);
}

// Hides a value from the optimiser: the loop cannot be hoisted, folded or removed.
template <class T>
inline void opaque(T& value) {
  // The empty asm claims to read and write `value` in memory and to clobber memory, so the
  // compiler must keep the value there and cannot treat it as unchanged from one iteration to the
  // next.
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
  // a and b are hidden before each call and `out` after it, so every iteration runs the whole
  // kernel; failures are counted only to keep the status in use, not reported.
  double ns = time_loop(n, [&] {
    opaque(a);
    opaque(b);
    failures += kernel(a, b, out) != DecimalStatus::Ok;
    opaque(out);
  });
  opaque(failures);
  return ns;
}

// to_python(negative, low, high, scale, how) -> decimal.Decimal of the engine's decimal with mantissa
// high * 2**64 + low; how: "new" (from_decimal), "cached" (from_decimal_cached) or "text".
PyObject* to_python(PyObject*, PyObject* args) {
  int negative = 0;
  unsigned long long low = 0;
  unsigned int high = 0;
  unsigned int scale = 0;
  const char* how_text = nullptr;
  if (!PyArg_ParseTuple(args, "pKIIs", &negative, &low, &high, &scale, &how_text)) return nullptr;
  // A scale the Decimal cannot hold is refused before the value is built.
  if (scale > Decimal::kMaxScale) return raise_value_error("scale out of range");
  // The mantissa is high·2^64 + low, with "I" limiting high to 32 bits; low 12345, high 0 and
  // scale 2 give 123.45.
  const Decimal value = Decimal::from_parts((kavo::u128(high) << 64) | low, scale, negative != 0);
  const std::string_view how(how_text);
  // Any `how` other than "new" or "cached" takes the text route.
  kavo::Result<kavo::py::Ref> made = how == "new"      ? kavo::py::from_decimal(value)
                                     : how == "cached" ? kavo::py::from_decimal_cached(value)
                                                       : kavo::py::decimal_through_text(value);
  if (!made.ok()) {
    // The binding layer turns the engine's Status into the matching Python exception.
    kavo::py::raise(made.status());
    return nullptr;
  }
  // release hands the owned reference to Python as the return value.
  return std::move(made).value().release();
}

// written_directly() -> whether decimals are written straight into decimal.Decimal objects here.
PyObject* written_directly(PyObject*, PyObject*) {
  kavo::Result<bool> direct = kavo::py::decimals_written_directly();
  if (!direct.ok()) {
    kavo::py::raise(direct.status());
    return nullptr;
  }
  return PyBool_FromLong(direct.value());
}

// bench(op, a, b, n) -> nanoseconds per operation. op: add, sub, mul, div, compare, parse (of a),
// from_price (of float(a)), to_string (of a).
PyObject* bench(PyObject*, PyObject* args) {
  const char* op_text = nullptr;
  PyObject* a_text = nullptr;
  PyObject* b_text = nullptr;
  long long n = 0;
  // Both texts must be str, and b is parsed even for the one-operand operations, so it must always
  // be a valid decimal.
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
    // The comparison results are added into `sink` so that each result is used.
    int sink = 0;
    ns = time_loop(n, [&] {
      opaque(a);
      opaque(b);
      sink += (a <=> b) < 0;
    });
    opaque(sink);
  } else if (op == "parse") {
    // The timed parse reads a's canonical text, not the text that was passed in.
    std::string text = a.to_string();
    std::string_view view(text);
    bool sink = false;
    ns = time_loop(n, [&] {
      opaque(view);
      sink ^= kavo::parse_decimal(view).ok();
    });
    opaque(sink);
  } else if (op == "from_price") {
    // The float is read from a's canonical text by Python's own string-to-double routine.
    double price = PyOS_string_to_double(a.to_string().c_str(), nullptr, PyExc_ValueError);
    if (price == -1.0 && PyErr_Occurred()) return nullptr;
    bool sink = false;
    ns = time_loop(n, [&] {
      opaque(price);
      sink ^= kavo::decimal_from_price(price).has_value();
    });
    opaque(sink);
  } else if (op == "to_string") {
    // The buffer is reserved once, so the loop times appending the text and not growing the
    // string.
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

// Fastcall functions do not have the PyCFunction signature; the cast through void (*)() stores
// them in the table, and the METH_FASTCALL flag tells Python which signature to call them with.
PyMethodDef methods[] = {
    {"add", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&binary_op<kavo::try_add>)),
     METH_FASTCALL, "add(a, b) -> text of a + b"},
    {"sub", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&binary_op<kavo::try_sub>)),
     METH_FASTCALL, "sub(a, b) -> text of a - b"},
    {"mul", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&binary_op<kavo::try_mul>)),
     METH_FASTCALL, "mul(a, b) -> text of a * b"},
    {"div", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&binary_op<kavo::try_div>)),
     METH_FASTCALL, "div(a, b) -> text of a / b"},
    {"ops_add", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ops_op<&kavo::DecimalOps::add>)),
     METH_FASTCALL, "ops_add(a, b) -> text of a + b through DecimalOps"},
    {"ops_sub", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ops_op<&kavo::DecimalOps::sub>)),
     METH_FASTCALL, "ops_sub(a, b) -> text of a - b through DecimalOps"},
    {"ops_mul", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ops_op<&kavo::DecimalOps::mul>)),
     METH_FASTCALL, "ops_mul(a, b) -> text of a * b through DecimalOps"},
    {"ops_div", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ops_op<&kavo::DecimalOps::div>)),
     METH_FASTCALL, "ops_div(a, b) -> text of a / b through DecimalOps"},
    {"ops_chain", &ops_chain, METH_O, "ops_chain([(op, a, b), ...]) -> (texts, first failure)"},
    {"price_sweep", &price_sweep, METH_VARARGS, "price_sweep(seed, count, threads) -> counts and mismatches"},
    {"compare", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&compare)),
     METH_FASTCALL, "compare(a, b) -> -1, 0 or 1"},
    {"parse", &parse, METH_O, "parse(text) -> canonical text"},
    {"has_fraction", &has_fraction, METH_O, "has_fraction(text) -> bool"},
    {"from_int", &from_int, METH_O, "from_int(int) -> text"},
    {"from_price", &from_price, METH_O, "from_price(float) -> text or None"},
    {"format_price", &format_price, METH_O, "format_price(float) -> text"},
    {"wide_divmod", &wide_divmod, METH_VARARGS, "wide_divmod((x0, x1, x2), (d0, d1))"},
    {"to_python", &to_python, METH_VARARGS, "to_python(negative, low, high, scale, how) -> Decimal"},
    {"written_directly", &written_directly, METH_NOARGS, "written_directly() -> bool"},
    {"bench", &bench, METH_VARARGS, "bench(op, a, b, n) -> nanoseconds per operation"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_decimal_probe", "Decimal kernels exposed for tests.", -1, methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__decimal_probe() { return PyModule_Create(&module_def); }
