/*
 * Gives fields typed access to values that the owning dataset stores. Reads go through
 * owner_->fieldValue; writes go through convert and then owner_->setFieldValue, with lookup fields
 * skipping convert. The As* getters accept values of other types: null gives zero, false or an
 * invalid date, and text that does not parse raises EConvertError. Display text comes from
 * OnGetText when it is set, otherwise from formatFloat or formatDateTime under a DisplayFormat,
 * and text dates are read day-month-year by parseDate.
 */
#include "field.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <optional>

#include "dataset.h"
#include "errors.h"
#include "platform/dbf/numbertext.h"

namespace ds {

bool isIntegerType(FieldType t) {
  return t == FieldType::Smallint || t == FieldType::Integer || t == FieldType::Word ||
         t == FieldType::LargeInt;
}
bool isNumericType(FieldType t) {
  return isIntegerType(t) || t == FieldType::Float || t == FieldType::Currency;
}

Field::Field(Dataset* owner, QString name, FieldType type, int size, FieldKind kind)
    : owner_(owner), name_(std::move(name)), type_(type), size_(size), kind_(kind) {}

QVariant Field::Value() const { return owner_->fieldValue(*this); }
QVariant Field::OldValue() const { return owner_->oldFieldValue(*this); }

bool Field::IsNull() const {
  QVariant v = Value();
  // An empty string counts as null, as do invalid and null variants.
  return !v.isValid() || v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty());
}

QString Field::AsString() const { return valueAsString(Value(), type_, decimals_); }

namespace {
// A whole number of up to 15 digits as QString::number(d, 'g', 15) writes
// it (its digits, no exponent), without the general formatter; nullopt for
// any other number (and for -0, which that writes as "-0").
std::optional<QString> wholeNumberText(double d) {
  // The negated comparison also rejects NaN and infinities. Fractions, magnitudes of 1e15 or more
  // and negative zero give nullopt, so 42.0 gives "42" while 42.5 gives nullopt.
  if (!(std::fabs(d) < 1e15) || d != std::trunc(d) || (d == 0 && std::signbit(d))) return std::nullopt;
  return QString::number(qint64(d));
}
}  // namespace

QString valueAsString(const QVariant& v, FieldType type, int decimals) {
  if (!v.isValid() || v.isNull()) return {};
  // Whole doubles print as plain digits for every type except date, datetime and boolean, before
  // the switch is reached.
  if (v.typeId() == QMetaType::Double && type != FieldType::Date && type != FieldType::DateTime &&
      type != FieldType::Boolean)
    if (std::optional<QString> whole = wholeNumberText(v.toDouble())) return *whole;
  switch (type) {
    case FieldType::Date:
      return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    case FieldType::DateTime:
      return v.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    case FieldType::Boolean:
      return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::Float:
    case FieldType::Currency: {
      // Shortest text that reads back to the same number, as FloatToStr gives.
      double d = v.toDouble();
      // When the 15-digit form uses an exponent, fixed notation with the field's decimals, or 6,
      // is used instead. For example, 1e-7 with no decimals gives "0.000000".
      QString s = QString::number(d, 'g', 15);
      if (s.contains('e')) s = QString::number(d, 'f', decimals > 0 ? decimals : 6);
      return s;
    }
    default:
      // Other types print a double with 15 significant digits and any other variant through its
      // toString.
      if (v.typeId() == QMetaType::Double) return QString::number(v.toDouble(), 'g', 15);
      return v.toString();
  }
}

qint64 Field::AsInteger() const {
  QVariant v = Value();
  if (!v.isValid() || v.isNull()) return 0;
  // Doubles round half away from zero, so 2.5 gives 3 and -2.5 gives -3.
  if (v.typeId() == QMetaType::Double) return qint64(std::llround(v.toDouble()));
  if (v.typeId() == QMetaType::QString) {
    QString t = v.toString().trimmed();
    if (t.isEmpty()) return 0;
    bool ok = false;
    // After trimming, the text must be a whole number, so "12.0" raises.
    qint64 r = t.toLongLong(&ok);
    if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(t));
    return r;
  }
  return v.toLongLong();
}

double Field::AsFloat() const {
  QVariant v = Value();
  if (!v.isValid() || v.isNull()) return 0;
  if (v.typeId() == QMetaType::QString) {
    QString t = v.toString().trimmed();
    if (t.isEmpty()) return 0;
    bool ok = false;
    // A comma is accepted as the decimal separator, so " 3,5 " reads as 3.5.
    double r = QString(t).replace(',', '.').toDouble(&ok);
    if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(t));
    return r;
  }
  // A date reads as its day count from 30 Dec 1899, so 31 Dec 1899 gives 1.
  if (v.typeId() == QMetaType::QDate) return QDate(1899, 12, 30).daysTo(v.toDate());
  return v.toDouble();
}

