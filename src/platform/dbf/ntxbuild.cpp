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

// An entry in a run: the key, then the record number big-endian, so that one
// memcmp over the whole entry gives the index's order.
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
    perRun_ = std::max<size_t>(1024, runBytes / entryLen_);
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
    putRecnoBE(run_.data() + at + keyLen_, recno);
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
            const uint8_t* e = run_.data() + size_t(order_[at++]) * entryLen_;
            std::memcpy(key, e, keyLen_);
            *recno = recnoBE(e + keyLen_);
          },
          sink);
    } else {
      run_ = {};
      s = merge(info, sink);
    }
    if (!s.ok()) return s;  // the replacement removes its file
    return replacement->commit();
  }

 private:
  // Orders the entries of the run in memory (order_ holds their places).
  Status sortRun() {
    const size_t n = run_.size() / entryLen_;
    order_.resize(n);
    for (size_t i = 0; i < n; ++i) order_[i] = uint32_t(i);
    const uint8_t* base = run_.data();
    const size_t len = entryLen_;
    std::sort(order_.begin(), order_.end(),
              [&](uint32_t a, uint32_t b) { return std::memcmp(base + a * len, base + b * len, len) < 0; });
    return {};
  }
  // Sorts the run and writes it to a scratch file.
  Status spill() {
    sortRun();
    QString name;
    auto f = createTemporary(path_, "run", &name);
    if (!f.ok()) return f.status();
    runFiles_ << name;
    runEntries_.push_back(order_.size());
    std::vector<uint8_t> sorted(run_.size());
    for (size_t i = 0; i < order_.size(); ++i)
      std::memcpy(sorted.data() + i * entryLen_, run_.data() + size_t(order_[i]) * entryLen_, entryLen_);
    Status s = f.value()->writeAt(0, sorted.data(), sorted.size());
    run_.clear();
    order_.clear();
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
  std::vector<uint8_t> run_;
  std::vector<uint32_t> order_;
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

Status buildNtxFile(Table& table, const QString& path, const QString& expression, size_t runBytes) {
  auto expr = ntxKeyExpression(expression, table, path);
  if (!expr.ok()) return expr.status();
  Builder b(path, expr.value(), runBytes);
  Status s = scanTable(table, b);
  if (!s.ok()) return s;
  return b.finish(table.recordCount(), TableStamp::of(table.fileStamp()));
}

}  // namespace dbf
