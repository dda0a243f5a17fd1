#include "formfont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <optional>

#include "platform/widgets/prompt.h"

namespace print {

namespace {

struct State {
  QString wanted = QStringLiteral("Liberation Sans");
  std::optional<QString> family;  // found once
  bool installed = false;
  bool warned = false;
};

State& state() {
  static State s;
  return s;
}

void resolve() {
  State& s = state();
  if (s.family) return;
  // The font database needs the application; before it, the family is
  // named as wanted (nothing is laid out yet) and looked for later.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    s.installed = true;
    return;
  }
  s.installed = QFontDatabase::families().contains(s.wanted, Qt::CaseInsensitive);
  // Without it: what the machine itself gives for the family the forms were
  // drawn in.
  s.family = s.installed ? s.wanted : QFontInfo(QFont(QStringLiteral("Arial"))).family();
}

}  // namespace

QString FormFamily() {
  resolve();
  return state().family.value_or(state().wanted);
}

bool FormFontInstalled() {
  resolve();
  return state().installed;
}

QFont formFont(double points, bool bold, bool italic) {
  QFont f(FormFamily());
  f.setPointSizeF(points);
  f.setBold(bold);
  f.setItalic(italic);
  return f;
}

QString formFamilyOf(const QString& designed) {
  return designed.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0 ? FormFamily() : designed;
}

QString FormFontMissingText(const QString& fallback) {
  return QStringLiteral(
             "На этом компьютере нет шрифта \"%1\", по которому размечены печатные формы. Формы "
             "печатаются шрифтом \"%2\": часть текста может стать мельче или не уместиться в своей графе.\n"
             "Установите пакет fonts-liberation (sudo apt-get install fonts-liberation) и перезапустите "
             "программу.")
      .arg(state().wanted, fallback);
}

void WarnIfFormFontMissing() {
  if (FormFontInstalled() || state().warned) return;
  state().warned = true;
  ui::MessageBox(FormFontMissingText(FormFamily()), QStringLiteral("Печать"), ui::Ok, ui::Icon::Warning);
}

void SetWantedFormFamily(const QString& family) {
  State& s = state();
  s.wanted = family;
  s.family.reset();
  s.installed = false;
  s.warned = false;
}

QFont fittedFont(const QFont& font, QPaintDevice* device, const QRectF& rect, int flags, const QString& text) {
  if (text.isEmpty()) return font;
  const double size = font.pointSizeF() > 0 ? font.pointSizeF() : 9;
  QFont f = font;
  for (double s = size;; s -= 0.5) {
    f.setPointSizeF(s);
    const QRectF need = QFontMetricsF(f, device).boundingRect(rect, flags, text);
    // A hundredth of a unit: what rounding in the metrics may add.
    if ((need.width() <= rect.width() + 0.01 && need.height() <= rect.height() + 0.01) || s - 0.5 < size * 2 / 3)
      return f;
  }
}

}  // namespace print
