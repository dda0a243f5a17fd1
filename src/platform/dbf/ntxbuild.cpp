#include "ntxbuild.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <memory>
#include <bit>
#include <future>
#include <optional>
#include <vector>

#include "internal/btreekeys.h"
#include "file.h"
#include "internal/indexfile.h"
#include "keyexpr.h"
#include "internal/ntxfile.h"
#include "table.h"

namespace dbf {

namespace {

// An entry in a scratch file: the key, then the record number big-endian, so
// that one memcmp over the whole entry gives the index's order. In memory
// the record number is in native order, as the key sets keep it.
void putRecnoBE(uint8_t* at, uint32_t recno) {
  at[0] = uint8_t(recno >> 24);
  at[1] = uint8_t(recno >> 16);
  at[2] = uint8_t(recno >> 8);
  at[3] = uint8_t(recno);
}
uint32_t recnoBE(const uint8_t* at) {
  return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}

// Bytes at the front of a and b alike (at most len).
size_t sharedFront(const uint8_t* a, const uint8_t* b, size_t len) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) return i + size_t(std::countr_zero(x ^ y) / 8);
      else return i + size_t(std::countl_zero(x ^ y) / 8);
    }
  }
  while (i < len && a[i] == b[i]) ++i;
  return i;
}

// A scratch file holds a run's entries in order, each as the count of its
// first bytes alike with the entry before (one byte: an entry is at most
// 254 bytes) and then the rest of it. Sorted keys share long fronts (one
// surname, name and patronymic for many persons; one series and the first
// digits of the number), so the files are a fraction of the entries' size.
class RunWriter {
 public:
  RunWriter(File& file, size_t entryLen) : file_(file), len_(entryLen) { buf_.reserve(kBlock + 1 + len_); }
  Status add(const uint8_t* entry, const uint8_t* before) {
    const size_t shared = before ? sharedFront(before, entry, len_) : 0;
    buf_.push_back(uint8_t(shared));
    buf_.insert(buf_.end(), entry + shared, entry + len_);
    return buf_.size() >= kBlock ? flush() : Status();
  }
  Status flush() {
    Status s = file_.writeAt(written_, buf_.data(), buf_.size());
    written_ += buf_.size();
    buf_.clear();
    return s;
  }
  uint64_t written() const { return written_; }

 private:
  static constexpr size_t kBlock = size_t(1) << 20;
  File& file_;
  size_t len_;
  std::vector<uint8_t> buf_;
  uint64_t written_ = 0;
};

// Reads a run back from its scratch file a block at a time, or walks the
// run still in memory.
class RunReader {
 public:
  RunReader(std::unique_ptr<File> file, uint64_t entries, uint64_t bytes, size_t entryLen)
      : file_(std::move(file)), count_(entries), fileLeft_(bytes), len_(entryLen), entry_(entryLen) {}
  RunReader(const uint8_t* entries, uint64_t count, size_t entryLen)
      : count_(count), len_(entryLen), mem_(entries) {}
  // The current entry, or nullptr when the run is done.
  const uint8_t* current() const { return cur_; }
  // On to the next entry; false (the run done, failed() telling why) when
  // the scratch file cannot give it. A status is built only for a failure:
  // the merge takes millions of entries one at a time.
  bool advance() {
    if (taken_ == count_) {
      cur_ = nullptr;
      return true;
    }
    if (mem_) {
      cur_ = mem_ + size_t(taken_++) * len_;
      return true;
    }
    if (end_ - at_ < 1 + len_ && fileLeft_ > 0) {
      Status s = refill();
      if (!s.ok()) return fail(std::move(s));
    }
    const size_t shared = at_ < end_ ? buf_[at_] : len_ + 1;
    if (shared > len_ || end_ - at_ < 1 + len_ - shared)
      return fail(Status::Corruption(file_->path(), QStringLiteral("scratch file ends early")));
    std::memcpy(entry_.data() + shared, buf_.data() + at_ + 1, len_ - shared);
    at_ += 1 + len_ - shared;
    ++taken_;
    cur_ = entry_.data();
    return true;
  }
  Status start() { return advance() ? Status() : failed_; }
  const Status& failed() const { return failed_; }

