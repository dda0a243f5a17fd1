// Errors of the table layer, as values.
//
// Every operation of platform/dbf that can fail returns a Status (or a
// Result<T>, a value or a Status). A failed status always names the file it
// is about and says what is wrong with it, in words a user can act on, e.g.
//   "/data/STACION.DBF: record length 700 does not match the fields (698)".
// The dataset layer turns failed statuses into exceptions where the class
// library semantics want one; nothing in this layer throws for a bad file.
#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace dbf {

class Status {
 public:
  enum class Code { Ok, NotFound, Corruption, IOError, InvalidArgument, Locked, NotSupported };

  Status() = default;  // ok
  static Status OK() { return Status(); }
  static Status NotFound(QString file, QString reason) { return {Code::NotFound, std::move(file), std::move(reason)}; }
  static Status Corruption(QString file, QString reason) { return {Code::Corruption, std::move(file), std::move(reason)}; }
  static Status IOError(QString file, QString reason) { return {Code::IOError, std::move(file), std::move(reason)}; }
  static Status InvalidArgument(QString file, QString reason) { return {Code::InvalidArgument, std::move(file), std::move(reason)}; }
  static Status Locked(QString file, QString reason) { return {Code::Locked, std::move(file), std::move(reason)}; }
  static Status NotSupported(QString file, QString reason) { return {Code::NotSupported, std::move(file), std::move(reason)}; }

  bool ok() const { return code_ == Code::Ok; }
  Code code() const { return code_; }
  const QString& file() const { return file_; }
  const QString& reason() const { return reason_; }
  // "file: reason", or "reason" when no file is involved.
  QString message() const { return file_.isEmpty() ? reason_ : file_ + QStringLiteral(": ") + reason_; }

 private:
  Status(Code c, QString f, QString r) : code_(c), file_(std::move(f)), reason_(std::move(r)) {}
  Code code_ = Code::Ok;
  QString file_;
  QString reason_;
};

// A value or the status that explains why there is none.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}          // NOLINT(implicit)
  Result(Status status) : v_(std::move(status)) {}   // NOLINT(implicit); must not be ok
  bool ok() const { return std::holds_alternative<T>(v_); }
  const Status& status() const {
    static const Status kOk;
    return ok() ? kOk : std::get<Status>(v_);
  }
  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T* operator->() { return &value(); }
  T& operator*() { return value(); }

 private:
  std::variant<T, Status> v_;
};

}  // namespace dbf
