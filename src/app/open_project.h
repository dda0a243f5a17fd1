// TForm1: the splash window (global instance Form1).
//
// A borderless window in the middle of the screen with the picture
// "Harvel.jpg" of the data folder, a gauge "Открытие базы данных " (0 to 16)
// that the program main steps while it creates the data modules and windows,
// and a label with the step text of the opening of the data folder. The main
// window's first showing hides the gauge and starts the timer; the first tick
// closes and frees the splash. On its way out the splash opens the folder
// settings window "Настройка" when the database did not open, and gives the
// focus to the main window.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

class QFrame;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  QFrame* Panel1 = nullptr;
  QLabel* Image1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* Label1 = nullptr;
  QTimer* Timer1 = nullptr;

  // Loads the picture; false with the reason in *error when the file
  // cannot be read as a picture.
  bool LoadPicture(const QString& fileName, QString* error);
  // Raises the gauge by one and repaints.
  void Step(bool repaintNow = true);
  // Shows a step text of the opening at once (an empty text clears it).
  void ShowStep(const QString& text);

  // The first tick: hide and free the splash.
  void Timer1Timer();

  // The picture's file name in the data folder.
  static constexpr const char* kPictureFile = "Harvel.jpg";

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void FormDestroy();
};

extern TForm1* Form1;
