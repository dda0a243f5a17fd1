// Every refusal the program can raise, as a window shows it: through
// ui::UserText, no SQL statement and no English sentence is left, and what
// the refusal names (file, row, field) stays.
//
// The refusals come from three places: the exact cases of the faults met
// (the engine, SQL, the Firebird driver, the system), every error text
// written in the engine's and drivers' sources (read from the tree, so a
// new one cannot slip by untranslated), and refusals raised for real by the
// table layer and the SQL engine over damaged files.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

#include "platform/dbf/table.h"
#include "platform/sql/connection.h"
#include "platform/widgets/usertext.h"

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

// A statement of SQL, whole or in part, left in a text.
bool holdsStatement(const QString& text) {
  static const QRegularExpression sql(
      QStringLiteral(R"re(\b(select\s+\S+.*\s+from|update\s+\S+\s+set|insert\s+into|delete\s+from|in the statement)\b)re"),
      QRegularExpression::CaseInsensitiveOption);
  return sql.match(text).hasMatch();
}

void expectShowable(const QString& refusal, const QString& where = {}) {
  const QString shown = ui::UserText(refusal);
  EXPECT_EQ(ui::EnglishSentence(shown), QString())
      << where.toStdString() << "\nrefusal: " << refusal.toStdString() << "\nshown:   " << shown.toStdString();
  EXPECT_FALSE(holdsStatement(shown)) << refusal.toStdString() << "\nshown: " << shown.toStdString();
}

}  // namespace

