#include "platform/dbf/file.h"
#include "platform/dbf/internal/header_codec.h"
#include "platform/dbf/index.h"
#include "platform/dbf/table.h"

#include "test_util.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>

using namespace dbf;
using namespace dbftest;

namespace {

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString path(const char* name = "STACION.DBF") const { return dir.path() + u'/' + QString::fromUtf8(name); }
  QTemporaryDir dir;
};

struct Row {
  std::optional<double> id;
  QString family;
  QDate dr;
  std::optional<bool> flag;
  std::optional<double> summa;
  std::optional<double> rate;
};

const std::vector<Row> kRows = {
    {1, QStringLiteral("Иванов"), QDate(1970, 5, 1), true, 1234.5, 0.125},
    {2, QStringLiteral("Ёлкина-Щукина Мария"), QDate(), false, std::nullopt, -1.5},
    {std::nullopt, QString(), QDate(2000, 2, 29), std::nullopt, -0.01, std::nullopt},
    {4, QStringLiteral("Latin & ЙЦУКЕН №5"), QDate(1900, 1, 1), true, 999999999.99, 999999.999},
};

void fill(Record& r, const Row& row) {
  if (row.id) ASSERT_TRUE(r.setNumber(0, *row.id)); else r.setNull(0);
  ASSERT_TRUE(r.setText(1, row.family));
  r.setDate(2, row.dr);
  r.setLogical(3, row.flag);
  if (row.summa) ASSERT_TRUE(r.setNumber(4, *row.summa)); else r.setNull(4);
  if (row.rate) ASSERT_TRUE(r.setNumber(5, *row.rate)); else r.setNull(5);
}

void expectRow(const Record& r, const Row& row) {
  EXPECT_EQ(r.number(0), row.id);
  EXPECT_EQ(r.text(1), row.family);
  EXPECT_EQ(r.date(2), row.dr);
  EXPECT_EQ(r.logical(3), row.flag);
  EXPECT_EQ(r.number(4), row.summa);
  EXPECT_EQ(r.number(5), row.rate);
}

// Records every notification, as an index would see them.
struct RecordingIndex : TableIndex {
  std::vector<std::string> events;
  QString fileName() const override { return QStringLiteral("test.mdx"); }
  Status onAppend(uint32_t recno, const Record& rec) override {
    events.push_back("append " + std::to_string(recno) + " " + rec.text(1).toStdString());
    return {};
  }
  Status onUpdate(uint32_t recno, const Record& before, const Record& after) override {
    events.push_back("update " + std::to_string(recno) + " " + before.text(1).toStdString() + "->" + after.text(1).toStdString());
    return {};
  }
  Status onDeleteMark(uint32_t recno, const Record&, bool deleted) override {
    events.push_back("delete " + std::to_string(recno) + (deleted ? " on" : " off"));
    return {};
  }
  Status onRebuild(Table& t) override {
    events.push_back("rebuild " + std::to_string(t.recordCount()));
    return {};
  }
  Status flush() override {
    events.push_back("flush");
    return {};
  }
};

}  // namespace

TEST_F(TableTest, EveryTypeRoundTripsThroughTheFile) {
  {
    auto t = mustCreate(path());
    ASSERT_TRUE(t);
    for (const Row& row : kRows) {
      Record r = t->blankRecord();
      fill(r, row);
      auto n = t->append(r);
      ASSERT_TRUE(n.ok()) << n.status().message().toStdString();
    }
    EXPECT_EQ(t->recordCount(), kRows.size());
    ASSERT_TRUE(t->flush().ok());
  }
  auto t = mustOpen(path());
  ASSERT_TRUE(t);
  ASSERT_EQ(t->recordCount(), kRows.size());
  Record r;
  for (uint32_t i = 0; i < kRows.size(); ++i) {
    ASSERT_TRUE(t->read(i + 1, r).ok());
    SCOPED_TRACE(i + 1);
    expectRow(r, kRows[i]);
  }
  EXPECT_EQ(t->read(0, r).code(), Status::Code::InvalidArgument);
  EXPECT_EQ(t->read(5, r).code(), Status::Code::InvalidArgument);

  const QByteArray bytes = readAll(path());
  const int hl = le::u16(bytes.constData() + 8);
  const int rl = le::u16(bytes.constData() + 10);
  EXPECT_EQ(hl, 32 * 7 + 33);
  EXPECT_EQ(rl, 1 + 10 + 40 + 8 + 1 + 12 + 10 + 32);
  EXPECT_EQ(bytes.size(), hl + 4 * rl + 1);
  EXPECT_EQ(bytes.back(), '\x1A');
  EXPECT_EQ(bytes[hl - 1], '\x0D');
  EXPECT_EQ(le::u32(bytes.constData() + 4), 4u);
  const QDate today = QDate::currentDate();
  EXPECT_EQ(int(uint8_t(bytes[1])), today.year() - 1900);  // as dBASE counts it
  EXPECT_EQ(int(bytes[2]), today.month());
  EXPECT_EQ(int(bytes[3]), today.day());
  // The second record's name, as code page 866 bytes on disk.
  EXPECT_EQ(bytes.mid(hl + rl + 1 + 10, 6), QByteArray("\xF0\xAB\xAA\xA8\xAD\xA0"));
}

