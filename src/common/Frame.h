// TFrame: what the windows below the main window ask of it.
//
// The main window TOpenForm (app/Start.h) implements this class; the card
// editor and the daily census, which stand below it, reach it only through
// TFrame::Current(), which is the main window of the run (the global
// OpenForm), or null while there is none.
//
// - TypeOfStayText(): the type of stay "1" to "4" as the hidden edit Edit1
//   holds it; HospitalLevelText(): the hospital's level in Urov_lpu; both
//   untrimmed.
// - Caption(): the main window's caption (the type of stay in brackets).
// - IsStartupDone(): the first showing of the main window has finished;
//   IsCardFormShown() / SetCardFormShown(): the card editor is on screen.
// - RoundTheClock(): the type of stay "Круглосуточного пребывания" (item
//   N3) is chosen.
// - CardModeClosed() / CensusModeClosed(): the mode window has gone, so the
//   mode's item (N6 "Ввод данных ", N7 "Ежедневки") is unchecked.
// - ShowStatus(text): the text in the status line sohoStatus1.
// - OpenSettings(): the settings of the data folder (N11Click).
#pragma once

#include <QString>

class TFrame {
 public:
  virtual QString TypeOfStayText() const = 0;
  virtual QString HospitalLevelText() const = 0;
  virtual QString Caption() const = 0;
  virtual bool IsStartupDone() const = 0;
  virtual bool IsCardFormShown() const = 0;
  virtual void SetCardFormShown(bool shown) = 0;
  virtual bool RoundTheClock() const = 0;
  virtual void CardModeClosed() = 0;
  virtual void CensusModeClosed() = 0;
  virtual void ShowStatus(const QString& text) = 0;
  virtual void OpenSettings() = 0;

  // The main window of the run, or null. The main window's unit tells where
  // it is kept (SetSource), so that a frame set or cleared there is the one
  // the windows below see.
  static TFrame* Current() { return source_ ? source_() : nullptr; }
  using Source = TFrame* (*)();
  static void SetSource(Source source) { source_ = source; }

 protected:
  ~TFrame() = default;

 private:
  static inline Source source_ = nullptr;
};
