// Damaged folders and files from outside, one table: each is refused (or,
// where a card or a row can be left out, left out and listed) with a Russian
// message naming the file, the row and the field, and the data folder stays
// byte for byte as it was. The refusals are checked as the window shows
// them, through ui::UserText: no English sentence, no SQL statement.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <functional>

#include "database/uDM.h"
#include "exchange/IdentAnswers.h"
#include "exchange/PolisRebuild.h"
#include "import_fixture.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/paths.h"
#include "platform/sheet/sheet.h"
#include "platform/widgets/usertext.h"
#include "platform/workbook/workbook.h"
#include "reports/StatForms.h"
#include "tools/fixture/Form14Template.h"

using namespace importtest;

namespace {

// The bytes of every file under a folder, sub-folders too (the handbooks,
// the insured base), by relative path.
std::map<QString, QByteArray> everyFile(const QString& folder) {
  // Keys are paths relative to the folder, so two snapshots of the same folder compare entry by
  // entry in one ordered map; hidden files and every sub-folder level are walked.
  std::map<QString, QByteArray> out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    // A file that does not open fails the check but is still entered, with the empty bytes readAll
    // gives for a closed file.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    out[QDir(folder).relativeFilePath(path)] = f.readAll();
  }
  return out;
}

// The field layout of the answer files written below; an answer row fills only some of these
// fields, and the others keep the blank record's contents.
dbf::FieldList answerFields() {
  return {dbf::FieldDef::numeric("ID", 10),       dbf::FieldDef::character("POLIS", 4),
          dbf::FieldDef::character("POL_OBL", 4), dbf::FieldDef::character("SERIA", 9),
          dbf::FieldDef::character("NUMBER", 16), dbf::FieldDef::numeric("VPOLIS", 1),
          dbf::FieldDef::numeric("PREDSTAV", 1),  dbf::FieldDef::character("MCOD", 6),
          dbf::FieldDef::character("HASH", 32)};
}

// A table of fields whose rows are given as raw texts by field (a number
// or date field gets its text as stored bytes, whatever they are).
void writeRaw(const QString& path, const dbf::FieldList& fields, const std::vector<std::map<QString, QString>>& rows) {
  // ASSERT_* in a void function returns from it, so a table that cannot be created stops this
  // writer before any row is tried.
  auto t = dbf::Table::create(path, fields);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  for (const auto& row : rows) {
    dbf::Record r = t.value()->blankRecord();
    for (const auto& [name, value] : row) {
      // A field name missing from the layout gives a negative index and stops the writer, so a
      // misspelt name in a case fails at once instead of writing nothing.
      const int i = r.indexOf(name);
      ASSERT_GE(i, 0) << name.toStdString();
      const dbf::FieldDef& f = r.fields()[size_t(i)];
      // Character fields go through setText; every other type gets its text copied into the record
      // bytes unchecked, which is how the cases put letters into number and date fields.
      if (f.type == dbf::FieldType::Character)
        r.setText(i, value);
      else
        r.bytes().replace(f.offset, f.length, value.toLatin1().rightJustified(f.length, ' ', true));
    }
    ASSERT_TRUE(t.value()->append(r).ok());
  }
}

// The scratch folder is apart from the target, so the work files of the cases never show in the
// target's before-and-after comparison.
class OutsideFiles : public ImportFolder {
 public:
  QString work(const QString& name) const { return QDir(scratch.path()).filePath(name); }
  QTemporaryDir scratch;
};

}  // namespace

