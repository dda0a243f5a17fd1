// Exceptions of the dataset layer.
//
// The class library that the data modules are written for reports failures
// by exceptions, and the handlers rely on that: a field rule ends a post by
// raising, a refused value is an exception out of the assignment. So this
// layer raises too:
// - EDatabaseError: a data-access failure (a failed dbf::Status, a call in the
//   wrong state, a missing field); its message is what the error box shows.
// - EConvertError: a text that does not read as the field's type.
// - EAbort: ends the current action silently (Abort()); the windows catch it
//   and show nothing.
// Nothing here shows a window: platform/widgets turns exceptions that reach an
// event handler into the standard error box.
#pragma once

#include <QString>
#include <stdexcept>

#include "platform/dbf/status.h"

namespace ds {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

class EConvertError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// Silent end of the current action. Not an EDatabaseError on purpose: code
// that catches data errors to report them must let an abort pass.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

[[noreturn]] inline void Abort() { throw EAbort(); }
[[noreturn]] inline void DatabaseError(const QString& message) { throw EDatabaseError(message); }

// Raises a failed status as EDatabaseError with its message ("file: reason").
inline void check(const dbf::Status& status) {
  if (!status.ok()) throw EDatabaseError(status.message());
}

}  // namespace ds
