// A process killed after Table::update wrote a record whose key changed and
// before the index was written must not leave an index that opens with the
// old key: the next open refuses it (naming the index file, so the repair
// rebuilds it) or finds the record under its new key alone. A change that
// leaves every key alone leaves the index openable. And another process
// that opens the table while a key change is under way waits for it and
// sees the new key, never a damaged index.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "index_fixture.h"
#include "platform/dbf/index.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/ntxindex.h"

using namespace dbf;
using namespace fixture;

namespace {

const std::vector<TagDef> kTags = {
    {QStringLiteral("ID"), QStringLiteral("ID"), true},
    {QStringLiteral("FAMILY"), QStringLiteral("FAMILY"), false},
};

void dieHere() { ::raise(SIGKILL); }

// Runs body in a child process and waits for it; the child must be killed
// (by the hook), not end by itself.
void inKilledChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(body());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, code " << WEXITSTATUS(status);
}

class UpdateCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.path() + QStringLiteral("/CARDS.DBF");
    mdx = dir.path() + QStringLiteral("/CARDS.MDX");
    ntx = dir.path() + QStringLiteral("/name.ntx");
    auto t = makeTable(path, people());
    ASSERT_TRUE(t);
    t = reopen(t, true);
    ASSERT_TRUE(ProductionIndex::create(*t, kTags).ok());
    ASSERT_TRUE(ClipperIndex::build(*t, ntx, QStringLiteral("NAME")).ok());
  }
  // Opens the table and changes record 1 (ID 5, "Щукина Анна") with the hook set
  // to kill the process between the .dbf write and the index's.
  int updateAndDie(const std::function<void(Record&)>& change, bool withNtx) {
    auto t = Table::open(path);
    if (!t.ok()) return 3;
    if (withNtx && !ClipperIndex::open(*t.value(), ntx).ok()) return 4;
    Record r = t.value()->blankRecord();
    if (!t.value()->read(1, r).ok()) return 5;
    change(r);
    dbf::testing::afterRecordWritten = dieHere;
    t.value()->update(1, r);
    return 6;  // not reached: the hook kills us
  }
  QTemporaryDir dir;
  QString path, mdx, ntx;
};

}  // namespace

TEST_F(UpdateCrash, AKeyChangeCutShortLeavesTheProductionIndexRefusedOrRight) {
  inKilledChild([&] { return updateAndDie([](Record& r) { r.setNumber(0, 777); }, false); });
  auto t = Table::open(path);
  if (t.ok()) {
    ProductionIndex* ix = ProductionIndex::of(*t.value());
    ASSERT_NE(ix, nullptr);
    const int id = ix->tagIndex(u"ID");
    EXPECT_EQ(ix->seekExact(id, {777}), 1u);
    // Record 5 also has ID 5: the unique tag shows it now, not record 1.
    EXPECT_EQ(ix->seekExact(id, {5}), 5u);
    return;
  }
  EXPECT_EQ(t.status().code(), Status::Code::Corruption) << t.status().message().toStdString();
  EXPECT_EQ(t.status().file(), mdx);

  // The repair: the index built anew finds the record under its new key.
  OpenOptions o;
  o.exclusive = true;
  o.skipProductionIndex = true;
  auto fix = Table::open(path, o);
  ASSERT_TRUE(fix.ok());
  auto ix = ProductionIndex::create(*fix.value(), kTags);
  ASSERT_TRUE(ix.ok());
  EXPECT_EQ(ix.value()->seekExact(ix.value()->tagIndex(u"ID"), {777}), 1u);
}

TEST_F(UpdateCrash, AKeyChangeCutShortLeavesTheClipperIndexRefusedOrRight) {
  inKilledChild([&] { return updateAndDie([](Record& r) { r.setText(2, QStringLiteral("Мария")); }, true); });
  auto t = Table::open(path);
  // No tag of the production index holds NAME.
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  auto ix = ClipperIndex::open(*t.value(), ntx);
  if (ix.ok()) {
    EXPECT_EQ(ix.value()->seekExact({QStringLiteral("Мария")}), 1u);
    EXPECT_EQ(ix.value()->seekExact({QStringLiteral("Анна")}), std::nullopt);
    return;
  }
  EXPECT_EQ(ix.status().code(), Status::Code::Corruption) << ix.status().message().toStdString();
  EXPECT_EQ(ix.status().file(), ntx);
  auto rebuilt = ClipperIndex::build(*t.value(), ntx, QStringLiteral("NAME"));
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ(rebuilt.value()->seekExact({QStringLiteral("Мария")}), 1u);
}

// A change of a field no index uses needs no rebuild after a crash.
TEST_F(UpdateCrash, AChangeOfNoKeyCutShortLeavesTheIndexesOpen) {
  inKilledChild([&] { return updateAndDie([](Record& r) { r.setDate(3, QDate(1971, 6, 2)); }, true); });
  auto t = Table::open(path);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  auto ix = ClipperIndex::open(*t.value(), ntx);
  ASSERT_TRUE(ix.ok()) << ix.status().message().toStdString();
  EXPECT_EQ(ix.value()->seekExact({QStringLiteral("Анна")}), 1u);
  Record r = t.value()->blankRecord();
  ASSERT_TRUE(t.value()->read(1, r).ok());
  EXPECT_EQ(r.date(3), QDate(1971, 6, 2));
}

// The writer stops inside a key change (the index marked, the record
// written); this process opens the table meanwhile and lets the writer go
// on. Whatever the order in which the two meet, the open succeeds and
// finds the record under its new key only.
TEST_F(UpdateCrash, AnOpenDuringAKeyChangeWaitsAndSeesTheNewKey) {
  int inWindow[2], goOn[2];
  ASSERT_EQ(::pipe(inWindow), 0);
  ASSERT_EQ(::pipe(goOn), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static int tell, wait;
    tell = inWindow[1];
    wait = goOn[0];
    dbf::testing::afterRecordWritten = [] {
      char c = 1;
      if (::write(tell, &c, 1) != 1 || ::read(wait, &c, 1) != 1) ::_exit(7);
    };
    auto t = Table::open(path);
    if (!t.ok()) ::_exit(3);
    Record r = t.value()->blankRecord();
    if (!t.value()->read(1, r).ok()) ::_exit(5);
    r.setNumber(0, 777);
    ::_exit(t.value()->update(1, r).ok() ? 0 : 6);
  }
  char c = 0;
  ASSERT_EQ(::read(inWindow[0], &c, 1), 1);

  Status opened;
  std::optional<uint32_t> atNew{0}, atOld{0};
  std::thread reader([&] {
    auto t = Table::open(path);
    if (!t.ok()) {
      opened = t.status();
      return;
    }
    ProductionIndex* ix = ProductionIndex::of(*t.value());
    atNew = ix->seekExact(ix->tagIndex(u"ID"), {777});
    atOld = ix->seekExact(ix->tagIndex(u"ID"), {5});
  });
  ASSERT_EQ(::write(goOn[1], &c, 1), 1);
  reader.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(opened.ok()) << opened.message().toStdString();
  EXPECT_EQ(atNew, 1u);
  EXPECT_EQ(atOld, 5u);
  for (int fd : {inWindow[0], inWindow[1], goOn[0], goOn[1]}) ::close(fd);
}
