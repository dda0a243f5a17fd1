// The drawing of the printed statistical card, read back from PDF files: the
// texts in band order, the page and its margins, operations running onto
// further pages, a card without operations, and every item inside its band.
#include "reports/Stat_Print.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "card_values.h"
#include "platform/print/formfont.h"

namespace {

using statprinttest::card;
using statprinttest::cardWithOperations;

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

QString run(const char* tool, const QStringList& args) {
  const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(tool));
  if (exe.isEmpty()) {
    ADD_FAILURE() << tool << " is missing: scripts/install-deps installs poppler-utils";
    return {};
  }
  QProcess p;
  p.start(exe, args);
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of one page (from 1) or of all (0), blanks squeezed.
QString pdfText(const QString& path, int page = 0) {
  QStringList args{QStringLiteral("-layout")};
  if (page > 0) args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
  return run("pdftotext", args << path << QStringLiteral("-")).simplified();
}

int pdfPages(const QString& path) {
  static const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
  return pages.match(run("pdfinfo", {path})).captured(1).toInt();
}

// The box of the first word of page 1 equal to word, in points.
QRectF wordBox(const QString& path, const QString& word) {
  const QString html = run("pdftotext", {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                         QStringLiteral("-l"), QStringLiteral("1"), path, QStringLiteral("-")});
  static const QRegularExpression w(
      QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
  for (auto it = w.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    if (m.captured(5) == word)
      return QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                    QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
  }
  return {};
}

// Each text found in text after the one before it.
void expectInOrder(const QString& text, const QStringList& parts) {
  qsizetype at = 0;
  for (const QString& p : parts) {
    const qsizetype found = text.indexOf(p, at);
    EXPECT_GE(found, 0) << "missing or out of order: " << p.toStdString() << "\n" << text.toStdString();
    if (found >= 0) at = found + p.size();
  }
}

class StatKartaPrint : public ::testing::Test {
 protected:
  QString pdf(const TStatKartaValues& v, const char* name) {
    TStatKarta report;
    report.Prepare(v);
    const QString keep = qEnvironmentVariable("KEEP_PDF");
    const QString path = (keep.isEmpty() ? dir.path() : keep) + u'/' + QString::fromLatin1(name);
    EXPECT_TRUE(report.SaveAsPdf(path));
    return path;
  }
  QTemporaryDir dir;
};

TEST_F(StatKartaPrint, TextsInBandOrder) {
  const TStatKartaValues v = cardWithOperations();
  const QString path = pdf(v, "card.pdf");
  EXPECT_EQ(pdfPages(path), 1);
  const QString text = pdfText(path);
  expectInOrder(text, {
      S("СТАТИСТИЧЕСКАЯ КАРТА"), S("ВЫБЫВШЕГО ИЗ СТАЦИОНАРА"), v.LPU,
      S("Фамилия, имя, отчество: Петров Сергей Ильич"), S("Пол: мужской"), S("Дата рождения: 12.04.1961"),
      S("Житель: городской"), S("Проживает постоянно: Омская область, Кировский район, Омск, ул.Ленина д.12 корпус 2 кв.45"),
      S("Кем направлен больной: ") + v.napr, S("Отделение: Неврологическое"), S("Профиль коек: Неврологические"),
      S("Доставлен в стационар по экстренным показаниям: да"),
      S("Через сколько часов после заболевания (получения травмы): 7-24 час."),
      S("Дата поступления в стационар: 04.03.2024 г. 10:30 час."),
      S("Больничный лист с 04.03.2024 по 14.03.2024 выдан Травма"), S("Исход заболевания: Улучшение"),
      S("Дата выписки, смерти 14.03.2024 г. 12:00 час."), S("Проведено дней 10"),
      S("Диагноз направившего учреждения: I10 Эссенциальная [первичная] гипертензия"),
      S("Госпитализирован в данном году по поводу данного заболевания впервые"), S("Исход лечения: Выписан"),
      S("Основной диагноз: I21.0 Острый трансмуральный инфаркт передней стенки миокарда"),
      S("Осложнения: I50.0 Застойная сердечная недостаточность"), S("J18.9 Пневмония неуточненная"),
      S("R57.0 Кардиогенный шок"), S("В случае смерти (указать причину):"),
      S("Непосредственная причина смерти (заболевание или осложнение основного заболевания)"),
      S("R57.0 Кардиогенный шок"),
      S("Забелевание, вызвавшее или обусловившее непосредственную причину смерти:"),
      S("I21.0 Острый трансмуральный инфаркт передней стенки миокарда"),
      S("Основное заболевание I10 Эссенциальная [первичная] гипертензия"),
      S("Дата час."), S("Операции"), S("Расшифровка"),
      S("05.03.2024 г. 09:15 ч. A16.14.009.001 Холецистэктомия малоинвазивная"),
      S("07.03.2024 г. A16.14.020 Наложение гепатикодуоденоанастомоза"),
      S("Обследован на RW RW"), S("Результат Обследован"), S("Инвалид Отечественной войны: Нет"),
      S("Подпись ___________________ /Сидорова А.П./")});
}

TEST_F(StatKartaPrint, A4PortraitWithItsMargins) {
  const QString path = pdf(card(), "page.pdf");
  const QString info = run("pdfinfo", {path});
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)"))))
      << info.toStdString();
  // Laid out in the forms' own family, whatever look-alikes of Arial the
  // machine has besides.
  ASSERT_TRUE(print::FormFontInstalled()) << "scripts/install-deps installs fonts-liberation";
  const QString fonts = run("pdffonts", {path});
  EXPECT_TRUE(fonts.contains(QStringLiteral("LiberationSans"))) << fonts.toStdString();
  EXPECT_FALSE(fonts.contains(QStringLiteral("Nimbus")) || fonts.contains(QStringLiteral("DejaVu")))
      << fonts.toStdString();
  // The heading's box inside its row: 5 mm = 14.17 pt from the top, the
  // row 22 units = 16.5 pt high, with half a point to spare either way.
  const QRectF heading = wordBox(path, S("СТАТИСТИЧЕСКАЯ"));
  ASSERT_FALSE(heading.isNull());
  EXPECT_GE(heading.top(), 14.17 + 0.5);
  EXPECT_LE(heading.bottom(), 14.17 + 16.5 - 0.5);
  const QRectF caption = wordBox(path, S("Фамилия,"));
  ASSERT_FALSE(caption.isNull());
  EXPECT_NEAR(caption.left(), 28.35, 2.0);
  // The report is 190 mm wide: the heading is centred on the page.
  EXPECT_NEAR((heading.left() + wordBox(path, S("КАРТА")).right()) / 2, 595.28 / 2, 3.0);
}

// The date and time column holds the time on a line of its own under the
// day, at the column's own size, inside the operation's row.
TEST_F(StatKartaPrint, TheTimeHasItsLineUnderTheDay) {
  const QString path = pdf(cardWithOperations(), "when.pdf");
  const QRectF day = wordBox(path, S("05.03.2024")), time = wordBox(path, S("09:15")),
               mark = wordBox(path, S("ч.")), code = wordBox(path, QStringLiteral("A16.14.009.001"));
  ASSERT_FALSE(day.isNull() || time.isNull() || mark.isNull() || code.isNull());
  // The row: below the title band (751 units) from the top margin, 34 units
  // high; the column: 79 units from the left margin (10 mm).
  const double rowTop = 14.17 + 751 * 0.75, rowBottom = rowTop + 34 * 0.75;
  const double left = 28.35, right = left + 79 * 0.75;
  for (const QRectF& r : {day, time, mark}) {
    EXPECT_GE(r.left(), left + 0.5);
    EXPECT_LE(r.right(), right - 0.5);
    EXPECT_GE(r.top(), rowTop + 0.5);
    EXPECT_LE(r.bottom(), rowBottom - 0.5);
  }
  EXPECT_GE(time.top(), day.bottom() - 0.5) << "the time under the day";
  EXPECT_NEAR(mark.center().y(), time.center().y(), 0.5) << "\"ч.\" beside the time";
  EXPECT_NEAR(time.height(), day.height(), 0.2) << "at the column's size, not shrunk";
  EXPECT_GE(code.left(), right);
}

TEST_F(StatKartaPrint, WithoutOperationsTitleAndSummary) {
  const QString path = pdf(card(), "none.pdf");
  EXPECT_EQ(pdfPages(path), 1);
  const QString text = pdfText(path);
  expectInOrder(text, {S("СТАТИСТИЧЕСКАЯ КАРТА"), S("Расшифровка"), S("Обследован на RW"),
                       S("Подпись ___________________ /Сидорова А.П./")});
  // Nothing between the heads of the list and the summary.
  const qsizetype list = text.indexOf(S("Расшифровка")) + 11, summary = text.indexOf(S("Обследован на RW"));
  EXPECT_EQ(text.mid(list, summary - list).trimmed(), QString());
}

TEST_F(StatKartaPrint, ManyOperationsRunOntoMorePages) {
  TStatKartaValues v = card();
  for (int i = 1; i <= 30; ++i)
    v.Operations.push_back({QStringLiteral("%1.03.2024 г.").arg(i, 2, 10, QChar(u'0')),
                            QStringLiteral("A16.%1").arg(i, 2, 10, QChar(u'0')), S("Услуга номер %1").arg(i)});
  const QString path = pdf(v, "many.pdf");
  const int pages = pdfPages(path);
  EXPECT_GE(pages, 2);
  // Title on page 1 only, the summary on the last page only, every row once
  // and in order.
  EXPECT_TRUE(pdfText(path, 1).contains(S("СТАТИСТИЧЕСКАЯ КАРТА")));
  EXPECT_FALSE(pdfText(path, 1).contains(S("Обследован на RW")));
  EXPECT_TRUE(pdfText(path, pages).contains(S("Подпись")));
  EXPECT_FALSE(pdfText(path, pages).contains(S("СТАТИСТИЧЕСКАЯ")));
  const QString all = pdfText(path);
  QStringList rows;
  for (int i = 1; i <= 30; ++i) {
    const QString row = S("Услуга номер %1").arg(i);
    EXPECT_EQ(all.count(row + u' '), 1) << row.toStdString();
    rows << QStringLiteral("A16.%1").arg(i, 2, 10, QChar(u'0')) + u' ' + row;
  }
  expectInOrder(all, rows);
}

TEST_F(StatKartaPrint, BandsOfTheReportsProportions) {
  TStatKarta report;
  TStatKartaValues v = card();
  v.Operations = {{S("05.03.2024 г."), QStringLiteral("A16.14.020"), S("Наложение")}};
  report.Prepare(v);
  const auto& bands = report.Report().bands();
  ASSERT_EQ(bands.size(), 3u);
  const double heights[] = {751, 34, 95};
  for (size_t i = 0; i < bands.size(); ++i) {
    EXPECT_EQ(bands[i].height, heights[i]);
    for (const auto& item : bands[i].items) {
      const QRectF r = item.rect.normalized();
      EXPECT_GE(r.left(), 0);
      EXPECT_LE(r.right(), 718.0) << item.text.toStdString();
      EXPECT_GE(r.top(), 0);
      EXPECT_LE(r.bottom(), heights[i]) << "band " << i << " " << item.text.toStdString();
    }
  }
  // A new card replaces every band of the one before.
  report.Prepare(card());
  EXPECT_EQ(report.Report().bands().size(), 2u);
}

// fontconfig configurations for the card's tool: the machine's own, the
// same without the URW fonts, and without Liberation Sans.
class StatKartaFontSets : public ::testing::Test {
 protected:
  QString config(const char* name, const QStringList& rejected, const QString& arialPreferred = {}) {
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n");
    // A desktop's own choice for Arial comes before the system's rules.
    if (!arialPreferred.isEmpty())
      xml += QStringLiteral("<alias binding=\"strong\"><family>Arial</family><prefer><family>") + arialPreferred +
             QStringLiteral("</family></prefer></alias>\n");
    xml += QStringLiteral("<include ignore_missing=\"no\">/etc/fonts/fonts.conf</include>\n");
    if (!rejected.isEmpty()) {
      xml += QStringLiteral("<selectfont><rejectfont>");
      for (const QString& g : rejected) xml += QStringLiteral("<glob>") + g + QStringLiteral("</glob>");
      xml += QStringLiteral("</rejectfont></selectfont>\n");
    }
    xml += QStringLiteral("</fontconfig>\n");
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xml.toUtf8());
    return path;
  }
  // Runs the tool under a configuration; its output (the prompts shown).
  QString cardPdfs(const QString& fontConfig, const QStringList& pdfs) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FONTCONFIG_FILE"), fontConfig);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(STAT_CARD_PDF), pdfs);
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
  }
  // The pages and their words with their boxes (the file's creation time,
  // which pdftotext writes before them, left out).
  QString boxes(const QString& pdf) {
    QStringList lines = run("pdftotext", {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}).split(u'\n');
    lines.removeIf([](const QString& l) {
      return !l.trimmed().startsWith(QStringLiteral("<word ")) && !l.trimmed().startsWith(QStringLiteral("<page "));
    });
    return lines.join(u'\n');
  }
  // The family fontconfig gives for a name under a configuration.
  static QString match(const QString& fontConfig, const QString& family) {
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("fc-match"));
    if (exe.isEmpty()) return {};
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FONTCONFIG_FILE"), fontConfig);
    p.setProcessEnvironment(env);
    p.start(exe, {QStringLiteral("-f"), QStringLiteral("%{family}"), family});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
  }
  QTemporaryDir dir;
};

