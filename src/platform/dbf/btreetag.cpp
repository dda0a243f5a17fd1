#include "internal/btreetag.h"

#include <cstring>

namespace dbf {

IndexTag::IndexTag(QString name, KeyExpression expr, bool unique, const uint8_t* weights)
    : name_(std::move(name)),
      expr_(std::move(expr)),
      unique_(unique),
      keys_(std::make_unique<SortedKeys>(expr_.length(), weights)) {}

void IndexTag::load(std::vector<uint8_t> keys, std::vector<uint32_t> recnos) {
  keys_->assign(std::move(keys), std::move(recnos));
  complete_ = !unique_;
}

void IndexTag::load(std::unique_ptr<SortedKeys> keys) {
  keys_ = std::move(keys);
  complete_ = !unique_;
}

Status IndexTag::build(Table& table) {
  Status st = collectKeys(table, expr_, *keys_);
  if (st.ok()) complete_ = true;
  return st;
}

Status IndexTag::buildAll(Table& table, const std::vector<IndexTag*>& tags, uint32_t records) {
  struct Collector : RecordScanner {
    const std::vector<IndexTag*>& tags;
    std::vector<std::vector<uint8_t>> keys;
    std::vector<uint32_t> recnos;
    explicit Collector(const std::vector<IndexTag*>& t) : tags(t), keys(t.size()) {}
    std::vector<std::pair<int, int>> bytesRead() const override {
      std::vector<std::pair<int, int>> all;
      for (const IndexTag* t : tags)
        for (const auto& b : t->expr_.recordBytes()) all.push_back(b);
      return all;
    }
    void record(uint32_t recno, const char* bytes) override {
      for (size_t i = 0; i < tags.size(); ++i) {
        auto& k = keys[i];
        const size_t at = k.size();
        k.resize(at + size_t(tags[i]->expr_.length()));
        tags[i]->expr_.evaluate(bytes, k.data() + at);
      }
      recnos.push_back(recno);
    }
  } c(tags);
  Status st = scanTable(table, c, records);
  if (!st.ok()) return st;
  for (size_t i = 0; i < tags.size(); ++i) tags[i]->assignBuilt(std::move(c.keys[i]), c.recnos);
  return Status::OK();
}

void IndexTag::assignBuilt(std::vector<uint8_t> keys, const std::vector<uint32_t>& recnos) {
  keys_->assign(std::move(keys), recnos);
  complete_ = true;
}

Status IndexTag::verifyAll(Table& table, uint32_t records, const std::vector<const IndexTag*>& orders, int* bad,
                           QString* why) {
  *bad = -1;
  // The orders as the records give them now, sorted as the loaded ones are
  // (by key, then record number), so two right orders agree entry by entry.
  std::vector<std::unique_ptr<IndexTag>> fresh;
  std::vector<IndexTag*> build;
  for (const IndexTag* o : orders) {
    fresh.push_back(std::make_unique<IndexTag>(o->name_, o->expr_, o->unique_, o->keys_->weights()));
    build.push_back(fresh.back().get());
  }
  Status st = buildAll(table, build, records);
  if (!st.ok()) return st;
  for (size_t t = 0; t < orders.size(); ++t) {
    const SortedKeys& file = orders[t]->keys();
    const SortedKeys& real = fresh[t]->keys();
    const int len = file.keyLength();
    auto fail = [&](const QString& text) {
      *bad = int(t);
      *why = text;
      return Status::OK();
    };
    if (!orders[t]->unique_) {
      if (file.size() != real.size())
        return fail(QStringLiteral("%1 keys for %2 records").arg(file.size()).arg(real.size()));
      for (size_t i = 0; i < file.size(); ++i)
        if (file.recnoAt(i) != real.recnoAt(i) || std::memcmp(file.keyAt(i), real.keyAt(i), size_t(len)) != 0)
          return fail(QStringLiteral("the keys do not match the records at record %1").arg(real.recnoAt(i)));
      continue;
    }
    // Unique: the file's entries, one for each distinct key of the records
    // in order; each entry's record has exactly that key (dBASE may keep
    // a later record of the key than the first one).
    size_t i = 0;
    for (size_t r = 0; r < real.size(); ++r) {
      if (r > 0 && real.compare(real.keyAt(r - 1), real.keyAt(r), len) == 0) continue;
      if (i >= file.size() || real.compare(file.keyAt(i), real.keyAt(r), len) != 0)
        return fail(QStringLiteral("the key of record %1 is missing").arg(real.recnoAt(r)));
      const size_t at = real.find(file.keyAt(i), file.recnoAt(i));
      if (at >= real.size() || std::memcmp(real.keyAt(at), file.keyAt(i), size_t(len)) != 0)
        return fail(QStringLiteral("the key of record %1 is not the record's").arg(file.recnoAt(i)));
      ++i;
    }
    if (i != file.size()) return fail(QStringLiteral("record %1 is under a key no record has").arg(file.recnoAt(i)));
  }
  return Status::OK();
}

void IndexTag::append(uint32_t recno, const char* rec) {
  std::vector<uint8_t> key(size_t(expr_.length()));
  expr_.evaluate(rec, key.data());
  appendKey(recno, key.data());
}

void IndexTag::appendKey(uint32_t recno, const uint8_t* key) {
  if (!complete_) {
    // Only the first record of each key is known; a later one adds nothing.
    const int len = expr_.length();
    const size_t p = keys_->lowerBound(key, len);
    if (p < keys_->size() && keys_->compare(keys_->keyAt(p), key, len) == 0) return;
  }
  keys_->insert(key, recno);
}

bool IndexTag::keyChanges(const char* before, const char* after) const {
  if (expr_.sameFields(before, after)) return false;
  const size_t len = size_t(expr_.length());
  std::vector<uint8_t> kb(len), ka(len);
  expr_.evaluate(before, kb.data());
  expr_.evaluate(after, ka.data());
  return std::memcmp(kb.data(), ka.data(), len) != 0;
}

Status IndexTag::update(Table& table, uint32_t recno, const char* before, const char* after, bool* changed) {
  *changed = false;
  if (expr_.sameFields(before, after)) return Status::OK();
  const size_t len = size_t(expr_.length());
  std::vector<uint8_t> kb(len), ka(len);
  expr_.evaluate(before, kb.data());
  expr_.evaluate(after, ka.data());
  *changed = std::memcmp(kb.data(), ka.data(), len) != 0;
  if (!*changed) return Status::OK();
  // An order loaded from a file may not know the other records of either
  // key; and an entry that is not where it should be means the order lost
  // track. Both are answered by reading the table again.
  if (!complete_ || !keys_->erase(kb.data(), recno)) return build(table);
  keys_->insert(ka.data(), recno);
  return Status::OK();
}

void IndexTag::forEachVisible(const std::function<void(const uint8_t*, uint32_t)>& fn) const {
  const SortedKeys& k = *keys_;
  const int len = k.keyLength();
  const size_t stride = size_t(len) + 4;
  const uint8_t* before = nullptr;
  // A chunk at a time: no lookup of each entry by its position.
  k.forEachChunk([&](const uint8_t* entries, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* e = entries + i * stride;
      const bool repeated = unique_ && before && k.compare(before, e, len) == 0;
      before = e;
      if (repeated) continue;
      uint32_t recno;
      std::memcpy(&recno, e + len, 4);
      fn(e, recno);
    }
  });
}

}  // namespace dbf
