// A field of a dataset: typed access to one column of the current record.
//
// Values are QVariants: QString (String, Memo), qint64 (Smallint, Integer,
// Word, LargeInt), double (Float, Currency), QDate (Date), QDateTime
// (DateTime), bool (Boolean); an invalid QVariant is null. Blank numbers and
// dates read as null; an empty text reads as null as well (the dBASE driver
// does not tell an empty text from a blank one).
//
// Reading works in every state of an open dataset and reads the dataset's
// active record (the current one, or the row a grid or a calculation is
// looking at). Writing needs the dataset in edit or insert state (calculated
// fields: inside OnCalcFields); the order of one assignment is
//   convert -> OnValidate (sees the new value; raising restores the old one)
//   -> stored, dataset marked modified -> calculated fields recomputed
//   -> OnChange -> data sources told.
// A text that does not convert raises EConvertError and changes nothing.
//
// Kinds: Data fields come from the table header when the dataset opens;
// Calculated fields are filled by the dataset's OnCalcFields; Lookup fields
// read LookupResultField of the LookupDataSet row whose LookupKeyFields equal
// this record's KeyFields; assigning a lookup field assigns its key fields.
//
// Field objects live as long as their dataset, across Close and Open, so the
// events a data module attaches stay attached. A column that disappears from
// the table leaves its field unbound: using it raises EDatabaseError.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <functional>

namespace ds {

class Dataset;

enum class FieldType {
  String,
  Smallint,
  Integer,
  Word,
  LargeInt,
  Float,
  Currency,
  Date,
  DateTime,
  Boolean,
  Memo
};
enum class FieldKind { Data, Calculated, Lookup };

bool isIntegerType(FieldType t);
bool isNumericType(FieldType t);

class Field {
 public:
  Field(Dataset* owner, QString name, FieldType type, int size, FieldKind kind);
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  Dataset* DataSet() const { return owner_; }
  const QString& FieldName() const { return name_; }
  FieldType DataType() const { return type_; }
  FieldKind Kind() const { return kind_; }
  int Size() const { return size_; }           // text width; digits of a number
  int Precision() const { return decimals_; }  // decimals of a number
  int FieldNo() const { return fieldNo_; }     // 1-based column of a data field, 0 otherwise
  int Index() const { return index_; }         // position among the dataset's fields

  // Typed reading. Null reads as "", 0, 0.0, invalid date, false.
  QVariant Value() const;
  bool IsNull() const;
  QString AsString() const;
  qint64 AsInteger() const;
  double AsFloat() const;
  QDate AsDate() const;
  QDateTime AsDateTime() const;
  bool AsBoolean() const;
  // Display text (DisplayFormat / OnGetText with displayText true) and edit
  // text (OnGetText with displayText false, or AsString).
  QString DisplayText() const;
  QString Text() const;

  // Typed writing (see the header comment for the order of events).
  void SetValue(const QVariant& v);
  void SetAsString(const QString& s);
  void SetAsInteger(qint64 v) { SetValue(QVariant(v)); }
  void SetAsFloat(double v) { SetValue(QVariant(v)); }
  void SetAsDate(const QDate& d) { SetValue(d.isValid() ? QVariant(d) : QVariant()); }
  void SetAsDateTime(const QDateTime& d) { SetValue(d.isValid() ? QVariant(d) : QVariant()); }
  void SetAsBoolean(bool b) { SetValue(QVariant(b)); }
  void Clear() { SetValue(QVariant()); }
  // Text entry: OnSetText when bound, otherwise SetAsString.
  void SetText(const QString& s);
  // Value before the current edit began (the stored row); null when inserting.
  QVariant OldValue() const;

  // Converts v to this field's value type; raises EConvertError.
  QVariant convert(const QVariant& v) const;

  // Properties the forms and the data module set.
  QString DisplayLabel;
  QString DisplayFormat;      // "dd.mm.yyyy", "0.00", "#,##0.00" ...
  QString EditMask;           // "!99/99/9999;1; " ...
  QString DefaultExpression;  // applied to a new record, before OnNewRecord
  bool ReadOnly = false;
  bool Required = false;
  bool Visible = true;
  int DisplayWidth = 0;

  // Lookup fields.
  Dataset* LookupDataSet = nullptr;
  QString LookupKeyFields;  // "KOD" or "A;B"
  QString LookupResultField;
  QString KeyFields;  // fields of this dataset holding the key

  // Events.
  std::function<void(Field&)> OnValidate;
  std::function<void(Field&)> OnChange;
  std::function<void(Field&, QString& text, bool displayText)> OnGetText;
  std::function<void(Field&, const QString& text)> OnSetText;

 private:
  friend class Dataset;
  Dataset* owner_;
  QString name_;
  FieldType type_;
  int size_;
  int decimals_ = 0;
  FieldKind kind_;
  int fieldNo_ = 0;  // data fields: 1-based column in the record buffer; 0 unbound
  int slot_ = -1;    // calculated and lookup fields: slot in the calculated buffer
  int index_ = -1;
};

// The text AsString gives for value in a field of this type (decimals: of
// a number field); "" for null. For code that reads a table's values
// without a dataset and must read them as the dataset would.
QString valueAsString(const QVariant& value, FieldType type, int decimals);

// Formats a number by a Delphi-style picture ("0.00", "#,##0.##", "0").
QString formatFloat(const QString& picture, double value);
// Formats a date or time by a picture of dd, mm, yyyy, yy, hh, nn, ss.
QString formatDateTime(const QString& picture, const QDateTime& value);
// Reads "dd.mm.yyyy" (also d.m.yy, with / or - separators); invalid when not a date.
QDate parseDate(const QString& text);

}  // namespace ds
