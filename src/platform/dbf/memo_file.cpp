#include "internal/memo_file.h"

#include "internal/header_codec.h"
#include "internal/table_impl.h"

namespace dbf {
namespace {
constexpr uint32_t kDefaultBlock = 512;
constexpr uint32_t kMaxMemo = 64u * 1024u * 1024u;  // refuse absurd lengths from a damaged file
}  // namespace

Status MemoFile::create(const QString& path, bool dbase4) {
  QByteArray block0(kDefaultBlock, '\0');
  le::put32(block0.data(), 1);
  if (dbase4) le::put16(block0.data() + 20, uint16_t(kDefaultBlock));
  return replaceFile(path, block0);
}

Result<std::unique_ptr<MemoFile>> MemoFile::open(const QString& path, bool readOnly) {
  auto f = openFile(path, readOnly ? FileMode::ReadOnly : FileMode::ReadWrite);
  if (!f.ok()) return f.status();
  char head[32];
  size_t got = 0;
  Status s = f.value()->readAt(0, head, sizeof head, &got);
  if (!s.ok()) return s;
  if (got < 24) return Status::Corruption(path, QStringLiteral("memo file is too short (%1 bytes)").arg(got));
  uint32_t blockSize = le::u16(head + 20);
  // dBASE III files leave bytes 20..21 zero; a size that is not a multiple
  // of 64 is not a dBASE IV block size either.
  if (blockSize == 0 || blockSize % 64 != 0) blockSize = kDefaultBlock;
  return std::unique_ptr<MemoFile>(new MemoFile(std::move(f.value()), blockSize));
}

Result<QByteArray> MemoFile::read(uint32_t block) {
  if (block == 0) return QByteArray();
  auto size = file_->size();
  if (!size.ok()) return size.status();
  const uint64_t off = uint64_t(block) * blockSize_;
  if (off >= size.value())
    return Status::Corruption(file_->path(), QStringLiteral("memo block %1 lies beyond the end of the file").arg(block));
  char prefix[8];
  size_t got = 0;
  Status s = file_->readAt(off, prefix, sizeof prefix, &got);
  if (!s.ok()) return s;
  if (got == 8 && uint8_t(prefix[0]) == 0xFF && uint8_t(prefix[1]) == 0xFF && prefix[2] == 0x08 && prefix[3] == 0x00) {
    const uint32_t len = le::u32(prefix + 4);
    if (len < 8 || len > kMaxMemo || off + len > size.value())
      return Status::Corruption(file_->path(), QStringLiteral("memo block %1 has a bad length %2").arg(block).arg(len));
    QByteArray out(int(len - 8), '\0');
    s = file_->readExact(off + 8, out.data(), len - 8);
    if (!s.ok()) return s;
    return out;
  }
  // dBASE III: text up to the first 0x1A.
  QByteArray out;
  uint64_t pos = off;
  char buf[4096];
  while (pos < size.value() && out.size() < qsizetype(kMaxMemo)) {
    s = file_->readAt(pos, buf, sizeof buf, &got);
    if (!s.ok()) return s;
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i)
      if (buf[i] == format::kEndMark) {
        out.append(buf, qsizetype(i));
        return out;
      }
    out.append(buf, qsizetype(got));
    pos += got;
  }
  return out;
}

Result<uint32_t> MemoFile::append(const QByteArray& bytes, bool dbase4) {
  Status s = file_->lock(locks::kLockBase, 1, LockKind::Exclusive, true);
  if (!s.ok()) return s;
  struct Unlock {
    File* f;
    ~Unlock() { f->unlock(locks::kLockBase, 1); }
  } unlock{file_.get()};

  char head[4];
  s = file_->readExact(0, head, 4);
  if (!s.ok()) return s;
  uint32_t next = le::u32(head);
  auto size = file_->size();
  if (!size.ok()) return size.status();
  // Never write below the end of the file: a next-block number that points
  // into used blocks (a damaged header) must not overwrite other memos.
  const uint32_t endBlock = uint32_t((size.value() + blockSize_ - 1) / blockSize_);
  if (next < endBlock || next == 0) next = std::max<uint32_t>(endBlock, 1);

  QByteArray data;
  if (dbase4) {
    data.resize(8);
    data[0] = char(0xFF);
    data[1] = char(0xFF);
    data[2] = 0x08;
    data[3] = 0x00;
    le::put32(data.data() + 4, uint32_t(bytes.size() + 8));
    data.append(bytes);
    // The length counts the prefix, as dBASE IV writes it; the 0x1F after
    // the text (not counted) ends it for readers that take the length as the
    // text's alone and cut at 0x1F, as Python's dbfread does.
    data.append('\x1F');
  } else {
    data = bytes;
    data.append(format::kEndMark);
    data.append(format::kEndMark);
  }
  const uint32_t blocks = uint32_t((data.size() + blockSize_ - 1) / blockSize_);
  data.resize(qsizetype(blocks) * blockSize_, '\0');
  s = file_->writeAt(uint64_t(next) * blockSize_, data.constData(), size_t(data.size()));
  if (!s.ok()) return s;
  char nextBytes[4];
  le::put32(nextBytes, next + blocks);
  s = file_->writeAt(0, nextBytes, 4);
  if (!s.ok()) return s;
  return next;
}

}  // namespace dbf
