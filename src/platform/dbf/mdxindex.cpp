#include "mdxindex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "mdxfile.h"
#include "table.h"

namespace dbf {

// ---------------------------------------------------------------------------
// Files

Status replaceFile(const QString& path, const QByteArray& bytes) {
  const QString tmp = path + QStringLiteral(".tmp~");
  const QByteArray tmpName = QFile::encodeName(tmp);
  const int fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return Status::IOError(
        path, QStringLiteral("cannot write %1: %2").arg(tmp, QString::fromLocal8Bit(std::strerror(errno))));
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, size_t(left));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const QString why = QString::fromLocal8Bit(std::strerror(errno));
      ::close(fd);
      ::unlink(tmpName.constData());
      return Status::IOError(path, QStringLiteral("cannot write: %1").arg(why));
    }
    p += w;
    left -= w;
  }
  if (::fdatasync(fd) != 0 || ::close(fd) != 0) {
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    ::unlink(tmpName.constData());
    return Status::IOError(path, QStringLiteral("cannot write: %1").arg(why));
  }
  if (::rename(tmpName.constData(), QFile::encodeName(path).constData()) != 0) {
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    ::unlink(tmpName.constData());
    return Status::IOError(path, QStringLiteral("cannot replace: %1").arg(why));
  }
  return Status::OK();
}

FileStamp FileStamp::of(const QString& path) {
  FileStamp st;
  struct stat sb {};
  if (::stat(QFile::encodeName(path).constData(), &sb) != 0) return st;
  st.size = sb.st_size;
  st.mtimeNs = qint64(sb.st_mtim.tv_sec) * 1000000000LL + sb.st_mtim.tv_nsec;
  st.inode = quint64(sb.st_ino);
  return st;
}

Result<QByteArray> readWholeFile(const QString& path) {
  QFile f(path);
  if (!f.exists()) return Status::NotFound(path, QStringLiteral("index file not found"));
  if (!f.open(QIODevice::ReadOnly))
    return Status::IOError(path, QStringLiteral("cannot read: %1").arg(f.errorString()));
  QByteArray all = f.readAll();
  if (f.error() != QFileDevice::NoError)
    return Status::IOError(path, QStringLiteral("cannot read: %1").arg(f.errorString()));
  return all;
}

namespace {

void diskKey(KeyType type, const uint8_t* mem, int memLen, uint8_t* out) {
  switch (type) {
    case KeyType::Character:
      std::memcpy(out, mem, size_t(memLen));
      break;
    case KeyType::Numeric:
      encodeBcdKey(decodeNumberKey(mem), out);
      break;
    case KeyType::Date: {
      const double d = decodeNumberKey(mem);
      std::memcpy(out, &d, 8);  // little-endian IEEE double, as dBASE writes it
      break;
    }
  }
}

void memoryKey(KeyType type, const uint8_t* disk, int len, uint8_t* out) {
  switch (type) {
    case KeyType::Character:
      std::memcpy(out, disk, size_t(len));
      break;
    case KeyType::Numeric:
      encodeNumberKey(decodeBcdKey(disk), out);
      break;
    case KeyType::Date: {
      double d;
      std::memcpy(&d, disk, 8);
      encodeNumberKey(std::isfinite(d) ? d : 0.0, out);
      break;
    }
  }
}

int diskLength(const KeyExpression& e) {
  return e.type() == KeyType::Numeric ? 12 : (e.type() == KeyType::Date ? 8 : e.length());
}

const uint8_t* weightsFor(KeyType t) {
  return t == KeyType::Character ? cp866CollationWeights() : plainByteWeights();
}

}  // namespace

QString ProductionIndex::pathFor(const QString& tablePath) {
  const QFileInfo fi(tablePath);
  const QString base = fi.completeBaseName();
  const QDir dir = fi.dir();
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
    if (name.compare(base + QStringLiteral(".mdx"), Qt::CaseInsensitive) == 0) return dir.filePath(name);
  }
  const bool upper = fi.suffix() == fi.suffix().toUpper() && !fi.suffix().isEmpty();
  return dir.filePath(base + (upper ? QStringLiteral(".MDX") : QStringLiteral(".mdx")));
}

