#pragma once
// Status and Result: what a small helper below the system's operations returns. The operations
// themselves keep the system's convention (1 success, 0 failure after the message was shown,
// -1 cancelled); a helper returns a Status and leaves showing the message to its caller.
//
// A failure carries its kind beside its text, so that a caller decides what failed by the kind
// and never by searching the words of the message. Both types are [[nodiscard]]: a result that
// is dropped is a failure nobody hears of.

#include <string>
#include <utility>
#include <variant>

namespace tlm {

enum class ErrorKind {
  kNone,       // success
  kNotFound,   // a file or folder is not there (ENOENT)
  kDamaged,    // the content is not what the format allows (a damaged or hostile patch)
  kIo,         // the system could not read or write (any other errno)
  kNoSpace,    // the disk or the user's quota is full (ENOSPC, EDQUOT)
  kCancelled,  // the user cancelled
  kRefused,    // not allowed: permissions, a read-only file system, a limit of the format
};

// The kind of a failed system call's errno: ENOENT -> not found, ENOSPC/EDQUOT -> no space,
// EACCES/EPERM/EROFS -> refused, anything else -> I/O.
ErrorKind ErrorKindOfErrno(int err);

class [[nodiscard]] Status {
 public:
  static Status Ok() { return Status(); }
  static Status Error(ErrorKind kind, std::string message) {
    return Status(kind == ErrorKind::kNone ? ErrorKind::kIo : kind, std::move(message));
  }
  // A failed system call: the kind follows from `err` (an errno value).
  static Status FromErrno(int err, std::string message) {
    return Error(ErrorKindOfErrno(err), std::move(message));
  }

  bool ok() const { return m_kind == ErrorKind::kNone; }
  explicit operator bool() const { return ok(); }
  ErrorKind kind() const { return m_kind; }
  // The failure text in the system's own words (empty on success).
  const std::string& message() const { return m_message; }

 private:
  Status() = default;
  Status(ErrorKind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}
  ErrorKind m_kind = ErrorKind::kNone;
  std::string m_message;
};

// A value or the Status that explains why there is none.
template <class T>
class [[nodiscard]] Result {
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
  ErrorKind kind() const { return ok() ? ErrorKind::kNone : std::get<Status>(m_state).kind(); }
  const std::string& message() const {
    static const std::string kEmpty;
    return ok() ? kEmpty : std::get<Status>(m_state).message();
  }

 private:
  std::variant<T, Status> m_state;
};

}  // namespace tlm
