/*
 * Converts values between SQLite storage, QVariant and the dBASE field types, with dates held in
 * SQLite as Julian day integers and logicals as 0 or 1. valueToVariant reads an SQLite value
 * toward a target field type, and columnValue wraps it for result columns, falling back to the
 * native SQLite value when conversion fails. bindValue goes the other way for statement parameters
 * and setResult does so for function results. declaredType writes a column declaration and
 * typeFromDeclared parses such a declaration back into a field type with its width and decimals.
 */
#include "values.h"

#include "translator.h"

#include "platform/dbf/numbertext.h"

#include <QRegularExpression>

#include <sqlite3.h>

#include <cmath>

namespace sql {
namespace {

// A typed null keeps the column's type visible to callers: Numeric and Float give a null double,
// and Character, Memo and any other type a null QString; with no type the result is an invalid
// QVariant.
QVariant nullOf(std::optional<dbf::FieldType> type) {
  if (!type) return {};
  switch (*type) {
    case dbf::FieldType::Date: return QVariant(QMetaType::fromType<QDate>());
    case dbf::FieldType::Logical: return QVariant(QMetaType::fromType<bool>());
    case dbf::FieldType::Numeric:
    case dbf::FieldType::Float: return QVariant(QMetaType::fromType<double>());
    default: return QVariant(QMetaType::fromType<QString>());
  }
}

// Surrounding blanks are ignored and a comma is read as a decimal point, so " 1,5 " gives 1.5.
std::optional<double> numberFromText(QString s) {
  s = s.trimmed();
  s.replace(',', '.');
  bool ok = false;
  const double d = s.toDouble(&ok);
  if (!ok) return std::nullopt;
  return d;
}

// Trimmed and upper-cased first, so "t", " yes" style case differences vanish; only the eight
// listed spellings are accepted.
std::optional<bool> logicalFromText(const QString& text) {
  const QString s = text.trimmed().toUpper();
  if (s == "T" || s == "Y" || s == "TRUE" || s == "1") return true;
  if (s == "F" || s == "N" || s == "FALSE" || s == "0") return false;
  return std::nullopt;
}

}  // namespace

// When parseDialectDate reports the text as having its shape, its result is final, even if
// invalid, and ISO or yyyymmdd are not tried; an 8-character text is read as yyyyMMdd only after
// ISO fails.
QDate dateFromText(const QString& text) {
  const QString s = text.trimmed();
  bool shaped = false;
  QDate d = parseDialectDate(s, &shaped);
  if (shaped) return d;
  d = QDate::fromString(s, Qt::ISODate);
  if (d.isValid()) return d;
  if (s.size() == 8) return QDate::fromString(s, QStringLiteral("yyyyMMdd"));
  return {};
}

QString textOf(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  // sqlite3_value_bytes is called after sqlite3_value_text, so it gives the length of the UTF-8
  // form; a null pointer gives an empty string.
  return t ? QString::fromUtf8(reinterpret_cast<const char*>(t), sqlite3_value_bytes(v)) : QString();
}

// SQL NULL always succeeds with a typed null; with no type the SQLite storage class decides;
// otherwise the field type does, and error is written only when false is returned.
bool valueToVariant(sqlite3_value* v, std::optional<dbf::FieldType> type, QVariant* out, QString* error) {
  const int st = sqlite3_value_type(v);
  if (st == SQLITE_NULL) {
    *out = nullOf(type);
    return true;
  }
  if (!type) {
    switch (st) {
      case SQLITE_INTEGER: *out = qlonglong(sqlite3_value_int64(v)); break;
      case SQLITE_FLOAT: *out = sqlite3_value_double(v); break;
      case SQLITE_BLOB: *out = QByteArray(static_cast<const char*>(sqlite3_value_blob(v)), sqlite3_value_bytes(v)); break;
      default: *out = textOf(v);
    }
    return true;
  }
  switch (*type) {
    // Any storage class is read as text.
    case dbf::FieldType::Character:
    case dbf::FieldType::Memo:
      *out = textOf(v);
      return true;
    case dbf::FieldType::Numeric:
    case dbf::FieldType::Float:
      // Integers stay qlonglong and floats double; only text is parsed, and blank text is a null
      // rather than an error.
      if (st == SQLITE_INTEGER) *out = qlonglong(sqlite3_value_int64(v));
      else if (st == SQLITE_FLOAT) *out = sqlite3_value_double(v);
      else {
        const QString s = textOf(v);
        if (s.trimmed().isEmpty()) {
          *out = nullOf(type);
          return true;
        }
        const auto d = numberFromText(s);
        if (!d) {
          *error = QStringLiteral("'%1' is not a number").arg(s);
          return false;
        }
        *out = *d;
      }
      return true;
    case dbf::FieldType::Date:
      // A number is a day number; floor drops any fraction, so 2459000.7 is day 2459000.
      if (st == SQLITE_INTEGER || st == SQLITE_FLOAT) {
        *out = QDate::fromJulianDay(qint64(std::floor(sqlite3_value_double(v))));
      } else {
        const QString s = textOf(v);
        if (s.trimmed().isEmpty()) {
          *out = nullOf(type);
          return true;
        }
        const QDate d = dateFromText(s);
        if (!d.isValid()) {
          *error = QStringLiteral("'%1' is not a date").arg(s);
          return false;
        }
        *out = d;
      }
      return true;
    case dbf::FieldType::Logical:
      // Any nonzero number is true.
      if (st == SQLITE_INTEGER || st == SQLITE_FLOAT) {
        *out = sqlite3_value_double(v) != 0;
      } else {
        const QString s = textOf(v);
        if (s.trimmed().isEmpty()) {
          *out = nullOf(type);
          return true;
        }
        const auto b = logicalFromText(s);
        if (!b) {
          *error = QStringLiteral("'%1' is not a logical value").arg(s);
          return false;
        }
        *out = *b;
      }
      return true;
  }
  // A field type not listed above succeeds and leaves out unchanged.
  return true;
}

void setResult(sqlite3_context* ctx, const QVariant& v) {
  // Null and invalid variants both become SQL NULL.
  if (v.isNull() || !v.isValid()) {
    sqlite3_result_null(ctx);
    return;
  }
  switch (v.typeId()) {
    case QMetaType::QDate: sqlite3_result_int64(ctx, v.toDate().toJulianDay()); return;
    case QMetaType::QDateTime: sqlite3_result_int64(ctx, v.toDateTime().date().toJulianDay()); return;
    case QMetaType::Bool: sqlite3_result_int(ctx, v.toBool() ? 1 : 0); return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short: sqlite3_result_int64(ctx, v.toLongLong()); return;
    case QMetaType::Double:
    case QMetaType::Float: sqlite3_result_double(ctx, v.toDouble()); return;
    default: {
      const QByteArray u = v.toString().toUtf8();
      // SQLITE_TRANSIENT makes SQLite copy the bytes, because u dies when this block ends.
      sqlite3_result_text(ctx, u.constData(), int(u.size()), SQLITE_TRANSIENT);
    }
  }
}

// The conversion error is discarded here; a value that will not convert to its type comes back as
// SQLite holds it.
QVariant columnValue(sqlite3_stmt* st, int col, std::optional<dbf::FieldType> type) {
  sqlite3_value* v = sqlite3_column_value(st, col);
  QVariant out;
  QString error;
  if (!type) {
    valueToVariant(v, std::nullopt, &out, &error);
    return out;
  }
  // A column of a known type that holds something else (an expression in a
  // union, say) is given as SQLite has it rather than dropped.
  if (!valueToVariant(v, type, &out, &error)) valueToVariant(v, std::nullopt, &out, &error);
  if (*type == dbf::FieldType::Numeric && out.typeId() == QMetaType::Double) {
    const double d = out.toDouble();
    if (std::floor(d) == d && std::fabs(d) < 9e15 && sqlite3_value_type(v) == SQLITE_INTEGER) out = qlonglong(d);
  }
  return out;
}

bool bindValue(sqlite3_stmt* st, int index, const QVariant& v, std::optional<dbf::FieldType> type, QString* error) {
  // Null and invalid variants bind NULL for every type.
  if (v.isNull() || !v.isValid()) return sqlite3_bind_null(st, index) == SQLITE_OK;
  const int id = v.typeId();
  auto bindText = [&](const QString& s) {
    const QByteArray u = s.toUtf8();
    return sqlite3_bind_text(st, index, u.constData(), int(u.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  };
  // For a date column QDate and QDateTime bind their day number, strings are parsed (blank binds
  // NULL) and any other variant binds its integer value as a day number.
  if (type == dbf::FieldType::Date) {
    QDate d;
    if (id == QMetaType::QDate) d = v.toDate();
    else if (id == QMetaType::QDateTime) d = v.toDateTime().date();
    else if (id == QMetaType::QString || id == QMetaType::QByteArray) {
      const QString s = v.toString();
      if (s.trimmed().isEmpty()) return sqlite3_bind_null(st, index) == SQLITE_OK;
      d = dateFromText(s);
      if (!d.isValid()) {
        *error = QStringLiteral("'%1' is not a date").arg(s);
        return false;
      }
    } else {
      return sqlite3_bind_int64(st, index, v.toLongLong()) == SQLITE_OK;
    }
    return sqlite3_bind_int64(st, index, d.toJulianDay()) == SQLITE_OK;
  }
  if ((type == dbf::FieldType::Numeric || type == dbf::FieldType::Float) &&
      (id == QMetaType::QString || id == QMetaType::QByteArray)) {
    const QString s = v.toString();
    if (s.trimmed().isEmpty()) return sqlite3_bind_null(st, index) == SQLITE_OK;
    const auto d = numberFromText(s);
    if (!d) {
      *error = QStringLiteral("'%1' is not a number").arg(s);
      return false;
    }
    // Whole values below 9e15, which doubles hold exactly, bind as integers, so "12" binds 12 and
    // "12.5" binds a double.
    if (std::floor(*d) == *d && std::fabs(*d) < 9e15) return sqlite3_bind_int64(st, index, qint64(*d)) == SQLITE_OK;
    return sqlite3_bind_double(st, index, *d) == SQLITE_OK;
  }
  if (type == dbf::FieldType::Character || type == dbf::FieldType::Memo) {
    // Text columns take dates as dd.MM.yyyy, doubles through numberText, and everything else as
    // its string form.
    if (id == QMetaType::QDate) return bindText(v.toDate().toString(QStringLiteral("dd.MM.yyyy")));
    if (id == QMetaType::Double) return bindText(dbf::numberText(v.toDouble()));
    return bindText(v.toString());
  }
  // Without a matching column type the variant's own type decides, as in setResult.
  switch (id) {
    case QMetaType::QDate: return sqlite3_bind_int64(st, index, v.toDate().toJulianDay()) == SQLITE_OK;
    case QMetaType::QDateTime: return sqlite3_bind_int64(st, index, v.toDateTime().date().toJulianDay()) == SQLITE_OK;
    case QMetaType::Bool: return sqlite3_bind_int(st, index, v.toBool() ? 1 : 0) == SQLITE_OK;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short: return sqlite3_bind_int64(st, index, v.toLongLong()) == SQLITE_OK;
    case QMetaType::Double:
    case QMetaType::Float: return sqlite3_bind_double(st, index, v.toDouble()) == SQLITE_OK;
    default: return bindText(v.toString());
  }
}

QString declaredType(const dbf::FieldDef& f) {
  switch (f.type) {
    // Character and Memo columns name the RU collation in their declaration.
    case dbf::FieldType::Character: return QStringLiteral("CHAR(%1) COLLATE RU").arg(f.length);
    case dbf::FieldType::Numeric: return QStringLiteral("NUMERIC(%1,%2)").arg(f.length).arg(f.decimals);
    case dbf::FieldType::Float: return QStringLiteral("FLOAT(%1,%2)").arg(f.length).arg(f.decimals);
    case dbf::FieldType::Date: return QStringLiteral("DATE");
    case dbf::FieldType::Logical: return QStringLiteral("BOOLEAN");
    case dbf::FieldType::Memo: return QStringLiteral("MEMO_TEXT COLLATE RU");
  }
  return QStringLiteral("TEXT");
}

// Matched on the trimmed, upper-cased text from its start, so "CHAR(10) COLLATE RU" gives
// Character and width 10 and "NUMERIC(10,2)" gives width 10 and decimals 2.
std::optional<dbf::FieldType> typeFromDeclared(const QString& decl, int* width, int* decimals) {
  static const QRegularExpression re(QStringLiteral("^(\\w+)(?:\\((\\d+)(?:,(\\d+))?\\))?"));
  const auto m = re.match(decl.trimmed().toUpper());
  if (!m.hasMatch()) return std::nullopt;
  const QString t = m.captured(1);
  // Width and decimals are written even for an unknown type; missing numbers, or a space inside
  // the parentheses, leave them 0.
  if (width) *width = m.captured(2).toInt();
  if (decimals) *decimals = m.captured(3).toInt();
  if (t == "CHAR") return dbf::FieldType::Character;
  if (t == "NUMERIC") return dbf::FieldType::Numeric;
  if (t == "FLOAT") return dbf::FieldType::Float;
  if (t == "DATE") return dbf::FieldType::Date;
  if (t == "BOOLEAN") return dbf::FieldType::Logical;
  if (t == "MEMO_TEXT") return dbf::FieldType::Memo;
  return std::nullopt;
}

}  // namespace sql
