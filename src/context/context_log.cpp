// Log lines of the engine and of the strategy: filtered by the run's two thresholds before any text is
// built, then handed to the process's console logger.
#include <optional>
#include <string>
#include <utility>

#include "src/context/context.hpp"
#include "src/context/context_methods.hpp"
#include "src/context/context_object.hpp"
#include "src/helpers/log/logger.hpp"
#include "src/py/convert.hpp"
#include "src/types/base/py/enum_class.hpp"
#include "src/util/messages.hpp"

namespace kavo {
namespace {

constexpr const char* kModeTags[] = {"📊", "🧪", "🚀"};
constexpr const char* kSourceTags[] = {"🐺", "🐲"};
constexpr const char* kLevelTags[] = {"🔗", "🔍", "📝", "🚨", "💥"};

std::string message_text(const ContextData& context, LogSource source, LogLevel level,
                         std::string_view text) {
  const CivilTime wall = wall_clock(context.time);
  std::string message;
  message.reserve(40 + text.size());
  append_date_time(message, wall.year, wall.month, wall.day, wall.hour, wall.minute, wall.second);
  message += ' ';
  message += kModeTags[static_cast<size_t>(context.mode)];
  message += kSourceTags[static_cast<size_t>(source)];
  message += kLevelTags[static_cast<size_t>(level)];
  message += " - ";
  message += text;
  message += '\n';
  return message;
}

LogLevel threshold(const ContextData& context, LogSource source) {
  return source == LogSource::Engine ? context.log_level.first : context.log_level.second;
}

// str() of one show_log argument; a failing __str__ is reported as unraisable and stands in as text.
std::string printable(PyObject* obj) {
  py::Ref text = py::Ref::steal(PyObject_Str(obj));
  if (text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (data != nullptr) return std::string(data, static_cast<size_t>(size));
  }
  PyErr_WriteUnraisable(obj);
  py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(obj)));
  const char* name_text = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
  if (name_text == nullptr) {
    PyErr_Clear();
    return msg::kUnprintableObject;
  }
  return msg::unprintable(name_text);
}

const py::Signature kShowLog{"show_log", {"level"}, 1, 1, /*varargs=*/true};

}  // namespace

void context_log(const ContextBlock& context, LogSource source, LogLevel level, std::string_view text) {
  // The line is built under the context's lock and queued after it is released: a full queue may
  // block the submit, and it must not hold back the context's writers meanwhile.
  std::optional<std::string> line = context->read([&](const ContextData& c) -> std::optional<std::string> {
    if (level < threshold(c, source)) return std::nullopt;
    if (!log::is_setup()) return std::nullopt;  // before the first launch of the process lines are dropped
    return message_text(c, source, level, text);
  });
  if (line) log::submit(std::move(*line));
}

namespace context_methods {

Result<py::Ref> show_log(PyObject* self, const py::Args& args) {
  KV_ASSIGN_OR_RETURN(py::Parsed parsed, py::parse(kShowLog, args));
  KV_ASSIGN_OR_RETURN(LogLevel level, py::arg("level", from_python<LogLevel>(parsed[0])));
  const ContextBlock& context = context_payload(self).block;
  if (level < context->read([](const ContextData& c) { return threshold(c, LogSource::Strategy); })) {
    return py::none();
  }
  std::string text;
  for (Py_ssize_t i = 0; i < parsed.rest_count; ++i) {
    if (i > 0) text += ' ';
    text += printable(parsed.rest[i]);
  }
  context_log(context, LogSource::Strategy, level, text);
  return py::none();
}

}  // namespace context_methods
}  // namespace kavo
