// DateEdit: the program's date field (a QDateEdit with the calendar), which
// takes a date typed or pasted whole.
//
// Qt's date edit takes a date a section at a time: a date typed where the
// cursor stands in the month, or pasted as a whole, is refused or garbled.
// This one keeps what is typed since the field was entered (digits and
// separators); once that reads as a whole date with its four-digit year
// ("01.12.2026", "1.12.2026", "01122026") the field takes it, wherever the
// cursor stood. A date pasted in any of the forms of WholeDate (dbedit.h)
// replaces the field's date. Everything else is Qt's own date edit.
#pragma once

#include <QDateEdit>

namespace ui {

class DateEdit : public QDateEdit {
  Q_OBJECT
 public:
  explicit DateEdit(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  QString typed_;
};

}  // namespace ui