TEST_F(TableTest, UpdateDeleteAndRecallAreSeenAfterReopen) {
  auto t = mustCreate(path());
  auto ix = std::make_shared<RecordingIndex>();
  t->attachIndex(ix);
  Record r = t->blankRecord();
  const uint64_t g0 = t->generation();
  for (const Row& row : kRows) {
    fill(r, row);
    ASSERT_TRUE(t->append(r).ok());
  }
  ASSERT_TRUE(t->read(2, r).ok());
  r.setText(1, u"Петрова");
  ASSERT_TRUE(t->update(2, r).ok());
  ASSERT_TRUE(t->setDeleted(3, true).ok());
  ASSERT_TRUE(t->setDeleted(1, true).ok());
  ASSERT_TRUE(t->setDeleted(1, false).ok());
  ASSERT_TRUE(t->flush().ok());
  EXPECT_GT(t->generation(), g0 + 6);
  // On a shared open each append hands its keys to the index at once.
  EXPECT_EQ(ix->events, (std::vector<std::string>{"append 1 Иванов", "flush", "append 2 Ёлкина-Щукина Мария", "flush",
                                                  "append 3 ", "flush", "append 4 Latin & ЙЦУКЕН №5", "flush",
                                                  "update 2 Ёлкина-Щукина Мария->Петрова", "delete 3 on",
                                                  "delete 1 on", "delete 1 off", "flush"}));
  t.reset();

  auto u = mustOpen(path());
  ASSERT_TRUE(u->read(2, r).ok());
  EXPECT_EQ(r.text(1), QStringLiteral("Петрова"));
  EXPECT_EQ(r.number(0), 2.0);
  ASSERT_TRUE(u->read(3, r).ok());
  EXPECT_TRUE(r.deleted());
  ASSERT_TRUE(u->read(1, r).ok());
  EXPECT_FALSE(r.deleted());
  EXPECT_EQ(u->update(9, r).code(), Status::Code::InvalidArgument);
}

TEST_F(TableTest, ABatchOfUpdatesLocksOneRecordAtATimeAndKeepsOtherUsersWrites) {
  auto a = mustCreate(path());
  Record r = a->blankRecord();
  for (const Row& row : kRows) {
    fill(r, row);
    ASSERT_TRUE(a->append(r).ok());
  }
  auto ix = std::make_shared<RecordingIndex>();
  a->attachIndex(ix);
  auto b = mustOpen(path());
  ASSERT_TRUE(a->beginUpdates().ok());
  ASSERT_TRUE(a->readForUpdate(2, r).ok());
  EXPECT_EQ(r.text(1), QStringLiteral("Ёлкина-Щукина Мария"));
  // Another user writes another record meanwhile; the one read stays ours
  // until it is written.
  Record other = b->blankRecord();
  ASSERT_TRUE(b->read(3, other).ok());
  other.setText(1, u"Сидоров");
  EXPECT_TRUE(b->update(3, other).ok());
  r.setText(1, u"Петрова");
  ASSERT_TRUE(a->update(2, r).ok());
  EXPECT_TRUE(b->lockRecord(2).ok());
  b->unlockRecord(2);
  ASSERT_TRUE(a->readForUpdate(4, r).ok());
  a->endUpdates();
  EXPECT_TRUE(b->lockRecord(4).ok());
  b->unlockRecord(4);
  // The index saw the record as read for the update.
  EXPECT_EQ(ix->events, (std::vector<std::string>{"update 2 Ёлкина-Щукина Мария->Петрова"}));
  ASSERT_TRUE(a->flush().ok());
  a.reset();
  b.reset();
  auto u = mustOpen(path());
  ASSERT_TRUE(u->read(2, r).ok());
  EXPECT_EQ(r.text(1), QStringLiteral("Петрова"));
  ASSERT_TRUE(u->read(3, r).ok());
  EXPECT_EQ(r.text(1), QStringLiteral("Сидоров"));
}

// An index that frames the updates of field 1 (as an index on it would).
struct FramingIndex : RecordingIndex {
  Status beginUpdate(const Record& before, const Record& after) override {
    if (framesUpdate(before, after)) events.push_back("begin " + after.text(1).toStdString());
    return {};
  }
  Status endUpdate() override {
    if (framed) events.push_back("end");
    return {};
  }
  bool framesUpdate(const Record& before, const Record& after) const override {
    framed = before.text(1) != after.text(1);
    return framed;
  }
  mutable bool framed = false;
};

// Eight records numbered 1 to 8 with FAMILY "Запись n".
std::unique_ptr<Table> eightRecords(const QString& path) {
  auto t = mustCreate(path);
  Record r = t->blankRecord();
  for (int i = 1; i <= 8; ++i) {
    r.setNumber(0, i);
    r.setText(1, QStringLiteral("Запись %1").arg(i));
    if (!t->append(r).ok()) return nullptr;
  }
  return t;
}

TEST_F(TableTest, UpdatesWrittenTogetherInABatch) {
  auto a = eightRecords(path());
  ASSERT_TRUE(a);
  auto ix = std::make_shared<RecordingIndex>();
  a->attachIndex(ix);
  auto b = mustOpen(path());  // another user: its locks meet ours
  ASSERT_TRUE(a->beginUpdates().ok());
  ASSERT_TRUE(a->holdForUpdates(2, 6));
  // The span is held whole while its updates are read and written.
  EXPECT_EQ(b->lockRecord(4).code(), Status::Code::Locked);
  std::vector<Record> recs(2, a->blankRecord());
  ASSERT_TRUE(a->readForUpdate(6, recs[0]).ok());
  ASSERT_TRUE(a->readForUpdate(2, recs[1]).ok());
  recs[0].setText(1, u"Шестая");
  recs[1].setText(1, u"Вторая");
  const uint32_t recnos[] = {6, 2};
  size_t written = 0;
  ASSERT_TRUE(a->updateMany(recnos, recs.data(), 2, &written).ok());
  EXPECT_EQ(written, 2u);
  // Written, the records of the span are free again.
  for (uint32_t n : {2u, 4u, 6u}) {
    EXPECT_TRUE(b->lockRecord(n).ok()) << n;
    b->unlockRecord(n);
  }
  EXPECT_EQ(ix->events, (std::vector<std::string>{"update 6 Запись 6->Шестая", "update 2 Запись 2->Вторая"}));

  // A record given twice is refused whole; a failing one keeps those
  // before it written.
  const uint32_t twice[] = {3, 3};
  EXPECT_EQ(a->updateMany(twice, recs.data(), 2, &written).code(), Status::Code::InvalidArgument);
  EXPECT_EQ(written, 0u);
  recs[0].setText(1, u"Пятая");
  const uint32_t pastTheEnd[] = {5, 99};
  EXPECT_EQ(a->updateMany(pastTheEnd, recs.data(), 2, &written).code(), Status::Code::InvalidArgument);
  EXPECT_EQ(written, 1u);
  a->endUpdates();
  ASSERT_TRUE(a->flush().ok());
  a.reset();
  auto u = mustOpen(path());
  Record r = u->blankRecord();
  std::vector<QString> names;
  for (uint32_t n = 1; n <= 8; ++n) {
    ASSERT_TRUE(u->read(n, r).ok());
    names.push_back(r.text(1));
  }
  EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("Запись 1"), QStringLiteral("Вторая"), QStringLiteral("Запись 3"),
                                         QStringLiteral("Запись 4"), QStringLiteral("Пятая"), QStringLiteral("Шестая"),
                                         QStringLiteral("Запись 7"), QStringLiteral("Запись 8")}));
}

