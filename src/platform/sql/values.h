// Values between SQLite, QVariant and dBASE fields.
//
// Inside SQLite a date is an integer day number (the Julian day of QDate),
// so that date arithmetic ("e"-"s"+1, OUT_STAC-DR) and comparisons work on
// plain integers; a logical is 0 or 1. These helpers are the one place that
// knows it.
#pragma once

#include "platform/dbf/field.h"

#include <QDate>
#include <QString>
#include <QVariant>

#include <optional>

struct sqlite3_value;
struct sqlite3_context;
struct sqlite3_stmt;

namespace sql {

// A date from text: dd.mm.yyyy, yyyy-mm-dd or yyyymmdd; invalid when none fits.
QDate dateFromText(const QString& text);
QString textOf(sqlite3_value* v);

// Converts an SQLite value to the type of a column; false (and a reason) when
// it cannot be, as "abc" for a date.
bool valueToVariant(sqlite3_value* v, std::optional<dbf::FieldType> type, QVariant* out, QString* error);
// A variant as an SQLite result (QDate as a day number, bool as 0/1).
void setResult(sqlite3_context* ctx, const QVariant& v);
// A result column of a statement as a variant of the given type.
QVariant columnValue(sqlite3_stmt* st, int col, std::optional<dbf::FieldType> type);
// A QVariant converted for binding to a parameter of the given type.
bool bindValue(sqlite3_stmt* st, int index, const QVariant& v, std::optional<dbf::FieldType> type, QString* error);

// The declared SQLite type of a field; decltype strings parse back.
QString declaredType(const dbf::FieldDef& f);
std::optional<dbf::FieldType> typeFromDeclared(const QString& decl, int* width = nullptr, int* decimals = nullptr);

}  // namespace sql
