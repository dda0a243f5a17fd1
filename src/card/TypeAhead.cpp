/*
 * Holds the Russian-letter test, the key-by-key state of the typed territory prefix, and the
 * lookup of the first matching name. KeyPress updates the text and the label flag, then returns
 * what the picker should do. The caller then passes Text to FirstBeginningWith.
 */
#include "card/TypeAhead.h"

namespace card {

bool IsRussianLetter(QChar c) {
  const char16_t u = c.unicode();
  // The А..я block holds no Ё or ё, so those two letters are checked on their own.
  return (u >= 0x0410 && u <= 0x044F) || u == 0x0401 || u == 0x0451;
}

TerritoryTypeAhead::Answer TerritoryTypeAhead::KeyPress(QChar c) {
  Answer answer = Answer::Stay;
  switch (c.unicode()) {
    case 0x08:
      if (text_.isEmpty())
        answer = Answer::First;
      else
        text_.chop(1);
      break;
    case 0x0D:
      labelShown_ = false;
      answer = Answer::Insurers;
      break;
    case 0x1B:
      if (text_.isEmpty())
        answer = Answer::Cancel;
      else
        text_.clear();
      break;
    default:
      if (IsRussianLetter(c)) {
        labelShown_ = true;
        text_ += c;
      } else {
        text_.clear();
      }
  }
  // Turns the label flag off once no text remains, for example after Backspace drops the last
  // letter.
  if (text_.isEmpty()) labelShown_ = false;
  return answer;
}

int FirstBeginningWith(const QStringList& names, const QString& typed) {
  for (int i = 0; i < names.size(); ++i)
    if (names[i].trimmed().startsWith(typed, Qt::CaseInsensitive)) return i;
  return -1;
}

}  // namespace card