TEST_F(TableTest, UpdatesWrittenTogetherWaitForARecordAnotherUserHolds) {
  auto a = eightRecords(path());
  ASSERT_TRUE(a);
  auto b = mustOpen(path());
  ASSERT_TRUE(b->lockRecord(4).ok());
  // Our own edit of record 7 stays locked through the batch.
  ASSERT_TRUE(a->lockRecord(7).ok());
  ASSERT_TRUE(a->beginUpdates().ok());
  // Another user's record in the span: nothing is held at once, each
  // record is locked as it is read.
  EXPECT_FALSE(a->holdForUpdates(3, 5));
  std::vector<Record> recs(2, a->blankRecord());
  ASSERT_TRUE(a->readForUpdate(3, recs[0]).ok());
  ASSERT_TRUE(a->read(4, recs[1]).ok());
  recs[0].setText(1, u"Третья");
  recs[1].setText(1, u"Четвёртая");
  const uint32_t recnos[] = {3, 4};
  size_t written = 0;
  EXPECT_EQ(a->updateMany(recnos, recs.data(), 2, &written).code(), Status::Code::Locked);
  EXPECT_EQ(written, 1u);
  b->unlockRecord(4);
  EXPECT_TRUE(b->lockRecord(3).ok());
  b->unlockRecord(3);

  ASSERT_TRUE(a->holdForUpdates(6, 8));
  ASSERT_TRUE(a->readForUpdate(6, recs[0]).ok());
  recs[0].setText(1, u"Шестая");
  ASSERT_TRUE(a->updateMany(nullptr, nullptr, 0).ok());  // nothing written: the span goes all the same
  EXPECT_EQ(b->lockRecord(7).code(), Status::Code::Locked);
  for (uint32_t n : {6u, 8u}) {
    EXPECT_TRUE(b->lockRecord(n).ok()) << n;
    b->unlockRecord(n);
  }
  a->endUpdates();
  a->unlockRecord(7);
  EXPECT_TRUE(b->lockRecord(7).ok());
  b->unlockRecord(7);
  Record r = b->blankRecord();
  ASSERT_TRUE(b->read(3, r).ok());
  EXPECT_EQ(r.text(1), QStringLiteral("Третья"));
  ASSERT_TRUE(b->read(4, r).ok());
  EXPECT_EQ(r.text(1), QStringLiteral("Запись 4"));
}

TEST_F(TableTest, UpdatesWrittenTogetherThatMoveAKeyGoOneByOneFramed) {
  auto a = eightRecords(path());
  ASSERT_TRUE(a);
  auto ix = std::make_shared<FramingIndex>();
  a->attachIndex(ix);
  ASSERT_TRUE(a->beginUpdates().ok());
  std::vector<Record> recs(2, a->blankRecord());
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(a->readForUpdate(1, recs[0]).ok());
    ASSERT_TRUE(a->readForUpdate(2, recs[1]).ok());
    // First round: the numbers alone (no key of the index moves); then one name.
    recs[0].setNumber(0, 10 + round);
    recs[1].setNumber(0, 20 + round);
    if (round == 1) recs[1].setText(1, u"Вторая");
    const uint32_t recnos[] = {1, 2};
    ASSERT_TRUE(a->updateMany(recnos, recs.data(), 2).ok());
  }
  a->endUpdates();
  EXPECT_EQ(ix->events, (std::vector<std::string>{"update 1 Запись 1->Запись 1", "update 2 Запись 2->Запись 2",
                                                  "update 1 Запись 1->Запись 1", "begin Вторая",
                                                  "update 2 Запись 2->Вторая", "end"}));
  Record r = a->blankRecord();
  ASSERT_TRUE(a->read(2, r).ok());
  EXPECT_EQ(r.number(0), 21.0);
}