QDate Field::AsDate() const {
  QVariant v = Value();
  if (!v.isValid() || v.isNull()) return {};
  if (v.typeId() == QMetaType::QDate) return v.toDate();
  if (v.typeId() == QMetaType::QDateTime) return v.toDateTime().date();
  if (v.typeId() == QMetaType::QString) {
    QString t = v.toString().trimmed();
    if (t.isEmpty()) return {};
    QDate d = parseDate(t);
    if (!d.isValid()) throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(t));
    return d;
  }
  // Any non-null value that is not a date, datetime or string raises.
  throw EConvertError(QStringLiteral("Field '%1' is not a date").arg(name_));
}

QDateTime Field::AsDateTime() const {
  QVariant v = Value();
  // Only a stored datetime keeps its time. Anything else goes through AsDate at midnight, or is
  // invalid when empty.
  if (v.typeId() == QMetaType::QDateTime) return v.toDateTime();
  QDate d = AsDate();
  return d.isValid() ? QDateTime(d, QTime(0, 0)) : QDateTime();
}

bool Field::AsBoolean() const {
  QVariant v = Value();
  if (!v.isValid() || v.isNull()) return false;
  if (v.typeId() == QMetaType::QString) {
    QString t = v.toString().trimmed().toUpper();
    if (t.isEmpty()) return false;
    // These words are accepted in any case. Unlike convert, "1" and "0" raise here.
    if (t == "T" || t == "TRUE" || t == "Y" || t == "YES") return true;
    if (t == "F" || t == "FALSE" || t == "N" || t == "NO") return false;
    throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(v.toString()));
  }
  if (v.typeId() == QMetaType::Double) return v.toDouble() != 0;
  return v.toBool();
}

QString Field::DisplayText() const {
  QString text;
  // The handler receives the AsString text with the display flag set, and its result is returned
  // even for null values; DisplayFormat is then ignored.
  if (OnGetText) {
    text = AsString();
    OnGetText(const_cast<Field&>(*this), text, true);
    return text;
  }
  if (IsNull()) return {};
  // DisplayFormat applies only to date, datetime and numeric types; other types fall through to
  // AsString.
  if (!DisplayFormat.isEmpty()) {
    if (type_ == FieldType::Date || type_ == FieldType::DateTime)
      return formatDateTime(DisplayFormat, AsDateTime());
    if (isNumericType(type_)) return formatFloat(DisplayFormat, AsFloat());
  }
  return AsString();
}

QString Field::Text() const {
  if (OnGetText) {
    QString text = AsString();
    OnGetText(const_cast<Field&>(*this), text, false);
    return text;
  }
  return AsString();
}

void Field::SetValue(const QVariant& v) {
  owner_->setFieldValue(*this, kind_ == FieldKind::Lookup ? v : convert(v));
}

void Field::SetAsString(const QString& s) { SetValue(QVariant(s)); }

// OnSetText replaces the assignment entirely, so the handler must store the value itself.
void Field::SetText(const QString& s) {
  if (OnSetText) {
    OnSetText(*this, s);
    return;
  }
  SetAsString(s);
}

