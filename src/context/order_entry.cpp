// Context.place_order and Context.cancel_order: convert, reject what the engine must never see, forward
// to the engine, and hand its answer back as a tuple. Refusals are return values; validation failures
// and exceptions from the strategy's own order hook are raised.
#include "src/context/context_methods.hpp"
#include "src/context/context_object.hpp"
#include "src/py/convert.hpp"
#include "src/types/base/catalog.hpp"
#include "src/types/base/py/enum_class.hpp"
#include "src/util/messages.hpp"

namespace kavo::context_methods {
namespace {

const py::Signature kPlaceOrder{
    "place_order", {"code", "direction", "side", "size", "price", "id", "remark"}, 7, 5};
const py::Signature kCancelOrder{"cancel_order", {"code", "id"}, 2, 2};

// Looks the code up in the symbol map while holding the context's read access and the map's own
// read access, nested; a code missing from the map is a runtime error, not a refusal.
Status require_symbol(const ContextBlock& context, Codes code) {
  bool known = context->read([&](const ContextData& c) {
    return c.symbols->read([&](const SymbolMapData& m) { return m.contains(code); });
  });
  if (!known) return Status::runtime(msg::unknown_symbol(code_name(code)));
  return {};
}

Result<std::shared_ptr<Runtime>> runtime_of(PyObject* self) {
  const ContextPayload& payload = context_payload(self);
  if (!payload.runtime) return Status::internal(msg::kContextWithoutEngine);
  return payload.runtime;
}

// An absent engine message becomes None, so the returned tuple always has a message slot.
Result<py::Ref> optional_to_python(const std::optional<std::string>& text) {
  if (!text) return py::none();
  return py::from_string(*text);
}

}  // namespace

// Converts every argument before any check, so a bad type is reported for its named argument
// first; only a request that passes every check reaches the engine, whose answer comes back as
// (accepted, order or None, message or None).
Result<py::Ref> place_order(PyObject* self, const py::Args& args) {
  KV_ASSIGN_OR_RETURN(py::Parsed parsed, py::parse(kPlaceOrder, args));
  PlaceRequest request;
  KV_ASSIGN_OR_RETURN(request.code, py::arg("code", from_python<Codes>(parsed[0])));
  KV_ASSIGN_OR_RETURN(request.direction, py::arg("direction", from_python<Direction>(parsed[1])));
  KV_ASSIGN_OR_RETURN(request.side, py::arg("side", from_python<Side>(parsed[2])));
  KV_ASSIGN_OR_RETURN(request.size, py::arg("size", py::to_decimal(parsed[3])));
  KV_ASSIGN_OR_RETURN(request.price, py::arg("price", py::to_decimal(parsed[4])));
  KV_ASSIGN_OR_RETURN(request.id, py::arg("id", py::to_optional_string(parsed[5])));
  KV_ASSIGN_OR_RETURN(request.remark, py::arg("remark", py::to_optional_string(parsed[6])));

  KV_RETURN_IF_ERROR(require_symbol(context_payload(self).block, request.code));
  // Only swap codes may take a direction other than Long; for example, a short on a spot code is
  // raised here and never forwarded.
  if (!is_swap(request.code) && request.direction != Direction::Long) {
    return Status::runtime(msg::spot_short(code_name(request.code)));
  }
  // Size and price must both be strictly greater than zero; zero or negative values are raised
  // with both printed as given.
  if (!request.size.is_positive_nonzero() || !request.price.is_positive_nonzero()) {
    return Status::runtime(
        msg::invalid_order(code_name(request.code), request.size.to_string(), request.price.to_string()));
  }
  // The engine is fetched only after validation, so a context without one still reports bad input
  // first.
  KV_ASSIGN_OR_RETURN(std::shared_ptr<Runtime> runtime, runtime_of(self));
  KV_ASSIGN_OR_RETURN(PlaceOutcome outcome, runtime->place_order(std::move(request)));

  py::Ref order;
  // A refusal may carry no order; None is borrowed so the tuple has three items.
  if (outcome.order) {
    KV_ASSIGN_OR_RETURN(order, wrap_order(outcome.order));
  } else {
    order = py::Ref::borrow(Py_None);
  }
  KV_ASSIGN_OR_RETURN(py::Ref message, optional_to_python(outcome.message));
  // PyTuple_Pack takes its own references to the items, so the tuple is stolen while order and
  // message are still released by their Refs.
  py::Ref tuple = py::Ref::steal(
      PyTuple_Pack(3, outcome.accepted ? Py_True : Py_False, order.get(), message.get()));
  if (!tuple) return py::python_failure();
  return tuple;
}

// Same flow as place_order with only code and id, returning (cancelled, message or None).
Result<py::Ref> cancel_order(PyObject* self, const py::Args& args) {
  KV_ASSIGN_OR_RETURN(py::Parsed parsed, py::parse(kCancelOrder, args));
  KV_ASSIGN_OR_RETURN(Codes code, py::arg("code", from_python<Codes>(parsed[0])));
  KV_ASSIGN_OR_RETURN(std::string id, py::arg("id", py::to_string(parsed[1])));
  KV_RETURN_IF_ERROR(require_symbol(context_payload(self).block, code));
  KV_ASSIGN_OR_RETURN(std::shared_ptr<Runtime> runtime, runtime_of(self));
  KV_ASSIGN_OR_RETURN(CancelOutcome outcome, runtime->cancel_order(code, id));
  KV_ASSIGN_OR_RETURN(py::Ref message, optional_to_python(outcome.message));
  py::Ref tuple =
      py::Ref::steal(PyTuple_Pack(2, outcome.cancelled ? Py_True : Py_False, message.get()));
  if (!tuple) return py::python_failure();
  return tuple;
}

}  // namespace kavo::context_methods
