// Test-only module `_logger_probe`: drives the console logger from pytest. The tests run it in a
// fresh interpreter per case, because set-up happens once per process and the lines go to fd 1.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "src/helpers/log/logger.hpp"
#include "src/helpers/time/instant.hpp"

namespace {

// Sets a RuntimeError carrying the status message and returns null, so a caller can return this
// call's result directly as its failure value.
PyObject* raise_status(const kavo::Status& status) {
  PyErr_SetString(PyExc_RuntimeError, status.message().c_str());
  return nullptr;
}

PyObject* probe_setup(PyObject*, PyObject*) {
  // Both failure routes become a RuntimeError: a non-ok status from setup and a C++ exception,
  // which must not propagate into the interpreter.
  try {
    const kavo::Status status = kavo::log::setup();
    if (!status.ok()) return raise_status(status);
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
  Py_RETURN_NONE;
}

// The flag from is_setup is converted through PyBool_FromLong, so any nonzero value gives True.
PyObject* probe_is_setup(PyObject*, PyObject*) { return PyBool_FromLong(kavo::log::is_setup()); }

// Like the engine's producers, this keeps the interpreter lock while it waits for room.
PyObject* probe_submit(PyObject*, PyObject* args) {
  const char* text = nullptr;
  Py_ssize_t size = 0;
  // "s#" yields a pointer and a byte length, and the length builds the std::string below, so the
  // message is not cut at an embedded NUL byte.
  if (!PyArg_ParseTuple(args, "s#:submit", &text, &size)) return nullptr;
  try {
    // The copy is made while the lock is held, because text points into the argument object's
    // buffer.
    kavo::log::submit(std::string(text, static_cast<std::size_t>(size)));
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* probe_drain(PyObject*, PyObject*) {
  // Runs with the interpreter lock held, and there is no catch here, unlike the other entry
  // points.
  kavo::log::drain();
  Py_RETURN_NONE;
}

PyObject* probe_format_line(PyObject*, PyObject* args) {
  long long seconds = 0;
  long long nanos = 0;
  const char* text = nullptr;
  Py_ssize_t size = 0;
  if (!PyArg_ParseTuple(args, "LLs#:format_line", &seconds, &nanos, &text, &size)) return nullptr;
  // Checked before the narrowing cast, so a negative or too-large value never wraps into a
  // uint32_t.
  if (nanos < 0 || nanos >= kavo::kNanosPerSecond) {
    PyErr_SetString(PyExc_ValueError, "nanos must be within 0..999999999");
    return nullptr;
  }
  // Only the seconds are tested, with nanos and offset fixed at zero, so this check cannot fail
  // because of those two fields.
  if (!kavo::valid_instant(kavo::Instant{seconds, 0, 0})) {
    PyErr_SetString(PyExc_ValueError, "epoch_seconds is outside the calendar");
    return nullptr;
  }
  try {
    const std::string line = kavo::log::format_line(seconds, static_cast<uint32_t>(nanos),
                                                    std::string_view(text, static_cast<std::size_t>(size)));
    // A strict decode returns null with a UnicodeDecodeError already set if the line is not valid
    // UTF-8, and that null is returned unchanged.
    return PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "strict");
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

// Several native producers at once: each submits "t<thread> <index>\n" for index 0..lines-1.
// Returns when every producer has queued its last line (not when the lines are written).
PyObject* probe_submit_from_threads(PyObject*, PyObject* args) {
  int threads = 0;
  int lines = 0;
  if (!PyArg_ParseTuple(args, "ii:submit_from_threads", &threads, &lines)) return nullptr;
  // These bounds cap the work at 64 threads of one million lines each.
  if (threads < 1 || threads > 64 || lines < 0 || lines > 1'000'000) {
    PyErr_SetString(PyExc_ValueError, "threads must be within 1..64 and lines within 0..1000000");
    return nullptr;
  }
  // Only a plain flag is set between the allow-threads macros, because Python error state must not
  // be touched without the lock. The exception is raised after the lock is taken back.
  bool started_all = true;
  // The lock is released for the whole spawn-and-join, so the producers' submits and the joins do
  // not run under it.
  Py_BEGIN_ALLOW_THREADS
  std::vector<std::thread> producers;
  try {
    for (int thread_idx = 0; thread_idx < threads; ++thread_idx) {
      producers.emplace_back([thread_idx, lines] {
        const std::string prefix = std::string(1, 't').append(std::to_string(thread_idx)) + ' ';
        for (int line_idx = 0; line_idx < lines; ++line_idx) {
          kavo::log::submit(prefix + std::to_string(line_idx) + '\n');
        }
      });
    }
  } catch (const std::exception&) {
    started_all = false;
  }
  for (std::thread& producer : producers) producer.join();
  Py_END_ALLOW_THREADS
  if (!started_all) {
    PyErr_SetString(PyExc_RuntimeError, "could not start every producer thread");
    return nullptr;
  }
  Py_RETURN_NONE;
}

// The table ends with an all-null entry, which marks its end.
PyMethodDef probe_methods[] = {
    {"setup", probe_setup, METH_NOARGS, "Install the console logger (once per process)."},
    {"is_setup", probe_is_setup, METH_NOARGS, "Whether the logger is installed."},
    {"submit", probe_submit, METH_VARARGS, "submit(text): queue one message."},
    {"drain", probe_drain, METH_NOARGS, "Wait until every queued line is written."},
    {"format_line", probe_format_line, METH_VARARGS,
     "format_line(epoch_seconds, nanos, message) -> the console line."},
    {"submit_from_threads", probe_submit_from_threads, METH_VARARGS,
     "submit_from_threads(threads, lines): queue from several native threads at once."},
    {nullptr, nullptr, 0, nullptr}};

// A size of -1 means the module keeps no per-module state.
PyModuleDef probe_module = {PyModuleDef_HEAD_INIT, "_logger_probe", nullptr, -1, probe_methods,
                            nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__logger_probe() { return PyModule_Create(&probe_module); }