QVariant Field::convert(const QVariant& v) const {
  if (!v.isValid() || v.isNull()) return {};
  const bool isText = v.typeId() == QMetaType::QString;
  const QString text = isText ? v.toString() : QString();
  switch (type_) {
    case FieldType::String:
    case FieldType::Memo: {
      QString s;
      // Non-text values become text: dates as dd.MM.yyyy, doubles through dbf::numberText and
      // booleans as True or False.
      if (v.typeId() == QMetaType::QDate)
        s = v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
      else if (v.typeId() == QMetaType::Double)
        s = dbf::numberText(v.toDouble());
      else if (v.typeId() == QMetaType::Bool)
        s = v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
      else
        s = v.toString();
      // Strings longer than a positive size are cut to that size, and an empty result is returned
      // as an invalid variant.
      if (type_ == FieldType::String && size_ > 0 && s.size() > size_) s.truncate(size_);
      if (s.isEmpty()) return {};
      return s;
    }
    case FieldType::Smallint:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::LargeInt: {
      if (isText) {
        QString t = text.trimmed();
        if (t.isEmpty()) return {};
        bool ok = false;
        qint64 r = t.toLongLong(&ok);
        if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(t));
        return r;
      }
      // The raw payload is read for the common numeric kinds. A double rounds half away from zero,
      // and true gives 1.
      switch (v.typeId()) {  // the usual kinds of a whole number, taken as they lie
        case QMetaType::Double:
          return qint64(std::llround(*static_cast<const double*>(v.constData())));
        case QMetaType::LongLong:
          return *static_cast<const qlonglong*>(v.constData());
        case QMetaType::Int:
          return qint64(*static_cast<const int*>(v.constData()));
        case QMetaType::UInt:
          return qint64(*static_cast<const uint*>(v.constData()));
        case QMetaType::Bool:
          return qint64(v.toBool() ? 1 : 0);
        default:
          break;
      }
      // Any other kind goes through QVariant's conversion and raises if that fails.
      bool ok = false;
      qint64 r = v.toLongLong(&ok);
      if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
      return r;
    }
    case FieldType::Float:
    case FieldType::Currency: {
      if (isText) {
        QString t = text.trimmed();
        if (t.isEmpty()) return {};
        bool ok = false;
        double r = QString(t).replace(',', '.').toDouble(&ok);
        if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(t));
        return r;
      }
      // A date becomes its day count from 30 Dec 1899, as in AsFloat.
      if (v.typeId() == QMetaType::QDate) return double(QDate(1899, 12, 30).daysTo(v.toDate()));
      bool ok = false;
      double r = v.toDouble(&ok);
      if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(v.toString()));
      return r;
    }
    case FieldType::Date:
    case FieldType::DateTime: {
      QDate d;
      if (isText) {
        QString t = text.trimmed();
        // A mask's empty picture ("  .  .    ") is an empty date.
        if (QString(t).remove('.').remove('/').remove('-').trimmed().isEmpty()) return {};
        d = parseDate(t);
        if (!d.isValid()) throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(t));
      } else if (v.typeId() == QMetaType::QDate) {
        d = v.toDate();
      } else if (v.typeId() == QMetaType::QDateTime) {
        // A datetime keeps its time only in a DateTime field; a Date field takes just the date.
        if (type_ == FieldType::DateTime) return v.toDateTime();
        d = v.toDateTime().date();
      } else if (v.canConvert<double>()) {
        // A number is a floored day count from 30 Dec 1899, so 1.75 gives 31 Dec 1899.
        d = QDate(1899, 12, 30).addDays(qint64(std::floor(v.toDouble())));
      }
      // Values of other kinds that yield no date give an invalid variant instead of raising; a
      // DateTime field gets midnight.
      if (!d.isValid()) return {};
      if (type_ == FieldType::DateTime) return QDateTime(d, QTime(0, 0));
      return d;
    }
    case FieldType::Boolean: {
      if (isText) {
        QString t = text.trimmed().toUpper();
        if (t.isEmpty()) return {};
        if (t == "T" || t == "TRUE" || t == "Y" || t == "YES" || t == "1") return true;
        if (t == "F" || t == "FALSE" || t == "N" || t == "NO" || t == "0") return false;
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
      }
      return v.toBool();
    }
  }
  // Only a type outside the switch reaches this line, and its value is returned unchanged.
  return v;
}

