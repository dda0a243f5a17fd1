// The drawing of the printed statistical card, read back from PDF files: the
// texts in band order, the page and its margins, operations running onto
// further pages, a card without operations, and every item inside its band.
#include "reports/Stat_Print.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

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

TStatKartaValues card() {
  TStatKartaValues v;
  v.LPU = S("ГБУЗ НСО \"Городская клиническая больница № 1\"");
  v.FIO = S("Петров Сергей Ильич");
  v.Pol = S("мужской");
  v.DR = S("12.04.1961");
  v.G_S = S("городской");
  v.Adres = S("Омская область, Кировский район,  Омск, ул.Ленина д.12 корпус 2 кв.45");
  v.napr = S("ГБУЗ НСО \"Городская поликлиника № 7\"");
  v.Otdel = S("Неврологическое");
  v.Profil = S("Неврологические");
  v.Emergency = S("да");
  v.Emer_Time = S("7-24 час.");
  v.DP = S("04.03.2024 г.  10:30 час.");
  v.BL = S("04.03.2024 по 14.03.2024   выдан Травма");
  v.Ishod = S("Улучшение");
  v.DW = S("14.03.2024 г.  12:00 час.");
  v.Day = S("10");
  v.NAPR_DIAG = S("I10  Эссенциальная [первичная] гипертензия");
  v.First = S("впервые");
  v.Ishod_Lechen = S("Выписан");
  v.OsnDiag = S("I21.0  Острый трансмуральный инфаркт передней стенки миокарда");
  v.Comp1 = S("I50.0  Застойная сердечная недостаточность");
  v.Comp2 = S("J18.9  Пневмония неуточненная");
  v.Comp3 = S("R57.0  Кардиогенный шок");
  v.Death = S("R57.0  Кардиогенный шок");
  v.Disease = S("I21.0  Острый трансмуральный инфаркт передней стенки миокарда");
  v.Osn_death = S("I10  Эссенциальная [первичная] гипертензия");
  v.RW_Result = S("Обследован");
  v.WOW = S("Нет");
  v.AVTOGR = S("/Сидорова А.П./");
  return v;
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
  TStatKartaValues v = card();
  v.Operations = {{S("05.03.2024 г. 09:15  ч."), QStringLiteral("A16.14.009.001"), S("Холецистэктомия малоинвазивная")},
                  {S("07.03.2024 г."), QStringLiteral("A16.14.020"), S("Наложение гепатикодуоденоанастомоза")}};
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
  // 5 mm = 14.2 pt from the top; 10 mm = 28.3 pt from the left.
  const QRectF heading = wordBox(path, S("СТАТИСТИЧЕСКАЯ"));
  ASSERT_FALSE(heading.isNull());
  EXPECT_GT(heading.top(), 14.0);
  EXPECT_LT(heading.top(), 22.0);
  const QRectF caption = wordBox(path, S("Фамилия,"));
  ASSERT_FALSE(caption.isNull());
  EXPECT_NEAR(caption.left(), 28.35, 2.0);
  // The report is 190 mm wide: the heading is centred on the page.
  EXPECT_NEAR((heading.left() + wordBox(path, S("КАРТА")).right()) / 2, 595.28 / 2, 3.0);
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

}  // namespace
