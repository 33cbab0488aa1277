// Context's static helpers for times and ids: no context needed, callable on the class.
#include "src/context/context_methods.hpp"
#include "src/helpers/time/instant.hpp"
#include "src/helpers/time/order_id.hpp"
#include "src/helpers/time/time_format.hpp"
#include "src/helpers/time/time_parser.hpp"
#include "src/py/convert.hpp"
#include "src/py/datetime.hpp"
#include "src/util/messages.hpp"

namespace kavo::context_methods {
namespace {

// Each signature gives the method name, its parameter names and the allowed argument counts, which
// here equal the number of names; none of them takes varargs.
const py::Signature kStrToTime{"str_to_time", {"s"}, 1, 1};
const py::Signature kTimeToStr{"time_to_str", {"t", "fmt"}, 2, 2};
const py::Signature kMillisToTime{"millis_to_time", {"millis"}, 1, 1};
const py::Signature kNanosToTime{"nanos_to_time", {"nanos"}, 1, 1};
const py::Signature kNewId{"new_id", {}, 0, 0};

}  // namespace

// self is ignored. These are registered as static methods and need no context.
Result<py::Ref> str_to_time(PyObject*, const py::Args& args) {
  KV_ASSIGN_OR_RETURN(py::Parsed parsed, py::parse(kStrToTime, args));
  KV_ASSIGN_OR_RETURN(std::string text, py::arg("s", py::to_string(parsed[0])));
  // Text that parse_time_string cannot read comes back as that function's error.
  KV_ASSIGN_OR_RETURN(Instant instant, parse_time_string(text));
  return py::from_instant(instant);
}

Result<py::Ref> time_to_str(PyObject*, const py::Args& args) {
  KV_ASSIGN_OR_RETURN(py::Parsed parsed, py::parse(kTimeToStr, args));
  KV_ASSIGN_OR_RETURN(Instant instant, py::arg("t", py::to_instant(parsed[0])));
  KV_ASSIGN_OR_RETURN(std::string fmt, py::arg("fmt", py::to_string(parsed[1])));
  // A failure of format_time is passed up to Python unchanged.
  KV_ASSIGN_OR_RETURN(std::string text, format_time(instant, fmt));
  return py::from_string(text);
}

Result<py::Ref> millis_to_time(PyObject*, const py::Args& args) {
  KV_ASSIGN_OR_RETURN(py::Parsed parsed, py::parse(kMillisToTime, args));
  KV_ASSIGN_OR_RETURN(int64_t millis, py::arg("millis", py::to_i64(parsed[0])));
  // instant_from_millis gives nothing for a count it cannot represent, which becomes a runtime
  // error naming the value. instant_from_nanos below has no failing case.
  std::optional<Instant> instant = instant_from_millis(millis);
  if (!instant) return Status::runtime(msg::invalid_timestamp(millis));
  return py::from_instant(*instant);
}

Result<py::Ref> nanos_to_time(PyObject*, const py::Args& args) {
  KV_ASSIGN_OR_RETURN(py::Parsed parsed, py::parse(kNanosToTime, args));
  KV_ASSIGN_OR_RETURN(int64_t nanos, py::arg("nanos", py::to_i64(parsed[0])));
  return py::from_instant(instant_from_nanos(nanos));
}

Result<py::Ref> new_id(PyObject*, const py::Args& args) {
  KV_ASSIGN_OR_RETURN(py::Parsed parsed, py::parse(kNewId, args));
  (void)parsed;
  // new_order_id can fail, and in that case its error is returned instead of an id.
  KV_ASSIGN_OR_RETURN(std::string id, new_order_id());
  return py::from_string(id);
}

}  // namespace kavo::context_methods