ProductionIndex* ProductionIndex::of(const Table& table) {
  for (const auto& ix : table.indexes())
    if (auto* p = dynamic_cast<ProductionIndex*>(ix.get())) return p;
  return nullptr;
}

ProductionIndex::~ProductionIndex() = default;

// ---------------------------------------------------------------------------
// Open, create, remove

Result<std::shared_ptr<ProductionIndex>> ProductionIndex::open(Table& table) {
  std::shared_ptr<ProductionIndex> ix(new ProductionIndex(table, pathFor(table.path())));
  Status st = ix->load(table.recordCount());
  if (!st.ok()) return st;
  if (ProductionIndex* old = of(table)) table.detachIndex(old);
  table.attachIndex(ix);
  return ix;
}

Status ProductionIndex::load(uint32_t expectedRecords) {
  auto bytes = readWholeFile(path_);
  if (!bytes.ok()) return bytes.status();
  auto data = readMdx(bytes.value(), path_);
  if (!data.ok()) return data.status();
  std::vector<std::unique_ptr<IndexTag>> tags;
  for (MdxTagData& t : data->tags) {
    auto bad = [&](const QString& why) {
      return Status::Corruption(path_, QStringLiteral("tag %1: %2; rebuild the index").arg(t.name, why));
    };
    auto expr = KeyExpression::parse(t.expression, table_->fields(), path_);
    if (!expr.ok()) return bad(expr.status().reason());
    if (expr->type() != t.type || diskLength(expr.value()) != t.keyLength)
      return bad(QStringLiteral("key \"%1\" does not match the table's fields").arg(t.expression));
    const size_t n = t.recnos.size();
    if (t.unique ? n > expectedRecords : n != expectedRecords)
      return bad(QStringLiteral("%1 keys for %2 records").arg(n).arg(expectedRecords));
    const int len = expr->length();
    auto tag = std::make_unique<IndexTag>(t.name, std::move(expr.value()), t.unique, weightsFor(t.type));
    std::vector<uint8_t> keys(n * size_t(len));
    for (size_t i = 0; i < n; ++i) {
      if (t.recnos[i] > expectedRecords)
        return bad(QStringLiteral("record %1 is beyond the table's %2 records")
                       .arg(t.recnos[i])
                       .arg(expectedRecords));
      memoryKey(t.type, t.keys.data() + i * size_t(t.keyLength), t.keyLength, keys.data() + i * size_t(len));
      if (i > 0 &&
          tag->keys().compare(keys.data() + (i - 1) * size_t(len), keys.data() + i * size_t(len), len) > 0)
        return bad(QStringLiteral("keys are out of order at entry %1").arg(i + 1));
    }
    tag->load(std::move(keys), std::move(t.recnos));
    tags.push_back(std::move(tag));
  }
  if (tags.empty())
    return Status::Corruption(path_, QStringLiteral("the index has no tags; rebuild the index"));
  tags_ = std::move(tags);
  dirty_ = false;
  stamp_ = FileStamp::of(path_);
  return Status::OK();
}

Result<std::unique_ptr<IndexTag>> ProductionIndex::makeTag(const TagDef& def) const {
  const QString name = def.name.trimmed().toUpper();
  if (name.isEmpty() || name.size() > 10)
    return Status::InvalidArgument(
        path_, QStringLiteral("tag name \"%1\" must have 1 to 10 characters").arg(def.name));
  for (QChar c : name)
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '_')
      return Status::InvalidArgument(
          path_, QStringLiteral("tag name \"%1\" may hold only Latin letters, digits and _").arg(def.name));
  auto expr = KeyExpression::parse(def.expression, table_->fields(), path_);
  if (!expr.ok()) return expr.status();
  const KeyType type = expr->type();
  return std::make_unique<IndexTag>(name, std::move(expr.value()), def.unique, weightsFor(type));
}

