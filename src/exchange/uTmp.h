// TfmTmp: the small borderless wait box of the insured-persons base rebuild
// (global instance fmTmp while it exists).
//
// A picture on the left and the current step text; it is centred on its
// owner (the main window) and lives only while the rebuild runs. Each step
// text is painted at once (the rebuild runs in the GUI thread).
#pragma once

#include <QDialog>
#include <memory>

class QLabel;
namespace Ui {
class fmTmp;
}

class TfmTmp : public QDialog {
  Q_OBJECT

 public:
  explicit TfmTmp(QWidget* owner);
  ~TfmTmp() override;

  QLabel* Image1 = nullptr;
  QLabel* Label1 = nullptr;

  // Shows the box centred on its owner.
  void ShowCentred();
  // Writes the step text and lets the waiting paint events through.
  void SetStep(const QString& text);

 private:
  std::unique_ptr<Ui::fmTmp> ui_;
};

extern TfmTmp* fmTmp;