TEST_F(OutsideFiles, RefusedInRussianAndTheDataFolderUntouched) {
  struct Case {
    const char* name;
    // Damages what it reads (never the data folder's own tables, except the
    // rule tables, which the forms only read) and runs the reader: the
    // refusal's text, or the findings of a reader that leaves out and lists.
    std::function<QString()> run;
    // Each part is looked for case-insensitively in the text as shown, not in the raw message.
    QStringList said;  // parts of the text, in Russian, naming file, row and field
  };
  // One module instance is shared by every answering case, captured by reference.
  TDM dm;
  // With findings set, an import that is not refused returns its listed lines instead of
  // "(accepted)", for cases where the reader leaves a row out and lists it.
  auto importing = [&](const std::function<void(const QString&)>& damage, bool findings = false) {
    return [=, this]() -> QString {
      const QString f = work(QStringLiteral("import"));
      // The folder is rebuilt from a fresh export each time, so one case's damage never reaches
      // the next.
      QDir(f).removeRecursively();
      makeUnpackedExport(f);
      damage(f);
      TLoadImport imp(data);
      ui::LongJob job;
      // Only Check runs; Write is never called.
      try {
        imp.Check(f, job);
      } catch (const ds::EDatabaseError& e) {
        return e.message();
      }
      // "(accepted)" holds none of the expected Russian parts, so a case that ought to be refused
      // fails on its part list.
      return findings ? imp.KontrLines().join('\n') : QStringLiteral("(accepted)");
    };
  };
  // Row numbers count from 1; the damage lambda asserts that each edit succeeded.
  auto set = [](const char* file, uint32_t row, const char* field, const QString& text) {
    return [=](const QString& d) {
      ASSERT_TRUE(fixture::setImportText(d, QString::fromLatin1(file), row, QString::fromLatin1(field), text).ok());
    };
  };
  auto answering = [&](const std::vector<std::map<QString, QString>>& rows) {
    return [=, this, &dm]() -> QString {
      // This file name is part of the expected messages, so it must stay in step with them.
      const QString path = work(QStringLiteral("out_101_0001.dbf"));
      writeRaw(path, answerFields(), rows);
      TIdentAnswers answers(data, dm);
      try {
        answers.Apply(path);
      } catch (const ds::EDatabaseError& e) {
        return e.message();
      }
      return QStringLiteral("(accepted)");
    };
  };
  auto insurer = [&](const QString& date) {
    return [=, this]() -> QString {
      const QString path = work(QStringLiteral("polis0001.dbf"));
      // The first row carries a good date; only the second gets the case's date, which is why the
      // expected messages name row 2.
      writeRaw(path,
               {dbf::FieldDef::character("SERIA", 9), dbf::FieldDef::character("NUMBER", 16),
                dbf::FieldDef::character("FAMILY", 30), dbf::FieldDef::character("SHCOMPANY", 4),
                dbf::FieldDef::date("DATEUP")},
               {{{"NUMBER", "1"}, {"FAMILY", U("Первов")}, {"SHCOMPANY", "0001"}, {"DATEUP", "20240105"}},
                {{"NUMBER", "2"}, {"FAMILY", U("Вторых")}, {"SHCOMPANY", "0001"}, {"DATEUP", date}}});
      // The insured-persons base is the folder that holds Polis/polis.dbf as resolved against the
      // target.
      const QString base = QFileInfo(dbf::resolvePath(QStringLiteral("Polis/polis.dbf"), target.path())).absolutePath();
      // The data's own table of that base is closed before the rebuild works on the folder's
      // files.
      data.Polis.Close();
      try {
        TPolisRebuild::RebuildFolder(base, {{path, FirstInsurerOfBase().code, QStringLiteral("-")}}, {}, {});
      } catch (const ds::EDatabaseError& e) {
        return e.message();
      }
      return QStringLiteral("(accepted)");
    };
  };
  // The rule table F4000.dbf of the data folder damaged (and put back after).
  auto form14 = [&](const std::function<void(const QString& f4000)>& damage) {
    return [=, this]() -> QString {
      const QString f4000 = dbf::resolvePath(QStringLiteral("F4000.dbf"), QFileInfo(data.Forms.FilePath()).absolutePath());
      // QFile::copy does not overwrite, so an old copy is removed first; the case loop later moves
      // this copy back over the damaged table.
      const QString keep = work(QStringLiteral("F4000.keep"));
      QFile::remove(keep);
      EXPECT_TRUE(QFile::copy(f4000, keep));
      damage(f4000);
      const QString tpl = work(QStringLiteral("F14.xltx"));
      fixture::writeForm14Template(tpl);
      QString said = QStringLiteral("(accepted)");
      try {
        workbook::Workbook book = workbook::Workbook::open(tpl);
        // Any error other than these two kinds leaves the lambda and ends the test.
        reports::BuildForm14(data, book, QDate(2023, 1, 1), QDate(2024, 12, 31));
      } catch (const reports::FormError& e) {
        said = e.message();
      } catch (const ds::EDatabaseError& e) {
        said = e.message();
      }
      return said;
    };
  };

  const std::vector<Case> cases = {
      // The import folder.
      {"the same card number on every card",
       importing([&](const QString& d) {
         const auto cards = rowsOf(fixture::importFile(d, "stacion.dbf"));
         // Every card gets number 1, so the duplicate message lists records 1, 2, 3 and onward.
         for (uint32_t n = 1; n <= cards.size(); ++n) set("stacion.dbf", n, "ID", QStringLiteral("1"))(d);
       }),
       {U("stacion.dbf, поле ID: номер карты повторяется (номер 1 — в записях 1, 2, 3"), U("Ничего не загружено.")}},
      {"stage rows of no card of the folder",
       importing(set("mtl.dbf", 1, "ID", QStringLiteral("777777")), true),
       {U("Следующие строки не относятся ни к одной карте файла stacion.dbf "), U(" -  mtl.dbf, запись 1: ID 777777")}},
      {"a control byte in a surname",
       importing(set("stacion.dbf", 2, "FAMILY", U("Ив") + QChar(1) + U("анов")), true),
       {U("Следующие записи не прошли проверку и "), U("файл stacion.dbf, запись 2, поле FAMILY: непечатаемый символ (код "
                                                       "0x01) в знаке 3")}},
      {"a NUL in an operation's name",
       importing(set("operat.dbf", 1, "COMPLIC", QStringLiteral("A") + QChar(0) + QStringLiteral("B")), true),
       {U("файл operat.dbf, запись 1, поле COMPLIC: непечатаемый символ (код 0x00) в знаке 2")}},
      {"a field of width 0",
       importing([](const QString& d) {
         QFile f(fixture::importFile(d, "death.dbf"));
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         // In the dBase layout the header takes 32 bytes and each field descriptor keeps its width
         // at byte 16, so this zeroes the width of the first field, ID.
         f.seek(32 + 16);
         f.write(QByteArray(1, '\0'));
       }),
       {U("death.dbf не читается: "), U(": поле 1 (ID): ширина 0"), U("Ничего не загружено.")}},
      {"a card table cut short",
       importing([](const QString& d) { ASSERT_TRUE(fixture::truncateImportFile(d, "stacion.dbf").ok()); }),
       {U("stacion.dbf поврежден: в заголовке"), U("Ничего не загружено.")}},
      {"a date that is no day",
       importing(set("mtl.dbf", 1, "START", QStringLiteral("2023x101"))),
       {U("mtl.dbf, запись 1, поле START: \"2023x101\" не является датой")}},
      {"a card number that is no number",
       importing(set("operat.dbf", 1, "ID", QStringLiteral("12ab"))),
       {U("operat.dbf, запись 1, поле ID: \"12ab\" не является числом")}},
      {"no death.dbf", importing([](const QString& d) { ASSERT_TRUE(fixture::removeImportFile(d, "death.dbf").ok()); }),
       {U(" отсутствуют необходимые файлы выгрузки\n(нет: death.dbf)")}},
      // The fund's identification answers.
      {"an answer whose ID holds letters", answering({{{"ID", "abc"}, {"MCOD", "540101"}}}),
       {U("out_101_0001.dbf, строка 1, поле ID: \"abc\" не целое число"), U("карты не изменены")}},
      {"an answer whose PREDSTAV holds a letter", answering({{{"ID", "1"}, {"PREDSTAV", "x"}, {"MCOD", "540101"}}}),
       {U("out_101_0001.dbf, строка 1, поле PREDSTAV: \"x\" не целое число")}},
      // The insurers' files of the insured-persons base.
      {"an insurer's date that is no day", insurer(QStringLiteral("20261399")),
       {U("polis0001.dbf, строка 2, поле DATEUP: \"20261399\" не является датой (ГГГГММДД)"),
        U("База застрахованных не изменена.")}},
      {"an insurer's date of letters", insurer(QStringLiteral("2026ab01")),
       {U("polis0001.dbf, строка 2, поле DATEUP: \"2026ab01\" не является датой")}},
      // The form rule tables.
      {"F4000.dbf cut to half its records", form14([](const QString& f4000) {
         QFile f(f4000);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         const QByteArray h = f.read(12);
         auto at = [&](int i) { return qint64(uchar(h[i])); };
         // Bytes 4 to 7 of the header hold the record count, little-endian; bytes 8-9 hold the
         // header length and 10-11 the record length.
         const qint64 count = at(4) | at(5) << 8 | at(6) << 16 | at(7) << 24;
         // With more than two records, half the records is strictly fewer than the count the
         // header still claims.
         ASSERT_GT(count, 2);
         // For example, a count of 10, a header of 97 bytes and records of 50 bytes cut the file
         // to 97 + 50 × 5 = 347 bytes, while the header still says 10.
         ASSERT_TRUE(f.resize((at(8) | at(9) << 8) + (at(10) | at(11) << 8) * (count / 2)));
       }),
       {U("Таблица правил "), U("F4000.dbf повреждена: в заголовке"), U("форма не построена")}},
      {"F4000.dbf without its column SOOT", form14([](const QString& f4000) {
         // The table is replaced by one with only TBL and KOD, so its header reads cleanly and
         // only the missing SOOT column is at fault.
         ASSERT_TRUE(QFile::remove(f4000));
         writeRaw(f4000, {dbf::FieldDef::character("TBL", 4), dbf::FieldDef::character("KOD", 10)},
                  {{{"TBL", "4000"}, {"KOD", "1"}}});
       }),
       {U("В таблице правил "), U("F4000.dbf нет поля SOOT")}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The snapshot is taken for each case, so a change is pinned on the case that made it.
    const auto before = everyFile(target.path());
    const QString said = c.run();
    // The messages are checked as the window shows them, after ui::UserText.
    const QString shown = ui::UserText(said);
    for (const QString& part : c.said) EXPECT_TRUE(shown.contains(part, Qt::CaseInsensitive)) << shown.toStdString();
    // An empty result means no English sentence was found in the shown text.
    EXPECT_EQ(ui::EnglishSentence(shown), QString()) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("select"), Qt::CaseInsensitive)) << shown.toStdString();
    // The rule tables are put back before the folder is compared.
    const QString keep = work(QStringLiteral("F4000.keep"));
    // The kept copy exists only after a rule-table case; the rename removes it, so the next case
    // starts without one, and the damaged table is removed first because a rename does not replace
    // an existing file.
    if (QFile::exists(keep)) {
      const QString f4000 = dbf::resolvePath(QStringLiteral("F4000.dbf"), QFileInfo(data.Forms.FilePath()).absolutePath());
      QFile::remove(f4000);
      ASSERT_TRUE(QFile::rename(keep, f4000));
    }
    // Only after the rule table is back can the whole target be expected to match its snapshot
    // byte for byte.
    EXPECT_EQ(changedFiles(before, everyFile(target.path())), QStringList());
  }
}
