// A card's save that fails part way (a full disk, a file that may not be
// written) is taken back whole: each write of the save is failed in turn,
// and each time the card's rows in the files are as they were before the
// save, every table opens with its index, the user's edits are still open,
// and the save made again once the disk takes writes completes with no row
// doubled.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "../datamodule/built_folder.h"
#include "../exchange/import_fixture.h"
#include "card/CardSave.h"
#include "database/DataModul.h"
#include "faulty_disk.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/file.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/widgets/usertext.h"
#include "tools/fixture/FixtureBuilder.h"

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

using cardtest::FaultyDisk;

const char* const kCardTables[] = {"STACION.DBF", "OPERAT.DBF", "MTL.DBF", "parents.dbf", "DEATH.DBF"};

// The rows of card id in every card table, as the files hold them.
std::vector<std::vector<importtest::Row>> cardRows(const QString& folder, double id) {
  std::vector<std::vector<importtest::Row>> out;
  for (const char* t : kCardTables) {
    std::vector<importtest::Row> rows;
    for (importtest::Row& r : importtest::rowsOf(dbf::resolvePath(QString::fromLatin1(t), folder)))
      if (r.at("ID").toDouble() == id) rows.push_back(std::move(r));
    out.push_back(std::move(rows));
  }
  return out;
}

// One case: its own copy of the built folder, opened anew.
// The rows as one text per table, for a readable difference.
std::vector<std::string> printed(const std::vector<std::vector<importtest::Row>>& tables) {
  std::vector<std::string> out;
  for (const auto& rows : tables) {
    QString text;
    for (const auto& r : rows) {
      for (const auto& [k, v] : r)
        if (!v.isEmpty()) text += k + '=' + v + ' ';
      text += QStringLiteral("| ");
    }
    out.push_back(text.toStdString());
  }
  return out;
}

class SaveCase {
 public:
  // A copy of the built folder, opened the program's way on a disk that
  // may refuse writes, with a card located that has an operation and a
  // stage; the user edits the card, its operation and its stage and adds a
  // representative.
  void openAndEdit() {
    FaultyDisk::disarm();
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(datamoduletest::copyTree(datamoduletest::templateFolder(), dir.path()));
    OpenDataFolder(data, dir.path());
    for (data.Stacion.First(); !data.Stacion.Eof(); data.Stacion.Next())
      if (!data.Operat.IsEmpty() && !data.MTL.IsEmpty()) break;
    ASSERT_FALSE(data.Stacion.Eof());
    id = f(data.Stacion, "ID")->AsFloat();
    before = cardRows(dir.path(), id);
    data.Stacion.Edit();
    f(data.Stacion, "FAMILY")->SetAsString(S("Сохраненова"));
    // A mark that no longer holds: the save's rule writes the card twice.
    f(data.Stacion, "HASH")->SetAsString(QStringLiteral("not the card's own"));
    f(data.Stacion, "OBL")->SetAsString(QStringLiteral("5200"));
    data.Operat.Edit();
    f(data.Operat, "FIO")->SetAsString(S("Хирург А"));
    data.MTL.Edit();
    f(data.MTL, "VR_FIO")->SetAsString(S("Врач А"));
    data.Parents.Append();
    f(data.Parents, "ID")->SetAsFloat(id);
    f(data.Parents, "FAMILY")->SetAsString(S("Представителева"));
  }
  void expectTablesOpen() {
    for (const char* t : kCardTables) {
      auto opened = dbf::Table::open(dbf::resolvePath(QString::fromLatin1(t), dir.path()));
      EXPECT_TRUE(opened.ok()) << opened.status().message().toStdString();
    }
  }
  // The save as the user wanted it, once.
  void expectSavedOnce() {
    const auto rows = cardRows(dir.path(), id);
    ASSERT_EQ(rows[0].size(), 1u);
    EXPECT_EQ(rows[0][0].at("FAMILY"), S("Сохраненова"));
    EXPECT_EQ(rows[0][0].at("HASH"), QString());  // the save's rule reset the mark
    EXPECT_EQ(rows[1].size(), before[1].size());
    int surgeon = 0, doctor = 0, representative = 0;
    for (const auto& r : rows[1]) surgeon += r.at("FIO") == S("Хирург А");
    for (const auto& r : rows[2]) doctor += r.at("VR_FIO") == S("Врач А");
    for (const auto& r : rows[3]) representative += r.at("FAMILY") == S("Представителева");
    EXPECT_EQ(surgeon, 1);
    EXPECT_EQ(doctor, 1);
    EXPECT_EQ(representative, 1);
    EXPECT_EQ(rows[3].size(), before[3].size() + 1);
    EXPECT_EQ(printed({rows[4]}), printed({before[4]}));
  }
  ds::Field* f(ds::Dataset& d, const char* name) { return d.FieldByName(QString::fromLatin1(name)); }

