#include "reports/Stat_Print.h"

#include <QFontMetricsF>
#include <QPainter>

#include "common/StacRoutines.h"
#include "platform/print/formfont.h"
#include "platform/print/printjob.h"

TStatKarta* StatKarta = nullptr;

namespace {

// The report's fonts (the forms' family, formfont.h): captions plain,
// values bold, the headings larger, the operations' dates smaller.
QFont captionFont() { return print::formFont(9); }
QFont valueFont() { return print::formFont(9, true); }
QFont headingFont() { return print::formFont(12, true); }
QFont whenFont() { return print::formFont(8); }

// Draws text in r, smaller when it does not fit (flags as for drawText).
void drawFitted(QPainter& p, const QRectF& r, int flags, const QString& text, const QFont& font) {
  p.setFont(print::fittedFont(font, p.device(), r, flags, text));
  p.drawText(r, flags, text);
}

constexpr double kLine = 19;  // one line of a caption row

// A caption followed by its bold value on the same line; a value longer
// than the rest of the line wraps onto the row's further lines (the row is
// `lines` high), and one longer still is printed smaller, so that it never
// runs into the next row.
void captionRow(print::Band& band, double x, double& y, const QString& caption, const QString& value,
                int lines = 1, double width = TStatKarta::kWidth) {
  const double h = kLine * lines;
  band.paint(QRectF(x, y, width - x, h), [caption, value, lines](QPainter& p, const QRectF& r) {
    p.setClipRect(r);
    p.setPen(Qt::black);
    p.setFont(captionFont());
    const double lineH = r.height() / lines;
    const QRectF first(r.left(), r.top(), r.width(), lineH);
    p.drawText(first, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
    const double w = QFontMetricsF(p.font(), p.device()).horizontalAdvance(caption);
    const QRectF rest(r.left() + w, r.top(), std::max(0.0, r.width() - w), r.height());
    if (lines == 1) {
      drawFitted(p, rest, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, value, valueFont());
    } else {
      const double top = (lineH - QFontMetricsF(valueFont(), p.device()).height()) / 2;
      drawFitted(p, rest.adjusted(0, top, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, value,
                 valueFont());
    }
  });
  y += h;
}

// A caption followed by values on lines of their own, each starting where
// the caption ends.
void captionColumn(print::Band& band, double& y, const QString& caption, const QStringList& values) {
  const double h = kLine * values.size();
  band.paint(QRectF(0, y, TStatKarta::kWidth, h), [caption, values](QPainter& p, const QRectF& r) {
    p.setClipRect(r);
    p.setPen(Qt::black);
    p.setFont(captionFont());
    const double lineH = r.height() / values.size();
    p.drawText(QRectF(r.left(), r.top(), r.width(), lineH), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               caption);
    const double w = QFontMetricsF(p.font(), p.device()).horizontalAdvance(caption);
    for (int i = 0; i < values.size(); ++i)
      drawFitted(p, QRectF(r.left() + w, r.top() + i * lineH, std::max(0.0, r.width() - w), lineH),
                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, values[i], valueFont());
  });
  y += h;
}

// A caption line alone.
void captionLine(print::Band& band, double x, double& y, const QString& caption) {
  band.text(QRectF(x, y, TStatKarta::kWidth - x, kLine), caption, captionFont());
  y += kLine;
}

// A value alone, bold, over `lines` lines.
void valueLine(print::Band& band, double x, double& y, const QString& value, int lines = 1) {
  band.text(QRectF(x, y, TStatKarta::kWidth - x, kLine * lines), value, valueFont(),
            Qt::AlignLeft | (lines == 1 ? Qt::AlignVCenter : Qt::AlignTop), lines > 1);
  y += kLine * lines;
}

// The columns of the operations list: date and time, service, its name.
constexpr double kWhenX = 0, kWhenW = 79, kUslugX = 79, kUslugW = 129, kNameX = 208, kNameW = 505;

print::Band titleBand(const TStatKartaValues& v) {
  print::Band b;
  b.height = TStatKarta::kTitleHeight;
  const Qt::Alignment centre = Qt::AlignHCenter | Qt::AlignVCenter;
  b.text(QRectF(0, 0, TStatKarta::kWidth, 22), QStringLiteral("СТАТИСТИЧЕСКАЯ КАРТА"), headingFont(), centre);
  b.text(QRectF(0, 22, TStatKarta::kWidth, 22), QStringLiteral("ВЫБЫВШЕГО ИЗ СТАЦИОНАРА"), headingFont(), centre);
  b.text(QRectF(0, 46, TStatKarta::kWidth, 34), v.LPU, valueFont(), centre, true);
  double y = 82;
  captionRow(b, 0, y, QStringLiteral("Фамилия, имя, отчество:"), u' ' + v.FIO);
  captionRow(b, 0, y, QStringLiteral("Пол: "), v.Pol);
  captionRow(b, 0, y, QStringLiteral("Дата рождения: "), v.DR);
  captionRow(b, 0, y, QStringLiteral("Житель: "), v.G_S);
  captionRow(b, 0, y, QStringLiteral("Проживает постоянно: "), v.Adres, 2);
  captionRow(b, 0, y, QStringLiteral("Кем направлен больной: "), v.napr);
  captionRow(b, 0, y, QStringLiteral("Отделение: "), v.Otdel);
  captionRow(b, 0, y, QStringLiteral("Профиль коек: "), v.Profil);
  captionRow(b, 0, y, QStringLiteral("Доставлен в стационар по экстренным показаниям: "), v.Emergency);
  captionRow(b, 0, y, QStringLiteral("Через сколько часов после заболевания (получения травмы): "), v.Emer_Time);
  captionRow(b, 0, y, QStringLiteral("Дата поступления в стационар: "), v.DP);
  captionRow(b, 0, y, QStringLiteral("Больничный лист с "), v.BL);
  captionRow(b, 0, y, QStringLiteral("Исход заболевания: "), v.Ishod);
  captionRow(b, 0, y, QStringLiteral("Дата выписки, смерти "), v.DW);
  captionRow(b, 0, y, QStringLiteral("Проведено дней "), v.Day);
  captionRow(b, 0, y, QStringLiteral("Диагноз направившего учреждения: "), v.NAPR_DIAG, 2);
  captionRow(b, 0, y, QStringLiteral("Госпитализирован в данном году по поводу данного заболевания  "), v.First);
  captionRow(b, 0, y, QStringLiteral("Исход лечения: "), v.Ishod_Lechen);
  captionRow(b, 0, y, QStringLiteral("Основной диагноз: "), v.OsnDiag, 2);
  captionColumn(b, y, QStringLiteral("Осложнения: "), {v.Comp1, v.Comp2, v.Comp3});
  captionLine(b, 0, y, QStringLiteral("В случае смерти (указать причину):"));
  captionLine(b, 0, y,
              QStringLiteral("Непосредственная причина смерти (заболевание или осложнение основного заболевания)"));
  valueLine(b, 20, y, v.Death, 2);
  captionLine(b, 0, y, QStringLiteral("Забелевание, вызвавшее или обусловившее непосредственную причину смерти:"));
  valueLine(b, 20, y, v.Disease, 2);
  captionRow(b, 0, y, QStringLiteral("Основное заболевание "), v.Osn_death, 2);
  // The heads of the operations list, framed like its rows.
  const double headY = TStatKarta::kTitleHeight - 24;
  b.text(QRectF(kWhenX, headY, kWhenW, 24), QStringLiteral("Дата час."), valueFont(), centre);
  b.text(QRectF(kUslugX, headY, kUslugW, 24), QStringLiteral("Операции"), valueFont(), centre);
  b.text(QRectF(kNameX, headY, kNameW, 24), QStringLiteral("Расшифровка"), valueFont(), centre);
  b.line(QPointF(0, TStatKarta::kTitleHeight - 1), QPointF(kNameX + kNameW, TStatKarta::kTitleHeight - 1));
  return b;
}

}  // namespace

QString TStatKarta::WhenLines(const QString& when) {
  // "05.03.2024 г. 09:15  ч.": the line breaks after the day's "г.".
  const QString mark = QStringLiteral(" г. ");
  const qsizetype at = when.indexOf(mark);
  if (at < 0) return when;
  return when.left(at + 3) + u'\n' + when.mid(at + mark.size()).trimmed();
}

namespace {

print::Band detailBand(const TStatKartaOperation& op) {
  print::Band b;
  b.height = TStatKarta::kDetailHeight;
  const double h = TStatKarta::kDetailHeight;
  // The day on the first line, the time on the second.
  b.text(QRectF(kWhenX, 0, kWhenW, h), TStatKarta::WhenLines(op.When), whenFont(), Qt::AlignCenter);
  b.text(QRectF(kUslugX + 4, 0, kUslugW - 4, h), op.USLUG, captionFont());
  // A long name takes the band's two lines, and is printed smaller when it needs more.
  const QString name = op.NAME;
  b.text(QRectF(kNameX, 0, kNameW, h), name, captionFont(), Qt::AlignLeft | Qt::AlignVCenter, true);
  b.line(QPointF(0, h - 0.5), QPointF(kNameX + kNameW, h - 0.5));
  return b;
}

print::Band summaryBand(const TStatKartaValues& v) {
  print::Band b;
  b.height = TStatKarta::kSummaryHeight;
  double y = 8;
  double y2 = y;
  captionRow(b, 0, y, QStringLiteral("Обследован на RW  "), QStringLiteral("RW"), 1, 300);
  captionRow(b, 300, y2, QStringLiteral("Результат  "), v.RW_Result);
  captionRow(b, 0, y, QStringLiteral("Инвалид Отечественной войны:  "), v.WOW);
  y += 10;
  captionRow(b, 0, y, QStringLiteral("Подпись  ___________________"), u' ' + v.AVTOGR);
  return b;
}

}  // namespace

print::PageSetup TStatKarta::PageSetup() {
  print::PageSetup s;
  s.paper = QPageSize::A4;
  s.orientation = print::Orientation::Portrait;
  s.marginsMm = QMarginsF(10, 5, 10, 5);
  return s;
}

void TStatKarta::Prepare(const TStatKartaValues& values) {
  report_ = print::BandReport();
  report_.add(titleBand(values));
  for (const TStatKartaOperation& op : values.Operations) report_.add(detailBand(op));
  report_.add(summaryBand(values));
}

bool TStatKarta::Print(QWidget* parent) {
  return print::print(report_, PageSetup(), print::Destination::Printer,
                      QStringLiteral("Статистическая карта выбывшего из стационара"), parent);
}

bool TStatKarta::SaveAsPdf(const QString& path) {
  return print::printToPdf(report_, PageSetup(), path, QStringLiteral("Статистическая карта выбывшего из стационара"));
}
