// A disk that fails under an index write. Every write of the index file
// (its pages in place, or the whole new file beside it) goes through the
// table layer's File, so the test fails the k-th one and every later one,
// for each k of a flush and of a rebuild, for both index kinds. Opened again
// afterwards, the table and its index must agree, or the index must be
// refused with an error that names it; nothing may read through an index
// that does not match its table.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <set>

#include "index_fixture.h"
#include "platform/dbf/file.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/ntxindex.h"

namespace {

using namespace dbf;
using namespace fixture;

// Counts the writes to index files (and to their temporaries); from the
// write numbered failFrom on (1-based; 0: never) they all fail.
struct IndexDisk {
  static inline int writes = 0;
  static inline int failFrom = 0;
  class Faulty : public ForwardingFile {
   public:
    using ForwardingFile::ForwardingFile;
    Status writeAt(uint64_t o, const void* b, size_t n) override {
      ++writes;
      if (failFrom > 0 && writes >= failFrom) return Status::IOError(path(), QStringLiteral("no space left on device"));
      return ForwardingFile::writeAt(o, b, n);
    }
  };
  static bool isIndex(const QString& path) {
    const QString name = QFileInfo(path).fileName().toLower();
    return name.contains(QLatin1String(".mdx")) || name.contains(QLatin1String(".ntx"));
  }
  explicit IndexDisk(int from) {
    writes = 0;
    failFrom = from;
    setFileOpenerForTesting([](const QString& path, FileMode mode) -> Result<std::unique_ptr<File>> {
      auto f = openPosixFile(path, mode);
      if (!f.ok() || !isIndex(path)) return f;
      return std::unique_ptr<File>(new Faulty(std::move(f.value())));
    });
  }
  ~IndexDisk() { setFileOpenerForTesting({}); }
};

enum class Kind { Mdx, Ntx };
enum class Step { Flush, Rebuild, Pack };

struct Case {
  Kind kind;
  Step step;
  const char* name;
};

const char* kNtxExpression = "FAMILY+NAME";

class IndexWriteFailure : public ::testing::TestWithParam<Case> {
 protected:
  QString table() const { return dir_->path() + QStringLiteral("/CARDS.DBF"); }
  QString indexPath() const {
    return GetParam().kind == Kind::Mdx ? dir_->path() + QStringLiteral("/CARDS.MDX")
                                        : dir_->path() + QStringLiteral("/CARDS.NTX");
  }

  // A fresh folder: the table with its index, written without faults.
  void makeFolder() {
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    auto t = makeTable(table(), people());
    ASSERT_TRUE(t);
    t.reset();
    OpenOptions o;
    o.exclusive = true;
    auto ex = Table::open(table(), o);
    ASSERT_TRUE(ex.ok());
    if (GetParam().kind == Kind::Mdx) {
      ASSERT_TRUE(ProductionIndex::create(*ex.value(), {{"ID", "ID"}, {"FAMILY", "UPPER(FAMILY)"}}).ok());
    } else {
      ASSERT_TRUE(ClipperIndex::build(*ex.value(), indexPath(), QString::fromLatin1(kNtxExpression)).ok());
    }
  }

  // Opens the table with its index attached (the .ntx by hand, the .mdx by
  // the table's own open).
  Status openWithIndex(std::unique_ptr<Table>& out, bool exclusive) {
    OpenOptions o;
    o.exclusive = exclusive;
    auto t = Table::open(table(), o);
    if (!t.ok()) return t.status();
    if (GetParam().kind == Kind::Ntx) {
      auto ix = ClipperIndex::open(*t.value(), indexPath());
      if (!ix.ok()) return ix.status();
    }
    out = std::move(t.value());
    return {};
  }

