#include "src/types/market/candle.hpp"

#include "src/lib/py/fields.hpp"
#include "src/lib/registry.hpp"

namespace kavo {
namespace {

using CandleObject = py::HandleObject<Locked<CandleData>>;
using FundingRateObject = py::HandleObject<Locked<FundingRateData>>;

PyGetSetDef candle_getset[] = {
    KAVO_PROPERTY("time", (&py::get_instant<CandleData, &CandleData::time>)),
    KAVO_PROPERTY("open", (&py::get_f64<CandleData, &CandleData::open>)),
    KAVO_PROPERTY("high", (&py::get_f64<CandleData, &CandleData::high>)),
    KAVO_PROPERTY("low", (&py::get_f64<CandleData, &CandleData::low>)),
    KAVO_PROPERTY("close", (&py::get_f64<CandleData, &CandleData::close>)),
    KAVO_PROPERTY("volume", (&py::get_f64<CandleData, &CandleData::volume>)),
    KAVO_PROPERTY("finish", (&py::get_bool<CandleData, &CandleData::finish>)),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef funding_rate_getset[] = {
    KAVO_PROPERTY("code", (&py::get_enum<FundingRateData, &FundingRateData::code>)),
    KAVO_PROPERTY("rate", (&py::get_f64<FundingRateData, &FundingRateData::rate>)),
    KAVO_PROPERTY("min", (&py::get_f64<FundingRateData, &FundingRateData::min>)),
    KAVO_PROPERTY("max", (&py::get_f64<FundingRateData, &FundingRateData::max>)),
    KAVO_PROPERTY("time", (&py::get_instant<FundingRateData, &FundingRateData::time>)),
    KAVO_PROPERTY("next_time", (&py::get_instant<FundingRateData, &FundingRateData::next_time>)),
    KAVO_PROPERTY("update_time", (&py::get_instant<FundingRateData, &FundingRateData::update_time>)),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot candle_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&py::no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&py::handle_dealloc<CandleObject>)},
    {Py_tp_getset, candle_getset},
    {0, nullptr},
};
PyType_Slot funding_rate_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&py::no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&py::handle_dealloc<FundingRateObject>)},
    {Py_tp_getset, funding_rate_getset},
    {0, nullptr},
};

PyType_Spec candle_spec = {"builtins.Candle", sizeof(CandleObject), 0, py::kClassFlags, candle_slots};
PyType_Spec funding_rate_spec = {"builtins.FundingRate", sizeof(FundingRateObject), 0, py::kClassFlags,
                                 funding_rate_slots};
PyTypeObject* g_candle_type = nullptr;
PyTypeObject* g_funding_rate_type = nullptr;

}  // namespace

Result<PyTypeObject*> candle_class() { return py::cached_type(g_candle_type, &candle_spec); }
Result<PyTypeObject*> funding_rate_class() {
  return py::cached_type(g_funding_rate_type, &funding_rate_spec);
}

}  // namespace kavo
