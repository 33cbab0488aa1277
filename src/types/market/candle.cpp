#include "src/types/market/candle.hpp"

#include "src/lib/py/fields.hpp"
#include "src/lib/registry.hpp"

namespace kavo {
namespace {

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

py::RecordClass<Locked<CandleData>> g_candle("builtins.Candle", candle_getset);
py::RecordClass<Locked<FundingRateData>> g_funding_rate("builtins.FundingRate", funding_rate_getset);

}  // namespace

Result<PyTypeObject*> candle_class() { return g_candle.type(); }
Result<PyTypeObject*> funding_rate_class() { return g_funding_rate.type(); }

}  // namespace kavo