TEST_F(TableTest, PackDropsDeletedRecordsAndZapEmpties) {
  auto t = mustCreate(path());
  auto ix = std::make_shared<RecordingIndex>();
  Record r = t->blankRecord();
  for (int i = 1; i <= 10; ++i) {
    r.setNumber(0, i);
    r.setText(1, QStringLiteral("Запись %1").arg(i));
    ASSERT_TRUE(t->append(r).ok());
  }
  for (uint32_t n : {1u, 4u, 5u, 10u}) ASSERT_TRUE(t->setDeleted(n, true).ok());
  t->attachIndex(ix);
  ASSERT_TRUE(t->pack().ok());
  EXPECT_EQ(t->recordCount(), 6u);
  EXPECT_EQ(ix->events, std::vector<std::string>{"rebuild 6"});
  std::vector<int> ids;
  for (uint32_t n = 1; n <= t->recordCount(); ++n) {
    ASSERT_TRUE(t->read(n, r).ok());
    ids.push_back(int(*r.number(0)));
  }
  EXPECT_EQ(ids, (std::vector<int>{2, 3, 6, 7, 8, 9}));
  // The packed table takes appends like any other.
  r.setNumber(0, 11);
  ASSERT_EQ(t->append(r).value(), 7u);
  t.reset();
  {
    auto u = mustOpen(path());
    EXPECT_EQ(u->recordCount(), 7u);
    EXPECT_EQ(QFileInfo(path()).size(), 32 * 7 + 33 + 7 * u->header().recordLength + 1);
    ASSERT_TRUE(u->zap().ok());
    EXPECT_EQ(u->recordCount(), 0u);
    EXPECT_EQ(u->read(1, r).code(), Status::Code::InvalidArgument);
  }
  EXPECT_EQ(QFileInfo(path()).size(), 32 * 7 + 33 + 1);
  EXPECT_EQ(mustOpen(path())->recordCount(), 0u);
}

TEST_F(TableTest, PackAndZapRefuseWhileAnotherUserHasTheTable) {
  auto t = mustCreate(path());
  Record r = t->blankRecord();
  ASSERT_TRUE(t->append(r).ok());
  ASSERT_TRUE(t->setDeleted(1, true).ok());
  auto other = mustOpen(path());
  EXPECT_EQ(t->pack().code(), Status::Code::Locked);
  EXPECT_EQ(t->zap().code(), Status::Code::Locked);
  EXPECT_EQ(t->recordCount(), 1u);
  other.reset();
  EXPECT_TRUE(t->pack().ok());
  EXPECT_EQ(t->recordCount(), 0u);
  // The shared open is back to shared: another user may open it again.
  EXPECT_TRUE(mustOpen(path()));
}

TEST_F(TableTest, ExclusiveOpenExcludesEveryOtherOpen) {
  mustCreate(path());
  {
    auto shared = mustOpen(path());
    OpenOptions ex;
    ex.exclusive = true;
    auto denied = Table::open(path(), ex);
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.status().code(), Status::Code::Locked);
    EXPECT_TRUE(denied.status().message().contains(path()));
  }
  OpenOptions ex;
  ex.exclusive = true;
  auto mine = mustOpen(path(), ex);
  ASSERT_TRUE(mine);
  auto denied = Table::open(path());
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.status().code(), Status::Code::Locked);
  OpenOptions ro;
  ro.readOnly = true;
  EXPECT_FALSE(Table::open(path(), ro).ok());
}

TEST_F(TableTest, RecordLocksConflictBetweenUsers) {
  auto a = mustCreate(path());
  Record r = a->blankRecord();
  ASSERT_TRUE(a->append(r).ok());
  ASSERT_TRUE(a->append(r).ok());
  auto b = mustOpen(path());
  ASSERT_TRUE(a->lockRecord(1).ok());
  EXPECT_EQ(b->lockRecord(1).code(), Status::Code::Locked);
  EXPECT_EQ(b->update(1, r).code(), Status::Code::Locked);
  EXPECT_EQ(b->setDeleted(1, true).code(), Status::Code::Locked);
  EXPECT_TRUE(b->update(2, r).ok());
  EXPECT_TRUE(a->update(1, r).ok());  // the holder writes freely
  a->unlockRecord(1);
  EXPECT_TRUE(b->lockRecord(1).ok());
}

TEST_F(TableTest, AnotherUsersAppendsAreSeenAfterRefresh) {
  auto a = mustCreate(path());
  auto b = mustOpen(path());
  Record r = a->blankRecord();
  r.setText(1, u"из первого");
  ASSERT_EQ(a->append(r).value(), 1u);
  r.setText(1, u"из второго");
  ASSERT_EQ(b->append(r).value(), 2u);  // b re-reads the count under the header lock
  EXPECT_EQ(a->recordCount(), 1u);
  ASSERT_TRUE(a->refresh().ok());
  ASSERT_EQ(a->recordCount(), 2u);
  ASSERT_TRUE(a->read(2, r).ok());
  EXPECT_EQ(r.text(1), QStringLiteral("из второго"));
}

TEST_F(TableTest, ReadOnlyTablesRefuseWrites) {
  mustCreate(path());
  OpenOptions ro;
  ro.readOnly = true;
  auto t = mustOpen(path(), ro);
  Record r = t->blankRecord();
  EXPECT_EQ(t->append(r).status().code(), Status::Code::InvalidArgument);
  EXPECT_EQ(t->setIndexFlags(true, {}).code(), Status::Code::InvalidArgument);
  EXPECT_EQ(t->zap().code(), Status::Code::InvalidArgument);
}

TEST_F(TableTest, ACountBeyondTheFileIsClampedToCompleteRecords) {
  {
    auto t = mustCreate(path());
    Record r = t->blankRecord();
    for (int i = 1; i <= 3; ++i) {
      r.setNumber(0, i);
      ASSERT_TRUE(t->append(r).ok());
    }
  }
  QByteArray bytes = readAll(path());
  const int hl = le::u16(bytes.constData() + 8), rl = le::u16(bytes.constData() + 10);
  bytes.truncate(hl + 2 * rl + rl / 2);  // the third record cut in half
  le::put32(bytes.data() + 4, 1000);
  writeAll(path(), bytes);
  auto t = mustOpen(path());
  EXPECT_EQ(t->recordCount(), 2u);
  auto h = readHeader(path());
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h.value().first.recordCount, 2u);
  Record r = t->blankRecord();
  r.setNumber(0, 99);
  ASSERT_EQ(t->append(r).value(), 3u);
  t.reset();
  auto u = mustOpen(path());
  ASSERT_EQ(u->recordCount(), 3u);
  ASSERT_TRUE(u->read(3, r).ok());
  EXPECT_EQ(r.number(0), 99.0);
  EXPECT_EQ(le::u32(readAll(path()).constData() + 4), 3u);
}

