#include "mdxindex.h"

#include "internal/header_codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "internal/mdxfile.h"
#include "internal/mdxtree.h"
#include "internal/indexfile.h"
#include "table.h"

namespace dbf {

namespace {

// Whether n bytes are the same, for short keys compared once an entry: a
// library call costs more than the comparison.
inline bool sameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n < 8) return std::memcmp(a, b, n) == 0;
  uint64_t x, y;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  std::memcpy(&x, a + n - 8, 8);
  std::memcpy(&y, b + n - 8, 8);
  return x == y;
}

// Character keys in the Russian order of the table's code page.
const uint8_t* weightsFor(KeyType t, CodePage cp) {
  return t == KeyType::Character ? collationWeights(cp) : plainByteWeights();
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
  // Against the count as it stands while no append is half way (table.h).
  Status st = table.withSteadyCount([&] { return ix->load(table.recordCount(), true); });
  if (!st.ok()) return st;
  if (ProductionIndex* old = of(table)) table.detachIndex(old);
  table.attachIndex(ix);
  return ix;
}

Status ProductionIndex::load(uint32_t expectedRecords, bool stamp, bool underWriteLock) {
  // A flush of another process writes under the write lock; readAll
  // reads under the read lock (or our write lock) and never sees its pages
  // half written.
  // Each tag whose key expression fits the table takes its entries
  // straight into its key set, in memory form, checked on the way; what
  // is wrong is told once the file has been read whole, in the order the
  // tags and their checks come (damage of the file itself first).
  struct Loader final : IndexEntrySink {
    std::unique_ptr<IndexTag> tag;
    QString exprError;
    KeyType type = KeyType::Character;
    int diskLen = 0, len = 0;
    uint32_t records = 0;
    std::unique_ptr<SortedKeys> keys;
    size_t count = 0;
    const uint8_t* prev = nullptr;  // the entry before, in the set
    uint32_t prevRecno = 0;
    bool recnosDown = false;  // an equal key with a record number not above
    QString failure;

    uint8_t lastDisk[256];  // the key before as the file has it (keys are at most 240 bytes)

    void begin(int, size_t) override {
      keys->beginLoad();
    }
    void entry(const uint8_t* key, uint32_t recno) override {
      uint8_t* slot = keys->loadSlot();
      // Runs of one key (a type of stay, a code) are made once.
      const bool same = prev && sameBytes(key, lastDisk, size_t(diskLen));
      if (same) {
        std::memcpy(slot, prev, size_t(len));
      } else {
        mdxMemoryKey(type, key, diskLen, slot);
        std::memcpy(lastDisk, key, size_t(diskLen));
      }
      std::memcpy(slot + len, &recno, 4);
      if (failure.isEmpty()) {  // after the first fault the entries are not used
        if (recno > records) {
          failure = QStringLiteral("record %1 is beyond the table's %2 records").arg(recno).arg(records);
        } else if (prev) {
          const int c = same ? 0 : keys->compare(prev, slot, len);
          if (c > 0) failure = QStringLiteral("keys are out of order at entry %1").arg(count + 1);
          if (c == 0 && prevRecno >= recno) recnosDown = true;
        }
      }
      prev = slot;
      prevRecno = recno;
      ++count;
    }
  };
  std::vector<std::unique_ptr<Loader>> loaders;
  auto sinkFor = [&](size_t ti, const MdxTagData& t) -> IndexEntrySink* {
    loaders.resize(std::max(loaders.size(), ti + 1));
    auto l = std::make_unique<Loader>();
    auto expr = KeyExpression::parse(t.expression, table_->fields(), path_, table_->codePage());
    if (!expr.ok()) {
      l->exprError = expr.status().reason();
    } else if (expr->type() != t.type || mdxDiskLength(expr.value()) != t.keyLength) {
      l->exprError = QStringLiteral("key \"%1\" does not match the table's fields").arg(t.expression);
    } else {
      l->type = t.type;
      l->diskLen = t.keyLength;
      l->len = expr->length();
      l->records = expectedRecords;
      l->tag = std::make_unique<IndexTag>(t.name, std::move(expr.value()), t.unique,
                                          weightsFor(t.type, table_->codePage()));
      l->keys = std::make_unique<SortedKeys>(l->len, weightsFor(t.type, table_->codePage()));
    }
    loaders[ti] = std::move(l);
    return loaders[ti]->tag ? loaders[ti].get() : nullptr;
  };
  // The pages are read as the walk needs them, all under the lock. A
  // large file of several tags is shown where it lies, its tags' trees
  // walked side by side; should a page go missing under a walk (the file
  // cut short by a program that does not wait for our lock) it is read
  // again the usual way.
  constexpr uint64_t kSideBySide = 4u << 20;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  Result<MdxFileData> data = MdxFileData{};
  Status st = file_->readWith(
      [&](File& file, uint64_t size) {
        if (threads > 1 && size >= kSideBySide && file.viewsInPlace()) {
          bool faulted = false;
          Status viewed = file.viewAt(0, size_t(size), [&](const char* bytes, size_t n) {
            PageReader pages(reinterpret_cast<const uint8_t*>(bytes), n);
            faulted = false;
            data = readMdx(pages, path_, false, expectedRecords, sinkFor, threads, &faulted);
          });
          if (!viewed.ok()) return viewed;
          if (!faulted) return Status::OK();
        }
        PageReader pages(file, size);
        data = readMdx(pages, path_, false, expectedRecords, sinkFor);
        return Status::OK();
      },
      !underWriteLock);
  if (!st.ok()) return st;
  // Taken before the records are read: a table written meanwhile does not
  // match it, and the next reader checks again.
  const TableStamp tableNow = TableStamp::of(table_->fileStamp());
  if (!data.ok()) return data.status();
  const IndexMark& mark = data->mark;
  if (mark.present && (mark.counter & 1))
    return Status::Corruption(path_, QStringLiteral("an update of the index was cut short; rebuild the index"));
  std::vector<std::unique_ptr<IndexTag>> tags;
  std::vector<MdxTagTree> trees(data->tags.size());
  for (size_t ti = 0; ti < data->tags.size(); ++ti) {
    MdxTagData& t = data->tags[ti];
    Loader& l = *loaders[ti];
    auto bad = [&](const QString& why) {
      return Status::Corruption(path_, QStringLiteral("tag %1: %2; rebuild the index").arg(t.name, why));
    };
    if (!l.tag) return bad(l.exprError);
    l.keys->endLoad();
    const size_t n = l.count;
    if (t.unique ? n > expectedRecords : n != expectedRecords)
      return bad(QStringLiteral("%1 keys for %2 records").arg(n).arg(expectedRecords));
    if (!l.failure.isEmpty()) return bad(l.failure);
    const SortedKeys& loaded = *l.keys;
    trees[ti].reset(*l.tag, t.shape, t.header, [&](const std::vector<size_t>& at, std::vector<MdxTagTree::Entry>& out) {
      // A leaf's ends lie a block of entries apart, each in memory not yet
      // in the cache: the ones a few leaves on are fetched while these are read.
      constexpr size_t kAhead = 16;
      out.resize(at.size());
      for (size_t i = 0; i < at.size(); ++i) {
        if (i + kAhead < at.size() && at[i + kAhead] < loaded.size()) __builtin_prefetch(loaded.keyAt(at[i + kAhead]));
        if (at[i] >= loaded.size()) {
          out.clear();
          return;
        }
        out[i] = {loaded.keyAt(at[i]), loaded.recnoAt(at[i])};
      }
    });
    if (l.recnosDown) l.keys->sortLoaded();
    l.tag->load(std::move(l.keys));
    tags.push_back(std::move(l.tag));
  }
  if (tags.empty())
    return Status::Corruption(path_, QStringLiteral("the index has no tags; rebuild the index"));
  // The table may have been written since the index (another program that
  // does not keep it, or one that keeps it without our mark): the keys are
  // checked against the records, and a right index is stamped so that the
  // next open need not check again.
  const bool checked = !mark.vouchesFor(expectedRecords, tableNow);
  if (checked) {
    std::vector<const IndexTag*> orders;
    for (const auto& t : tags) orders.push_back(t.get());
    int bad = -1;
    QString why;
    st = IndexTag::verifyAll(*table_, expectedRecords, orders, &bad, &why);
    if (!st.ok()) return st;
    if (bad >= 0)
      return Status::Corruption(path_, QStringLiteral("tag %1: %2 (the table was written without its index); "
                                                      "rebuild the index")
                                           .arg(orders[size_t(bad)]->name(), why));
  }
  tags_ = std::move(tags);
  trees_ = std::move(trees);
  {
    // Numbered across all indexes: a reading of another index object is never taken for this one.
    static std::atomic<uint64_t> readings{0};
    loads_ = ++readings;
  }
  head_ = data->head.left(kHeadBytes);
  pagesInFile_ = std::max<uint32_t>(data->pagesInFile, uint32_t(data->fileSize / kMdxPage));
  dirty_ = false;
  file_->remember(mark);
  if (checked && stamp && expectedRecords == table_->recordCount()) file_->stampTable(expectedRecords, tableNow);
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
  auto expr = KeyExpression::parse(def.expression, table_->fields(), path_, table_->codePage());
  if (!expr.ok()) return expr.status();
  const KeyType type = expr->type();
  return std::make_unique<IndexTag>(name, std::move(expr.value()), def.unique, weightsFor(type, table_->codePage()));
}

