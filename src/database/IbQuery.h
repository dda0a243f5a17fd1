// A query of the expertise database: SQL text with named parameters, opened,
// walked and closed by its user.
//
// Use:
//   q.SQL = {"select o.cost from onech_cost o", "where o.lpu=:lpu"};
//   q.ParamByName("lpu", 101);          // text, integer, date: as the column needs
//   q.Open();                           // throws IbError
//   for (q.First(); !q.Eof(); q.Next()) total += q.AsCurrency("cost");
//   q.Close();
//
// Parameters: ":name" outside quotes and comments; one name may stand in
// several places and takes one value. Names compare without regard to case.
// A parameter that was never given a value is NULL. Values keep the type the
// caller gives them (QString, int, qint64, double, QDate); the engine converts
// them to the type it describes for the place.
//
// Rows: Open() reads the whole result (tariff answers are a few rows), so the
// query can go back to the first row and tell its record count. Field names
// compare without regard to case. On an empty result a field of the result
// reads as NULL (0 or an empty text through the As... readers); a name that is
// not a column of the result is an error, as in the class library.
//
// Money: NUMERIC and DECIMAL columns are fetched as exact decimal text, so
// AsCurrency() gives the exact count of 1/10000; a floating-point column is
// multiplied by 10000 and rounded to the nearest integer.
//
// States: closed (after construction, Close(), or when the connection closes)
// and open (after a successful Open()). SetSQL() closes the query; Open() on an
// open query does nothing, so its users close it before new parameters.
#pragma once

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <initializer_list>
#include <vector>

#include "IbDatabase.h"

class IbQuery {
 public:
  explicit IbQuery(IbDatabase* db = nullptr, IbTransaction* tr = nullptr);
  ~IbQuery();
  IbQuery(const IbQuery&) = delete;
  IbQuery& operator=(const IbQuery&) = delete;

  IbDatabase* Database() const { return database_; }
  void SetDatabase(IbDatabase* db);

  // The statement, one stored line per element; joined with line breaks.
  QStringList SQL;
  void SetSQL(const QStringList& lines);
  QString Text() const { return SQL.join(u'\n'); }

  void ParamByName(const QString& name, const QVariant& value);
  QVariant ParamValue(const QString& name) const;
  // The parameter names of the current SQL, in order of first use.
  QStringList ParamNames() const;
  void ClearParams() { params_.clear(); }

  void Open();     // a statement that returns rows
  void ExecSQL();  // a statement without rows
  void Close();
  bool Active() const { return active_; }

  // Navigation over the rows read by Open().
  void First() { row_ = 0; }
  void Next() {
    if (row_ < rows_.size()) ++row_;
  }
  void Last() { row_ = rows_.empty() ? 0 : rows_.size() - 1; }
  bool Eof() const { return row_ >= rows_.size(); }
  bool IsEmpty() const { return rows_.empty(); }
  int RecordCount() const { return int(rows_.size()); }
  int RecNo() const { return int(row_) + 1; }

  QStringList FieldNames() const { return fieldNames_; }
  bool HasField(const QString& name) const;

  // Value of a field in the current row (the last row once walked past it).
  QVariant Value(const QString& field) const;
  bool IsNull(const QString& field) const { return Value(field).isNull(); }
  QString AsString(const QString& field) const;
  int AsInteger(const QString& field) const;
  double AsFloat(const QString& field) const;
  qint64 AsCurrency(const QString& field) const;
  QDate AsDate(const QString& field) const;

  // ":name" placeholders of text replaced by "?", with the names in order.
  static QString PositionalText(const QString& text, QStringList* names);
  // Exact 1/10000 count of a decimal text ("1234.5678", "-0.5", "12"); false
  // when the text is not a plain decimal number.
  static bool ParseCurrency(const QString& text, qint64* out);

 private:
  friend class IbDatabase;
  void run(bool wantRows);
  int column(const QString& field) const;
  const QVariant& cell(int col) const;

  IbDatabase* database_ = nullptr;
  IbTransaction* transaction_ = nullptr;
  QHash<QString, QVariant> params_;  // key: upper-cased name
  bool active_ = false;
  QStringList fieldNames_;
  std::vector<bool> numericText_;  // column fetched as exact decimal text
  std::vector<std::vector<QVariant>> rows_;
  size_t row_ = 0;
};