TEST_F(TableTest, MemoTextRoundTripsInBothMemoStyles) {
  for (unsigned char version : {0x83, 0x8B}) {
    SCOPED_TRACE(version);
    const QString p = path(version == 0x83 ? "memo3.dbf" : "memo4.dbf");
    CreateOptions co;
    co.version = version;
    const QString longText = QString(QStringLiteral("Длинная заметка. ")).repeated(100);
    {
      auto t = mustCreate(p, {FieldDef::numeric("ID", 5), {"NOTE", FieldType::Memo, 10, 0}}, co);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->header().version, version);
      Record r = t->blankRecord();
      for (const QString& text : {QStringLiteral("Короткая"), QString(), longText}) {
        ASSERT_TRUE(t->setMemo(r, 1, text).ok());
        ASSERT_TRUE(t->append(r).ok());
      }
    }
    auto t = mustOpen(p);
    Record r;
    const QString expected[] = {QStringLiteral("Короткая"), QString(), longText};
    for (uint32_t n = 1; n <= 3; ++n) {
      ASSERT_TRUE(t->read(n, r).ok());
      auto m = t->memo(r, 1);
      ASSERT_TRUE(m.ok()) << m.status().message().toStdString();
      EXPECT_EQ(m.value(), expected[n - 1]);
    }
    // A block number beyond the file is an error naming the memo file, not a crash.
    r.setNumber(1, 99999);
    auto bad = t->memo(r, 1);
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.status().file().endsWith(QStringLiteral(".dbt")));
  }
}

TEST_F(TableTest, IndexFlagsAreWrittenInPlace) {
  auto t = mustCreate(path());
  ASSERT_TRUE(t->setIndexFlags(true, {true, false, true}).ok());
  EXPECT_TRUE(t->fields()[0].indexed);
  EXPECT_TRUE(t->fields()[2].indexed);
  EXPECT_FALSE(t->fields()[1].indexed);
  const QByteArray bytes = readAll(path());
  EXPECT_EQ(bytes[28], 1);
  EXPECT_EQ(bytes[32 + 31], 1);
  EXPECT_EQ(bytes[64 + 31], 0);
  EXPECT_EQ(bytes[96 + 31], 1);
  auto h = readHeader(path());
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h.value().first.productionIndex, 1);
  EXPECT_TRUE(h.value().second[2].indexed);
  ASSERT_TRUE(t->setIndexFlags(false, {}).ok());
  EXPECT_EQ(readAll(path())[28], 0);
  EXPECT_EQ(readAll(path())[96 + 31], 0);
}

TEST_F(TableTest, OneSharedObjectPerFileInTheProcess) {
  mustCreate(path());
  auto a = openShared(path());
  auto b = openShared(dir.path() + QStringLiteral("/./STACION.DBF"));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value().get(), b.value().get());
  OpenOptions ex;
  ex.exclusive = true;
  EXPECT_EQ(openShared(path(), ex).status().code(), Status::Code::Locked);
  Table* first = a.value().get();
  a = Status::NotFound(QString(), QString());
  b = Status::NotFound(QString(), QString());
  auto c = openShared(path(), ex);  // nobody holds it any more
  ASSERT_TRUE(c.ok()) << c.status().message().toStdString();
  (void)first;
}

// A table kept open after a check is the object the next shared open gets;
// it never stands in the way of our own exclusive use (a structure change,
// an index rebuild), and once let go, the file is free. A file that has its
// object already keeps that one.
TEST_F(TableTest, AKeptTableServesTheNextOpenAndYieldsToExclusiveUse) {
  mustCreate(path()).reset();
  auto opened = Table::open(path());
  ASSERT_TRUE(opened.ok());
  Table* kept = opened.value().get();
  keepShared(std::move(opened.value()));
  {
    auto a = openShared(path());
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value().get(), kept);
  }
  OpenOptions ex;
  ex.exclusive = true;
  {
    auto e = Table::open(path(), ex);  // the kept object goes first
    ASSERT_TRUE(e.ok()) << e.status().message().toStdString();
  }
  auto fresh = openShared(path());
  ASSERT_TRUE(fresh.ok());
  // The file has its object: a second kept one is dropped, not registered.
  auto other = Table::open(path());
  ASSERT_TRUE(other.ok());
  keepShared(std::move(other.value()));
  EXPECT_EQ(openShared(path()).value().get(), fresh.value().get());
  fresh = Status::NotFound(QString(), QString());
  releaseKeptTables();
  EXPECT_TRUE(Table::open(path(), ex).ok());  // nothing holds the file any more

  auto again = Table::open(path());
  ASSERT_TRUE(again.ok());
  keepShared(std::move(again.value()));
  EXPECT_EQ(openShared(path(), ex).status().code(), Status::Code::Ok);  // the exclusive shared open too
  releaseKeptTables();
}

