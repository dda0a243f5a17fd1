#include "ntxindex.h"

#include <cstring>

#include "file.h"
#include "internal/littleendian.h"
#include "ntxbuild.h"
#include "internal/ntxfile.h"
#include "table.h"

namespace dbf {

Result<std::shared_ptr<ClipperIndex>> ClipperIndex::build(Table& table, const QString& path,
                                                          const QString& expression, const NtxOptions& opts) {
  auto expr = ntxKeyExpression(expression, table, path);
  if (!expr.ok()) return expr.status();
  std::shared_ptr<ClipperIndex> ix(new ClipperIndex(table, path));
  ix->tag_ = std::make_unique<IndexTag>(QString(), std::move(expr.value()), opts.unique, plainByteWeights());
  Status st = ix->tag_->build(table);
  if (!st.ok()) return st;
  st = ix->write();
  if (!st.ok()) return st;
  table.attachIndex(ix);
  return ix;
}

Result<std::shared_ptr<ClipperIndex>> ClipperIndex::open(Table& table, const QString& path) {
  std::shared_ptr<ClipperIndex> ix(new ClipperIndex(table, path));
  // Against the count as it stands while no append is half way (table.h).
  Status st = table.withSteadyCount([&] { return ix->load(path, table.recordCount(), true); });
  if (!st.ok()) return st;
  table.attachIndex(ix);
  return ix;
}

namespace {

// Takes the entries of polis.ntx and its like straight into the key set as
// the walk of the file meets them, and checks each on the way: the first
// entry out of order or beyond the table is kept to be told once the file
// has been read whole (damage of the file itself is told first).
struct NtxLoader final : IndexEntrySink {
  uint32_t records;
  std::unique_ptr<SortedKeys> keys;
  size_t len = 0, count = 0;
  const uint8_t* prev = nullptr;  // the entry before, in the set
  uint32_t prevRecno = 0;
  bool recnosDown = false;    // an equal key with a record number not above
  QString failure;