 private:
  bool fail(Status s) {
    failed_ = std::move(s);
    cur_ = nullptr;
    return false;
  }
  Status refill() {
    const size_t kept = end_ - at_;
    std::memmove(buf_.data(), buf_.data() + at_, kept);
    const size_t want = size_t(std::min<uint64_t>(fileLeft_, kBlock));
    buf_.resize(kept + want);
    size_t got = 0;
    Status s = file_->readAt(offset_, buf_.data() + kept, want, &got);
    if (!s.ok()) return s;
    if (got != want) return Status::Corruption(file_->path(), QStringLiteral("scratch file ends early"));
    offset_ += got;
    fileLeft_ -= got;
    at_ = 0;
    end_ = kept + got;
    return {};
  }

  static constexpr size_t kBlock = size_t(1) << 20;
  std::unique_ptr<File> file_;
  uint64_t count_, taken_ = 0;  // entries in the run, and taken so far
  uint64_t fileLeft_ = 0;       // bytes of the file not read yet
  size_t len_;
  const uint8_t* mem_ = nullptr;  // the run in memory
  std::vector<uint8_t> buf_, entry_;
  size_t at_ = 0, end_ = 0;  // unread bytes of buf_
  const uint8_t* cur_ = nullptr;
  uint64_t offset_ = 0;
  Status failed_;
};

// The build of one index file. The scan hands it each record on the
// caller's thread; the sorting and writing run on a thread of the builder's
// own, one piece of work after another: each full run is sorted and written
// to its scratch file there while the next fills (two runs in memory at
// most), and at the end the last run is sorted, the runs merged and the
// tree written into the new file, synced. The new file is put in place by
// finish(), on the caller's thread, so files are put in place in the order
// the caller asks for. The file written is the same whatever the threads
// do: each run holds the same records as a build on one thread gives it.
class Builder : public RecordScanner {
 public:
  Builder(const QString& path, const KeyExpression& expr, size_t runBytes)
      : path_(path), expr_(expr), keyLen_(size_t(expr.length())), entryLen_(keyLen_ + 4) {
    // A run's entries, the room they are sorted in and two sort handles each.
    perRun_ = std::max<size_t>(1024, runBytes / (2 * entryLen_ + 32));
    run_.reserve(perRun_ * entryLen_);
  }
  ~Builder() override {
    // The thread's work ends before what it writes is removed.
    if (work_.valid()) work_.wait();
    for (const QString& f : runFiles_) QFile::remove(f);
  }

  void record(uint32_t recno, const char* bytes) override {
    if (!failed_.ok()) return;
    const size_t at = run_.size();
    run_.resize(at + entryLen_);
    expr_.evaluate(bytes, run_.data() + at);
    std::memcpy(run_.data() + at + keyLen_, &recno, 4);
    ++total_;
    if (run_.size() >= perRun_ * entryLen_) handOver();
  }

  // After the last record: the rest of the work starts on the builder's
  // thread (the header tells the table's count and stamp).
  void startWriting(uint32_t records, const TableStamp& table) {
    std::future<Status> before = std::move(work_);
    work_ = std::async(std::launch::async, [this, before = std::move(before), records, table]() mutable {
      Status s = before.valid() ? before.get() : Status();
      if (s.ok()) s = failed_;
      if (s.ok()) s = write(records, table);
      if (!s.ok()) made_.reset();  // removes the new file
      return s;
    });
  }
  // Waits for the new file and puts it in place of the old one.
  Status finish() {
    Status s = work_.get();
    if (!s.ok()) return s;
    s = made_->commit();
    made_.reset();
    return s;
  }

