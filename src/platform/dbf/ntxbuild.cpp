#include "ntxbuild.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <memory>
#include <queue>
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

// Reads a run back in blocks.
class RunReader {
 public:
  RunReader(std::unique_ptr<File> file, uint64_t entries, size_t entryLen)
      : file_(std::move(file)), left_(entries), len_(entryLen) {}
  // The current entry, or nullptr when the run is done.
  const uint8_t* current() const { return at_ < filled_ ? buf_.data() + at_ : nullptr; }
  Status advance() {
    at_ += len_;
    if (at_ < filled_ || left_ == 0) return {};
    const size_t n = size_t(std::min<uint64_t>(left_, kBlock / len_));
    buf_.resize(n * len_);
    size_t got = 0;
    Status s = file_->readAt(offset_, buf_.data(), buf_.size(), &got);
    if (!s.ok()) return s;
    if (got != buf_.size())
      return Status::Corruption(file_->path(), QStringLiteral("scratch file ends early"));
    offset_ += got;
    left_ -= n;
    at_ = 0;
    filled_ = buf_.size();
    return {};
  }
  Status start() {
    at_ = filled_ = 0;
    return left_ ? advance() : Status();
  }

 private:
  static constexpr size_t kBlock = size_t(1) << 20;
  std::unique_ptr<File> file_;
  uint64_t left_;
  size_t len_;
  std::vector<uint8_t> buf_;
  size_t at_ = 0, filled_ = 0;
  uint64_t offset_ = 0;
};

class Builder : public RecordScanner {
 public:
  Builder(const QString& path, const KeyExpression& expr, size_t runBytes)
      : path_(path), expr_(expr), keyLen_(size_t(expr.length())), entryLen_(keyLen_ + 4) {
    // A run's entries, the room they are sorted in and a sort handle each.
    perRun_ = std::max<size_t>(1024, runBytes / (2 * entryLen_ + 16));
    run_.reserve(perRun_ * entryLen_);
  }
  ~Builder() override {
    for (const QString& f : runFiles_) QFile::remove(f);
  }

  void record(uint32_t recno, const char* bytes) override {
    if (!failed_.ok()) return;
    const size_t at = run_.size();
    run_.resize(at + entryLen_);
    expr_.evaluate(bytes, run_.data() + at);
    std::memcpy(run_.data() + at + keyLen_, &recno, 4);
    ++total_;
    if (run_.size() >= perRun_ * entryLen_) failed_ = spill();
  }

  Status finish(uint32_t records, const TableStamp& table) {
    if (!failed_.ok()) return failed_;
    Status s = runFiles_.empty() ? sortRun() : spill();
    if (!s.ok()) return s;
    auto replacement = Replacement::begin(path_, "new");
    if (!replacement.ok()) return replacement.status();
    File* out = &replacement->file();
    NtxPageSink sink = [&](uint64_t offset, const QByteArray& page) {
      if (offset != 0) return out->writeAt(offset, page.constData(), size_t(page.size()));
      // The header carries the write mark of a file written whole, as
      // ClipperIndex writes it.
      QByteArray header = page;
      putIndexMark(header.data() + kNtxCounterMark, IndexMark{true, 2, records, table});
      return out->writeAt(0, header.constData(), size_t(header.size()));
    };
    NtxHeaderInfo info{expr_.text(), int(keyLen_), 0, false};
    if (runFiles_.empty()) {
      // One run: straight from memory.
      size_t at = 0;
      s = writeNtxStreamed(
          info, total_,
          [&](uint8_t* key, uint32_t* recno) {
            const uint8_t* e = run_.data() + (at++) * entryLen_;
            std::memcpy(key, e, keyLen_);
            std::memcpy(recno, e + keyLen_, 4);
          },
          sink);
    } else {
      run_ = {};
      scratch_ = {};
      s = merge(info, sink);
    }
    if (!s.ok()) return s;  // the replacement removes its file
    return replacement->commit();
  }