KeysOfRecords::KeysOfRecords(const QString& tablePath, const FieldList& fields, CodePage cp,
                             const std::vector<TagDef>& tags)
    : cp_(cp) {
  for (const FieldDef& f : fields) recordLength_ += f.length;
  for (const TagDef& def : tags) {
    auto e = KeyExpression::parse(def.expression, fields, tablePath, cp);
    if (!e.ok()) continue;
    defs_.push_back(def);
    exprs_.push_back(std::move(e.value()));
  }
  keys_.resize(exprs_.size());
}

void KeysOfRecords::add(const char* record) {
  for (size_t i = 0; i < exprs_.size(); ++i) {
    std::vector<uint8_t>& k = keys_[i];
    const size_t at = k.size();
    k.resize(at + size_t(exprs_[i].length()));
    exprs_[i].evaluate(record, k.data() + at);
  }
  ++count_;
}

std::vector<bool> KeysOfRecords::fieldFlags(size_t fields) const {
  std::vector<bool> flags(fields, false);
  for (const KeyExpression& e : exprs_)
    if (e.singleField() >= 0 && size_t(e.singleField()) < fields) flags[size_t(e.singleField())] = true;
  return flags;
}

Result<std::shared_ptr<ProductionIndex>> ProductionIndex::create(Table& table,
                                                                 const std::vector<TagDef>& defs) {
  return create(table, defs, nullptr);
}