 private:
  // The full run goes to the builder's thread; the records go on into the
  // other buffer, once the run before it has left it.
  void handOver() {
    if (work_.valid()) failed_ = work_.get();
    if (!failed_.ok()) return;
    std::swap(run_, full_);
    run_.clear();
    run_.reserve(perRun_ * entryLen_);
    work_ = std::async(std::launch::async, [this] { return spill(full_); });
  }

  // Orders the entries of a run where they lie.
  void sortRun(EntryBytes& run) {
    scratch_.resize(run.size());
    sortEntryBytes(run.data(), run.size() / entryLen_, entryLen_, int(keyLen_), plainByteWeights(),
                   scratch_.data());
  }
  // Record numbers big-endian, as a scratch file holds them.
  void toScratchOrder(uint8_t* entries, size_t n) const {
    for (size_t i = 0; i < n; ++i) {
      uint8_t* at = entries + i * entryLen_ + keyLen_;
      uint32_t recno;
      std::memcpy(&recno, at, 4);
      putRecnoBE(at, recno);
    }
  }
  // Sorts a run and writes it to a scratch file; the run is emptied.
  Status spill(EntryBytes& run) {
    sortRun(run);
    QString name;
    auto f = createTemporary(path_, "run", &name);
    if (!f.ok()) return f.status();
    runFiles_ << name;
    const size_t n = run.size() / entryLen_;
    toScratchOrder(run.data(), n);
    RunWriter w(*f.value(), entryLen_);
    const uint8_t* before = nullptr;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* e = run.data() + i * entryLen_;
      Status s = w.add(e, before);
      if (!s.ok()) return s;
      before = e;
    }
    Status s = w.flush();
    if (!s.ok()) return s;
    runEntries_.push_back(n);
    runBytes_.push_back(w.written());
    run.clear();
    return {};
  }
  // The new file, whole and synced, in made_.
  Status write(uint32_t records, const TableStamp& table) {
    // The last run stays in memory: merged from there, not written and read back.
    full_ = {};
    sortRun(run_);
    scratch_ = {};
    if (!runFiles_.empty()) toScratchOrder(run_.data(), run_.size() / entryLen_);
    auto replacement = Replacement::begin(path_, "new");
    if (!replacement.ok()) return replacement.status();
    made_.emplace(std::move(replacement.value()));
    // The header carries the write mark of a file written whole, as
    // ClipperIndex writes it.
    const IndexMark mark{true, 2, records, table};
    NtxHeaderInfo info{expr_.text(), int(keyLen_), 0, false};
    Status s;
    if (runFiles_.empty()) {
      // One run: straight from memory.
      size_t at = 0;
      s = writeNtxFile(
          made_->file(), info, total_,
          [&](uint8_t* key, uint32_t* recno) {
            const uint8_t* e = run_.data() + (at++) * entryLen_;
            std::memcpy(key, e, keyLen_);
            std::memcpy(recno, e + keyLen_, 4);
          },
          mark);
    } else {
      s = merge(made_->file(), info, mark);
    }
    // Synced here, beside the other files' work: putting it in place then
    // waits for little.
    return s.ok() ? made_->file().sync() : s;
  }
  // Merges the runs into the tree.
  Status merge(File& out, const NtxHeaderInfo& info, const IndexMark& mark) {
    std::vector<RunReader> runs;
    for (int i = 0; i < runFiles_.size(); ++i) {
      auto f = openFile(runFiles_[i], FileMode::ReadOnly);
      if (!f.ok()) return f.status();
      runs.emplace_back(std::move(f.value()), runEntries_[size_t(i)], runBytes_[size_t(i)], entryLen_);
      Status s = runs.back().start();
      if (!s.ok()) return s;
    }
    runs.emplace_back(run_.data(), run_.size() / entryLen_, entryLen_);
    if (Status s = runs.back().start(); !s.ok()) return s;
    // A tournament of the runs by their current entries (a loser tree: each
    // inner node keeps the run that lost there, so taking an entry replays
    // one path of log2(runs) games). Each run's current entry has its
    // first 16 bytes as two numbers: most games end there (a surname and a
    // name, a series and a number), without a look at the entries.
    const size_t len = entryLen_;
    const size_t k = runs.size();
    struct Lead {
      uint64_t a = 0, b = 0;
      bool done = true;
    };
    std::vector<Lead> lead(k);
    auto load = [&](size_t r) {
      const uint8_t* e = runs[r].current();
      Lead& l = lead[r];
      l.done = e == nullptr;
      if (l.done) return;
      uint8_t first[16] = {};
      std::memcpy(first, e, std::min<size_t>(16, len));
      std::memcpy(&l.a, first, 8);
      std::memcpy(&l.b, first + 8, 8);
      if constexpr (std::endian::native == std::endian::little) {
        l.a = __builtin_bswap64(l.a);
        l.b = __builtin_bswap64(l.b);
      }
    };
    // Whether run x's entry goes before run y's (a finished run never does).
    auto before = [&](uint32_t x, uint32_t y) {
      const Lead &p = lead[x], &q = lead[y];
      if (p.done || q.done) return !p.done;
      if (p.a != q.a) return p.a < q.a;
      if (p.b != q.b) return p.b < q.b;
      return len > 16 && std::memcmp(runs[x].current() + 16, runs[y].current() + 16, len - 16) < 0;
    };
    for (size_t r = 0; r < k; ++r) load(r);
    // Leaves are nodes k..2k-1; tree[0] is the winner, tree[1..k-1] losers.
    std::vector<uint32_t> tree(k), won(2 * k);
    for (size_t r = 0; r < k; ++r) won[k + r] = uint32_t(r);
    for (size_t n = k; n-- > 1;) {
      const uint32_t l = won[2 * n], r = won[2 * n + 1];
      const bool left = before(l, r);
      won[n] = left ? l : r;
      tree[n] = left ? r : l;
    }
    tree[0] = k > 1 ? won[1] : 0;
    Status failed;
    Status s = writeNtxFile(
        out, info, total_,
        [&](uint8_t* key, uint32_t* recno) {
          const uint32_t r = tree[0];
          if (lead[r].done) {  // cannot happen: the count is the runs' total
            std::memset(key, ' ', keyLen_);
            *recno = 0;
            return;
          }
          std::memcpy(key, runs[r].current(), keyLen_);
          *recno = recnoBE(runs[r].current() + keyLen_);
          if (!runs[r].advance() && failed.ok()) failed = runs[r].failed();
          load(r);
          uint32_t winner = r;
          for (size_t n = (k + r) / 2; n >= 1; n /= 2)
            if (before(tree[n], winner)) std::swap(tree[n], winner);
          tree[0] = winner;
        },
        mark);
    return failed.ok() ? s : failed;
  }

  QString path_;
  const KeyExpression& expr_;
  size_t keyLen_, entryLen_, perRun_;
  EntryBytes run_;      // the run being filled
  EntryBytes full_;     // the run before, while the thread sorts and writes it
  EntryBytes scratch_;  // room for a run while it is sorted
  uint64_t total_ = 0;
  // Touched by the thread's work only while it runs, and by the caller's
  // thread only between the pieces (each piece waited for first).
  QStringList runFiles_;
  std::vector<uint64_t> runEntries_, runBytes_;  // of each scratch file
  std::optional<Replacement> made_;             // the new file, until put in place
  std::future<Status> work_;                    // the thread's piece of work
  Status failed_;
};

}  // namespace

