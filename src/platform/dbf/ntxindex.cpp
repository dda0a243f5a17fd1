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
  Status st = ix->load(path, table.recordCount(), true);
  if (!st.ok()) return st;
  table.attachIndex(ix);
  return ix;
}

Status ClipperIndex::load(const QString& path, uint32_t records, bool stamp) {
  QByteArray bytes;
  Status st = file_->readAll(bytes);
  if (!st.ok()) return st;
  const TableStamp tableNow = TableStamp::of(table_->fileStamp());  // before the records are read
  auto data = readNtx(bytes, path);
  if (!data.ok()) return data.status();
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
  const size_t n = data->recnos.size();
  if (data->unique ? n > records : n != records)
    return bad(QStringLiteral("%1 keys for %2 records").arg(n).arg(records));
  const int len = data->keyLength;
  for (size_t i = 0; i < n; ++i) {
    if (data->recnos[i] > records)
      return bad(
          QStringLiteral("record %1 is beyond the table's %2 records").arg(data->recnos[i]).arg(records));
    if (i > 0 && std::memcmp(data->keys.data() + (i - 1) * size_t(len), data->keys.data() + i * size_t(len),
                             size_t(len)) > 0)
      return bad(QStringLiteral("keys are out of order at entry %1").arg(i + 1));
  }
  auto tag = std::make_unique<IndexTag>(QString(), std::move(expr.value()), data->unique, plainByteWeights());
  NtxTree tree;
  tree.reset(*tag, data.value(), uint32_t(bytes.size()));
  tag->load(std::move(data->keys), std::move(data->recnos));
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
  tree_ = std::move(tree);
  tree_.clearTouched();
  treeStale_ = false;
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

Status ClipperIndex::refresh() { return reloadIfChanged(table_->recordCount()); }

QByteArray ClipperIndex::makeKey(const QVariantList& values) const {
  return tag_->expr().keyFromValues(values, table_->codePage());
}

std::optional<uint32_t> ClipperIndex::seekExact(const QVariantList& values) const {
  IndexCursor c = cursor();
  if (!c.seekExact(makeKey(values))) return std::nullopt;
  return c.recno();
}

Status ClipperIndex::write() {
  NtxFileData d;
  d.expression = tag_->expr().text();
  d.keyLength = tag_->expr().length();
  d.unique = tag_->unique();
  const size_t len = size_t(d.keyLength);
  d.keys.reserve(tag_->keys().size() * len);
  d.recnos.reserve(tag_->keys().size());
  tag_->forEachVisible([&](const uint8_t* key, uint32_t recno) {
    d.keys.insert(d.keys.end(), key, key + len);
    d.recnos.push_back(recno);
  });
  QByteArray bytes = writeNtx(d);
  const IndexMark mark{true, (file_->counter() + 2) & ~1u, table_->recordCount(),
                       TableStamp::of(table_->fileStamp())};
  putIndexMark(bytes.data() + kNtxCounterMark, mark);
  Status st = replaceFile(path_, bytes);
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
  Status st = reloadIfChanged(table_->recordCount());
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

// A key change is framed by a write mark (see UpdateMark).
Status ClipperIndex::beginUpdate(const Record& before, const Record& after) {
  return updateMark_.begin(
      *file_, tag_->keyChanges(before.bytes().constData(), after.bytes().constData()),
      [this] { return flush(); }, [this] { return reloadIfChanged(table_->recordCount()); });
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
