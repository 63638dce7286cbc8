#pragma once
// Status and Result: what a small helper below the system's operations returns. The operations
// themselves keep the system's convention (1 success, 0 failure after the message was shown,
// -1 cancelled); a helper returns a Status and leaves showing the message to its caller.

#include <string>
#include <utility>
#include <variant>

namespace tlm {

class Status {
 public:
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  // The failure text in the system's own words (empty on success).
  const std::string& message() const { return m_message; }

 private:
  Status() = default;
  explicit Status(std::string message) : m_failed(true), m_message(std::move(message)) {}
  bool m_failed = false;
  std::string m_message;
};

// A value or the Status that explains why there is none.
template <class T>
class Result {
 public:
  Result(T value) : m_state(std::move(value)) {}
  Result(Status failure) : m_state(std::move(failure)) {}

  bool ok() const { return std::holds_alternative<T>(m_state); }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<T>(m_state); }
  const T& value() const { return std::get<T>(m_state); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  Status status() const { return ok() ? Status::Ok() : std::get<Status>(m_state); }
  const std::string& message() const {
    static const std::string kEmpty;
    return ok() ? kEmpty : std::get<Status>(m_state).message();
  }

 private:
  std::variant<T, Status> m_state;
};

}  // namespace tlm