  // The step under test; its Status (a failure must name the index).
  Status runStep() {
    std::unique_ptr<Table> t;
    Status s = openWithIndex(t, GetParam().step != Step::Flush);
    if (!s.ok()) return s;
    switch (GetParam().step) {
      case Step::Flush: {
        Record r = t->blankRecord();
        fill(r, {7, QStringLiteral("Петров"), QStringLiteral("Олег"), QDate(1990, 3, 4), 1});
        auto a = t->append(r);
        if (!a.ok()) return a.status();
        fill(r, {1, QStringLiteral("Бобров"), QStringLiteral("Ян"), QDate(1991, 3, 4), 2});
        a = t->append(r);
        if (!a.ok()) return a.status();
        s = t->flush();
        break;
      }
      case Step::Rebuild:
        if (GetParam().kind == Kind::Mdx) {
          s = ProductionIndex::of(*t)->regenerate();
        } else {
          auto ix = ClipperIndex::build(*t, indexPath(), QString::fromLatin1(kNtxExpression));
          s = ix.status();
        }
        break;
      case Step::Pack:
        s = t->setDeleted(2, true);
        if (s.ok()) s = t->pack();
        break;
    }
    return s;
  }

  // The table and its index agree, or the index is refused naming itself.
  void expectSoundOrRefused(int k) {
    std::unique_ptr<Table> t;
    Status s = openWithIndex(t, false);
    if (!s.ok()) {
      EXPECT_EQ(s.file(), indexPath()) << "write " << k << ": " << s.message().toStdString();
      return;
    }
    const uint32_t n = t->recordCount();
    EXPECT_TRUE(n == 8 || n == 10 || n == 7) << "write " << k << ": the table has " << n << " records";
    if (GetParam().kind == Kind::Mdx) {
      ProductionIndex* ix = ProductionIndex::of(*t);
      ASSERT_NE(ix, nullptr);
      const int tag = ix->tagIndex(u"ID");
      EXPECT_EQ(walk(ix->cursor(tag)), expected(*t, [](const Record& a, const Record& b) { return byNumber(a, b, 0); }))
          << "write " << k;
    } else {
      auto* ix = dynamic_cast<ClipperIndex*>(t->indexes().front().get());
      ASSERT_NE(ix, nullptr);
      std::vector<uint32_t> order = walk(ix->cursor());
      ASSERT_EQ(order.size(), n) << "write " << k;
      EXPECT_EQ(std::set<uint32_t>(order.begin(), order.end()).size(), size_t(n));
      Record prev, cur;
      for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_TRUE(t->read(order[i], cur).ok());
        if (i > 0) {
          // FAMILY+NAME lie after ID (10 bytes): compare those bytes.
          EXPECT_LE(std::memcmp(prev.bytes().constData() + 11, cur.bytes().constData() + 11, 35), 0)
              << "write " << k << ": keys out of order at entry " << i + 1;
        }
        prev = cur;
      }
    }
  }

  std::unique_ptr<QTemporaryDir> dir_;
};

TEST_P(IndexWriteFailure, EachWriteThatFailsLeavesTheIndexSoundOrRefused) {
  // How many index writes the step makes when nothing fails.
  makeFolder();
  int total = 0;
  {
    IndexDisk disk(0);
    ASSERT_TRUE(runStep().ok());
    total = IndexDisk::writes;
  }
  ASSERT_GT(total, 0) << "the step writes the index";
  expectSoundOrRefused(0);

  for (int k = 1; k <= total; ++k) {
    makeFolder();
    Status s;
    {
      IndexDisk disk(k);
      s = runStep();
    }
    EXPECT_FALSE(s.ok()) << "write " << k << " failed unnoticed";
    if (!s.ok()) {
      EXPECT_EQ(s.file(), indexPath()) << "write " << k << ": " << s.message().toStdString();
    }
    expectSoundOrRefused(k);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexWriteFailure,
                         ::testing::Values(Case{Kind::Mdx, Step::Flush, "MdxFlush"},
                                           Case{Kind::Mdx, Step::Rebuild, "MdxRebuild"},
                                           Case{Kind::Mdx, Step::Pack, "MdxPack"},
                                           Case{Kind::Ntx, Step::Flush, "NtxFlush"},
                                           Case{Kind::Ntx, Step::Rebuild, "NtxRebuild"},
                                           Case{Kind::Ntx, Step::Pack, "NtxPack"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
