// A LIKE over a text column is matched by the table on the record's bytes
// (harvel_like / harvel_upper_like, taken as conditions of the table): the
// rows it finds are exactly those for which SQLite's own evaluation of the
// same LIKE over the column's text is true, in both code pages, through a
// scan and through a tag's list.
#include "render.h"

#include "platform/dbf/table.h"
#include "platform/sql/connection.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace sql {
namespace {

using dbf::FieldDef;

const QStringList kTexts = {"", "Иванов", "иванов", "ИВАНОВ", "ивАнов", "Ёлкин", "ёлкин", "Елкин", "елкин",
                            "a_b%c", "a\\b_", "!x", "Пётр-Ivan", "  пробел", "ИВ", "ив ", "x%y", "ЯЯЯЯЯЯЯЯЯЯЯЯ",
                            "ѓєѕі", "№ 5", "€", "\\%", "ЁЁ", "ИВ_АН"};

// NAME C(12) in a table of the code page; KIND has a tag; record 4 is
// marked deleted.
QString makeTable(const QString& folder, dbf::CodePage cp) {
  const QString path = folder + (cp == dbf::CodePage::Cp866 ? "/t866.dbf" : "/t1251.dbf");
  dbf::CreateOptions o;
  o.codePage = cp;
  auto t = dbf::Table::create(
      path, {FieldDef::numeric("ID", 5), FieldDef::numeric("KIND", 2), FieldDef::character("NAME", 12)}, o);
  EXPECT_TRUE(t.ok());
  for (int i = 0; i < int(kTexts.size()); ++i) {
    dbf::Record rec = t.value()->blankRecord();
    rec.setNumber(0, i + 1);
    rec.setNumber(1, i % 3);
    rec.setText(2, kTexts[i]);
    EXPECT_TRUE(t.value()->append(rec).ok());
  }
  EXPECT_TRUE(t.value()->setDeleted(4, true).ok());
  EXPECT_TRUE(t.value()->flush().ok());
  return path;
}

struct Row {
  QString id;
  int kind;
  QString name;
};

// The pattern, the escape when there is one, and the text for SQLite's own LIKE.
QVariantMap params(const QVariant& pattern, const QVariant& escape, const QVariant& text = {}) {
  QVariantMap m{{"p", pattern}};
  if (!escape.isNull()) m["e"] = escape;
  if (text.isValid()) m["t"] = text;
  return m;
}

TEST(LikeOnRecords, FindsTheRowsSqliteFindsWithTheSameLike) {
  QTemporaryDir dir;
  Connection conn(dir.path());
  const QVariantList patterns = {"%",      "",       "_",     "__",     "ИВ%",   "ив%",  "%ОВ",       "%ов",
                                 "Ё%",     "ё%",     "Е%",    "%Ё%",    "_ВАН%", "%\\_%", "a\\_b%",    "a!_b%",
                                 "%!%%",   "\\%",    "%\\",   "ИВ",     "ИВ ",   "%😀%", "ЯЯЯЯЯЯЯЯЯЯЯЯ", "Ѓ%",
                                 "%№%",    "%%%",    "x!%y",  "!!%",    "ЁЁ",    "ИВ!_%", "%ЁЁ",       QVariant()};
  const QVariantList escapes = {QVariant(), "\\", "!", "Ё"};  // none, then three escapes
  for (dbf::CodePage cp : {dbf::CodePage::Cp866, dbf::CodePage::Cp1251}) {
    const QString path = makeTable(dir.path(), cp);
    const QString table = QStringLiteral("\"%1\"").arg(path);
    ASSERT_TRUE(conn.execute(QStringLiteral("create index KIND on %1 (KIND)").arg(table)).ok());
    // The rows as the column reads them.
    std::vector<Row> rows;
    {
      auto st = conn.prepare(QStringLiteral("select ID, KIND, NAME from %1").arg(table));
      ASSERT_TRUE(st.ok()) << st.status().message().toStdString();
      for (const QString& r : testing::fetchAll(*st.value())) {
        const QStringList f = r.split('|');
        rows.push_back({f[0], f[1].toInt(), f.mid(2).join('|')});
      }
    }
    ASSERT_EQ(rows.size(), kTexts.size() - 1);
    for (const char* left : {"upper(NAME)", "NAME"}) {
      for (const QVariant& esc : escapes) {
        const QString like = QStringLiteral("%1 like :p%2").arg(QLatin1String(left), esc.isNull() ? "" : " escape :e");
        // SQLite's own evaluation: the same LIKE over the text as a parameter.
        QString own = QStringLiteral("select ") + like;
        own.replace("NAME", ":t");
        auto ownSt = conn.prepare(own);
        ASSERT_TRUE(ownSt.ok()) << ownSt.status().message().toStdString();
        for (const char* where : {"", "KIND = 1 and "}) {
          auto st = conn.prepare(QStringLiteral("select ID from %1 where %2%3").arg(table, QLatin1String(where), like));
          ASSERT_TRUE(st.ok()) << st.status().message().toStdString();
          // The LIKE is the table's condition ("…;2u" in the plan), not SQLite's.
          const QString plan = st.value()->plan().value();
          EXPECT_TRUE(plan.contains(QLatin1String(left[0] == 'u' ? ";2u" : ";2l"))) << plan.toStdString();
          for (const QVariant& p : patterns) {
            QStringList want;
            for (const Row& r : rows) {
              if (*where && r.kind != 1) continue;
              ownSt.value()->reset();
              ASSERT_TRUE(ownSt.value()->bind(params(p, esc, r.name)).ok());
              auto stepped = ownSt.value()->next();
              ASSERT_TRUE(stepped.ok() && stepped.value()) << stepped.status().message().toStdString();
              if (ownSt.value()->value(0).toBool()) want << r.id;
            }
            st.value()->reset();
            ASSERT_TRUE(st.value()->bind(params(p, esc)).ok());
            EXPECT_EQ(testing::fetchAll(*st.value()), want)
                << (cp == dbf::CodePage::Cp866 ? "866 " : "1251 ") << where << like.toStdString()
                << " p=" << p.toString().toStdString() << " e=" << esc.toString().toStdString();
          }
        }
      }
    }
  }
}

// In joins the table takes the LIKE of a join's condition and of WHERE
// where SQLite lets it (never a WHERE condition on the right of a LEFT
// JOIN): the rows are those of the same statements with the column made an
// expression ("NAME || ''"), which SQLite evaluates itself.
TEST(LikeOnRecords, JoinsFindTheRowsOfTheLikeSqliteEvaluates) {
  QTemporaryDir dir;
  const QString table = QStringLiteral("\"%1\"").arg(makeTable(dir.path(), dbf::CodePage::Cp866));
  Connection conn(dir.path());
  const char* statements[] = {
      "select a.ID, b.ID from %1 a join %1 b on b.KIND = a.KIND and upper(b.NAME) like :p order by a.ID, b.ID",
      "select a.ID, b.ID from %1 a left join %1 b on b.KIND = a.KIND and upper(b.NAME) like :p order by a.ID, b.ID",
      "select a.ID, b.ID from %1 a left join %1 b on b.KIND = a.KIND where upper(b.NAME) like :p order by a.ID, b.ID",
      "select a.ID, b.ID from %1 a left join %1 b on b.KIND = a.KIND where b.NAME like :p or b.ID is null "
      "order by a.ID, b.ID",
      "select a.ID from %1 a where a.NAME like :p and exists (select 1 from %1 b where upper(b.NAME) like "
      "upper(a.NAME) || '%' and b.ID <> a.ID) order by a.ID",
  };
  for (const char* text : statements) {
    QString own = QString::fromLatin1(text);
    own.replace("b.NAME)", "b.NAME || '')").replace("a.NAME like", "a.NAME || '' like").replace("b.NAME like", "b.NAME || '' like");
    int found = 0;
    for (const QVariant& p : {QVariant("%"), QVariant("ИВ%"), QVariant("Ё%"), QVariant("%Н"), QVariant("_")}) {
      auto ours = conn.prepare(QString::fromUtf8(text).arg(table));
      auto theirs = conn.prepare(own.arg(table));
      ASSERT_TRUE(ours.ok() && theirs.ok()) << text;
      ASSERT_TRUE(ours.value()->sqliteText().contains("harvel_")) << ours.value()->sqliteText().toStdString();
      ASSERT_FALSE(theirs.value()->sqliteText().contains("harvel_")) << theirs.value()->sqliteText().toStdString();
      ASSERT_TRUE(ours.value()->bind({{"p", p}}).ok());
      ASSERT_TRUE(theirs.value()->bind({{"p", p}}).ok());
      const QStringList want = testing::fetchAll(*theirs.value());
      found += want.isEmpty() ? 0 : 1;
      EXPECT_EQ(testing::fetchAll(*ours.value()), want) << text << " p=" << p.toString().toStdString();
    }
    EXPECT_GT(found, 1) << text;
  }
}

// An escape that is not one character fails the statement as LIKE does,
// matched by the table or not.
TEST(LikeOnRecords, AnEscapeOfOtherThanOneCharacterFailsTheStatement) {
  QTemporaryDir dir;
  const QString table = QStringLiteral("\"%1\"").arg(makeTable(dir.path(), dbf::CodePage::Cp866));
  Connection conn(dir.path());
  for (const QVariant& esc : {QVariant("ab"), QVariant(""), QVariant()}) {
    for (const QString& text : {QStringLiteral("select ID from %1 where upper(NAME) like :p escape :e"),
                                QStringLiteral("select ID from %1 where NAME || '' like :p escape :e")}) {
      auto st = conn.prepare(text.arg(table));
      ASSERT_TRUE(st.ok()) << st.status().message().toStdString();
      st.value()->bind({{"p", "ИВ%"}, {"e", esc}});
      auto stepped = st.value()->next();
      ASSERT_FALSE(stepped.ok()) << text.toStdString() << " e=" << esc.toString().toStdString();
      EXPECT_TRUE(stepped.status().message().contains("ESCAPE expression must be a single character"))
          << stepped.status().message().toStdString();
    }
  }
}

}  // namespace
}  // namespace sql
