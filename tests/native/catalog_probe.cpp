// Test-only module `_catalog_probe`: hands the raw catalog tables to pytest so that every column
// can be checked against independently written lists, before any enumeration class exists.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string_view>

#include "src/types/base/catalog.hpp"

namespace {

PyObject* to_str(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Reads a catalog value below `count`; sets TypeError, OverflowError or ValueError otherwise.
bool read_value(PyObject* arg, long count, uint16_t& out) {
  long value = PyLong_AsLong(arg);
  if (value == -1 && PyErr_Occurred()) return false;
  if (value < 0 || value >= count) {
    PyErr_Format(PyExc_ValueError, "value %ld out of range 0..%ld", value, count - 1);
    return false;
  }
  out = static_cast<uint16_t>(value);
  return true;
}

// codes() -> [(name, symbol, key, base_coin, max_lever, decimals), ...] in value order
PyObject* codes(PyObject*, PyObject*) {
  PyObject* list = PyList_New(kavo::kCodeCount);
  if (list == nullptr) return nullptr;
  for (uint16_t code = 0; code < kavo::kCodeCount; ++code) {
    const kavo::CodeInfo& info = kavo::code_info(code);
    PyObject* row = Py_BuildValue(
        "(s#s#s#iii)", info.name.data(), static_cast<Py_ssize_t>(info.name.size()),
        info.symbol.data(), static_cast<Py_ssize_t>(info.symbol.size()), info.key.data(),
        static_cast<Py_ssize_t>(info.key.size()), int{info.base_coin}, int{info.max_lever},
        int{info.decimals});
    if (row == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, code, row);
  }
  return list;
}

// coins() -> [(name, decimals), ...] in value order
PyObject* coins(PyObject*, PyObject*) {
  PyObject* list = PyList_New(kavo::kCoinCount);
  if (list == nullptr) return nullptr;
  for (uint16_t coin = 0; coin < kavo::kCoinCount; ++coin) {
    const kavo::CoinInfo& info = kavo::coin_info(coin);
    PyObject* row = Py_BuildValue("(s#i)", info.name.data(),
                                  static_cast<Py_ssize_t>(info.name.size()), int{info.decimals});
    if (row == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, coin, row);
  }
  return list;
}

PyObject* code_repr(PyObject*, PyObject* arg) {
  uint16_t code = 0;
  if (!read_value(arg, kavo::kCodeCount, code)) return nullptr;
  return to_str(kavo::code_repr(code));
}

PyObject* coin_repr(PyObject*, PyObject* arg) {
  uint16_t coin = 0;
  if (!read_value(arg, kavo::kCoinCount, coin)) return nullptr;
  return to_str(kavo::coin_repr(coin));
}

// is_swap(v) -> bool, the market rule on any 16-bit value
PyObject* is_swap(PyObject*, PyObject* arg) {
  uint16_t code = 0;
  if (!read_value(arg, long{UINT16_MAX} + 1, code)) return nullptr;
  return PyBool_FromLong(kavo::is_swap(code) ? 1 : 0);
}

PyMethodDef probe_methods[] = {
    {"codes", codes, METH_NOARGS, nullptr},
    {"coins", coins, METH_NOARGS, nullptr},
    {"code_repr", code_repr, METH_O, nullptr},
    {"coin_repr", coin_repr, METH_O, nullptr},
    {"is_swap", is_swap, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT, "_catalog_probe", nullptr, -1, probe_methods,
    nullptr,               nullptr,          nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__catalog_probe() { return PyModule_Create(&probe_module); }
