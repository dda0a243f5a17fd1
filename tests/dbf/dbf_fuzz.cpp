// libFuzzer target: the header decoder and the record reader over any bytes.
// An input whose first byte is even is that byte followed by the whole .dbf
// file (the seeds are tables written by the fixture builder), served from
// memory through the file opener hook, so no file system work slows the run.
#include "platform/dbf/file.h"
#include "platform/dbf/internal/header_codec.h"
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
  Result<FileStamp> stamp() override {
    FileStamp st;
    st.size = bytes_.size();
    return st;
  }
  void renamed(const QString& p) override { path_ = p; }

 private:
  QString path_;
  QByteArray bytes_;
};

QByteArray g_input;

// Inputs whose first byte is odd describe a table instead of being one: a
// sound header is made from the field list they give and the rest of the
// input becomes the records, so the record decoders see many more layouts
// than random headers would let through.
QByteArray synthesize(const uint8_t* data, size_t size) {
  if (size < 3) return {};
  const int fields = 1 + data[1] % 8;
  size_t pos = 2;
  FieldList list;
  static const char kTypes[] = {'C', 'N', 'F', 'D', 'L', 'M', 'C', 'N'};
  for (int i = 0; i < fields && pos + 2 <= size; ++i, pos += 2) {
    FieldDef f;
    f.name = QStringLiteral("F%1").arg(i);
    f.type = FieldType(kTypes[data[pos] % 8]);
    switch (f.type) {
      case FieldType::Date: f.length = 8; break;
      case FieldType::Logical: f.length = 1; break;
      case FieldType::Memo: f.length = 10; break;
      case FieldType::Character: f.length = 1 + data[pos + 1]; break;
      default:
        f.length = 1 + data[pos + 1] % 20;
        f.decimals = f.length > 2 ? (data[pos] >> 3) % (f.length - 1) : 0;
        if (f.decimals > f.length - 2) f.decimals = 0;
    }
    list.push_back(f);
  }
  if (list.empty()) return {};
  const int rl = format::layoutFields(list);
  Header h;
  h.recordCount = uint32_t((size - pos) / size_t(rl)) + (data[0] >> 7);  // sometimes one too many
  QByteArray out = format::encodeHeader(h, list);
  out.append(reinterpret_cast<const char*>(data + pos), qsizetype(size - pos));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && (data[0] & 1)) g_input = synthesize(data, size);
  else if (size > 0) g_input = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  else g_input.clear();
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
