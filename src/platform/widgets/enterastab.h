// EnterAsTab: on a data-entry form, Enter moves the focus to the next control
// as Tab does, except on the controls the form lists as exceptions (a grid, a
// multi-line memo, a button whose Enter is its click). Install it once on
// the form; it watches every child.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace ui {

class EnterAsTab : public QObject {
  Q_OBJECT
 public:
  explicit EnterAsTab(QWidget* form);
  void addException(QWidget* control);
  bool Enabled = true;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool isException(QWidget* w) const;
  QPointer<QWidget> form_;
  std::vector<QPointer<QWidget>> exceptions_;
};

}  // namespace ui
