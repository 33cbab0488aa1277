#pragma once
// Errors travel as values until the one Python boundary (py::raise in src/py/error.hpp) turns them
// into exceptions. A Status is one pointer: null means OK, so the success path costs nothing.
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace kavo {

enum class ErrorKind : unsigned char {
  Runtime,   // the system's own messages: RuntimeError with exactly the text
  Type,      // TypeError (argument conversion)
  Value,     // ValueError (decimal parsing, out-of-range datetimes)
  Internal,  // broken invariant or decimal overflow: the BaseException-derived fault
  Python,    // an exception raised by Python code, carried unchanged
};

// Opaque holder of a captured Python exception; defined by the binding layer so that code
// outside it never touches PyObject references.
struct PythonError;

class [[nodiscard]] Status {
 public:
  Status() noexcept = default;
  static Status runtime(std::string message) { return Status(ErrorKind::Runtime, std::move(message)); }
  static Status type_error(std::string message) { return Status(ErrorKind::Type, std::move(message)); }
  static Status value_error(std::string message) { return Status(ErrorKind::Value, std::move(message)); }
  static Status internal(std::string message) { return Status(ErrorKind::Internal, std::move(message)); }
  static Status python(std::shared_ptr<PythonError> error) {
    Status s(ErrorKind::Python, {});
    s.state_->python = std::move(error);
    return s;
  }

  bool ok() const noexcept { return state_ == nullptr; }
  ErrorKind kind() const noexcept { return state_->kind; }
  const std::string& message() const noexcept { return state_->message; }
  const std::shared_ptr<PythonError>& python_error() const noexcept { return state_->python; }

 private:
  struct State {
    ErrorKind kind;
    std::string message;
    std::shared_ptr<PythonError> python;
  };
  Status(ErrorKind kind, std::string message)
      : state_(std::make_shared<State>(State{kind, std::move(message), nullptr})) {}
  std::shared_ptr<State> state_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design, like a return value
  Result(Status status) : v_(std::move(status)) {}  // NOLINT

  bool ok() const noexcept { return v_.index() == 0; }
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Status& status() const& { return std::get<1>(v_); }
  Status&& status() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Status> v_;
};

#define KV_CONCAT_INNER(a, b) a##b
#define KV_CONCAT(a, b) KV_CONCAT_INNER(a, b)

#define KV_RETURN_IF_ERROR(expr)                 \
  do {                                           \
    ::kavo::Status kv_status_ = (expr);          \
    if (!kv_status_.ok()) [[unlikely]] return kv_status_; \
  } while (0)

#define KV_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)         \
  auto tmp = (expr);                                     \
  if (!tmp.ok()) [[unlikely]] return std::move(tmp).status(); \
  lhs = std::move(tmp).value()

#define KV_ASSIGN_OR_RETURN(lhs, expr) \
  KV_ASSIGN_OR_RETURN_IMPL(KV_CONCAT(kv_result_, __LINE__), lhs, expr)

}  // namespace kavo