  QTemporaryDir dir;
  TData data;
  double id = 0;
  std::vector<std::vector<importtest::Row>> before;
};

// The outcome of one save on a disk that refuses a write: either the write
// was one the table layer does without (an index's note of the table it
// was written for) and the save is whole, or the save is refused and the
// card is as it was, the message says so, the edits are open and the save
// again completes (1). With the disk full, an index that cannot grow for
// an appended row's key cannot be taken back either: the message says so
// and sends the user to rebuild the indexes (2). 0: the save is whole.
int expectTakenBackOrWhole(SaveCase& t) {
  QString m;
  try {
    card::SaveCard(t.data);
    FaultyDisk::disarm();
    t.expectSavedOnce();
    t.expectTablesOpen();
    return 0;
  } catch (const ds::EDatabaseError& e) {
    m = e.message();
  }
  FaultyDisk::disarm();
  EXPECT_TRUE(m.startsWith(S("Карта не сохранена: ошибка при записи в файл "))) << m.toStdString();
  EXPECT_TRUE(m.contains(FaultyDisk::failedFile, Qt::CaseInsensitive)) << m.toStdString();
  EXPECT_TRUE(m.contains(S("сохраните карту еще раз"))) << m.toStdString();
  // The error box shows it all in Russian.
  EXPECT_EQ(ui::EnglishSentence(ui::UserText(m)), QString()) << ui::UserText(m).toStdString();
  if (FaultyDisk::full && m.contains(S("Вернуть карту к виду до сохранения не удалось"))) {
    // A row appended whose index could not grow for its key: the row is
    // marked deleted, but the index stays one key short until rebuilt.
    EXPECT_TRUE(m.contains(S("«Переиндексирование базы данных»"))) << m.toStdString();
    EXPECT_TRUE(m.contains(QStringLiteral(".mdx: no space left on device"))) << m.toStdString();
    return 2;
  }
  EXPECT_TRUE(m.contains(S("осталась такой, какой была до сохранения, ваши изменения остались в окне")))
      << m.toStdString();
  EXPECT_EQ(printed(cardRows(t.dir.path(), t.id)), printed(t.before));
  t.expectTablesOpen();
  EXPECT_EQ(t.data.Stacion.State(), ds::DataSetState::Edit);
  EXPECT_EQ(t.f(t.data.Stacion, "FAMILY")->AsString(), S("Сохраненова"));
  EXPECT_EQ(t.data.Parents.State(), ds::DataSetState::Insert);
  EXPECT_EQ(t.f(t.data.MTL, "VR_FIO")->AsString(), S("Врач А"));

  EXPECT_NO_THROW(card::SaveCard(t.data));
  t.expectSavedOnce();
  t.expectTablesOpen();
  return 1;
}

}  // namespace

// Each write of the save refused in turn, once (a moment's refusal) and
// with the disk staying full until the user frees it.
TEST(CardSaveFailure, EveryWriteRefusedLeavesTheCardAsItWasAndTheSaveAgainCompletes) {
  FaultyDisk disk;
  int writes = 0;
  {
    // How many writes the save makes.
    SaveCase whole;
    whole.openAndEdit();
    FaultyDisk::arm(1 << 30, false);
    card::SaveCard(whole.data);
    writes = FaultyDisk::written;
    FaultyDisk::disarm();
    whole.expectSavedOnce();
  }
  ASSERT_GT(writes, 8);
  for (bool full : {false, true}) {
    int refused = 0, halfway = 0;
    for (int at = 1; at <= writes; ++at) {
      SCOPED_TRACE(testing::Message()
                   << "write " << at << " of " << writes << (full ? ", the disk stays full" : ", once"));
      SaveCase c;
      c.openAndEdit();
      FaultyDisk::arm(at, full);
      const int outcome = expectTakenBackOrWhole(c);
      refused += outcome == 1;
      halfway += outcome == 2;
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Every row's write and every index's keys are such writes.
    EXPECT_GE(refused, writes - 4 - halfway) << FaultyDisk::names.join(' ').toStdString();
    if (!full) {
      EXPECT_EQ(halfway, 0);
    }
  }
}
