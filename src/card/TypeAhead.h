// TerritoryTypeAhead: typing the beginning of a territory's name in the
// territory list of the insurer picker, without the window.
//
// The picker hands every character typed in its territory grid to
// KeyPress and acts on the answer; the arrow and page keys call Clear.
//
//   character          typed text            answer
//   Backspace          not empty: last one   Stay
//                      dropped
//                      empty                 First (go to the first territory)
//   Enter              kept                  Insurers (focus the insurer grid;
//                                            the label hides)
//   Escape             not empty: cleared    Stay
//                      empty                 Cancel (close the dialog)
//   a Russian letter   appended              Stay
//   (А..я, Ё and ё)
//   anything else      cleared               Stay
//
// After each character the label shows while the typed text is not empty,
// and Locate() tells whether the list should move to the first territory
// beginning with the text (ignoring case): whenever the text is not empty.
#pragma once

#include <QString>
#include <QStringList>

namespace card {

bool IsRussianLetter(QChar c);

class TerritoryTypeAhead {
 public:
  enum class Answer { Stay, First, Insurers, Cancel };

  Answer KeyPress(QChar c);
  void Clear() { text_.clear(); }
  const QString& Text() const { return text_; }
  bool LabelVisible() const { return labelShown_ && !text_.isEmpty(); }
  bool Locate() const { return !text_.isEmpty(); }

 private:
  QString text_;
  bool labelShown_ = false;
};

// The first name in names that begins with typed, ignoring case; -1 when none.
int FirstBeginningWith(const QStringList& names, const QString& typed);

}  // namespace card
