// TableUndo takes back what one action of this process wrote, and only
// that: another workstation's writes meanwhile (another field of the same
// row, a row of its own) stay as it wrote them. The other workstation is a
// second table object on the file, whose locks meet ours as another
// process's do.
#include "database/TableUndo.h"
#include "platform/dbf/table.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

struct Row {
  QString a, b;
  bool deleted;
  bool operator==(const Row&) const = default;
};

std::vector<Row> rowsOf(const QString& path) {
  dbf::OpenOptions ro;
  ro.readOnly = true;
  auto t = dbf::Table::open(path, ro);
  EXPECT_TRUE(t.ok());
  std::vector<Row> out;
  dbf::Record r;
  for (uint32_t n = 1; t.ok() && n <= t.value()->recordCount(); ++n) {
    EXPECT_TRUE(t.value()->read(n, r).ok());
    out.push_back({r.text(1), r.text(2), r.deleted()});
  }
  return out;
}

void put(dbf::Table& t, uint32_t recno, int field, const char* text) {
  ASSERT_TRUE(t.lockRecord(recno).ok());
  dbf::Record r = t.blankRecord();
  ASSERT_TRUE(t.read(recno, r).ok());
  r.setText(field, QString::fromLatin1(text));
  ASSERT_TRUE(t.update(recno, r).ok());
  t.unlockRecord(recno);
}

uint32_t add(dbf::Table& t, const char* a) {
  dbf::Record r = t.blankRecord();
  r.setNumber(0, 9);
  r.setText(1, QString::fromLatin1(a));
  auto n = t.append(r);
  EXPECT_TRUE(n.ok()) << n.status().message().toStdString();
  return n.ok() ? n.value() : 0;
}

}  // namespace

TEST(TableUndo, TakesBackOnlyWhatTheActionWrote) {
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath("t.dbf");
  {
    auto made = dbf::Table::create(
        path, {dbf::FieldDef::numeric("ID", 4), dbf::FieldDef::character("A", 8), dbf::FieldDef::character("B", 8)});
    ASSERT_TRUE(made.ok());
    for (const char* a : {"a1", "a2", "a3"}) add(*made.value(), a);
  }
  auto ours = dbf::Table::open(path);
  auto theirs = dbf::Table::open(path);
  ASSERT_TRUE(ours.ok() && theirs.ok());
  std::shared_ptr<dbf::Table> t = std::move(ours.value());
  dbf::Table& other = *theirs.value();

  TableUndo undo;
  undo.Watch(t);
  EXPECT_TRUE(undo.Empty());
  put(*t, 1, 1, "ours");      // a field of ours
  put(*t, 1, 1, "ours 2");    // written twice: back to the first value
  put(*t, 3, 1, "ours");      // then written by the other workstation too
  ASSERT_EQ(add(*t, "new"), 4u);
  ASSERT_TRUE(t->setDeleted(2, true).ok());
  EXPECT_FALSE(undo.Empty());

  ASSERT_TRUE(other.refresh().ok());
  put(other, 1, 2, "theirs");  // another field of our row
  put(other, 3, 1, "theirs");  // the field we wrote
  ASSERT_EQ(add(other, "theirs"), 5u);

  ASSERT_TRUE(undo.Undo().ok());
  const std::vector<Row> expected = {{"a1", "theirs", false},
                                     {"a2", "", false},
                                     {"theirs", "", false},
                                     {"new", "", true},
                                     {"theirs", "", false}};
  EXPECT_EQ(rowsOf(path), expected);

  // The watch is over: later writes stay.
  put(*t, 2, 1, "later");
  EXPECT_EQ(rowsOf(path)[1].a, QStringLiteral("later"));
}
