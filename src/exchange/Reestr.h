// TSReestr (global instance SReestr): the parameters of the register of
// services, "Составление реестров".
//
// Made once at program start and shown modally by the main window's item
// "Реестр". Showing it reads the period from the settings file (section
// "reestr", keys "start" and "end", today when absent); closing it, however
// it closes, writes the period back. The payment kind stays from one use to
// the next ("Бюджет" at first). "Составить" closes with OK, "Отмена" with
// Cancel; Enter moves to the next control.
#pragma once

#include <QDate>
#include <QDialog>
#include <memory>

namespace Ui {
class SReestr;
}
namespace ui {
class EnterAsTab;
}
class QButtonGroup;
class QDateEdit;
class QGroupBox;
class QPushButton;

class TSReestr : public QDialog {
 public:
  explicit TSReestr(QString dataFolder, QWidget* parent = nullptr);
  ~TSReestr() override;

  // Components (as the form names them).
  QDateEdit *DStart = nullptr, *DEnd = nullptr;
  QGroupBox* RadioGroup1 = nullptr;
  QPushButton *Button1 = nullptr, *Button2 = nullptr;

  // The payment kind chosen: 0 "Бюджет" .. 3 "Другое".
  int ItemIndex() const;
  void SetItemIndex(int index);
  QString ItemText() const;

  void FormShow();
  void FormClose();

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;

 private:
  QString settingsFile() const;

  std::unique_ptr<Ui::SReestr> ui_;
  ui::EnterAsTab* enterTab_ = nullptr;
  QButtonGroup* kinds_ = nullptr;
  QString folder_;
  bool closing_ = false;  // the settings file could not be read on show
};

extern TSReestr* SReestr;