TEST(Refusals, TheFaultsMetReadInRussian) {
  const struct {
    const char* refusal;
    const char* shown;
  } cases[] = {
      // The table layer.
      {"/d/in/stacion.dbf: field 1 (ID): width 0", "/d/in/stacion.dbf: поле 1 (ID): ширина 0"},
      {"/d/F4000.dbf: file ends inside record 35 of 70", "/d/F4000.dbf: файл обрывается внутри записи 35 из 70"},
      // SQL: the statement never shows; a missing column names its table.
      {"no such column: SOOT\nin the statement: select SOOT from F4000.dbf\n where TBL=:tbl and KOD=:kod",
       "в таблице F4000.dbf нет поля SOOT"},
      {"/d/STACION.DBF: record 12 is locked by another user\nin the statement: update stacion.dbf\n set "
       "pol_obl=:pol_obl,\npolis=:polis,\nwhere rowid=:recno and id=:id",
       "/d/STACION.DBF: запись 12 занята другим пользователем"},
      {"near \"form\": syntax error\nin the statement: select * form stacion", "ошибка в тексте запроса у «form»"},
      {"Ошибка запроса:\nselect ID from stacion where TIP_STAC = :tip\n and upper(Family) like :family",
       "Ошибка запроса:"},
      // The Firebird driver and Qt SQL.
      {"/srv/stac.fdb: the database file does not exist", "/srv/stac.fdb: файл базы данных не существует"},
      {"Unable to complete network request to host \"srv\".\nFailed to establish a connection.",
       "не удалось связаться с сервером «srv»\nсоединение не установлено"},
      {"lock conflict on no wait transaction\nin the statement: select * from TARIF",
       "запись занята другим пользователем"},
      // The system.
      {"/d/OPERAT.DBF: write failed: No space left on device", "/d/OPERAT.DBF: ошибка записи: на диске нет места"},
      {"/d/Polis/polis.dbf: не удалось заменить файл новым (Operation not permitted)",
       "/d/Polis/polis.dbf: не удалось заменить файл новым (операция не разрешена)"},
      // What no phrase knows: the names kept, one Russian sentence.
      {"/d/X.DBF: the moon is in the wrong phase", "/d/X.DBF: непредвиденная ошибка (подробности в журнале программы)"},
      // Russian texts pass as they are, Latin names and quoted values in them too.
      {"Файл C:\\in\\stacion.dbf, запись 2, поле FAMILY: значение \"Smith John\" не помещается в поле базы (ширина 40).",
       "Файл C:\\in\\stacion.dbf, запись 2, поле FAMILY: значение \"Smith John\" не помещается в поле базы (ширина 40)."},
      {"Таблицы dBASE 7 не поддерживаются; откройте файл в Excel", "Таблицы dBASE 7 не поддерживаются; откройте файл в Excel"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::UserText(S(c.refusal)), S(c.shown)) << c.refusal;
}

// Every system error text of this machine's C library.
TEST(Refusals, SystemErrorsReadInRussian) {
  for (int e = 1; e < 134; ++e) {
    const QString text = QString::fromLocal8Bit(std::strerror(e));
    expectShowable(S("/d/STACION.DBF: write failed: ") + text, QStringLiteral("errno %1").arg(e));
  }
  EXPECT_EQ(ui::UserText(QString::fromLocal8Bit(std::strerror(EACCES))), S("доступ запрещен (нет прав)"));
}

// Each error text in the sources of the engine, the SQL layer and the
// expertise database's driver, its arguments filled in as a refusal would.
TEST(Refusals, EveryErrorTextOfTheEngineAndDriversReadsInRussian) {
  const QString root = QStringLiteral(HARVEL_SOURCE_DIR "/src");
  // A literal given to a refusal: a Status, an error raised, a failure of the
  // SQL translator, a driver's error.
  static const QRegularExpression refusal(QStringLiteral(
      R"re((?:Status::\w+\([^;]*?|DatabaseError\(|IbError\(|fail\(|bad\(|error\(|sqlite3_result_error\([^,]*,\s*)(?:QStringLiteral\()?"((?:[^"\\]|\\.)*)")re"));
  static const QRegularExpression englishLiteral(QStringLiteral(R"([a-z]{3,})"));
  int seen = 0;
  for (const char* dir : {"platform/dbf", "platform/dataset", "platform/sql", "database"}) {
    QDirIterator it(root + '/' + QString::fromLatin1(dir), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files);
    while (it.hasNext()) {
      const QString path = it.next();
      if (QString::fromLatin1(dir) == QLatin1String("database") && !QFileInfo(path).fileName().startsWith("Ib"))
        continue;
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      const QString source = QString::fromUtf8(f.readAll());
      for (auto m = refusal.globalMatch(source); m.hasNext();) {
        QString text = m.next().captured(1);
        if (!englishLiteral.match(text).hasMatch()) continue;
        text.replace(QStringLiteral("\\\""), QStringLiteral("\"")).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        // Arguments: a number first, then a name.
        for (int a = 1; a <= 5; ++a)
          text.replace(QStringLiteral("%%1").arg(a), a == 1 ? QStringLiteral("12") : QStringLiteral("NOMIB"));
        text.replace(QStringLiteral("%s"), QStringLiteral("NOMIB")).replace(QStringLiteral("%d"), QStringLiteral("12"));
        const QString shown = ui::UserText(S("/d/STACION.DBF: ") + text);
        EXPECT_TRUE(shown.startsWith(S("/d/STACION.DBF: "))) << shown.toStdString();
        expectShowable(S("/d/STACION.DBF: ") + text, QFileInfo(path).fileName());
        ++seen;
      }
    }
  }
  EXPECT_GT(seen, 150);  // the scan reads the sources it means to
}

// Refusals raised for real by the table layer and the SQL engine.
TEST(Refusals, RaisedByTheEngineOverDamagedFiles) {
  QTemporaryDir dir;
  const QString table = dir.filePath(QStringLiteral("F4000.dbf"));
  {
    auto t = dbf::Table::create(table, {dbf::FieldDef::character("TBL", 4), dbf::FieldDef::character("KOD", 10)});
    ASSERT_TRUE(t.ok());
    dbf::Record r = t.value()->blankRecord();
    r.setText(0, QStringLiteral("4000"));
    ASSERT_TRUE(t.value()->append(r).ok());
  }
  std::vector<QString> raised;
  sql::Connection c(dir.path());
  for (const char* statement : {"select SOOT from F4000.dbf where TBL=:tbl", "select * form F4000", "select * from NOPE.dbf",
                                "update F4000.dbf set KOD=:kod where NOSUCH=1", "select upper() from F4000"}) {
    auto st = c.prepare(QString::fromLatin1(statement));
    if (!st.ok()) raised.push_back(st.status().message());
  }
  EXPECT_GE(raised.size(), 4u);
  // A header with a field of width 0, a file that is no table, one cut short.
  QFile f(table);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray bytes = f.readAll();
  QByteArray zeroWidth = bytes;
  zeroWidth[32 + 16] = 0;
  for (const QByteArray& damaged : {zeroWidth, QByteArray("not a table at all, at least not one of dBASE"),
                                    bytes.left(40)}) {
    const QString path = dir.filePath(QStringLiteral("damaged.dbf"));
    QFile d(path);
    ASSERT_TRUE(d.open(QIODevice::WriteOnly | QIODevice::Truncate));
    d.write(damaged);
    d.close();
    auto t = dbf::Table::open(path);
    ASSERT_FALSE(t.ok());
    raised.push_back(t.status().message());
  }
  for (const QString& r : raised) {
    expectShowable(r);
    EXPECT_TRUE(ui::UserText(r).contains(QStringLiteral(".dbf")) || !r.contains(QStringLiteral(".dbf")))
        << r.toStdString();
  }
}
