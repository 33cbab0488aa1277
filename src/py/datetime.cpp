/*
 * Converts engine Instants to and from aware datetime.datetime objects through the datetime C API,
 * which either direction imports lazily on first use. Outgoing values carry a fixed-offset
 * timezone; incoming ones need a tzinfo whose utcoffset(None) gives a timedelta, reduced to whole
 * seconds and paired with the wall-clock fields.
 */
#include "src/py/datetime.hpp"

#include <datetime.h>

#include <string>

#include "src/py/convert.hpp"
#include "src/py/error.hpp"
#include "src/util/messages.hpp"

namespace kavo::py {
namespace {

Status ensure_datetime_api() {
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) return fetch_error();
  }
  return {};
}

Result<Ref> timezone_for(int32_t offset) {
  if (offset == 0) return Ref::borrow(PyDateTime_TimeZone_UTC);
  // The delta is normalised, so an offset of -3600 seconds becomes timedelta(days=-1,
  // seconds=82800), which timezone reads as -01:00.
  Ref delta = Ref::steal(PyDelta_FromDSU(0, offset, 0));
  if (!delta) return fetch_error();
  Ref zone = Ref::steal(PyTimeZone_FromOffset(delta.get()));
  if (!zone) return fetch_error();
  return zone;
}

}  // namespace

Result<Ref> from_instant(const Instant& instant) {
  KV_RETURN_IF_ERROR(ensure_datetime_api());
  CivilTime wall = wall_clock(instant);
  uint32_t nanos = wall.nanos;
  // A leap second is carried as one second or more of nanoseconds; taking a second off leaves only
  // the fraction for the microsecond field.
  if (nanos >= 1'000'000'000u) {
    nanos -= 1'000'000'000u;
    if (PyErr_WarnEx(PyExc_UserWarning, msg::kLeapSecondIgnored, 1) < 0) {
      // The warning was turned into an error: report it, but still hand out the datetime.
      PyErr_WriteUnraisable(nullptr);
    }
  }
  KV_ASSIGN_OR_RETURN(Ref zone, timezone_for(instant.offset));
  // Checked before the casts to int; years that fit an int but not datetime's range fail in the
  // constructor and come back as its ValueError.
  if (wall.year < -1'000'000 || wall.year > 1'000'000) {
    return Status::value_error(msg::year_out_of_range(wall.year));
  }
  Ref out = Ref::steal(PyDateTimeAPI->DateTime_FromDateAndTime(
      static_cast<int>(wall.year), static_cast<int>(wall.month), static_cast<int>(wall.day),
      static_cast<int>(wall.hour), static_cast<int>(wall.minute), static_cast<int>(wall.second),
      static_cast<int>(nanos / 1000), zone.get(), PyDateTimeAPI->DateTimeType));
  if (!out) return fetch_error();
  return out;
}

Result<Instant> to_instant(PyObject* obj) {
  KV_RETURN_IF_ERROR(ensure_datetime_api());
  if (!PyDateTime_Check(obj)) return cannot_convert(obj, "PyDateTime");
  PyObject* tzinfo = PyDateTime_DATE_GET_TZINFO(obj);
  if (tzinfo == Py_None) return Status::type_error(msg::kNaiveDatetime);
  Ref offset = Ref::steal(PyObject_CallMethod(tzinfo, "utcoffset", "O", Py_None));
  // utcoffset is asked with None, so a zone whose offset needs a date answers None and is refused
  // as not fixed.
  if (!offset) return fetch_error(/*as_type_error=*/true);
  if (offset.get() == Py_None) {
    Ref repr = Ref::steal(PyObject_Repr(tzinfo));
    if (!repr) return fetch_error(true);
    const char* text = PyUnicode_AsUTF8(repr.get());
    if (text == nullptr) return fetch_error(true);
    return Status::type_error(msg::not_fixed_offset(text));
  }
  if (!PyDelta_Check(offset.get())) return cannot_convert(offset.get(), "PyDelta");
  // Example: -05:00 is stored as days -1 and seconds 68400, giving -18000000000 microseconds and
  // -18000 seconds.
  int64_t micros = int64_t{PyDateTime_DELTA_GET_DAYS(offset.get())} * 86'400'000'000 +
                   int64_t{PyDateTime_DELTA_GET_SECONDS(offset.get())} * 1'000'000 +
                   PyDateTime_DELTA_GET_MICROSECONDS(offset.get());
  int64_t seconds = micros / 1'000'000;  // truncated toward zero
  // Sub-second parts of an offset are dropped by the division; a full day either way is out of
  // bounds.
  if (seconds <= -86'400 || seconds >= 86'400) return Status::value_error(msg::kOffsetOutOfBounds);
  CivilTime wall{PyDateTime_GET_YEAR(obj),
                 static_cast<uint32_t>(PyDateTime_GET_MONTH(obj)),
                 static_cast<uint32_t>(PyDateTime_GET_DAY(obj)),
                 static_cast<uint32_t>(PyDateTime_DATE_GET_HOUR(obj)),
                 static_cast<uint32_t>(PyDateTime_DATE_GET_MINUTE(obj)),
                 static_cast<uint32_t>(PyDateTime_DATE_GET_SECOND(obj)),
                 static_cast<uint32_t>(PyDateTime_DATE_GET_MICROSECOND(obj)) * 1000u};
  std::optional<Instant> instant = instant_from_civil(wall, static_cast<int32_t>(seconds));
  if (!instant) return Status::value_error(msg::kDatetimeOutOfRange);
  return *instant;
}

}  // namespace kavo::py
