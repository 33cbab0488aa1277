#pragma once
// Python decimal.Decimal objects made from the engine's decimal. py::from_decimal (convert.hpp) is the
// way in for everything else; the pieces here are for the tests that hold both ways against each other.
#include "src/py/ref.hpp"
#include "src/types/base/decimal.hpp"
#include "src/util/status.hpp"

namespace kavo::py {

// A new decimal.Decimal built through the text form, the way that works with any decimal module.
Result<Ref> decimal_through_text(const Decimal& value);

// Whether from_decimal writes coefficient, exponent and sign straight into the object: the
// interpreter's decimal.Decimal is the C type with the layout that this assumes, checked once against
// objects made from text. Otherwise from_decimal goes through the text form as well.
Result<bool> decimals_written_directly();

}  // namespace kavo::py