Result<KeyExpression> ntxKeyExpression(const QString& expression, const Table& table, const QString& path) {
  auto expr = KeyExpression::parse(expression, table.fields(), path, table.codePage());
  if (!expr.ok()) return expr.status();
  if (expr->type() != KeyType::Character)
    return Status::NotSupported(path, QStringLiteral("key \"%1\" is not a character key").arg(expression));
  if (expr->length() > 250)
    return Status::InvalidArgument(path,
                                   QStringLiteral("key \"%1\" is longer than 250 bytes").arg(expression));
  return expr;
}

struct NtxFilesBuild::Parts {
  std::vector<KeyExpression> exprs;  // before the builders, which keep references to them
  std::vector<std::unique_ptr<Builder>> builders;
  uint32_t records = 0;
};

Result<std::unique_ptr<NtxFilesBuild>> NtxFilesBuild::begin(const Table& layout,
                                                            const std::vector<NtxFileToBuild>& files,
                                                            size_t runBytes) {
  auto parts = std::make_unique<Parts>();
  parts->exprs.reserve(files.size());
  for (const NtxFileToBuild& f : files) {
    auto expr = ntxKeyExpression(f.expression, layout, f.path);
    if (!expr.ok()) return expr.status();
    parts->exprs.push_back(std::move(expr.value()));
  }
  for (size_t i = 0; i < files.size(); ++i)
    parts->builders.push_back(std::make_unique<Builder>(files[i].path, parts->exprs[i], runBytes));
  return std::unique_ptr<NtxFilesBuild>(new NtxFilesBuild(std::move(parts)));
}

