// Test-only module `_time_probe`: the time helpers (instants, parser, formatter, durations, order
// ids) with plain tuples in and out. An instant travels as (seconds, nanos, offset).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "src/helpers/time/duration.hpp"
#include "src/helpers/time/instant.hpp"
#include "src/helpers/time/order_id.hpp"
#include "src/helpers/time/time_format.hpp"
#include "src/helpers/time/time_parser.hpp"

namespace {

using kavo::Instant;

// Maps the status kind to a Python exception type. Any kind not listed becomes SystemError.
PyObject* raise_status(const kavo::Status& status) {
  PyObject* type = PyExc_SystemError;
  switch (status.kind()) {
    case kavo::ErrorKind::Runtime: type = PyExc_RuntimeError; break;
    case kavo::ErrorKind::Value: type = PyExc_ValueError; break;
    case kavo::ErrorKind::Type: type = PyExc_TypeError; break;
    default: break;
  }
  const std::string& message = status.message();
  // If the message is not valid UTF-8, the decode's own error is left set instead and null is
  // returned.
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "strict");
  if (text == nullptr) return nullptr;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  return nullptr;
}

// Strict decode: on invalid bytes this returns null with a UnicodeDecodeError set.
PyObject* to_str(const std::string& s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict");
}

PyObject* instant_tuple(const Instant& t) {
  // Packs seconds as long long, nanos as unsigned int and offset as int; for example Instant{0, 5,
  // 60} becomes (0, 5, 60).
  return Py_BuildValue("(LIi)", static_cast<long long>(t.seconds), t.nanos, t.offset);
}

PyObject* optional_instant(const std::optional<Instant>& t) {
  // An empty optional becomes None rather than an error.
  if (!t) Py_RETURN_NONE;
  return instant_tuple(*t);
}

// Builds an instant from its three fields, refusing any that breaks the invariants.
bool make_instant(long long seconds, long long nanos, int offset, Instant& out) {
  // This bound only keeps the uint32_t cast lossless. Anything below it goes on to valid_instant
  // to be judged.
  if (nanos < 0 || nanos >= 2'000'000'000LL) {
    PyErr_SetString(PyExc_ValueError, "nanos out of range");
    return false;
  }
  // out is written before validation, so after a false return it may still hold the rejected
  // value.
  out = Instant{seconds, static_cast<uint32_t>(nanos), offset};
  if (!kavo::valid_instant(out)) {
    PyErr_SetString(PyExc_ValueError, "not a valid instant");
    return false;
  }
  return true;
}

bool parse_instant_args(PyObject* args, Instant& out) {
  long long seconds = 0, nanos = 0;
  int offset = 0;
  // On a parse failure PyArg_ParseTuple has already set the exception, so every false return from
  // here leaves an error set.
  if (!PyArg_ParseTuple(args, "LLi", &seconds, &nanos, &offset)) return false;
  return make_instant(seconds, nanos, offset, out);
}

// The view points into the str object's cached UTF-8 buffer and stays valid only while that object
// lives; here the argument tuple keeps it alive for the call.
std::string_view utf8_view(PyObject* s) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s, &size);
  // Failure returns an empty view with an exception set, which looks the same as an empty string.
  if (data == nullptr) return {};
  return {data, static_cast<size_t>(size)};
}

// ---- Functions ----

PyObject* probe_parse(PyObject*, PyObject* args) {
  PyObject* s = nullptr;
  if (!PyArg_ParseTuple(args, "U", &s)) return nullptr;
  std::string_view text = utf8_view(s);
  // Tells a failed conversion apart from a genuinely empty string, since both give an empty view.
  if (PyErr_Occurred()) return nullptr;
  kavo::Result<Instant> result = kavo::parse_time_string(text);
  if (!result.ok()) return raise_status(result.status());
  return instant_tuple(result.value());
}

PyObject* probe_text(PyObject*, PyObject* args) {
  Instant t;
  if (!parse_instant_args(args, t)) return nullptr;
  return to_str(kavo::instant_text(t));
}

PyObject* probe_wall(PyObject*, PyObject* args) {
  Instant t;
  if (!parse_instant_args(args, t)) return nullptr;
  const kavo::CivilTime w = kavo::wall_clock(t);
  return Py_BuildValue("(LIIIIII)", static_cast<long long>(w.year), w.month, w.day, w.hour,
                       w.minute, w.second, w.nanos);
}

