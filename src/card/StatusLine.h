// TsohoStatus: the main window's status line: a text and a progress gauge
// (0 to 100, hidden while no job runs) that long jobs of any window write.
#pragma once

#include <QStatusBar>
#include <QString>

class QLabel;
class QProgressBar;

class TsohoStatus : public QStatusBar {
  Q_OBJECT

 public:
  explicit TsohoStatus(QWidget* parent = nullptr);

  // The status text; an empty text clears it.
  void SetCaption(const QString& text);
  QString Caption() const;
  // Shows the gauge at position (0 to 100).
  void SetProgress(int position);
  int Progress() const;
  // Hides the gauge and puts it back to 0.
  void HideGauge();
  bool GaugeVisible() const;

  // Repaints the line at once: jobs run in the GUI thread between steps.
  void RepaintNow();

 private:
  QLabel* text_;
  QProgressBar* gauge_;
};