  explicit NtxLoader(uint32_t r) : records(r) {}
  void begin(int keyLength, size_t) override {
    len = size_t(keyLength);
    keys = std::make_unique<SortedKeys>(keyLength, plainByteWeights());
    keys->beginLoad();
  }
  void entry(const uint8_t* key, uint32_t recno) override {
    uint8_t* slot = keys->loadSlot();
    std::memcpy(slot, key, len);
    std::memcpy(slot + len, &recno, 4);
    if (recno > records && failure.isEmpty())
      failure = QStringLiteral("record %1 is beyond the table's %2 records").arg(recno).arg(records);
    if (prev) {
      // The key as the page has it: the copy just written would be read
      // back before its stores are done.
      const int c = keys->compare(prev, key, int(len));
      if (c > 0) {
        if (failure.isEmpty()) failure = QStringLiteral("keys are out of order at entry %1").arg(count + 1);
      } else if (c == 0 && prevRecno >= recno) {
        recnosDown = true;
      }
    }
    prev = slot;
    prevRecno = recno;
    ++count;
  }
};

}  // namespace

Status ClipperIndex::load(const QString& path, uint32_t records, bool stamp) {
  // The pages are read under the lock as the walk needs them: a flush of
  // another process is not seen half done, and a large index is not held
  // twice on its way in.
  NtxLoader loader(records);
  Result<NtxFileData> data = NtxFileData{};
  Status st = file_->readWith([&](File& file, uint64_t size) {
    PageReader pages(file, size);
    // The pages' shape is read back at the first flush that writes in
    // place (treeStale_): most opens only seek.
    data = readNtx(pages, path, &loader, false);
    return Status::OK();
  });
  if (!st.ok()) return st;
  const TableStamp tableNow = TableStamp::of(table_->fileStamp());  // before the records are read
  if (!data.ok()) return data.status();
  loader.keys->endLoad();
  auto bad = [&](const QString& why) {
    return Status::Corruption(path, why + QStringLiteral("; rebuild the index"));
  };
  const IndexMark mark = data->mark;
  if (mark.present && (mark.counter & 1)) return bad(QStringLiteral("an update of the index was cut short"));
  auto expr = ntxKeyExpression(data->expression, *table_, path);
  if (!expr.ok()) return bad(expr.status().reason());
  if (expr->length() != data->keyLength)
    return bad(QStringLiteral("key \"%1\" is %2 bytes in the table, %3 in the index")
                   .arg(data->expression)
                   .arg(expr->length())
                   .arg(data->keyLength));
  const size_t n = loader.count;
  if (data->unique ? n > records : n != records)
    return bad(QStringLiteral("%1 keys for %2 records").arg(n).arg(records));
  if (!loader.failure.isEmpty()) return bad(loader.failure);
  auto tag = std::make_unique<IndexTag>(QString(), std::move(expr.value()), data->unique, plainByteWeights());
  if (loader.recnosDown) loader.keys->sortLoaded();
  tag->load(std::move(loader.keys));
  // Written since the index by a program that does not keep it, or kept
  // by one without our mark: the keys are checked against the records
  // (see ProductionIndex::load).
  const bool checked = !mark.vouchesFor(records, tableNow);
  if (checked) {
    int wrong = -1;
    QString why;
    st = IndexTag::verifyAll(*table_, records, {tag.get()}, &wrong, &why);
    if (!st.ok()) return st;
    if (wrong >= 0) return bad(why + QStringLiteral(" (the table was written without its index)"));
  }
  tree_.invalidate();
  tree_.clearTouched();
  treeStale_ = true;
  tag_ = std::move(tag);
  dirty_ = false;
  file_->remember(mark);
  if (checked && stamp && records == table_->recordCount()) file_->stampTable(records, tableNow);
  return Status::OK();
}

Status ClipperIndex::reloadIfChanged(uint32_t expectedRecords) {
  if (dirty_ || !file_->changed()) return Status::OK();
  return load(path_, expectedRecords, false);
}

// Another process's index is read against the table's count as the header
// says it now, under its lock, never against the count this object last saw.
Status ClipperIndex::reloadIfChanged() {
  if (dirty_ || !file_->changed()) return Status::OK();
  return table_->withSteadyCount([this] { return load(path_, table_->recordCount(), false); });
}

Status ClipperIndex::refresh() { return reloadIfChanged(); }

QByteArray ClipperIndex::makeKey(const QVariantList& values) const {
  return tag_->expr().keyFromValues(values, table_->codePage());
}

std::optional<uint32_t> ClipperIndex::seekExact(const QVariantList& values) const {
  IndexCursor c = cursor();
  if (!c.seekExact(makeKey(values))) return std::nullopt;
  return c.recno();
}

Status ClipperIndex::write() {
  // The entries straight from the key set into pages written in blocks: a
  // large index is not copied whole on its way out.
  const size_t len = size_t(tag_->keys().keyLength());
  std::vector<const uint8_t*> visible;  // each an entry: its key, then its record number
  visible.reserve(tag_->keys().size());
  tag_->forEachVisible([&](const uint8_t* key, uint32_t) { visible.push_back(key); });
  size_t at = 0;
  const NtxEntrySource next = [&](uint8_t* key, uint32_t* recno) {
    const uint8_t* e = visible[at++];
    std::memcpy(key, e, len);
    std::memcpy(recno, e + len, 4);
  };
  const NtxHeaderInfo info{tag_->expr().text(), tag_->expr().length(), 0, tag_->unique()};
  const IndexMark mark{true, (file_->counter() + 2) & ~1u, table_->recordCount(),
                       TableStamp::of(table_->fileStamp())};
  Status st;
  if (auto r = Replacement::begin(path_, "new"); !r.ok()) {
    st = r.status();
  } else {
    st = writeNtxFile(r->file(), info, visible.size(), next, mark);
    if (st.ok()) st = r->commit();
  }
  if (!st.ok()) {
    tree_.invalidate();
    return st;
  }
  st = file_->open();
  if (!st.ok()) return st;
  file_->remember(mark);
  // The pages are read back at the first flush that needs them: a build of
  // a large index is often never changed in place.
  tree_.invalidate();
  tree_.clearTouched();
  treeStale_ = true;
  dirty_ = false;
  return Status::OK();
}

Status ClipperIndex::writeChanged() {
  if (!tree_.usable() && !treeStale_) return write();
  IndexFile::Lock lock(*file_, true);
  Status st = lock.acquire();
  if (!st.ok()) return st;
  if (file_->changed()) {
    // Another process wrote the index since we read it, while this one had
    // changes of its own: the table holds both, so build from it.
    lock.release();
    st = table_->refresh();
    if (st.ok()) st = tag_->build(*table_);
    if (!st.ok()) return st;
    return write();
  }
  if (treeStale_) {
    QByteArray bytes;
    st = file_->readAll(bytes, false);
    if (!st.ok()) return st;
    auto data = readNtx(bytes, path_);
    if (!data.ok()) return data.status();
    tree_.reset(*tag_, data.value(), uint32_t(bytes.size()));
    treeStale_ = false;
  }
  const uint32_t root = tree_.rootOffset();
  std::vector<NtxPageWrite> pages;
  if (!tree_.plan(*tag_, pages)) {
    lock.release();
    return write();
  }
  auto failed = [&](const Status& s) {
    tree_.invalidate();  // what is on disk is no longer known: written whole next time
    return s;
  };
  st = file_->beginWrite();
  if (!st.ok()) return failed(st);
  for (const NtxPageWrite& p : pages) {
    st = file_->writeAt(p.offset, p.bytes.constData(), size_t(p.bytes.size()));
    if (!st.ok()) return failed(st);
  }
  if (tree_.rootOffset() != root) {
    char at[4];
    le::put32(at, tree_.rootOffset());
    st = file_->writeAt(4, at, 4);
    if (!st.ok()) return failed(st);
  }
  st = file_->endWrite(table_->recordCount(), TableStamp::of(table_->fileStamp()));
  if (!st.ok()) return failed(st);
  dirty_ = false;
  return Status::OK();
}

void ClipperIndex::touch(const char* rec, uint32_t recno) {
  std::vector<uint8_t> key(size_t(tag_->expr().length()));
  tag_->expr().evaluate(rec, key.data());
  tree_.touch(key.data(), int(key.size()), recno);
}

Status ClipperIndex::onAppend(uint32_t recno, const Record& rec) {
  Status st = reloadIfChanged(recno - 1);
  if (!st.ok()) return st;
  tag_->append(recno, rec.bytes().constData());
  touch(rec.bytes().constData(), recno);
  dirty_ = true;
  return Status::OK();
}

Status ClipperIndex::onUpdate(uint32_t recno, const Record& before, const Record& after) {
  Status st = reloadIfChanged();
  if (!st.ok()) return st;
  bool changed = false;
  st = tag_->update(*table_, recno, before.bytes().constData(), after.bytes().constData(), &changed);
  if (changed) {
    dirty_ = true;
    touch(before.bytes().constData(), recno);
    touch(after.bytes().constData(), recno);
  }
  return st;
}

bool ClipperIndex::framesUpdate(const Record& before, const Record& after) const {
  return tag_->keyChanges(before.bytes().constData(), after.bytes().constData());
}

// A key change is framed by a write mark (see UpdateMark).
Status ClipperIndex::beginUpdate(const Record& before, const Record& after) {
  return updateMark_.begin(
      *file_, tag_->keyChanges(before.bytes().constData(), after.bytes().constData()),
      [this] { return flush(); }, [this] { return reloadIfChanged(); });
}

Status ClipperIndex::endUpdate() {
  return updateMark_.end(
      [this] { return flush(); }, [this] { return table_->recordCount(); },
      [this] { return TableStamp::of(table_->fileStamp()); });
}

void ClipperIndex::stampTable(uint32_t records, const FileStamp& table) {
  if (!dirty_) file_->stampTable(records, TableStamp::of(table));
}

Status ClipperIndex::onRebuild(Table& table) {
  table_ = &table;
  Status st = tag_->build(table);
  if (!st.ok()) return st;
  return write();
}

Status ClipperIndex::flush() { return dirty_ ? writeChanged() : Status::OK(); }

}  // namespace dbf