Result<std::shared_ptr<ProductionIndex>> ProductionIndex::create(Table& table, const std::vector<TagDef>& defs,
                                                                 KeysOfRecords* keys) {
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
  Status st;
  if (keys) {
    // The keys made as the records were written: record n's are the n-th.
    std::vector<uint32_t> recnos(keys->count());
    for (uint32_t n = 0; n < keys->count(); ++n) recnos[n] = n + 1;
    for (size_t i = 0; i < ix->tags_.size(); ++i) ix->tags_[i]->assignBuilt(std::move(keys->keys_[i]), recnos);
    keys->keys_.clear();
    ix->dirty_ = true;
    ix->appendedFrom_ = 0;
  } else {
    st = ix->buildAll();
  }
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

Result<std::vector<TagDef>> ProductionIndex::tagDefsOf(const QString& tablePath) {
  const QString path = pathFor(tablePath);
  // The header and the tags' header pages only, not the keys.
  auto file = openFile(path, FileMode::ReadOnly);
  if (!file.ok()) return file.status();
  auto size = file.value()->size();
  if (!size.ok()) return size.status();
  PageReader pages(*file.value(), size.value());
  auto data = readMdx(pages, path, true);
  if (!data.ok()) return data.status();
  std::vector<TagDef> out;
  for (const MdxTagData& t : data->tags) out.push_back({t.name, t.expression, t.unique});
  return out;
}

Status ProductionIndex::rebuildAfterRestructure(const QString& tablePath, const std::vector<TagDef>& tags,
                                                KeysOfRecords* keys) {
  OpenOptions o;
  o.exclusive = true;
  o.skipProductionIndex = true;
  auto table = Table::open(tablePath, o);
  if (!table.ok()) return table.status();
  std::vector<TagDef> kept;
  for (const TagDef& def : tags)
    if (KeyExpression::parse(def.expression, table.value()->fields(), tablePath).ok()) kept.push_back(def);
  if (kept.empty()) return remove(*table.value());
  const Table& t = *table.value();
  const bool made = keys && keys->count() == t.recordCount() && keys->cp_ == t.codePage() &&
                    keys->recordLength_ == int(t.header().recordLength) && keys->tags().size() == kept.size() &&
                    std::equal(kept.begin(), kept.end(), keys->tags().begin(), [](const TagDef& a, const TagDef& b) {
                      return a.name == b.name && a.expression == b.expression && a.unique == b.unique;
                    });
  auto ix = create(*table.value(), kept, made ? keys : nullptr);
  return ix.status();
}

// ---------------------------------------------------------------------------
// Building and writing

Status ProductionIndex::buildAll() {
  std::vector<IndexTag*> all;
  for (auto& t : tags_) all.push_back(t.get());
  Status st = IndexTag::buildAll(*table_, all);
  if (st.ok()) {
    dirty_ = true;
    appendedFrom_ = 0;
  }
  return st;
}

Status ProductionIndex::write() {
  MdxFileData data;
  data.tableName = QFileInfo(table_->path()).completeBaseName().toUpper();
  std::vector<std::vector<MdxTagTree::Entry>> visible(tags_.size());
  for (size_t ti = 0; ti < tags_.size(); ++ti) {
    const IndexTag& t = *tags_[ti];
    MdxTagData d;
    d.name = t.name();
    d.expression = t.expr().text();
    d.type = t.expr().type();
    d.unique = t.unique();
    d.singleField = t.expr().singleField() >= 0;
    d.keyLength = mdxDiskLength(t.expr());
    const int len = t.expr().length();
    d.keys.reserve(t.keys().size() * size_t(d.keyLength));
    d.recnos.reserve(t.keys().size());
    t.forEachVisible([&](const uint8_t* key, uint32_t recno) {
      const size_t at = d.keys.size();
      d.keys.resize(at + size_t(d.keyLength));
      mdxDiskKey(d.type, key, len, d.keys.data() + at);
      d.recnos.push_back(recno);
      visible[ti].push_back({key, recno});
    });
    data.tags.push_back(std::move(d));
  }
  QByteArray bytes = writeMdx(data, QDate::currentDate());
  // A new counter, so that other processes see the change even when the
  // rename is missed; even: the file is whole.
  const IndexMark mark{true, (file_->counter() + 2) & ~1u, table_->recordCount(),
                       TableStamp::of(table_->fileStamp())};
  putIndexMark(bytes.data() + kMdxCounterMark, mark);
  Status st = replaceFile(path_, bytes);
  if (!st.ok()) {
    for (auto& tree : trees_) tree.invalidate();
    return st;
  }
  st = file_->open();
  if (!st.ok()) return st;
  file_->remember(mark);
  trees_.assign(tags_.size(), MdxTagTree());
  for (size_t ti = 0; ti < tags_.size(); ++ti) {
    const MdxTreeShape& shape = data.tags[ti].shape;
    trees_[ti].reset(*tags_[ti], shape, bytes.mid(qsizetype(shape.headerPage) * kMdxPage, kMdxTagHeaderBytes),
                     [&](const std::vector<size_t>& at, std::vector<MdxTagTree::Entry>& out) {
                       out.clear();
                       for (size_t i : at) {
                         if (i >= visible[ti].size()) return out.clear();
                         out.push_back(visible[ti][i]);
                       }
                     });
  }
  head_ = bytes.left(kHeadBytes);
  pagesInFile_ = uint32_t(bytes.size() / kMdxPage);
  dirty_ = false;
  return Status::OK();
}

// Writes the changed blocks in place. A process killed in the middle leaves
// the counter odd, which every open refuses (the index is rebuilt by the
// repair); the order of the block writes does not matter.
Status ProductionIndex::writeChanged() {
  for (const auto& tree : trees_)
    if (!tree.usable()) return write();
  IndexFile::Lock lock(*file_, true);
  Status st = lock.acquire();
  if (!st.ok()) return st;
  if (file_->changed() && !reloadAndAddAppended()) {
    // Another process wrote the index since we read it, while this one
    // had changes of its own: the table holds both, so build from it.
    lock.release();
    st = table_->refresh();
    if (st.ok()) st = buildAll();
    if (!st.ok()) return st;
    return write();
  }
  uint32_t next = pagesInFile_;
  std::vector<MdxPageWrite> pages;
  for (size_t ti = 0; ti < tags_.size(); ++ti) {
    if (!trees_[ti].touched()) continue;
    if (!trees_[ti].plan(*tags_[ti], &next, pages)) {
      lock.release();
      return write();
    }
  }
  auto failed = [&](const Status& s) {
    // What is on disk is no longer known: the next flush writes it whole.
    for (auto& tree : trees_) tree.invalidate();
    return s;
  };
  st = file_->beginWrite();
  if (!st.ok()) return failed(st);
  for (const MdxPageWrite& p : pages) {
    st = file_->writeAt(uint64_t(p.page) * kMdxPage, p.bytes.constData(), size_t(p.bytes.size()));
    if (!st.ok()) return failed(st);
  }
  // Pages in file and the date of the last update, when they change.
  char head[16];
  std::memcpy(head, head_.constData() + 32, sizeof head);
  le::put32(head, next);
  format::putToday(head + 12);
  if (std::memcmp(head, head_.constData() + 32, sizeof head) != 0) {
    st = file_->writeAt(32, head, sizeof head);
    if (!st.ok()) return failed(st);
  }
  st = file_->endWrite(table_->recordCount(), TableStamp::of(table_->fileStamp()));
  if (!st.ok()) return failed(st);
  std::memcpy(head_.data() + 32, head, sizeof head);
  pagesInFile_ = next;
  dirty_ = false;
  return Status::OK();
}

Status ProductionIndex::writeFlags() {
  std::vector<bool> flags(table_->fields().size(), false);
  for (const auto& t : tags_)
    if (t->expr().singleField() >= 0) flags[size_t(t->expr().singleField())] = true;
  return table_->setIndexFlags(!tags_.empty(), flags);
}

// Another process's index is read against the table's count as the header
// says it now, under its lock, never against the count this object last saw
// (another workstation's new card is in both the table and its index).
Status ProductionIndex::reloadIfChanged() {
  if (dirty_ || !file_->changed()) return Status::OK();
  return table_->withSteadyCount([this] { return load(table_->recordCount(), false); });
}

Status ProductionIndex::refresh() { return reloadIfChanged(); }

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

size_t ProductionIndex::forEachNumberKey(
    int tag, const std::function<void(const uint32_t*, const double*, size_t)>& visit) const {
  const IndexTag& t = *tags_[size_t(tag)];
  if (t.expr().type() == KeyType::Character) return 0;
  const SortedKeys& keys = t.keys();
  const size_t keyLength = size_t(keys.keyLength()), stride = keyLength + 4;
  size_t n = 0;
  std::vector<uint32_t> recnos;
  std::vector<double> values;
  keys.forEachChunk([&](const uint8_t* entries, size_t count) {
    recnos.resize(count);
    values.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = entries + i * stride;
      std::memcpy(&recnos[i], e + keyLength, 4);
      values[i] = decodeNumberKey(e);
    }
    visit(recnos.data(), values.data(), count);
    n += count;
  });
  return n;
}

