#pragma once
// Conversions between Python objects and engine values. Each from_python returns a type-kind Status
// with the inner message ("'int' object cannot be converted to 'PyString'"); `arg` adds the name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/py/ref.hpp"
#include "src/types/base/decimal.hpp"
#include "src/util/status.hpp"

namespace kavo::py {

[[gnu::cold]] Status cannot_convert(PyObject* obj, std::string_view target);

// --- Python -> engine ---
Result<std::string> to_string(PyObject* obj);                   // str only
Result<std::optional<std::string>> to_optional_string(PyObject* obj);  // None or str
Result<int64_t> to_i64(PyObject* obj);    // integer-index protocol; OverflowError passes unchanged
Result<uint64_t> to_u64(PyObject* obj);   // integer-index protocol; OverflowError passes unchanged
// int within int64 exactly; anything else through str() and the decimal text parser.
Result<Decimal> to_decimal(PyObject* obj);
// A tuple of exactly `length` items.
Result<PyObject*> expect_tuple(PyObject* obj, Py_ssize_t length);

// --- engine -> Python ---
Result<Ref> from_string(std::string_view text);
// A new decimal.Decimal of the same sign, coefficient and exponent (decimal_object.cpp).
Result<Ref> from_decimal(const Decimal& value);
// The same, built at most once for a decimal that is read again and again: an earlier object for an
// identical decimal is returned again when nothing else holds it any more (so it is new to Python).
Result<Ref> from_decimal_cached(const Decimal& value);
Result<Ref> from_bool(bool value);
Result<Ref> from_u64(uint64_t value);
Result<Ref> from_i64(int64_t value);
Result<Ref> from_f64(double value);
Result<Ref> none();

// Turns a just-failed C-API call (null result) into a Status.
Status python_failure();

}  // namespace kavo::py