 private:
  // Orders the entries of the run where they lie.
  Status sortRun() {
    scratch_.resize(run_.size());
    sortEntryBytes(run_.data(), run_.size() / entryLen_, entryLen_, int(keyLen_), plainByteWeights(),
                   scratch_.data());
    return {};
  }
  // Sorts the run and writes it to a scratch file.
  Status spill() {
    sortRun();
    QString name;
    auto f = createTemporary(path_, "run", &name);
    if (!f.ok()) return f.status();
    runFiles_ << name;
    const size_t n = run_.size() / entryLen_;
    runEntries_.push_back(n);
    for (size_t i = 0; i < n; ++i) {
      uint8_t* at = run_.data() + i * entryLen_ + keyLen_;
      uint32_t recno;
      std::memcpy(&recno, at, 4);
      putRecnoBE(at, recno);
    }
    Status s = f.value()->writeAt(0, run_.data(), run_.size());
    run_.clear();
    return s;
  }
  // Merges the runs into the tree.
  Status merge(const NtxHeaderInfo& info, const NtxPageSink& sink) {
    std::vector<RunReader> runs;
    for (int i = 0; i < runFiles_.size(); ++i) {
      auto f = openFile(runFiles_[i], FileMode::ReadOnly);
      if (!f.ok()) return f.status();
      runs.emplace_back(std::move(f.value()), runEntries_[size_t(i)], entryLen_);
      Status s = runs.back().start();
      if (!s.ok()) return s;
    }
    const size_t len = entryLen_;
    auto later = [&](size_t a, size_t b) {
      return std::memcmp(runs[a].current(), runs[b].current(), len) > 0;
    };
    std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heap(later);
    for (size_t i = 0; i < runs.size(); ++i)
      if (runs[i].current()) heap.push(i);
    Status failed;
    Status s = writeNtxStreamed(
        info, total_,
        [&](uint8_t* key, uint32_t* recno) {
          if (heap.empty()) {  // cannot happen: the count is the runs' total
            std::memset(key, ' ', keyLen_);
            *recno = 0;
            return;
          }
          const size_t r = heap.top();
          heap.pop();
          std::memcpy(key, runs[r].current(), keyLen_);
          *recno = recnoBE(runs[r].current() + keyLen_);
          Status a = runs[r].advance();
          if (!a.ok() && failed.ok()) failed = a;
          if (runs[r].current()) heap.push(r);
        },
        sink);
    return failed.ok() ? s : failed;
  }

  QString path_;
  const KeyExpression& expr_;
  size_t keyLen_, entryLen_, perRun_;
  EntryBytes run_;
  EntryBytes scratch_;  // room for a run while it is sorted
  uint64_t total_ = 0;
  QStringList runFiles_;
  std::vector<uint64_t> runEntries_;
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

Status buildNtxFiles(Table& table, const std::vector<NtxFileToBuild>& files,
                     const std::function<void(size_t)>& started, size_t runBytes) {
  // The keys of every file from one read of the table, each in runs of its own.
  std::vector<KeyExpression> exprs;
  exprs.reserve(files.size());
  for (const NtxFileToBuild& f : files) {
    auto expr = ntxKeyExpression(f.expression, table, f.path);
    if (!expr.ok()) return expr.status();
    exprs.push_back(std::move(expr.value()));
  }
  std::vector<std::unique_ptr<Builder>> builders;
  for (size_t i = 0; i < files.size(); ++i)
    builders.push_back(std::make_unique<Builder>(files[i].path, exprs[i], runBytes));
  struct Each final : RecordScanner {
    std::vector<std::unique_ptr<Builder>>& to;
    explicit Each(std::vector<std::unique_ptr<Builder>>& b) : to(b) {}
    void record(uint32_t recno, const char* bytes) override {
      for (auto& b : to) b->record(recno, bytes);
    }
  } each(builders);
  if (started && !files.empty()) started(0);
  Status s = scanTable(table, each);
  if (!s.ok()) return s;
  const TableStamp stamp = TableStamp::of(table.fileStamp());
  for (size_t i = 0; i < builders.size(); ++i) {
    if (started && i > 0) started(i);
    s = builders[i]->finish(table.recordCount(), stamp);
    if (!s.ok()) return s;
  }
  return {};
}

Status buildNtxFile(Table& table, const QString& path, const QString& expression, size_t runBytes) {
  return buildNtxFiles(table, {{path, expression}}, {}, runBytes);
}

}  // namespace dbf