Result<std::shared_ptr<ProductionIndex>> ProductionIndex::create(Table& table,
                                                                 const std::vector<TagDef>& defs) {
  std::shared_ptr<ProductionIndex> ix(new ProductionIndex(table, pathFor(table.path())));
  if (!table.exclusive() && table.recordCount() > 0)
    return Status::Locked(table.path(),
                          QStringLiteral("the table must be opened exclusively to build its index"));
  if (defs.empty())
    return Status::InvalidArgument(ix->path_, QStringLiteral("an index needs at least one tag"));
  if (int(defs.size()) > kMdxMaxTags)
    return Status::InvalidArgument(ix->path_,
                                   QStringLiteral("an index holds at most %1 tags").arg(kMdxMaxTags));
  for (const TagDef& def : defs) {
    auto t = ix->makeTag(def);
    if (!t.ok()) return t.status();
    if (ix->tagIndex(t.value()->name()) >= 0)
      return Status::InvalidArgument(ix->path_,
                                     QStringLiteral("tag %1 is given twice").arg(t.value()->name()));
    ix->tags_.push_back(std::move(t.value()));
  }
  Status st = ix->buildAll();
  if (!st.ok()) return st;
  st = ix->write();
  if (!st.ok()) return st;
  st = ix->writeFlags();
  if (!st.ok()) return st;
  if (ProductionIndex* old = of(table)) table.detachIndex(old);
  table.attachIndex(ix);
  return ix;
}

Status ProductionIndex::remove(Table& table) {
  if (ProductionIndex* old = of(table)) table.detachIndex(old);
  const QString path = pathFor(table.path());
  if (QFile::exists(path) && !QFile::remove(path))
    return Status::IOError(path, QStringLiteral("cannot delete the index file"));
  return table.setIndexFlags(false, std::vector<bool>(table.fields().size(), false));
}

// ---------------------------------------------------------------------------
// Building and writing

Status ProductionIndex::buildAll() {
  std::vector<IndexTag*> all;
  for (auto& t : tags_) all.push_back(t.get());
  Status st = IndexTag::buildAll(*table_, all);
  if (st.ok()) dirty_ = true;
  return st;
}

Status ProductionIndex::write() {
  MdxFileData data;
  data.tableName = QFileInfo(table_->path()).completeBaseName().toUpper();
  for (const auto& t : tags_) {
    MdxTagData d;
    d.name = t->name();
    d.expression = t->expr().text();
    d.type = t->expr().type();
    d.unique = t->unique();
    d.singleField = t->expr().singleField() >= 0;
    d.keyLength = diskLength(t->expr());
    const int len = t->expr().length();
    d.keys.reserve(t->keys().size() * size_t(d.keyLength));
    d.recnos.reserve(t->keys().size());
    t->forEachVisible([&](const uint8_t* key, uint32_t recno) {
      const size_t at = d.keys.size();
      d.keys.resize(at + size_t(d.keyLength));
      diskKey(d.type, key, len, d.keys.data() + at);
      d.recnos.push_back(recno);
    });
    data.tags.push_back(std::move(d));
  }
  Status st = replaceFile(path_, writeMdx(data, QDate::currentDate()));
  if (!st.ok()) return st;
  dirty_ = false;
  stamp_ = FileStamp::of(path_);
  return Status::OK();
}

Status ProductionIndex::writeFlags() {
  std::vector<bool> flags(table_->fields().size(), false);
  for (const auto& t : tags_)
    if (t->expr().singleField() >= 0) flags[size_t(t->expr().singleField())] = true;
  return table_->setIndexFlags(!tags_.empty(), flags);
}

Status ProductionIndex::reloadIfChanged(uint32_t expectedRecords) {
  if (dirty_) return Status::OK();
  const FileStamp now = FileStamp::of(path_);
  if (now == stamp_) return Status::OK();
  return load(expectedRecords);
}

Status ProductionIndex::refresh() { return reloadIfChanged(table_->recordCount()); }

Status ProductionIndex::requireExclusive(const QString& what) const {
  if (table_->exclusive()) return Status::OK();
  return Status::Locked(table_->path(),
                        QStringLiteral("the table must be opened exclusively to %1").arg(what));
}

// ---------------------------------------------------------------------------
// Tags

std::vector<TagInfo> ProductionIndex::tags() const {
  std::vector<TagInfo> out;
  for (int i = 0; i < tagCount(); ++i) out.push_back(tagInfo(i));
  return out;
}

