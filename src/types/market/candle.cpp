/*
 * Registers the Candle and FundingRate classes over locked CandleData and FundingRateData records,
 * with read-only getters: times through get_instant, prices, volume and rates as floats, finish as
 * a bool. Only the classes are built here; nothing in this file wraps a record into an instance.
 */
#include "src/types/market/candle.hpp"

#include "src/py/fields.hpp"
#include "src/types/base/py/enum_class.hpp"

namespace kavo {
namespace {

PyGetSetDef candle_getset[] = {
    py::getter<&py::get_instant<CandleData, &CandleData::time>>("time"),
    py::getter<&py::get_f64<CandleData, &CandleData::open>>("open"),
    py::getter<&py::get_f64<CandleData, &CandleData::high>>("high"),
    py::getter<&py::get_f64<CandleData, &CandleData::low>>("low"),
    py::getter<&py::get_f64<CandleData, &CandleData::close>>("close"),
    py::getter<&py::get_f64<CandleData, &CandleData::volume>>("volume"),
    py::getter<&py::get_bool<CandleData, &CandleData::finish>>("finish"),
    py::kGettersEnd,
};

// The code getter goes through to_python, so each read of code yields a new Codes instance;
// compare it with ==.
PyGetSetDef funding_rate_getset[] = {
    py::getter<&py::get_enum<FundingRateData, &FundingRateData::code>>("code"),
    py::getter<&py::get_f64<FundingRateData, &FundingRateData::rate>>("rate"),
    py::getter<&py::get_f64<FundingRateData, &FundingRateData::min>>("min"),
    py::getter<&py::get_f64<FundingRateData, &FundingRateData::max>>("max"),
    py::getter<&py::get_instant<FundingRateData, &FundingRateData::time>>("time"),
    py::getter<&py::get_instant<FundingRateData, &FundingRateData::next_time>>("next_time"),
    py::getter<&py::get_instant<FundingRateData, &FundingRateData::update_time>>("update_time"),
    py::kGettersEnd,
};

// Static objects set up at load; candle_class and funding_rate_class hand out their types.
py::RecordClass<Locked<CandleData>> g_candle("builtins.Candle", candle_getset);
py::RecordClass<Locked<FundingRateData>> g_funding_rate("builtins.FundingRate", funding_rate_getset);

}  // namespace

Result<PyTypeObject*> candle_class() { return g_candle.type(); }
Result<PyTypeObject*> funding_rate_class() { return g_funding_rate.type(); }

}  // namespace kavo