// The same card gives the same word boxes whether or not the machine has the
// URW fonts, and where its fontconfig hands out their Nimbus Sans for Arial.
TEST_F(StatKartaFontSets, TheSameWordBoxesWithAndWithoutTheUrwFonts) {
  const QString noUrw = config("no-urw.conf", {QStringLiteral("*/urw-base35/*"), QStringLiteral("*/X11/Type1/*"),
                                               QStringLiteral("*/type1/gsfonts/*")});
  const QString all = config("all.conf", {});
  const QString nimbus = config("nimbus.conf", {}, QStringLiteral("Nimbus Sans"));
  EXPECT_FALSE(match(noUrw, QStringLiteral("Nimbus Sans")).startsWith(QStringLiteral("Nimbus Sans")))
      << "the configuration hides the URW fonts";
  if (match(all, QStringLiteral("Nimbus Sans")).startsWith(QStringLiteral("Nimbus Sans"))) {
    EXPECT_TRUE(match(nimbus, QStringLiteral("Arial")).startsWith(QStringLiteral("Nimbus Sans")))
        << "with the URW fonts there, this configuration hands out Nimbus Sans for Arial";
  }
  const QString reference = dir.filePath(QStringLiteral("no-urw.pdf"));
  EXPECT_EQ(cardPdfs(noUrw, {reference}), QString()) << "nothing to say where the forms' font is there";
  const QString expected = boxes(reference);
  EXPECT_GT(expected.count(QStringLiteral("<word ")), 100);
  for (const QString& set : {all, nimbus}) {
    SCOPED_TRACE(set.toStdString());
    const QString pdf = set + QStringLiteral(".pdf");
    EXPECT_EQ(cardPdfs(set, {pdf}), QString());
    EXPECT_EQ(boxes(pdf), expected);
  }
}

// Without Liberation Sans the card is still printed, in what the machine
// has for Arial, and the user is told once, however many printouts follow.
TEST_F(StatKartaFontSets, WithoutTheFormsFontTheUserIsToldOnce) {
  const QString none = config("no-liberation.conf", {QStringLiteral("*/liberation/*"), QStringLiteral("*/liberation2/*")});
  const QString first = dir.filePath(QStringLiteral("1.pdf")), second = dir.filePath(QStringLiteral("2.pdf"));
  const QStringList said = cardPdfs(none, {first, second}).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(said.size(), 1) << said.join(u'\n').toStdString();
  EXPECT_TRUE(said[0].startsWith(S("На этом компьютере нет шрифта \"Liberation Sans\"")));
  EXPECT_TRUE(said[0].contains(S("Установите пакет fonts-liberation")));
  EXPECT_TRUE(pdfText(second).contains(S("СТАТИСТИЧЕСКАЯ КАРТА")));
  EXPECT_FALSE(run("pdffonts", {second}).contains(QStringLiteral("Liberation")));
}

}  // namespace