TagInfo ProductionIndex::tagInfo(int tag) const {
  const IndexTag& t = *tags_[size_t(tag)];
  return {t.name(), t.expr().text(), t.expr().type(), t.unique(), t.expr().length()};
}

int ProductionIndex::tagIndex(QStringView name) const {
  for (size_t i = 0; i < tags_.size(); ++i)
    if (tags_[i]->name().compare(name.trimmed(), Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

QByteArray ProductionIndex::makeKey(int tag, const QVariantList& values) const {
  return tags_[size_t(tag)]->expr().keyFromValues(values, table_->codePage());
}

IndexCursor ProductionIndex::cursor(int tag) const {
  const IndexTag& t = *tags_[size_t(tag)];
  return IndexCursor(&t.keys(), t.unique());
}

std::optional<uint32_t> ProductionIndex::seekExact(int tag, const QVariantList& values) const {
  IndexCursor c = cursor(tag);
  if (!c.seekExact(makeKey(tag, values))) return std::nullopt;
  return c.recno();
}

Status ProductionIndex::createTag(const TagDef& def) {
  Status st = requireExclusive(QStringLiteral("add an index tag"));
  if (!st.ok()) return st;
  if (tagIndex(def.name) >= 0)
    return Status::InvalidArgument(path_,
                                   QStringLiteral("tag %1 already exists").arg(def.name.trimmed().toUpper()));
  if (tagCount() >= kMdxMaxTags)
    return Status::InvalidArgument(path_, QStringLiteral("an index holds at most %1 tags").arg(kMdxMaxTags));
  auto t = makeTag(def);
  if (!t.ok()) return t.status();
  st = t.value()->build(*table_);
  if (!st.ok()) return st;
  tags_.push_back(std::move(t.value()));
  st = write();
  if (!st.ok()) {
    tags_.pop_back();
    return st;
  }
  return writeFlags();
}

Status ProductionIndex::deleteTag(QStringView name) {
  Status st = requireExclusive(QStringLiteral("delete an index tag"));
  if (!st.ok()) return st;
  const int i = tagIndex(name);
  if (i < 0) return Status::NotFound(path_, QStringLiteral("no tag %1").arg(name.toString()));
  if (tagCount() == 1) {
    // dBASE deletes the file with its last tag, and the table forgets it.
    tags_.clear();
    return remove(*table_);
  }
  std::unique_ptr<IndexTag> removed = std::move(tags_[size_t(i)]);
  tags_.erase(tags_.begin() + i);
  st = write();
  if (!st.ok()) {
    tags_.insert(tags_.begin() + i, std::move(removed));
    return st;
  }
  return writeFlags();
}

Status ProductionIndex::regenerate() {
  Status st = requireExclusive(QStringLiteral("rebuild its index"));
  if (!st.ok()) return st;
  st = buildAll();
  if (!st.ok()) return st;
  st = write();
  if (!st.ok()) return st;
  return writeFlags();
}

// ---------------------------------------------------------------------------
// Keeping in step with the table

Status ProductionIndex::onAppend(uint32_t recno, const Record& rec) {
  Status st = reloadIfChanged(recno - 1);
  if (!st.ok()) return st;
  for (auto& t : tags_) t->append(recno, rec.bytes().constData());
  dirty_ = true;
  return Status::OK();
}

Status ProductionIndex::onUpdate(uint32_t recno, const Record& before, const Record& after) {
  Status st = reloadIfChanged(table_->recordCount());
  if (!st.ok()) return st;
  for (auto& t : tags_) {
    bool changed = false;
    st = t->update(*table_, recno, before.bytes().constData(), after.bytes().constData(), &changed);
    if (!st.ok()) return st;
    dirty_ = dirty_ || changed;
  }
  return Status::OK();
}

Status ProductionIndex::onRebuild(Table& table) {
  table_ = &table;
  Status st = buildAll();
  if (!st.ok()) return st;
  return write();
}

Status ProductionIndex::flush() {
  if (!dirty_) return Status::OK();
  return write();
}

}  // namespace dbf
