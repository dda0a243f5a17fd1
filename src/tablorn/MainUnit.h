// The window of Tablorn: the status line Label1, the choice of the data
// folder (Button1) and the update (Trans_button). The update itself is
// TableUpdater; the window shows its progress (the table, a gauge of its
// rows) and lets the user cancel it.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class MainForm;
}

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // appPath: the program's folder; empty, the folder of the executable.
  explicit TMainForm(const QString& appPath = {}, QWidget* parent = nullptr);
  ~TMainForm() override;

  // The program's folder and the chosen data folder, each with a closing
  // slash; DbPath is empty until a folder is chosen (the current folder
  // stands for it).
  QString AppPath;
  QString DbPath;

  Ui::MainForm* form() const { return ui.get(); }

  void FormShow();
  void Button1Click();
  void Trans_buttonClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void setRunning(bool running);

  std::unique_ptr<Ui::MainForm> ui;
  QString appPathGiven_;
  bool running_ = false;
  bool cancel_ = false;
  bool closeAfterRun_ = false;
};