NtxFilesBuild::NtxFilesBuild(std::unique_ptr<Parts> parts) : d_(std::move(parts)) {}
// Each builder waits for its thread and removes its scratch files.
NtxFilesBuild::~NtxFilesBuild() = default;

void NtxFilesBuild::record(const char* bytes) {
  ++d_->records;
  for (auto& b : d_->builders) b->record(d_->records, bytes);
}

Status NtxFilesBuild::finish(Table& table, const std::function<void(size_t)>& started) {
  if (table.recordCount() != d_->records)
    return Status::InvalidArgument(table.path(), QStringLiteral("the index keys were made for %1 records, the table "
                                                                "has %2")
                                                     .arg(d_->records)
                                                     .arg(table.recordCount()));
  return write(TableStamp::of(table.fileStamp()), started);
}

Status NtxFilesBuild::write(const TableStamp& stamp, const std::function<void(size_t)>& started) {
  // The files are written side by side, each on its builder's thread, and
  // put in place in their order: a file that fails leaves the ones before
  // it in place and the ones after it as they were, as one after another
  // would.
  for (auto& b : d_->builders) b->startWriting(d_->records, stamp);
  for (size_t i = 0; i < d_->builders.size(); ++i) {
    if (started && i > 0) started(i);
    Status s = d_->builders[i]->finish();
    if (!s.ok()) return s;
  }
  return {};
}

Status buildNtxFiles(Table& table, const std::vector<NtxFileToBuild>& files,
                     const std::function<void(size_t)>& started, size_t runBytes) {
  // The keys of every file from one read of the table, each in runs of its own.
  auto build = NtxFilesBuild::begin(table, files, runBytes);
  if (!build.ok()) return build.status();
  // Whole records, read in large blocks: the keys of the insured base take
  // a third of each record, and copying every page once costs less than
  // mapping each window of the file and picking the keys out of it.
  struct Each final : RecordScanner {
    NtxFilesBuild& to;
    explicit Each(NtxFilesBuild& b) : to(b) {}
    void record(uint32_t, const char* bytes) override { to.record(bytes); }
  } each(*build.value());
  if (started && !files.empty()) started(0);
  const uint32_t count = table.recordCount();
  Status s = scanTable(table, each, count);
  if (!s.ok()) return s;  // each builder waits for its thread as it goes
  // Marked with the count read: a record another user appended meanwhile
  // leaves the mark unlike the table, and the index is checked before use.
  return build.value()->write(TableStamp::of(table.fileStamp()), started);
}

Status buildNtxFile(Table& table, const QString& path, const QString& expression, size_t runBytes) {
  return buildNtxFiles(table, {{path, expression}}, {}, runBytes);
}

}  // namespace dbf
