// The text, keyboard and date routines of the main window that every window calls.
#include "common/FrameRoutines.h"

#include "database/uFunc.h"
#include "platform/dbf/codepage.h"
#include "platform/widgets/keyboardlayout.h"

namespace {

TFrameRoutines::LayoutSwitch& layoutSwitch() {
  static TFrameRoutines::LayoutSwitch s;
  return s;
}

QString& lastLayout() {
  static QString s;
  return s;
}

}  // namespace

QString TFrameRoutines::PadStr(const QString& S, const QString& P, int W, QChar M) {
  if (S.size() >= W) return W <= 0 ? QString() : S.left(W);
  const char16_t mode = M.toUpper().unicode();
  // Without a pad text, or in a mode that pads nowhere, the loop could never
  // reach the width.
  if (P.isEmpty() || (mode != u'L' && mode != u'R' && mode != u'C')) return S;
  QString s = S;
  bool front = true;
  while (s.size() < W) {
    if (mode == u'L' || (mode == u'C' && front))
      s = P + s;
    else
      s = s + P;
    front = !front;
  }
  return s;
}

QByteArray TFrameRoutines::DecodeStr(const QString& S) { return dbf::encode(dbf::CodePage::Cp866, S); }

QString TFrameRoutines::RevStr(const QString& S) {
  // By whole characters, so that a letter outside the basic plane stays whole.
  const QList<uint> codes = S.toUcs4();
  QString out;
  for (auto it = codes.crbegin(); it != codes.crend(); ++it) out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&*it), 1);
  return out;
}

void TFrameRoutines::ch_lang(const QString& L) {
  const QString lang = L.toUpper();
  QString layout;
  if (lang == u"RU")
    layout = QString::fromLatin1(kLayoutRussian);
  else if (lang == u"EN")
    layout = QString::fromLatin1(kLayoutEnglish);
  else
    return;
  lastLayout() = layout;
  if (layoutSwitch())
    layoutSwitch()(layout);
  else
    ui::KeyboardLayout::Switch(lang);
}

void TFrameRoutines::setLayoutSwitch(LayoutSwitch s) { layoutSwitch() = std::move(s); }

QString TFrameRoutines::lastLayoutRequest() { return lastLayout(); }

int TFrameRoutines::Age(const QDate& B, const QDate& D) { return FullYears(B, D); }
