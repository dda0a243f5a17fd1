// Expertise-database queries over Qt's QIBASE driver.
#include "IbQuery.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <cmath>
#include <limits>

#include "platform/sql/tokenizer.h"

namespace {

QString errorText(const QSqlError& e) {
  QString t = e.databaseText().trimmed();
  if (t.isEmpty()) t = e.text().trimmed();
  return t;
}

constexpr int kSqlText = 452;     // SQL_TEXT of the client API: a CHAR(n) column
constexpr int kUtf8MaxBytes = 4;  // bytes per character of the UTF8 connection

// These are the characters a parameter name may have; PositionalText also refuses a digit right
// after the colon.
bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

}  // namespace

// Registering lets IbDatabase::Close() close this query. The database's destructor nulls
// database_, so a query that outlives it skips the detach.
IbQuery::IbQuery(IbDatabase* db, IbTransaction* tr) : database_(db), transaction_(tr) {
  if (database_) database_->attach(this);
}

IbQuery::~IbQuery() {
  if (database_) database_->detach(this);
}

void IbQuery::SetDatabase(IbDatabase* db) {
  if (db == database_) return;
  Close();
  if (database_) database_->detach(this);
  database_ = db;
  if (database_) database_->attach(this);
}

// This drops rows of the previous statement; parameter values stay for the new text.
void IbQuery::SetSQL(const QStringList& lines) {
  Close();
  SQL = lines;
}

// Keys are upper-cased, so "lpu" and "LPU" fill one slot and the later call wins. An open query is
// not rerun, so its rows keep the old values.
void IbQuery::ParamByName(const QString& name, const QVariant& value) {
  params_.insert(name.toUpper(), value);
}

QVariant IbQuery::ParamValue(const QString& name) const { return params_.value(name.toUpper()); }

// Names come from the same scan run() uses. Duplicates are dropped case-insensitively, keeping the
// first spelling, so ":a ... :A ... :b" gives ["a", "b"].
QStringList IbQuery::ParamNames() const {
  QStringList names;
  PositionalText(Text(), &names);
  QStringList unique;
  for (const QString& n : names)
    if (!unique.contains(n, Qt::CaseInsensitive)) unique << n;
  return unique;
}

// Scans once, copying quoted text and comments unchanged so a colon inside them is never a
// parameter. Each ":name" becomes "?" and its name is appended once per occurrence, which lets
// run() bind by position. Example: "where lpu=:lpu and s=':x'" gives "where lpu=? and s=':x'" with
// names ["lpu"].
QString IbQuery::PositionalText(const QString& text, QStringList* names) {
  QString out;
  out.reserve(text.size());
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = text[i];
    if (c == u'\'' || c == u'"') {  // literal or quoted identifier, doubled quote inside
      const qsizetype j = sql::quotedEnd(text, i);
      out += text.mid(i, j - i);
      i = j;
    } else if (c == u'-' && i + 1 < n && text[i + 1] == u'-') {  // comment to the end of the line
      qsizetype j = text.indexOf(u'\n', i);
      if (j < 0) j = n;
      out += text.mid(i, j - i);
      i = j;
    } else if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
      qsizetype j = text.indexOf(QStringLiteral("*/"), i + 2);
      j = j < 0 ? n : j + 2;
      out += text.mid(i, j - i);
      i = j;
    } else if (c == u':' && i + 1 < n && isNameChar(text[i + 1]) && !text[i + 1].isDigit()) {
      qsizetype j = i + 1;
      while (j < n && isNameChar(text[j])) ++j;
      if (names) names->append(text.mid(i + 1, j - i - 1));
      out += u'?';
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Keeps the first four fraction digits, lets the fifth decide rounding and ignores the rest.
// "12.34567" gives 12*10000 + 3456 + 1 = 123457, "-0.5" pads to 5000 and gives -5000, and
// "0.99995" carries to 10000.
bool IbQuery::ParseCurrency(const QString& text, qint64* out) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) {
    neg = t[i] == u'-';
    ++i;
  }
  qint64 whole = 0;
  int digits = 0;
  while (i < t.size() && t[i].isDigit()) {
    whole = whole * 10 + t[i].digitValue();
    // Checked after every digit so that whole * 10000 on the final line cannot overflow; only the
    // added fraction needs the builtin check.
    if (whole > std::numeric_limits<qint64>::max() / 10000) return false;
    ++i;
    ++digits;
  }
  qint64 frac = 0;
  int fracDigits = 0;
  bool roundUp = false;
  if (i < t.size() && t[i] == u'.') {
    ++i;
    while (i < t.size() && t[i].isDigit()) {
      if (fracDigits < 4) {
        frac = frac * 10 + t[i].digitValue();
        ++fracDigits;
      } else if (fracDigits == 4) {
        roundUp = t[i].digitValue() >= 5;  // half away from zero, as the float path rounds
        ++fracDigits;
      }
      ++i;
      ++digits;
    }
  }
  // Rejects empty text, a lone sign or dot, and trailing characters such as "1,5" or "1e3"; "5."
  // passes as 50000.
  if (digits == 0 || i != t.size()) return false;
  while (fracDigits < 4) {
    frac *= 10;
    ++fracDigits;
  }
  qint64 v = 0;
  if (__builtin_add_overflow(whole * 10000, frac + (roundUp ? 1 : 0), &v)) return false;
  *out = neg ? -v : v;
  return true;
}