PyObject* probe_from_civil(PyObject*, PyObject* args) {
  long long year = 0;
  // Parsed as long long so that negative or oversized values can be rejected before narrowing to
  // uint32_t.
  long long fields[6] = {};  // month, day, hour, minute, second, nanos
  int offset = 0;
  if (!PyArg_ParseTuple(args, "LLLLLLLi", &year, &fields[0], &fields[1], &fields[2], &fields[3],
                        &fields[4], &fields[5], &offset)) {
    return nullptr;
  }
  for (long long field : fields) {
    // For example, a month of -1 or 2**32 raises OverflowError. A value in range but not a real
    // date is left to instant_from_civil, whose empty result becomes None.
    if (field < 0 || field > UINT32_MAX) {
      PyErr_SetString(PyExc_OverflowError, "field out of range");
      return nullptr;
    }
  }
  const kavo::CivilTime wall{year,
                             static_cast<uint32_t>(fields[0]),
                             static_cast<uint32_t>(fields[1]),
                             static_cast<uint32_t>(fields[2]),
                             static_cast<uint32_t>(fields[3]),
                             static_cast<uint32_t>(fields[4]),
                             static_cast<uint32_t>(fields[5])};
  return optional_instant(kavo::instant_from_civil(wall, offset));
}

PyObject* probe_format(PyObject*, PyObject* args) {
  long long seconds = 0, nanos = 0;
  int offset = 0;
  PyObject* fmt = nullptr;
  if (!PyArg_ParseTuple(args, "LLiU", &seconds, &nanos, &offset, &fmt)) return nullptr;
  Instant t;
  // The instant is validated before the pattern is converted, so a bad instant is reported even
  // when fmt is also bad.
  if (!make_instant(seconds, nanos, offset, t)) return nullptr;
  std::string_view pattern = utf8_view(fmt);
  if (PyErr_Occurred()) return nullptr;
  kavo::Result<std::string> result = kavo::format_time(t, pattern);
  // Formatter errors keep their kind through raise_status, for example a Value status becomes
  // ValueError.
  if (!result.ok()) return raise_status(result.status());
  return to_str(result.value());
}

PyObject* probe_from_millis(PyObject*, PyObject* args) {
  long long millis = 0;
  if (!PyArg_ParseTuple(args, "L", &millis)) return nullptr;
  // None when instant_from_millis yields no instant.
  return optional_instant(kavo::instant_from_millis(millis));
}

PyObject* probe_from_nanos(PyObject*, PyObject* args) {
  long long nanos = 0;
  if (!PyArg_ParseTuple(args, "L", &nanos)) return nullptr;
  // instant_from_nanos returns an Instant directly, so this path has no None case.
  return instant_tuple(kavo::instant_from_nanos(nanos));
}

PyObject* probe_to_nanos(PyObject*, PyObject* args) {
  Instant t;
  if (!parse_instant_args(args, t)) return nullptr;
  std::optional<int64_t> nanos = kavo::to_unix_nanos(t);
  // None when the instant has no value in Unix nanoseconds.
  if (!nanos) Py_RETURN_NONE;
  return PyLong_FromLongLong(*nanos);
}

PyObject* probe_add_seconds(PyObject*, PyObject* args) {
  long long seconds = 0, nanos = 0, delta = 0;
  int offset = 0;
  if (!PyArg_ParseTuple(args, "LLiL", &seconds, &nanos, &offset, &delta)) return nullptr;
  Instant t;
  if (!make_instant(seconds, nanos, offset, t)) return nullptr;
  // None when add_seconds yields no result.
  return optional_instant(kavo::add_seconds(t, delta));
}

// Two instants as (seconds, nanos, offset) tuples.
bool parse_instant_pair(PyObject* args, Instant& a, Instant& b) {
  long long s1 = 0, n1 = 0, s2 = 0, n2 = 0;
  int o1 = 0, o2 = 0;
  // Each argument must itself be a 3-tuple.
  if (!PyArg_ParseTuple(args, "(LLi)(LLi)", &s1, &n1, &o1, &s2, &n2, &o2)) return false;
  // The && short-circuits, so if both instants are invalid, the error describes the first one.
  return make_instant(s1, n1, o1, a) && make_instant(s2, n2, o2, b);
}

PyObject* probe_minutes_between(PyObject*, PyObject* args) {
  Instant from, to;
  if (!parse_instant_pair(args, from, to)) return nullptr;
  return PyLong_FromLongLong(kavo::minutes_between(from, to));
}

PyObject* probe_compare(PyObject*, PyObject* args) {
  Instant a, b;
  if (!parse_instant_pair(args, a, b)) return nullptr;
  return PyLong_FromLong(kavo::compare(a, b));
}

PyObject* probe_duration(PyObject*, PyObject* arg) {
  // With METH_O, arg is the object itself. A negative or non-int value sets an exception, and the
  // returned value cannot show that, hence the PyErr_Occurred check.
  const unsigned long long nanos = PyLong_AsUnsignedLongLong(arg);
  if (PyErr_Occurred()) return nullptr;
  return to_str(kavo::duration_text(nanos));
}