TEST_F(TableTest, LanguageByteChoosesTheCodePage) {
  // A new table carries the language byte of its code page unless the
  // caller fixes another (the register's structure copies keep 0).
  const struct {
    CodePage cp;
    std::optional<unsigned char> given;
    unsigned char stored;
  } cases[] = {{CodePage::Cp866, std::nullopt, 0x65}, {CodePage::Cp1251, std::nullopt, 0xC9},
               {CodePage::Cp866, 0x00, 0x00}, {CodePage::Cp866, 0x26, 0x26}};
  for (const auto& c : cases) {
    CreateOptions co;
    co.codePage = c.cp;
    co.languageByte = c.given;
    mustCreate(path(), {FieldDef::character("NAME", 6)}, co).reset();
    EXPECT_EQ(uint8_t(readAll(path())[29]), c.stored);
  }

  CreateOptions co;
  co.codePage = CodePage::Cp1251;
  {
    auto t = mustCreate(path(), {FieldDef::character("NAME", 6)}, co);
    Record r = t->blankRecord();
    r.setText(0, u"Яблоко");
    ASSERT_TRUE(t->append(r).ok());
  }
  const QByteArray bytes = readAll(path());
  EXPECT_EQ(uint8_t(bytes[29]), 0xC9);
  EXPECT_EQ(bytes.mid(32 + 33 + 1, 6), QByteArray("\xDF\xE1\xEB\xEE\xEA\xEE"));
  auto t = mustOpen(path());
  EXPECT_EQ(t->codePage(), CodePage::Cp1251);
  Record r;
  ASSERT_TRUE(t->read(1, r).ok());
  EXPECT_EQ(r.text(0), QStringLiteral("Яблоко"));
}

TEST_F(TableTest, CreateRejectsBadFieldLists) {
  const struct {
    FieldList fields;
    const char* reason;
  } cases[] = {
      {{}, "at least one field"},
      {{FieldDef::character("", 5)}, "1 to 10 characters"},
      {{FieldDef::character("ELEVENCHARS", 5)}, "1 to 10 characters"},
      {{FieldDef::character("A", 5), FieldDef::numeric("a", 5)}, "appears twice"},
      {{FieldDef::character("A", 0)}, "out of range"},
      {{FieldDef::numeric("N", 21)}, "out of range"},
      {{FieldDef::numeric("N", 5, 4)}, "decimals"},
      {{{"D", FieldType::Date, 6, 0}}, "width 8"},
      {{{"X", FieldType('Q'), 6, 0}}, "unknown field type"},
      {{FieldDef::character("A", 40000), FieldDef::character("B", 40000)}, "exceeds"},
  };
  for (const auto& c : cases) {
    auto t = Table::create(path("bad.dbf"), c.fields);
    ASSERT_FALSE(t.ok()) << c.reason;
    EXPECT_TRUE(t.status().reason().contains(QLatin1String(c.reason))) << t.status().message().toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(path("bad.dbf")));
}

TEST_F(TableTest, CreatingInAMissingFolderNamesTheTable) {
  auto t = Table::create(dir.path() + QStringLiteral("/no/such/T.DBF"), {FieldDef::character("A", 1)});
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.status().file(), dir.path() + QStringLiteral("/no/such/T.DBF"));
}

TEST_F(TableTest, AMissingMemoFileIsRefusedNamingIt) {
  {
    auto t = mustCreate(path("notes.dbf"), {FieldDef::numeric("ID", 5), {"NOTE", FieldType::Memo, 10, 0}});
    for (const char* text : {"первый", "второй"}) {
      Record r = t->blankRecord();
      ASSERT_TRUE(t->setMemo(r, 1, QString::fromUtf8(text)).ok());
      ASSERT_TRUE(t->append(r).ok());
    }
  }
  const QByteArray table = readAll(path("notes.dbf"));
  ASSERT_TRUE(QFile::rename(path("notes.dbt"), path("notes.dbt.saved")));
  for (bool readOnly : {false, true}) {
    OpenOptions o;
    o.readOnly = readOnly;
    auto t = Table::open(path("notes.dbf"), o);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.status().code(), Status::Code::NotFound);
    EXPECT_EQ(t.status().file(), path("notes.dbt"));
  }
  // Nothing was written: no new memo file, the table as it was.
  EXPECT_FALSE(QFileInfo::exists(path("notes.dbt")));
  EXPECT_EQ(readAll(path("notes.dbf")), table);

  // Lost while the table is open: reads and writes of memos fail alike.
  ASSERT_TRUE(QFile::rename(path("notes.dbt.saved"), path("notes.dbt")));
  auto t = mustOpen(path("notes.dbf"));
  ASSERT_TRUE(QFile::rename(path("notes.dbt"), path("notes.dbt.saved")));
  Record r;
  ASSERT_TRUE(t->read(2, r).ok());
  EXPECT_EQ(t->memo(r, 1).status().file(), path("notes.dbt"));
  EXPECT_EQ(t->setMemo(r, 1, QStringLiteral("снова")).file(), path("notes.dbt"));
  EXPECT_FALSE(QFileInfo::exists(path("notes.dbt")));
  // A table without memo fields needs no .dbt.
  mustCreate(path("plain.dbf"), {FieldDef::numeric("ID", 5)}).reset();
  EXPECT_TRUE(mustOpen(path("plain.dbf")));
}

// The delete flag read alone agrees with the record read whole, in order and
// by jumps, inside and outside the read-ahead, and for a missing record.
TEST_F(TableTest, DeleteFlagAloneAgreesWithTheRecord) {
  auto t = mustCreate(path());
  Record r = t->blankRecord();
  for (int i = 1; i <= 3000; ++i) {
    r.setNumber(0, i);
    ASSERT_TRUE(t->append(r).ok());
  }
  for (uint32_t n = 7; n <= 3000; n += 13) ASSERT_TRUE(t->setDeleted(n, true).ok());
  t.reset();
  auto u = mustOpen(path());
  for (uint32_t n : {2999u, 5u, 1u, 2u, 7u, 1500u, 20u, 3000u, 8u}) {
    bool deleted = true;
    ASSERT_TRUE(u->isDeleted(n, &deleted).ok()) << n;
    EXPECT_EQ(deleted, n % 13 == 7) << n;
  }
  for (uint32_t n = 1; n <= 3000; ++n) {
    bool deleted = false;
    ASSERT_TRUE(u->isDeleted(n, &deleted).ok());
    ASSERT_TRUE(u->read(n, r).ok());
    ASSERT_EQ(deleted, r.deleted()) << n;
  }
  bool deleted = false;
  EXPECT_EQ(u->isDeleted(3001, &deleted).code(), Status::Code::InvalidArgument);
}