std::optional<uint32_t> ProductionIndex::seekExact(int tag, const QVariantList& values) const {
  IndexCursor c = cursor(tag);
  if (!c.seekExact(makeKey(tag, values))) return std::nullopt;
  return c.recno();
}

size_t ProductionIndex::recordsOfNumberKey(int tag, double value, uint32_t* out, size_t max) const {
  const IndexTag& t = *tags_[size_t(tag)];
  if (t.expr().type() == KeyType::Character) return 0;
  const SortedKeys& keys = t.keys();
  uint8_t key[8];
  encodeNumberKey(value, key);
  const int len = std::min(keys.keyLength(), 8);
  size_t n = 0;
  // The first entry where the search ends, the rest (equal keys) by position.
  const uint8_t* entry = nullptr;
  size_t at = keys.lowerBound(key, len, &entry);
  if (!entry || max == 0 || keys.compare(entry, key, len) != 0) return 0;
  std::memcpy(&out[n++], entry + keys.keyLength(), 4);
  for (++at; n < max && at < keys.size(); ++at) {
    if (keys.compare(keys.keyAt(at), key, len) != 0) break;
    out[n++] = keys.recnoAt(at);
  }
  return n;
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

// Another process's writes to the file are not looked for here: the flush
// looks under the write lock, reads the file again and adds these records
// to what it holds (addAppended), so an append costs no reads of the file.
Status ProductionIndex::onAppend(uint32_t recno, const Record& rec) {
  if (!dirty_) {
    appendedFrom_ = recno;
    appendedCount_ = 0;
  }
  if (appendedFrom_ && appendedFrom_ + appendedCount_ == recno)
    ++appendedCount_;
  else
    appendedFrom_ = 0;
  addAppended(recno, rec.bytes().constData());
  dirty_ = true;
  return Status::OK();
}

void ProductionIndex::addAppended(uint32_t recno, const char* rec) {
  for (size_t ti = 0; ti < tags_.size(); ++ti) {
    IndexTag& t = *tags_[ti];
    keyScratch_.resize(size_t(t.expr().length()));
    t.expr().evaluate(rec, keyScratch_.data());
    t.appendKey(recno, keyScratch_.data());
    trees_[ti].touchAppended(t, keyScratch_.data(), recno);
  }
}

// The file was written by another process since we read it, while we hold
// appends of our own: when they are the records that follow those the file
// was written for, the file is read again (we hold the write lock) and our
// records added to it. False: build from the table instead.
bool ProductionIndex::reloadAndAddAppended() {
  if (!appendedFrom_ || appendedCount_ == 0) return false;
  const uint32_t from = appendedFrom_, count = appendedCount_;
  // Another file under the name (a whole rewrite) does not hold our lock.
  const uint32_t opened = file_->openCount();
  if (!file_->samePathAndFile()) return false;
  if (!load(from - 1, false, true).ok() || file_->openCount() != opened) return false;
  RecordFetcher fetch(*table_);
  Record rec = table_->blankRecord();
  for (uint32_t r = from; r < from + count; ++r) {
    if (!fetch.read(r, rec).ok()) {
      for (auto& tree : trees_) tree.invalidate();
      return false;
    }
    addAppended(r, rec.bytes().constData());
  }
  appendedFrom_ = from;
  appendedCount_ = count;
  dirty_ = true;
  return true;
}

namespace {
bool anyKeyChanges(const std::vector<std::unique_ptr<IndexTag>>& tags, const Record& before,
                   const Record& after) {
  for (const auto& t : tags)
    if (t->keyChanges(before.bytes().constData(), after.bytes().constData())) return true;
  return false;
}
}  // namespace

Status ProductionIndex::onUpdate(uint32_t recno, const Record& before, const Record& after) {
  // No key moves: nothing of the index to read again or to write.
  if (!anyKeyChanges(tags_, before, after)) return Status::OK();
  Status st = reloadIfChanged();
  if (!st.ok()) return st;
  std::vector<uint8_t> kb, ka;
  for (size_t ti = 0; ti < tags_.size(); ++ti) {
    IndexTag& t = *tags_[ti];
    bool changed = false;
    st = t.update(*table_, recno, before.bytes().constData(), after.bytes().constData(), &changed);
    if (!st.ok()) return st;
    if (!changed) continue;
    dirty_ = true;
    appendedFrom_ = 0;  // not only appends wait to be written
    kb.resize(size_t(t.expr().length()));
    ka.resize(kb.size());
    t.expr().evaluate(before.bytes().constData(), kb.data());
    t.expr().evaluate(after.bytes().constData(), ka.data());
    trees_[ti].touch(t, kb.data(), recno);
    trees_[ti].touch(t, ka.data(), recno);
  }
  return Status::OK();
}

bool ProductionIndex::framesUpdate(const Record& before, const Record& after) const {
  return anyKeyChanges(tags_, before, after);
}

// A key change is framed by a write mark (see UpdateMark).
Status ProductionIndex::beginUpdate(const Record& before, const Record& after) {
  return updateMark_.begin(
      *file_, anyKeyChanges(tags_, before, after), [this] { return flush(); },
      [this] { return reloadIfChanged(); });
}

Status ProductionIndex::endUpdate() {
  return updateMark_.end(
      [this] { return flush(); }, [this] { return table_->recordCount(); },
      [this] { return TableStamp::of(table_->fileStamp()); });
}

void ProductionIndex::stampTable(uint32_t records, const FileStamp& table) {
  if (!dirty_) file_->stampTable(records, TableStamp::of(table));
}

Status ProductionIndex::onRebuild(Table& table) {
  table_ = &table;
  Status st = buildAll();
  if (!st.ok()) return st;
  return write();
}

Status ProductionIndex::flush() {
  if (!dirty_) return Status::OK();
  return writeChanged();
}

}  // namespace dbf
