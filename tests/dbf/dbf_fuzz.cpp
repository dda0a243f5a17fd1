// libFuzzer target: the header decoder and the record reader over any bytes.
// The input is the whole .dbf file, served from memory through the file
// opener hook, so no file system work slows the run.
#include "platform/dbf/file.h"
#include "platform/dbf/header_codec.h"
#include "platform/dbf/table.h"

#include <cstring>

namespace {

using namespace dbf;

class MemFile final : public File {
 public:
  MemFile(QString path, QByteArray bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}
  const QString& path() const override { return path_; }
  Status readAt(uint64_t off, void* buf, size_t n, size_t* got) override {
    *got = 0;
    if (off >= uint64_t(bytes_.size())) return {};
    *got = std::min<size_t>(n, size_t(uint64_t(bytes_.size()) - off));
    std::memcpy(buf, bytes_.constData() + off, *got);
    return {};
  }
  Status writeAt(uint64_t, const void*, size_t) override { return Status::IOError(path_, QStringLiteral("read-only")); }
  Result<uint64_t> size() override { return uint64_t(bytes_.size()); }
  Status truncate(uint64_t) override { return Status::IOError(path_, QStringLiteral("read-only")); }
  Status sync() override { return {}; }
  Status lock(uint64_t, uint64_t, LockKind, bool) override { return {}; }
  void unlock(uint64_t, uint64_t) override {}

 private:
  QString path_;
  QByteArray bytes_;
};

QByteArray g_input;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_input = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
  static const bool installed = [] {
    setFileOpenerForTesting([](const QString& path, FileMode) -> Result<std::unique_ptr<File>> {
      if (!path.endsWith(QLatin1String("/fuzz.dbf"))) return Status::NotFound(path, QStringLiteral("file not found"));
      return std::unique_ptr<File>(new MemFile(path, g_input));
    });
    return true;
  }();
  (void)installed;

  (void)format::decodeHeader(QStringLiteral("fuzz.dbf"), g_input.constData(), size_t(g_input.size()), uint64_t(g_input.size()));

  OpenOptions opts;
  opts.readOnly = true;
  auto t = Table::open(QStringLiteral("/fuzz/fuzz.dbf"), opts);
  if (!t.ok()) return 0;
  Table& table = *t.value();
  Record r;
  const uint32_t n = std::min<uint32_t>(table.recordCount(), 2000);
  for (uint32_t i = 1; i <= n; ++i) {
    if (!table.read(i, r).ok()) break;
    (void)r.deleted();
    for (int f = 0; f < r.fieldCount(); ++f) {
      (void)r.isNull(f);
      (void)r.text(f);
      (void)r.number(f);
      (void)r.integer(f);
      (void)r.date(f);
      (void)r.logical(f);
      (void)r.rawField(f);
      if (r.fields()[size_t(f)].type == FieldType::Memo) (void)table.memo(r, f);
    }
  }
  return 0;
}