// Every way of walking the records gives each as the file holds it: in
// order from the first and from the middle (a window that grows as the
// walk goes on), backwards, forwards with gaps, and jumps that land just
// past the records read last.
TEST_F(TableTest, EveryWalkReadsTheRecordsAsTheFileHoldsThem) {
  auto t = mustCreate(path());
  Record r = t->blankRecord();
  for (int i = 1; i <= 5000; ++i) {
    r.setNumber(0, i);
    r.setText(1, QStringLiteral("Запись %1").arg(i));
    ASSERT_TRUE(t->append(r).ok());
  }
  t.reset();
  auto u = mustOpen(path());
  const uint32_t rl = u->header().recordLength;
  auto walk = [](uint32_t from, uint32_t to, int step) {
    std::vector<uint32_t> v;
    for (int64_t n = from; step > 0 ? n <= to : n >= to; n += step) v.push_back(uint32_t(n));
    return v;
  };
  std::vector<uint32_t> jumps;
  for (uint32_t n = 17; n <= 5000; n = (n * 7919 + 3) % 5000 + 1) {
    jumps.push_back(n);
    if (n + 1 <= 5000) jumps.push_back(n + 1);  // just past: read in order
    if (jumps.size() > 600) break;
  }
  const std::vector<std::vector<uint32_t>> walks = {walk(1, 5000, 1),    walk(2500, 5000, 1), walk(5000, 1, -1),
                                                    walk(300, 5000, 7),  walk(4999, 10, -13), jumps};
  std::vector<char> bytes(rl);
  for (size_t w = 0; w < walks.size(); ++w)
    for (uint32_t n : walks[w]) {
      ASSERT_TRUE(u->read(n, r).ok()) << w << " " << n;
      ASSERT_TRUE(u->readRecords(n, 1, bytes.data()).ok());
      ASSERT_EQ(r.bytes(), QByteArray(bytes.data(), int(rl))) << "walk " << w << ", record " << n;
      ASSERT_EQ(r.integer(0).value_or(-1), qint64(n));
    }
}

// The block scan hands over every record once, in order, and its delete
// marks agree with the records. Marks of a settled file are kept, and
// another writer's mark (a second open of the file, as another process)
// is seen at the next ask; a file written just now is read every time.
TEST_F(TableTest, ScanAndDeleteMarksFollowEveryWriter) {
  auto t = mustCreate(path());
  Record r = t->blankRecord();
  for (int i = 1; i <= 5000; ++i) {  // several blocks of the scan
    r.setNumber(0, i);
    ASSERT_TRUE(t->append(r).ok());
  }
  for (uint32_t n = 3; n <= 5000; n += 7) ASSERT_TRUE(t->setDeleted(n, true).ok());
  ASSERT_TRUE(t->flush().ok());
  uint32_t next = 1;
  const uint32_t rl = t->header().recordLength;
  ASSERT_TRUE(t->scan([&](uint32_t first, uint32_t n, const char* bytes) {
                 EXPECT_EQ(first, next);
                 for (uint32_t i = 0; i < n; ++i) {
                   Record whole;
                   EXPECT_TRUE(t->read(first + i, whole).ok());
                   EXPECT_EQ(QByteArray(bytes + size_t(i) * rl, int(rl)), whole.bytes()) << first + i;
                 }
                 next = first + n;
                 return Status();
               }).ok());
  EXPECT_EQ(next, 5001u);
  auto expectMarks = [&](Table& table, const std::function<bool(uint32_t)>& deleted) {
    auto marks = table.deleteMarks();
    ASSERT_TRUE(marks.ok());
    ASSERT_EQ(marks.value()->size(), 5001u);
    for (uint32_t n = 1; n <= 5000; ++n) ASSERT_EQ((*marks.value())[n] != 0, deleted(n)) << n;
  };
  expectMarks(*t, [](uint32_t n) { return n % 7 == 3; });

  // Settled: written an hour ago.
  t.reset();
  const QByteArray file = QFile::encodeName(path());
  struct timespec old[2];
  clock_gettime(CLOCK_REALTIME, &old[0]);
  old[0].tv_sec -= 3600;
  old[1] = old[0];
  ASSERT_EQ(utimensat(AT_FDCWD, file.constData(), old, 0), 0);
  auto a = mustOpen(path());
  auto first = a->deleteMarks();
  ASSERT_TRUE(first.ok());
  auto again = a->deleteMarks();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(first.value().get(), again.value().get());  // kept, not read again
  {
    auto other = mustOpen(path());
    ASSERT_TRUE(other->setDeleted(10, true).ok());
    ASSERT_TRUE(other->setDeleted(3, false).ok());
  }
  expectMarks(*a, [](uint32_t n) { return n == 10 || (n % 7 == 3 && n != 3); });
  // This object's own write shows at once.
  ASSERT_TRUE(a->setDeleted(11, true).ok());
  expectMarks(*a, [](uint32_t n) { return n == 10 || n == 11 || (n % 7 == 3 && n != 3); });
}

namespace {
struct HalfWrite {
  static inline int failAt = 0;  // the write to fail (1-based), 0: none
  static inline int writes = 0;
  class Faulty : public ForwardingFile {
   public:
    using ForwardingFile::ForwardingFile;
    Status writeAt(uint64_t o, const void* b, size_t n) override {
      if (++writes == failAt) {
        (void)ForwardingFile::writeAt(o, b, n / 2);  // what fitted on the disk
        return Status::IOError(path(), QStringLiteral("no space left on device"));
      }
      return ForwardingFile::writeAt(o, b, n);
    }
  };
};
}  // namespace