// Parameter values survive, so Close() then Open() reruns the statement with them.
void IbQuery::Close() {
  active_ = false;
  rows_.clear();
  fieldNames_.clear();
  numericText_.clear();
  row_ = 0;
}

void IbQuery::Open() {
  if (active_) return;
  run(true);
}

// Closing first means a statement without rows never leaves an earlier result readable; run(false)
// returns before the query becomes active.
void IbQuery::ExecSQL() {
  Close();
  run(false);
}

// Every occurrence of a name binds its own "?" from the one stored value, and a name never given a
// value binds a null QVariant. Error messages quote Text(), the statement with its named
// parameters.
void IbQuery::run(bool wantRows) {
  if (!database_) throw IbError(QStringLiteral("Database not assigned"));
  if (!database_->Connected()) throw IbError(QStringLiteral("Database not connected"));
  QStringList names;
  const QString text = PositionalText(Text(), &names);
  if (text.trimmed().isEmpty()) throw IbError(QStringLiteral("SQL statement is empty"));

  QSqlQuery q(database_->connection());
  q.setForwardOnly(true);
  q.setNumericalPrecisionPolicy(QSql::HighPrecision);
  if (!q.prepare(text)) throw IbError(errorText(q.lastError()) + QStringLiteral("\nin the statement: ") + Text());
  for (int i = 0; i < names.size(); ++i) q.bindValue(i, params_.value(names[i].toUpper()));
  if (!q.exec()) throw IbError(errorText(q.lastError()) + QStringLiteral("\nin the statement: ") + Text());
  if (!wantRows) return;

  const QSqlRecord rec = q.record();
  // A statement with no result columns, such as an update run through Open(), is refused here.
  if (rec.isEmpty()) throw IbError(QStringLiteral("The statement returns no rows:\n") + Text());
  // Results gather in locals and reach the members only after the fetch succeeded, so a failing
  // fetch leaves the query closed with no partial rows.
  std::vector<std::vector<QVariant>> rows;
  std::vector<bool> numericText(rec.count(), false);
  QStringList fieldNames;
  // CHAR(n) columns: the driver attaches as UTF8 and reads n * 4 bytes, so a
  // Cyrillic value comes back with more padding than n characters. Cut it to
  // the declared length, which is what the column holds.
  std::vector<int> charLength(rec.count(), -1);
  for (int c = 0; c < rec.count(); ++c) {
    fieldNames << rec.fieldName(c);
    const QSqlField f = rec.field(c);
    // The low bit of the client API type marks a nullable column, so masking it matches CHAR
    // either way. A CHAR(10) column reports 40 bytes and gets 10.
    if ((f.typeID() & ~1) == kSqlText && f.length() > 0) charLength[c] = int(f.length() / kUtf8MaxBytes);
  }
  while (q.next()) {
    std::vector<QVariant> row(rec.count());
    for (int c = 0; c < rec.count(); ++c) {
      row[c] = q.value(c);
      // Example: a 4-character Cyrillic value read as 8 bytes plus 32 spaces (36 characters) trims
      // to 4 and pads back to 10. A value longer than the width keeps its length.
      if (charLength[c] >= 0 && row[c].typeId() == QMetaType::QString) {
        QString text = row[c].toString();
        qsizetype end = text.size();
        while (end > 0 && text[end - 1] == u' ') --end;
        text.truncate(end);
        if (text.size() < charLength[c]) text = text.leftJustified(charLength[c], u' ');
        row[c] = text;
      }
      // With high precision the driver hands NUMERIC/DECIMAL over as text.
      if (row[c].typeId() == QMetaType::QString && rec.field(c).metaType().id() == QMetaType::Double)
        numericText[c] = true;
    }
    rows.push_back(std::move(row));
  }
  // next() returns false at the end and on a fetch error alike; only the error state tells them
  // apart.
  if (q.lastError().isValid()) throw IbError(errorText(q.lastError()) + QStringLiteral("\nin the statement: ") + Text());
  rows_ = std::move(rows);
  fieldNames_ = fieldNames;
  numericText_ = std::move(numericText);
  row_ = 0;
  active_ = true;
}

