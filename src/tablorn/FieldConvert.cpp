/*
 * Converts one field's value from a record of the old table into a record of the new structure.
 * convertValue tries a straight byte copy first (sameBytes), then settles memo sources, then
 * blanks, and finally picks a helper by the new field's type. Each put and parse helper writes the
 * value only when nothing is cut or rounded; otherwise it returns the ConvertResult that names the
 * reason. describeField gives the type and width that the update's error messages show.
 */
#include "FieldConvert.h"

#include <QDate>

#include <cmath>

namespace tablorn {
namespace {

using dbf::FieldType;

// N and F follow the same rules here: both take a number, and describeField shows decimals for
// both.
bool isNumeric(FieldType t) { return t == FieldType::Numeric || t == FieldType::Float; }

// A text into a C field: only when it fits whole.
ConvertResult putText(dbf::Record& out, int to, const QString& text) {
  const dbf::FieldDef& f = out.fields()[size_t(to)];
  // The width is counted in bytes of the record's code page, not in characters, so a text whose
  // encoding is longer than the field is refused and never cut.
  if (dbf::encode(out.codePage(), text).size() > f.length) return ConvertResult::TooWide;
  out.setText(to, text);
  return ConvertResult::Ok;
}

// A number into an N or F field, when its whole part fits and no decimal is lost.
ConvertResult putNumber(dbf::Record& out, int to, double v) {
  const dbf::FieldDef& f = out.fields()[size_t(to)];
  // Scaling by the new field's decimals shows whether a digit would fall off. With 2 decimals,
  // 1.25 becomes 125.0 and passes, while 3.141 becomes 314.1 and gives LosesDecimals. The
  // tolerance grows with the value, so the rounding noise of a large double is not taken for a
  // lost decimal.
  const double scaled = v * std::pow(10.0, f.decimals);
  if (std::fabs(scaled - std::round(scaled)) > 1e-6 * std::max(1.0, std::fabs(scaled)))
    return ConvertResult::LosesDecimals;
  // The decimals are already known to fit here, so a false from setNumber is reported as TooWide.
  return out.setNumber(to, v) ? ConvertResult::Ok : ConvertResult::TooWide;
}

std::optional<double> parseNumber(QString t) {
  t = t.trimmed();
  // A comma counts as the decimal point, so "1,5" reads as 1.5. A text that does not read, or
  // reads as an infinite or not-a-number value, gives no value.
  t.replace(u',', u'.');
  bool ok = false;
  const double v = t.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

QDate parseDate(const QString& text) {
  const QString t = text.trimmed();
  // The forms are tried in this order and the first valid date wins. A day or month written with
  // one digit fails the first form and is taken by the second.
  for (const char* form : {"dd.MM.yyyy", "d.M.yyyy", "yyyyMMdd", "yyyy-MM-dd"}) {
    const QDate d = QDate::fromString(t, QString::fromLatin1(form));
    if (d.isValid()) return d;
  }
  return {};
}

std::optional<bool> parseLogical(const QString& text) {
  // The text is trimmed and upper-cased first, so " да " matches "ДА". A text found in neither
  // list gives no value.
  const QString t = text.trimmed().toUpper();
  static const QStringList yes = {QStringLiteral("T"), QStringLiteral("Y"), QStringLiteral("1"), QStringLiteral("TRUE"), QStringLiteral("YES"), QStringLiteral("Д"), QStringLiteral("ДА")};
  static const QStringList no = {QStringLiteral("F"), QStringLiteral("N"), QStringLiteral("0"), QStringLiteral("FALSE"), QStringLiteral("NO"), QStringLiteral("Н"), QStringLiteral("НЕТ")};
  if (yes.contains(t)) return true;
  if (no.contains(t)) return false;
  return std::nullopt;
}

// The value of an old field as text (C, N, F, D, L, M), for a C or M field.
std::optional<QString> asText(dbf::Table& table, const dbf::Record& in, int from) {
  const dbf::FieldDef& f = in.fields()[size_t(from)];
  switch (f.type) {
    case FieldType::Character:
    case FieldType::Numeric:
    case FieldType::Float:
      return in.text(from);
    case FieldType::Date: {
      const QDate d = in.date(from);
      // An invalid date has no text, and neither has an unset logical or an unreadable memo;
      // convertValue reports each of these as NotAValue.
      if (!d.isValid()) return std::nullopt;
      return d.toString(QStringLiteral("dd.MM.yyyy"));
    }
    case FieldType::Logical: {
      const auto b = in.logical(from);
      if (!b) return std::nullopt;
      return *b ? QStringLiteral("T") : QStringLiteral("F");
    }
    case FieldType::Memo: {
      auto m = table.memo(in, from);
      if (!m.ok()) return std::nullopt;
      return m.value();
    }
  }
  return std::nullopt;
}

}  // namespace

bool sameBytes(const dbf::FieldDef& from, dbf::CodePage fromCp, const dbf::FieldDef& to, dbf::CodePage toCp) {
  if (from.type != to.type || from.length != to.length || from.decimals != to.decimals) return false;
  // Memo fields hold block numbers of their own memo file: the text moves.
  if (from.type == FieldType::Memo) return false;
  return from.type != FieldType::Character || fromCp == toCp;
}

QString describeField(const dbf::FieldDef& f) {
  // The enum value is the type's letter. Decimals show only for N and F with at least one, so the
  // result is "N 12.2" but "N 5".
  QString s = QString(QChar::fromLatin1(char(f.type))) + u' ' + QString::number(f.length);
  if (isNumeric(f.type) && f.decimals > 0) s += u'.' + QString::number(f.decimals);
  return s;
}

ConvertResult convertValue(dbf::Table& oldTable, const dbf::Record& in, int from, dbf::Table& newTable,
                           dbf::Record& out, int to) {
  const dbf::FieldDef& src = in.fields()[size_t(from)];
  const dbf::FieldDef& dst = out.fields()[size_t(to)];
  // When the layouts are equal, the raw bytes are copied at each record's own offset, blank values
  // included.
  if (sameBytes(src, in.codePage(), dst, out.codePage())) {
    out.bytes().replace(dst.offset, dst.length, in.bytes().constData() + src.offset, src.length);
    return ConvertResult::Ok;
  }
  // A memo source is settled here whatever the new type is: null stays null, only C and M targets
  // accept it, and the text is read from the old table's memo file.
  if (src.type == FieldType::Memo) {
    if (in.isNull(from)) {
      out.setNull(to);
      return ConvertResult::Ok;
    }
    if (dst.type != FieldType::Memo && dst.type != FieldType::Character) return ConvertResult::NoConversion;
    auto text = oldTable.memo(in, from);
    if (!text.ok()) return ConvertResult::MemoError;
    if (dst.type == FieldType::Character) return putText(out, to, text.value());
    // An empty memo text becomes a null memo, not an empty block.
    if (text.value().isEmpty()) {
      out.setNull(to);
      return ConvertResult::Ok;
    }
    return newTable.setMemo(out, to, text.value()).ok() ? ConvertResult::Ok : ConvertResult::MemoError;
  }
  // A C field is never null; an empty text is its blank value.
  const bool blank = src.type == FieldType::Character ? in.text(from).isEmpty() : in.isNull(from);
  if (blank) {
    out.setNull(to);
    return ConvertResult::Ok;
  }
  switch (dst.type) {
    case FieldType::Character: {
      const auto text = asText(oldTable, in, from);
      if (!text) return ConvertResult::NotAValue;
      return putText(out, to, *text);
    }
    case FieldType::Memo: {
      if (src.type != FieldType::Character) return ConvertResult::NoConversion;
      return newTable.setMemo(out, to, in.text(from)).ok() ? ConvertResult::Ok : ConvertResult::MemoError;
    }
    case FieldType::Numeric:
    case FieldType::Float: {
      if (!isNumeric(src.type) && src.type != FieldType::Character) return ConvertResult::NoConversion;
      const auto v = isNumeric(src.type) ? in.number(from) : parseNumber(in.text(from));
      if (!v) return ConvertResult::NotAValue;
      return putNumber(out, to, *v);
    }
    case FieldType::Date: {
      if (src.type != FieldType::Character) return ConvertResult::NoConversion;
      const QDate d = parseDate(in.text(from));
      if (!d.isValid()) return ConvertResult::NotAValue;
      out.setDate(to, d);
      return ConvertResult::Ok;
    }
    case FieldType::Logical: {
      if (src.type != FieldType::Character) return ConvertResult::NoConversion;
      const auto b = parseLogical(in.text(from));
      if (!b) return ConvertResult::NotAValue;
      out.setLogical(to, b);
      return ConvertResult::Ok;
    }
  }
  return ConvertResult::NoConversion;
}

}  // namespace tablorn