QString formatFloat(const QString& picture, double value) {
  // Sections ";" : positive;negative;zero, as FormatFloat knows them.
  QStringList sections = picture.split(';');
  QString pic = sections[0];
  // A negative value with a non-empty second section uses that section and is made positive, so no
  // minus is added. A zero value uses a non-empty third section.
  if (value < 0 && sections.size() > 1 && !sections[1].isEmpty()) {
    pic = sections[1];
    value = -value;
  } else if (value == 0 && sections.size() > 2 && !sections[2].isEmpty()) {
    pic = sections[2];
  }
  // first and last span the placeholders '0', '#', '.' and ','. The text around them is copied
  // literally, and a picture with none of them is returned as it is.
  qsizetype first = -1, last = -1;
  for (qsizetype i = 0; i < pic.size(); ++i) {
    if (pic[i] == '0' || pic[i] == '#' || pic[i] == '.' || pic[i] == ',') {
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first < 0) return pic;
  QString num = pic.mid(first, last - first + 1);
  const bool thousands = num.contains(',');
  num.remove(',');
  qsizetype dot = num.indexOf('.');
  QString intPart = dot < 0 ? num : num.left(dot);
  QString fracPart = dot < 0 ? QString() : num.mid(dot + 1);
  // '0' places set the minimum digits on each side, and every place after the dot counts toward
  // the maximum decimals. For example, "#,##0.0#" with 1234.5 gives minInt 1, minFrac 1 and
  // maxFrac 2; digits "1234.50" become fp "5", and the result is 1, the Russian group separator,
  // then "234,5".
  const int minInt = int(intPart.count('0'));
  const int minFrac = int(fracPart.count('0'));
  const int maxFrac = int(fracPart.size());
  QString digits = QString::number(std::fabs(value), 'f', maxFrac);
  QString ip = digits.section('.', 0, 0);
  QString fp = maxFrac > 0 ? digits.section('.', 1, 1) : QString();
  while (fp.size() > minFrac && fp.endsWith('0')) fp.chop(1);
  // A zero integer part is dropped when no '0' requires it, so "#.##" with 0.5 gives ",5".
  if (ip == "0" && minInt == 0) ip.clear();
  while (ip.size() < minInt) ip.prepend('0');
  if (thousands) {
    QString g;
    for (qsizetype i = 0; i < ip.size(); ++i) {
      if (i > 0 && (ip.size() - i) % 3 == 0) g += QLocale(QLocale::Russian).groupSeparator();
      g += ip[i];
    }
    ip = g;
  }
  QString out = ip;
  if (!fp.isEmpty()) out += ',' + fp;  // Russian decimal separator, as the workstations show it
  // The minus sign is added only when the value is not zero at maxFrac decimals, so -0.001 with
  // "0.00" gives "0,00".
  if (value < 0 && !(std::fabs(value) < 0.5 * std::pow(10.0, -maxFrac))) out.prepend('-');
  return pic.left(first) + out + pic.mid(last + 1);
}

// Reads the picture left to right, ignoring case. Quoted text is copied without its quotes, a run
// of d, m, y, h, n or s prints one date or time part, and any other character is copied as it is.
QString formatDateTime(const QString& picture, const QDateTime& value) {
  if (!value.isValid()) return {};
  QString out;
  const QString p = picture;
  for (qsizetype i = 0; i < p.size();) {
    auto run = [&](QChar c) {
      qsizetype n = 0;
      while (i + n < p.size() && p[i + n].toLower() == c) ++n;
      return int(n);
    };
    QChar c = p[i].toLower();
    if (c == '"' || c == '\'') {
      qsizetype end = p.indexOf(p[i], i + 1);
      if (end < 0) end = p.size();
      out += p.mid(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    int n = 0;
    if (c == 'd') {
      n = run('d');
      // One 'd' prints the day unpadded, and two or more pad it to two digits; 'm' works the same
      // for the month.
      out += n == 1 ? QString::number(value.date().day())
                    : QString::number(value.date().day()).rightJustified(2, '0');
    } else if (c == 'm') {
      n = run('m');
      out += n == 1 ? QString::number(value.date().month())
                    : QString::number(value.date().month()).rightJustified(2, '0');
    } else if (c == 'y') {
      n = run('y');
      // Up to two 'y' print the year modulo 100 in two digits, and more print it padded to four.
      out += n <= 2 ? QString::number(value.date().year() % 100).rightJustified(2, '0')
                    : QString::number(value.date().year()).rightJustified(4, '0');
    } else if (c == 'h') {
      n = run('h');
      out += QString::number(value.time().hour()).rightJustified(n >= 2 ? 2 : 1, '0');
    } else if (c == 'n') {
      // The letter 'm' always means the month, so minutes use 'n'; minutes and seconds always
      // print two digits.
      n = run('n');
      out += QString::number(value.time().minute()).rightJustified(2, '0');
    } else if (c == 's') {
      n = run('s');
      out += QString::number(value.time().second()).rightJustified(2, '0');
    } else {
      out += p[i];
      n = 1;
    }
    i += n;
  }
  return out;
}

QDate parseDate(const QString& text) {
  // Day, month and year come in that order, with '.', '/' or '-' as separators that may be mixed,
  // and a year of two to four digits.
  static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,2})[./-](\\d{1,2})[./-](\\d{2,4})\\s*$"));
  auto m = re.match(text);
  if (!m.hasMatch()) return {};
  int d = m.captured(1).toInt(), mo = m.captured(2).toInt(), y = m.captured(3).toInt();
  // A two-digit year below 50 falls in the 2000s and any other in the 1900s, so "01.02.49" is in
  // 2049 and "01.02.50" is in 1950. Three-digit years stay as written.
  if (m.captured(3).size() <= 2) y += y < 50 ? 2000 : 1900;
  // An impossible day or month gives an invalid QDate, which AsDate and convert report as
  // EConvertError.
  return QDate(y, mo, d);
}

}  // namespace ds