PyObject* probe_new_id(PyObject*, PyObject*) {
  kavo::Result<std::string> id = kavo::new_order_id();
  if (!id.ok()) return raise_status(id.status());
  return to_str(id.value());
}

// id_steps(last_millis, counter, [(now_millis, random10), ...]) -> ([id, ...], last_millis, counter)
// Runs the generator from a chosen state with a scripted clock and random bytes.
PyObject* probe_id_steps(PyObject*, PyObject* args) {
  unsigned long long last_millis = 0, counter = 0;
  PyObject* steps = nullptr;
  if (!PyArg_ParseTuple(args, "KKO", &last_millis, &counter, &steps)) return nullptr;
  // A counter at or above 2 to the power kOrderIdCounterBits is refused before any step runs.
  if (counter >= (1ULL << kavo::kOrderIdCounterBits)) {
    PyErr_SetString(PyExc_ValueError, "counter must be below 2**42");
    return nullptr;
  }
  // PySequence_Fast returns a new reference to a list or tuple, which must be released on every
  // exit path.
  PyObject* seq = PySequence_Fast(steps, "steps must be a sequence");
  if (seq == nullptr) return nullptr;
  // One state is passed through all steps, and its final fields are what the call returns.
  kavo::OrderIdState state{last_millis, counter};
  PyObject* ids = PyList_New(0);
  if (ids == nullptr) {
    Py_DECREF(seq);
    return nullptr;
  }
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(seq);
  for (Py_ssize_t i = 0; i < count; ++i) {
    unsigned long long now = 0;
    const char* bytes = nullptr;
    Py_ssize_t size = 0;
    // Each step must be a (now, bytes) tuple, and the item is borrowed from seq. A failure breaks
    // out with the error set, and the error is handled after the loop.
    if (!PyArg_ParseTuple(PySequence_Fast_GET_ITEM(seq, i), "Ky#", &now, &bytes, &size)) break;
    // The length is checked before the copy loop reads random.size() bytes from the buffer.
    if (size != 10) {
      PyErr_SetString(PyExc_ValueError, "random must be 10 bytes");
      break;
    }
    kavo::OrderIdRandom random;
    for (size_t k = 0; k < random.size(); ++k) random[k] = static_cast<uint8_t>(bytes[k]);
    PyObject* id = to_str(kavo::order_id_text(kavo::next_order_id(state, now, random)));
    // Py_XDECREF tolerates a null id from a failed decode.
    if (id == nullptr || PyList_Append(ids, id) < 0) {
      Py_XDECREF(id);
      break;
    }
    Py_DECREF(id);
  }
  Py_DECREF(seq);
  // Every break leaves an exception set, so any failed step discards the ids built so far.
  if (PyErr_Occurred()) {
    Py_DECREF(ids);
    return nullptr;
  }
  // "N" hands the ids reference to the new tuple without adding one, so ids is not released on
  // success.
  return Py_BuildValue("(NKK)", ids, static_cast<unsigned long long>(state.last_millis),
                       static_cast<unsigned long long>(state.counter));
}

PyMethodDef kMethods[] = {
    {"parse", probe_parse, METH_VARARGS, "parse(s) -> (seconds, nanos, offset)"},
    {"text", probe_text, METH_VARARGS, "text(seconds, nanos, offset) -> str"},
    {"wall", probe_wall, METH_VARARGS, "wall(seconds, nanos, offset) -> civil fields"},
    {"from_civil", probe_from_civil, METH_VARARGS,
     "from_civil(year, month, day, hour, minute, second, nanos, offset) -> instant or None"},
    {"format", probe_format, METH_VARARGS, "format(seconds, nanos, offset, fmt) -> str"},
    {"from_millis", probe_from_millis, METH_VARARGS, "from_millis(ms) -> instant or None"},
    {"from_nanos", probe_from_nanos, METH_VARARGS, "from_nanos(ns) -> instant"},
    {"to_nanos", probe_to_nanos, METH_VARARGS, "to_nanos(seconds, nanos, offset) -> int or None"},
    {"add_seconds", probe_add_seconds, METH_VARARGS,
     "add_seconds(seconds, nanos, offset, delta) -> instant or None"},
    {"minutes_between", probe_minutes_between, METH_VARARGS, "minutes_between(from, to) -> int"},
    {"compare", probe_compare, METH_VARARGS, "compare(a, b) -> -1, 0 or 1"},
    {"duration", probe_duration, METH_O, "duration(nanos) -> str"},
    {"new_id", probe_new_id, METH_NOARGS, "new_id() -> str"},
    {"id_steps", probe_id_steps, METH_VARARGS,
     "id_steps(last_millis, counter, steps) -> (ids, last_millis, counter)"},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_time_probe", nullptr, -1, kMethods,
                       nullptr,               nullptr,       nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__time_probe() { return PyModule_Create(&kModule); }