// A disk that fills up in the middle of an append: the file may take part
// of the bytes of a write and then refuse the rest. Whatever write of the
// append stops so, the failure leaves the file with its counted records and
// the end mark after them, nothing more, and the next append lands.
TEST_F(TableTest, AFailedAppendLeavesNoBytesPastTheCountedRecords) {
  setFileOpenerForTesting([](const QString& p, FileMode mode) -> Result<std::unique_ptr<File>> {
    auto f = openPosixFile(p, mode);
    if (!f.ok() || !p.endsWith(QStringLiteral("STACION.DBF"))) return f;
    return std::unique_ptr<File>(new HalfWrite::Faulty(std::move(f.value())));
  });
  struct Restore {
    ~Restore() { setFileOpenerForTesting({}); }
  } restore;
  for (const int failAt : {1, 2}) {  // the record with its end mark, the count
    SCOPED_TRACE(failAt);
    QFile::remove(path());
    auto t = mustCreate(path());
    Record r = t->blankRecord();
    r.setNumber(0, 1);
    r.setText(1, QStringLiteral("Иванов"));
    ASSERT_TRUE(t->append(r).ok());
    const qint64 whole = QFileInfo(path()).size();
    HalfWrite::writes = 0;
    HalfWrite::failAt = failAt;
    r.setNumber(0, 2);
    const auto failed = t->append(r);
    HalfWrite::failAt = 0;
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.status().message().contains(QStringLiteral("STACION.DBF")));
    EXPECT_EQ(QFileInfo(path()).size(), whole);
    EXPECT_EQ(readAll(path()).back(), '\x1a');
    t.reset();
    auto again = mustOpen(path());
    EXPECT_EQ(again->recordCount(), 1u);
    r.setNumber(0, 3);
    ASSERT_TRUE(again->append(r).ok());
    EXPECT_EQ(QFileInfo(path()).size(), whole + again->header().recordLength);
  }
}

// readSpans copies the spans of each record asked for to its place and
// leaves every other byte as it was, on a shared and on an exclusive open,
// through a pread and through the file's mapping (taken after a few small
// reads); records asked out of order, missing records and spans outside a
// record are refused, and a file cut short under the open table reads as
// Corruption, not as blank records.
TEST_F(TableTest, SpansOfRecordsAreCopiedAloneToTheirPlaces) {
  {
    auto t = mustCreate(path());
    Record r = t->blankRecord();
    for (const Row& row : kRows) {
      fill(r, row);
      ASSERT_TRUE(t->append(r).ok());
    }
    for (int i = 5; i <= 3000; ++i) {
      r.setNumber(0, i);
      r.setDate(2, QDate(2000, 1, 1).addDays(i));
      ASSERT_TRUE(t->append(r).ok());
    }
    ASSERT_TRUE(t->setDeleted(300, true).ok());
  }
  for (bool exclusive : {false, true}) {
    OpenOptions o;
    o.exclusive = exclusive;
    auto t = mustOpen(path(), o);
    const FieldList& f = t->fields();
    const int rl = t->header().recordLength;
    const std::vector<Table::Span> spans = {{0, 1}, {uint32_t(f[0].offset), uint32_t(f[0].length)},
                                            {uint32_t(f[2].offset), uint32_t(f[2].length)}};
    const std::vector<uint32_t> recnos = {1, 2, 4, 299, 300, 301, 2999, 3000};
    for (int round = 0; round < 12; ++round) {  // the later rounds read through the mapping
      std::vector<char> out(recnos.size() * size_t(rl), 'x');
      ASSERT_TRUE(t->readSpans(recnos.data(), recnos.size(), spans, out.data()).ok());
      Record whole;
      for (size_t i = 0; i < recnos.size(); ++i) {
        ASSERT_TRUE(t->read(recnos[i], whole).ok());
        Record part = t->blankRecord();
        part.bytes() = QByteArray(out.data() + i * size_t(rl), rl);
        EXPECT_EQ(part.deleted(), whole.deleted()) << recnos[i];
        EXPECT_EQ(part.number(0), whole.number(0)) << recnos[i];
        EXPECT_EQ(part.date(2), whole.date(2)) << recnos[i];
        EXPECT_EQ(part.rawField(1), QByteArray(f[1].length, 'x')) << recnos[i] << ": a byte outside the spans was written";
      }
    }
    std::vector<char> out(2 * size_t(rl));
    const uint32_t backwards[] = {5, 4}, missing[] = {2999, 3001};
    EXPECT_EQ(t->readSpans(backwards, 2, spans, out.data()).code(), Status::Code::InvalidArgument);
    EXPECT_EQ(t->readSpans(missing, 2, spans, out.data()).code(), Status::Code::InvalidArgument);
    EXPECT_EQ(t->readSpans(backwards + 1, 1, {{uint32_t(rl - 2), 3}}, out.data()).code(), Status::Code::InvalidArgument);
  }
  auto t = mustOpen(path());
  const int rl = t->header().recordLength;
  const std::vector<Table::Span> head = {{0, 11}};
  std::vector<char> out(3000 * size_t(rl));
  std::vector<uint32_t> all(3000);
  for (uint32_t i = 0; i < 3000; ++i) all[i] = i + 1;
  for (int round = 0; round < 10; ++round) ASSERT_TRUE(t->readSpans(all.data() + 2990, 10, head, out.data()).ok());
  QByteArray bytes = readAll(path());
  const int hl = le::u16(bytes.constData() + 8);
  // Cut pages away from under the mapping (bytes past the end inside the
  // last page would read as zeros until the table learns its new size).
  ASSERT_EQ(::truncate(QFile::encodeName(path()).constData(), hl + 1000 * rl), 0);
  const Status cut = t->readSpans(all.data() + 2990, 10, head, out.data());
  EXPECT_EQ(cut.code(), Status::Code::Corruption) << cut.message().toStdString();
  EXPECT_TRUE(cut.message().contains(QStringLiteral("2991"))) << cut.message().toStdString();
}