bool IbQuery::HasField(const QString& name) const {
  for (const QString& f : fieldNames_)
    if (f.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// This is a linear, case-insensitive search. It throws when the query is closed or the name is not
// a column.
int IbQuery::column(const QString& field) const {
  if (!active_) throw IbError(QStringLiteral("Dataset is closed: cannot read %1").arg(field));
  for (int c = 0; c < fieldNames_.size(); ++c)
    if (fieldNames_[c].compare(field, Qt::CaseInsensitive) == 0) return c;
  throw IbError(QStringLiteral("Field '%1' not found").arg(field));
}

// An empty result reads as a shared null. A cursor past the end reads the last row, so with 3 rows
// and row_ 3 it returns rows_[2].
const QVariant& IbQuery::cell(int col) const {
  static const QVariant kNull;
  if (rows_.empty()) return kNull;
  const size_t r = row_ < rows_.size() ? row_ : rows_.size() - 1;
  return rows_[r][col];
}

// Columns fetched as decimal text come back as double here, so IsNull, AsInteger, AsFloat and
// AsDate see numbers; AsString and AsCurrency read the cell directly to keep the exact text.
QVariant IbQuery::Value(const QString& field) const {
  const int c = column(field);
  const QVariant& v = cell(c);
  if (numericText_[c] && !v.isNull()) return v.toString().toDouble();
  return v;
}

QString IbQuery::AsString(const QString& field) const {
  const int c = column(field);
  const QVariant& v = cell(c);
  if (v.isNull()) return {};
  if (v.typeId() == QMetaType::QDate) return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
  return v.toString();
}

// Doubles, including decimal text converted by Value(), round half away from zero: 2.5 gives 3 and
// -2.5 gives -3.
int IbQuery::AsInteger(const QString& field) const {
  const QVariant v = Value(field);
  if (v.isNull()) return 0;
  if (v.typeId() == QMetaType::Double) return int(std::llround(v.toDouble()));
  return v.toInt();
}

double IbQuery::AsFloat(const QString& field) const {
  const QVariant v = Value(field);
  return v.isNull() ? 0.0 : v.toDouble();
}

// Decimal text is parsed exactly, and a malformed text throws. Integers scale by 10000; anything
// else goes through double, so 1.23456 gives llround(12345.6) = 12346.
qint64 IbQuery::AsCurrency(const QString& field) const {
  const int c = column(field);
  const QVariant& v = cell(c);
  if (v.isNull()) return 0;
  if (v.typeId() == QMetaType::QString) {
    qint64 out = 0;
    if (ParseCurrency(v.toString(), &out)) return out;
    throw IbError(
        QStringLiteral("'%1' is not a valid currency value of field '%2'").arg(v.toString(), field));
  }
  if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong) return v.toLongLong() * 10000;
  return std::llround(v.toDouble() * 10000.0);
}

// A date-time value yields its date part; other values go through QVariant's date conversion.
QDate IbQuery::AsDate(const QString& field) const {
  const QVariant v = Value(field);
  if (v.isNull()) return {};
  if (v.typeId() == QMetaType::QDateTime) return v.toDateTime().date();
  return v.toDate();
}
