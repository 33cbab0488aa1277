#pragma once
// Python decimal.Decimal objects made from the engine's decimal. py::from_decimal (convert.hpp) is the
// way in for everything else; the pieces here are for the tests that hold both ways against each other.
#include "src/lib/py/ref.hpp"
#include "src/lib/status.hpp"
#include "src/types/base/decimal.hpp"

namespace kavo::py {

// A new decimal.Decimal built through the text form, the way that works with any decimal module.
Result<Ref> decimal_through_text(const Decimal& value);

// A new decimal.Decimal whose coefficient, exponent and sign are written straight into the object,
// or an internal error when this interpreter's decimal objects are not laid out as expected.
Result<Ref> decimal_written_directly(const Decimal& value);

// Whether decimal_written_directly is in use: the interpreter's decimal.Decimal is the C type with
// the layout that writing straight into it assumes, checked once against objects made from text.
Result<bool> decimals_written_directly();

}  // namespace kavo::py
