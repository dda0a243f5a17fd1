// TfmLoad (global instance fmLoad): the dialog "Загрузка данных" of the
// import of an unpacked export.
//
// Made by the main window's command "Загрузка базы..." for each use, owned
// by the main window, shown modally and freed when it closes (also when an
// error leaves it). The folder is chosen through the browse button of the
// folder edit (typing is off). "OK" runs the import (TLoadImport,
// LoadImport.h) as a cancellable long job with the gauge pb1 counting the
// cards; a fault goes to an error box titled "Загрузка базы" and the dialog
// stays open; after a run, the duplicates and refused cards go to
// ShowFindings (the results window in the program) and the dialog closes
// with OK. "Отмена" closes the dialog, or asks a running import to stop
// after the card it is writing.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "exchange/LoadImport.h"

class TData;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
namespace Ui {
class fmLoad;
}
namespace ui {
class LongJob;
}

class TfmLoad : public QDialog {
 public:
  explicit TfmLoad(TData& data, QWidget* parent = nullptr);
  ~TfmLoad() override;

  QLabel* RxLabel1 = nullptr;
  QWidget* dire = nullptr;         // the folder edit: its text and browse button
  QLineEdit* direText = nullptr;
  QToolButton* direButton = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QProgressBar* pb1 = nullptr;
  QPushButton *BitBtn1 = nullptr, *BitBtn2 = nullptr;

  void BitBtn1Click();
  void BitBtn2Click();
  // Escape, the close box and "Отмена" while an import runs ask it to stop.
  void reject() override;
  void direButtonClick();

  // The folder chosen by the browse button (empty: none); by default the
  // folder dialog.
  std::function<QString(const QString& current)> ChooseFolder;
  // Shows the lines of duplicates and refused cards; by default one box.
  std::function<void(const QStringList&)> ShowFindings;
  // The last import's state (tests).
  const TLoadImport& Import() const { return import_; }

  // The main window's command: the dialog made for this use into fmLoad,
  // shown modally, freed and fmLoad cleared however it ends.
  static void RunCommand(TData& data, QWidget* owner, std::function<void(const QStringList&)> showFindings);

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  std::unique_ptr<Ui::fmLoad> ui_;
  TData& data_;
  TLoadImport import_;
  ui::LongJob* job_ = nullptr;
};

extern TfmLoad* fmLoad;
