// A built data folder with cards for the identification answers, and
// writers of answer files.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "database/DataModul.h"
#include "database/md5hash.h"
#include "database/uDM.h"
#include "exchange/IdentAnswers.h"
#include "platform/dataset/table.h"
#include "platform/dbf/table.h"
#include "tools/fixture/FixtureBuilder.h"

namespace identtest {

inline QString U(const char* s) { return QString::fromUtf8(s); }
inline const QString kMcod = QStringLiteral("540101");
inline QString reserved() { return TIdentAnswers::DefaultReservedCode(); }

// One answer row as the fund writes it (null id: a blank ID).
struct Answer {
  QVariant id;
  QString polis, polObl, seria, number;
  QVariant vpolis;
  int predstav = 0;
  QString mcod = kMcod;
  QString hash;
};

inline dbf::FieldList answerFields() {
  return {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::character("POLIS", 4),
          dbf::FieldDef::character("POL_OBL", 4), dbf::FieldDef::character("SERIA", 9),
          dbf::FieldDef::character("NUMBER", 16), dbf::FieldDef::numeric("VPOLIS", 1),
          dbf::FieldDef::numeric("PREDSTAV", 1), dbf::FieldDef::character("MCOD", 6),
          dbf::FieldDef::character("HASH", 32)};
}

// Writes an answer file with these fields; a row's values go to the fields
// of the same name that the file has.
inline void writeAnswers(const QString& path, const std::vector<Answer>& rows,
                         const dbf::FieldList& fields = answerFields()) {
  auto t = dbf::Table::create(path, fields);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  for (const Answer& a : rows) {
    dbf::Record r = t.value()->blankRecord();
    auto put = [&](const char* name, const QVariant& v) {
      const int i = r.indexOf(QString::fromLatin1(name));
      if (i < 0 || v.isNull()) return;
      if (v.typeId() == QMetaType::QString)
        r.setText(i, v.toString());
      else
        r.setNumber(i, v.toDouble());
    };
    put("ID", a.id);
    put("POLIS", a.polis);
    put("POL_OBL", a.polObl);
    put("SERIA", a.seria);
    put("NUMBER", a.number);
    put("VPOLIS", a.vpolis);
    put("PREDSTAV", a.predstav);
    put("MCOD", a.mcod);
    put("HASH", a.hash);
    ASSERT_TRUE(t.value()->append(r).ok());
  }
}

// Every record of a table as text, field by field (to compare tables).
inline QStringList dump(const QString& path) {
  QStringList out;
  auto t = dbf::Table::open(path, {});
  EXPECT_TRUE(t.ok()) << path.toStdString();
  if (!t.ok()) return out;
  dbf::Record r = t.value()->blankRecord();
  for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
    EXPECT_TRUE(t.value()->read(n, r).ok());
    QStringList f;
    for (int i = 0; i < r.fieldCount(); ++i) f << r.text(i);
    out << (r.deleted() ? QStringLiteral("*") : QString()) + f.join('|');
  }
  return out;
}

// A data folder with cards 9101.. of their own, opened on the type of stay 1.
class IdentFolder : public ::testing::Test {
 public:
  void SetUp() override { build(dir.path()); }

  void build(const QString& folder) {
    ASSERT_TRUE(fixture::buildDataFolder(folder).ok());
    // Territories made for the insurer rule: 7700 starts with the "not
    // insured" entry, 7800 has nothing else, and 7900's "not insured" entry
    // is the last row of the file (the next row is nobody's).
    fixture::TableRows company;
    company.columns = {"TERR", "COMPANY", "SHCOMPANY"};
    company.add({QStringLiteral("7700"), U("Не застрахованное население"), QStringLiteral("7799")});
    company.add({QStringLiteral("7700"), U("Страховая компания семь-семь"), QStringLiteral("7701")});
    company.add({QStringLiteral("7800"), U("Не застрахованное население"), QStringLiteral("7899")});
    company.add({QStringLiteral("7900"), U("Не застрахованное население"), QStringLiteral("7999")});
    ASSERT_TRUE(fixture::appendRows(fileIn(folder, "TFOMS/COMPANY.DBF"), company).ok());

    fixture::TableRows cards;
    cards.columns = {"ID", "TIP_STAC", "FAMILY", "POL_OBL", "POLIS", "SERIA", "NUMBER", "MCOD", "HASH", "VPOLIS"};
    for (int id = 9101; id <= 9112; ++id) {
      const int tip = (id == 9109 || id == 9111) ? 2 : 1;  // two cards of another type of stay
      cards.add({id, tip, U("Ответов"), QStringLiteral("5400"), QStringLiteral("5403"), QStringLiteral("OLD"),
                 QStringLiteral("999"), QStringLiteral("000000"), QStringLiteral("OLDHASH"), 1});
    }
    ASSERT_TRUE(fixture::appendRows(fileIn(folder, "STACION.DBF"), cards).ok());
    fixture::TableRows parents;
    parents.columns = {"ID", "FAMILY", "SERIA", "NUMBER"};
    for (int id : {9107, 9108, 9109, 9110, 9112})
      parents.add({id, U("Представитель"), QStringLiteral("PSOLD"), QStringLiteral("PNOLD")});
    ASSERT_TRUE(fixture::appendRows(fileIn(folder, "PARENTS.DBF"), parents).ok());
  }

  void open(const QString& folder) {
    OpenDataFolder(data, folder);
    data.SetTipStac(1);
  }

  static QString fileIn(const QString& folder, const char* name) {
    QString path = folder;
    for (const QString& part : QString::fromLatin1(name).split('/')) {
      QString found = QDir(path).filePath(part);
      for (const QString& f : QDir(path).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        if (f.compare(part, Qt::CaseInsensitive) == 0) found = QDir(path).filePath(f);
      path = found;
    }
    return path;
  }
  QString file(const char* name) const { return fileIn(dir.path(), name); }

  // Fields of a card (whole table) and of its representative.
  QVariant card(int id, const char* field) {
    ds::Table t;
    t.DatabaseName = dir.path();
    t.TableName = QStringLiteral("STACION.DBF");
    t.Open();
    QVariant v;
    if (t.Locate(QStringLiteral("ID"), id)) v = t.FieldByName(QString::fromLatin1(field))->Value();
    t.Close();
    return v;
  }
  QString cardText(int id, const char* field) { return card(id, field).toString().trimmed(); }
  QString parentText(int id, const char* field) {
    ds::Table t;
    t.DatabaseName = dir.path();
    t.TableName = QStringLiteral("PARENTS.DBF");
    t.Open();
    QString v;
    if (t.Locate(QStringLiteral("ID"), id)) v = t.FieldByName(QString::fromLatin1(field))->AsString().trimmed();
    t.Close();
    return v;
  }

  QTemporaryDir dir, work;
  TData data;
  TDM dm;
};

}  // namespace identtest
