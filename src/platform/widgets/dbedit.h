// Data-aware text controls: DBEdit (a line edit bound to a field), DBDateEdit
// (a date that may stay empty) and DBText (a label showing a field).
//
// DBEdit shows the field's display text, and its edit text while it has the
// focus. Typing puts the dataset into edit state (a field or dataset that
// cannot be modified swallows the keys). Leaving the control writes the text
// through the field's set-text and validate rules; a refused value shows the
// error box (nothing for a silent abort), the text stays as typed and the
// focus returns to the control. Esc puts the field's value back. The field's
// EditMask becomes the input mask. Every data change shows the field again.
// OnEnter and OnExit run on focus in and out (after the value was written);
// what they raise goes to the error box.
#pragma once

#include <QLabel>
#include <QLineEdit>

#include "fielddatalink.h"

namespace ui {

class DBEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit DBEdit(QWidget* parent = nullptr);
  void setDataSource(ds::DataSource* source) { link_.setDataSource(source); }
  ds::DataSource* dataSource() const { return link_.dataSource(); }
  void setDataField(const QString& name) { link_.setFieldName(name); }
  QString dataField() const { return link_.fieldName(); }
  ds::Field* field() const { return link_.field(); }
  void setDataReadOnly(bool on);
  // Writes a pending change now; false when the field's rules refused it.
  bool UpdateRecord();

  std::function<void(DBEdit&)> OnEnter, OnExit, OnChange;
  // Typed letters become capitals (the control's character case).
  bool UpperCase = false;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  virtual QString valueText() const;
  void showField();

  FieldDataLink link_;
  QString defaultMask_;  // used when the field has no EditMask
  QString appliedMask_;
  bool showingEditText_ = false;
  bool refusing_ = false;
  bool startingEdit_ = false;
  bool entered_ = false;  // a focus-in came since the last exit
};

// A date typed or pasted whole is taken whole: typing into an empty date
// starts at its first place wherever the click left the cursor, and a date
// pasted ("01.12.2026", "1.12.2026", "01122026", "2026-12-01") replaces the
// whole text.
class DBDateEdit : public DBEdit {
  Q_OBJECT
 public:
  explicit DBDateEdit(QWidget* parent = nullptr);
  QDate date() const;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  bool blank() const;
};

// A date written whole in any of the forms people type or copy it in
// (dd.MM.yyyy, d.M.yyyy, dd.MM.yy, ddMMyyyy, dd/MM/yyyy, dd-MM-yyyy,
// yyyy-MM-dd); invalid for anything else. Two-digit years are 20yy.
QDate WholeDate(const QString& text);

class DBText : public QLabel {
  Q_OBJECT
 public:
  explicit DBText(QWidget* parent = nullptr);
  void setDataSource(ds::DataSource* source) { link_.setDataSource(source); }
  void setDataField(const QString& name) { link_.setFieldName(name); }
  ds::Field* field() const { return link_.field(); }

 private:
  FieldDataLink link_;
};

}  // namespace ui
