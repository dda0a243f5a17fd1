// The cells of forms No. 30, No. 14-DS and No. 14 on fixture folders, equal
// to the cells recorded in forms_cells.expected: the values the forms gave
// when they were built record by record through the data module's queries,
// kept so that any faster way of building them must give the same cells.
//
// The folders: the test folder with its small rule set; a folder of 600
// cards with a year of daily census and the rule rows of a full form No. 30
// (every row of table 2000 of form No. 14, with ages, bed-days by the
// calendar, operations per card and the fund's bed profile), built over
// three periods; the same with fewer cards and no calendar; and one of the
// demo's content, whose deaths have their outcome and autopsy. HARVEL_RECORD_FORM_CELLS=1 writes the file anew from what
// the forms give now (only when the forms are known to be right).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include "common/StacionDays.h"
#include "database/DataModul.h"
#include "database/Schema.h"
#include "platform/sheet/sheet.h"
#include "platform/workbook/workbook.h"
#include "reports/StatForms.h"
#include "tools/fixture/FixtureBuilder.h"
#include "tools/fixture/Form14Template.h"

namespace {

// Every cell of a sheet that holds a number or a formula, one per line:
// "row,col=text" or "row,col:=formula=text".
QStringList sheetCells(const sheet::Sheet& s) {
  QStringList out;
  s.forEachCell([&](const sheet::Sheet::CellInfo& c) {
    if (!c.hasContent) return;
    const sheet::Value v = s.value(c.row, c.col);
    if (c.hasFormula)
      out << QStringLiteral("%1,%2:=%3=%4").arg(c.row).arg(c.col).arg(s.formula(c.row, c.col)->text(), v.text());
    else if (v.isNumber())
      out << QStringLiteral("%1,%2=%3").arg(c.row).arg(c.col).arg(v.text());
  });
  return out;
}

// The count cells of form No. 14: tables 2000, 2100-2200 and 4000.
QStringList bookCells(const workbook::Workbook& book) {
  QStringList out;
  for (int row = 9; row <= 322; ++row)
    for (int col = 2; col <= 31; ++col) {
      if (row <= 221 && col == 3) continue;  // the code lists of the template
      if (row >= 253 && col == 4) continue;
      const QString t = book.text(row, col);
      bool number = false;
      t.toDouble(&number);
      if (number) out << QStringLiteral("%1,%2=%3").arg(row).arg(col).arg(t);
    }
  return out;
}

struct Folder {
  const char* name;
  int cards;
  bool realForm;
  bool census;    // a year of daily census in place of the last three days
  bool bedDays;   // the calendar's bed-days (k_day) installed
  std::vector<std::pair<QDate, QDate>> periods;
  bool demo = false;  // the demo's content: deaths with their outcome and autopsy
};

const Folder kFolders[] = {
    {"test", 40, false, false, false, {{QDate(2023, 12, 1), QDate(2024, 3, 29)}}},
    {"full",
     600,
     true,
     true,
     true,
     {{QDate(2023, 4, 1), QDate(2024, 3, 28)},
      {QDate(2024, 1, 1), QDate(2024, 1, 31)},
      {QDate(2024, 3, 28), QDate(2024, 3, 28)}}},
    {"full-nocalendar", 200, true, true, false, {{QDate(2023, 1, 1), QDate(2024, 12, 31)}}},
    {"demo", 400, true, true, true, {{QDate(2023, 4, 1), QDate(2024, 3, 28)}}, true},
};

// What the forms give on one folder, as the lines of the expected file.
QStringList formCells(const Folder& f) {
  QTemporaryDir dir;
  fixture::BuildOptions o;
  o.content.cards = f.cards;
  o.content.persons = std::max(120, f.cards / 2);
  o.content.realFormRules = f.realForm;
  o.content.demo = f.demo;
  EXPECT_TRUE(fixture::buildDataFolder(dir.path(), o).ok());
  if (f.census) {
    const schema::TableDef& today = *schema::findTable(u"ToDay.dbf");
    const fixture::TableRows rows = fixture::censusRows(o.content, QDate(2023, 3, 1), QDate(2024, 3, 28));
    EXPECT_TRUE(fixture::writeTable(fixture::tablePath(dir.path(), today), today, &rows).ok());
  }
  const QString tpl = dir.filePath(QStringLiteral("F14.xltx"));
  fixture::writeForm14Template(tpl);
  TData data;
  OpenDataFolder(data, dir.path());
  if (f.bedDays) TStacDays::Install(data);
  QStringList out;
  for (const auto& [s, e] : f.periods) {
    const QString head = QStringLiteral("# %1 %2..%3 ").arg(QString::fromLatin1(f.name), s.toString(Qt::ISODate),
                                                           e.toString(Qt::ISODate));
    sheet::Sheet s30, s141;
    reports::BuildForm30(data, s30, s, e);
    out << head + QStringLiteral("form 30") << sheetCells(s30);
    reports::BuildForm141(data, s141, s, e);
    out << head + QStringLiteral("form 14-DS") << sheetCells(s141);
    workbook::Workbook book = workbook::Workbook::open(tpl);
    reports::BuildForm14(data, book, s, e);
    out << head + QStringLiteral("form 14") << bookCells(book);
  }
  return out;
}

QString expectedFile() { return QStringLiteral(HARVEL_SOURCE_DIR "/tests/reports/forms_cells.expected"); }

QStringList recorded() {
  QFile file(expectedFile());
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The recorded lines of one folder.
QStringList recordedOf(const QStringList& all, const char* name) {
  QStringList out;
  const QString head = QStringLiteral("# %1 ").arg(QString::fromLatin1(name));
  bool in = false;
  for (const QString& l : all) {
    if (l.startsWith('#')) in = l.startsWith(head);
    if (in) out << l;
  }
  return out;
}

}  // namespace

TEST(FormCells, EqualTheRecordedCellsOnFixtureFolders) {
  if (qEnvironmentVariableIntValue("HARVEL_RECORD_FORM_CELLS") == 1) {
    QStringList all;
    for (const Folder& f : kFolders) all << formCells(f);
    QFile file(expectedFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write((all.join('\n') + '\n').toUtf8());
    GTEST_SKIP() << "recorded " << all.size() << " lines";
  }
  const QStringList all = recorded();
  ASSERT_FALSE(all.isEmpty()) << expectedFile().toStdString();
  for (const Folder& f : kFolders) {
    const QStringList expected = recordedOf(all, f.name), got = formCells(f);
    ASSERT_GT(expected.size(), 10) << f.name;
    // Line by line, so that a difference names its form, row and column.
    int shown = 0;
    for (qsizetype i = 0; i < std::max(expected.size(), got.size()) && shown < 20; ++i) {
      const QString e = i < expected.size() ? expected[i] : QString(), g = i < got.size() ? got[i] : QString();
      if (e != g) {
        ADD_FAILURE() << f.name << " line " << i << ": expected " << e.toStdString() << ", got " << g.toStdString();
        ++shown;
      }
    }
    EXPECT_EQ(got.size(), expected.size()) << f.name;
  }
}
