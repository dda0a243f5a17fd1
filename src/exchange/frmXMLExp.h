// TfXMLExp (global instance fXMLExp): the dialog of the monthly request of
// insurance affiliation to the territorial fund ("Стационар").
//
// Made by the main window's command for each use and freed when it closes.
// ShowInMode(1) proposes the month before the current one and shows the
// dialog modally; "OK" writes the pair of the chosen month (TXmlPair,
// XmlPair.h) with the gauge pb1 and stays open; "Отмена" closes it. A stage
// with a bad MES code goes to ShowFindings (the results window in the
// program) and no file is written. Every message goes through the prompt
// service.
#pragma once

#include <QDate>
#include <QDialog>
#include <functional>
#include <memory>

#include "exchange/XmlPair.h"

class TData;
class QComboBox;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
namespace Ui {
class fXMLExp;
}

class TfXMLExp : public QDialog {
 public:
  TfXMLExp(TData& data, QString dataFolder, QString territory, QWidget* parent = nullptr);
  ~TfXMLExp() override;

  QTabWidget* pc1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QComboBox* cbMonth = nullptr;
  QSpinBox* seYear = nullptr;
  QProgressBar* pb1 = nullptr;
  QPushButton *BitBtn2 = nullptr, *BitBtn1 = nullptr;

  int Mode = 0;     // 1: the insurance-affiliation request
  QString OwnCode;  // the hospital's code in the fund's handbook

  // Stores the mode; mode 1 presets the previous month; shows modally.
  int ShowInMode(int mode);
  void FormCreate();
  void BitBtn2Click();
  void PrepareExport();

  // The day the preset counts from (tests fix it).
  QDate Today = QDate::currentDate();
  // The pair's writer (tests set its folder, day and random source).
  TXmlPair& Pair() { return pair_; }
  // Shows the stages with a bad MES code; by default one error box.
  std::function<void(const QStringList&)> ShowFindings;
  // The main window's command: the dialog made for this use over the data
  // folder, with the build's territory code, shown in mode 1 and freed when
  // it closes (or when an error leaves it). Bad MES codes go to showFindings.
  static void RunCommand(TData& data, const QString& dataFolder, QWidget* owner,
                         std::function<void(const QStringList&)> showFindings);

  // The outcome of the last run.
  const TXmlPair::Outcome& LastOutcome() const { return outcome_; }

 private:
  std::unique_ptr<Ui::fXMLExp> ui_;
  TXmlPair pair_;
  TXmlPair::Outcome outcome_;
};

extern TfXMLExp* fXMLExp;
