#include "table.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <map>

#include "batch.h"
#include "dataset_internal.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/numbertext.h"
#include "platform/dbf/paths.h"

namespace ds {

namespace {

Table::TagResolver& tagResolver() {
  static Table::TagResolver r;
  return r;
}

// Every open Table, by the dbf::Table it reads, so a write through one can
// tell the others' controls at once.
std::multimap<const dbf::Table*, Table*>& openTables() {
  static std::multimap<const dbf::Table*, Table*> m;
  return m;
}

}  // namespace

FieldType fieldTypeOf(const dbf::FieldDef& f) {
  switch (f.type) {
    case dbf::FieldType::Character:
      return FieldType::String;
    case dbf::FieldType::Date:
      return FieldType::Date;
    case dbf::FieldType::Logical:
      return FieldType::Boolean;
    case dbf::FieldType::Memo:
      return FieldType::Memo;
    case dbf::FieldType::Float:
      return FieldType::Float;
    case dbf::FieldType::Numeric:
      // As the table driver maps them: small integer up to 4 digits, integer up
      // to 9, float beyond or with decimals.
      if (f.decimals > 0 || f.length >= 10) return FieldType::Float;
      return f.length <= 4 ? FieldType::Smallint : FieldType::Integer;
  }
  return FieldType::String;
}

std::vector<std::pair<QString, bool>> keyExpressionFields(const QString& expression) {
  std::vector<std::pair<QString, bool>> out;
  static const QRegularExpression fn(QStringLiteral("^\\s*(UPPER|DTOS|STR)\\s*\\((.*)\\)\\s*$"),
                                     QRegularExpression::CaseInsensitiveOption);
  for (QString part : expression.split('+')) {
    bool upper = false;
    for (;;) {
      auto m = fn.match(part);
      if (!m.hasMatch()) break;
      if (m.captured(1).compare("UPPER", Qt::CaseInsensitive) == 0) upper = true;
      part = m.captured(2);
      if (m.captured(1).compare("STR", Qt::CaseInsensitive) == 0) part = part.section(',', 0, 0);
    }
    part = part.trimmed();
    if (part.contains("->")) part = part.section("->", -1);
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!ident.match(part).hasMatch()) return {};
    out.emplace_back(part, upper);
  }
  return out;
}

void Table::SetTagResolver(TagResolver resolver) { tagResolver() = std::move(resolver); }

void Table::RefreshChanged() {
  if (Batch::Active()) return;  // done once when the batch ends
  std::vector<Table*> all;
  for (auto& [file, t] : openTables()) all.push_back(t);
  for (Table* t : all)
    if (t->State() == DataSetState::Browse && !t->ControlsDisabled() &&
        t->providerGeneration() != t->seenGeneration())
      t->resync();
}

Table::Table(QString name) : Dataset(std::move(name)) {}

Table::~Table() { closeQuietly(); }

QString Table::FilePath() const {
  if (table_) return table_->path();
  const QString base =
      dbf::resolvePath(DatabaseName.isEmpty() ? QStringLiteral(".") : DatabaseName, QString());
  return dbf::resolvePath(TableName, base);
}

std::vector<Dataset::ColumnDef> Table::providerOpen() {
  if (TableName.trimmed().isEmpty())
    throw EDatabaseError(QStringLiteral("%1: Missing TableName property").arg(name_));
  bool exists = false;
  const QString base =
      dbf::resolvePath(DatabaseName.isEmpty() ? QStringLiteral(".") : DatabaseName, QString());
  QString path = dbf::resolvePath(TableName, base, &exists);
  if (!exists) throw EDatabaseError(QStringLiteral("%1: Table does not exist").arg(path));
  dbf::OpenOptions opts;
  opts.exclusive = Exclusive;
  auto opened = dbf::openShared(path, opts);
  if (!opened.ok() && opened.status().code() == dbf::Status::Code::IOError && !Exclusive) {
    opts.readOnly = true;  // a read-only file can still be browsed
    opened = dbf::openShared(path, opts);
  }
  check(opened.status());
  table_ = opened.value();
  openTables().emplace(table_.get(), this);
  cachedRow_ = -1;
  std::vector<ColumnDef> cols;
  types_.clear();
  for (const dbf::FieldDef& f : table_->fields()) {
    FieldType t = fieldTypeOf(f);
    types_.push_back(t);
    cols.push_back({f.name, t, f.length, f.decimals});
  }
  return cols;
}

void Table::providerClose() {
  if (lockedRow_ >= 0 && table_) table_->unlockRecord(uint32_t(lockedRow_));
  lockedRow_ = -1;
  auto& m = openTables();
  for (auto it = m.begin(); it != m.end();) it = it->second == this ? m.erase(it) : std::next(it);
  table_.reset();
  cachedRow_ = -1;
  keptColumns_.clear();
}

quint64 Table::providerGeneration() const { return table_ ? table_->generation() : 0; }

std::vector<RowId> Table::providerRows() {
  check(table_->refresh());
  std::vector<RowId> out;
  const uint32_t n = table_->recordCount();
  out.reserve(n);
  for (uint32_t i = 1; i <= n; ++i) out.push_back(RowId(i));
  return out;
}

const dbf::Record& Table::record(RowId row) {
  if (row != cachedRow_ || cachedGeneration_ != table_->generation()) {
    cachedRow_ = -1;
    check(table_->read(uint32_t(row), cached_));
    cachedRow_ = row;
    cachedGeneration_ = table_->generation();
  }
  return cached_;
}

bool Table::providerAccept(RowId row) {
  if (row == cachedRow_ && cachedGeneration_ == table_->generation()) return !cached_.deleted();
  // Only the delete flag: the record is copied when a value is read.
  bool deleted = false;
  check(table_->isDeleted(uint32_t(row), &deleted));
  return !deleted;
}

std::shared_ptr<const std::vector<uint8_t>> Table::providerHiddenRows() {
  auto marks = table_->deleteMarks();
  check(marks.status());
  return marks.value();
}

std::shared_ptr<const ColumnValues> Table::providerColumnValues(int column) {
  if (!table_ || column < 0 || size_t(column) >= types_.size()) return nullptr;
  dbf::ProductionIndex* ix = dbf::ProductionIndex::of(*table_);
  if (!ix) return nullptr;
  const FieldType type = types_[size_t(column)];
  if (type == FieldType::String || type == FieldType::Memo || type == FieldType::Boolean) return nullptr;
  const dbf::FieldDef& def = table_->fields()[size_t(column)];
  // A tag on this field alone, keyed by its value (not a text made of it).
  int tag = -1;
  for (int t = 0; t < ix->tagCount() && tag < 0; ++t) {
    const dbf::TagInfo info = ix->tagInfo(t);
    if (info.type != dbf::KeyType::Character && info.expression.trimmed().compare(def.name, Qt::CaseInsensitive) == 0)
      tag = t;
  }
  if (tag < 0) return nullptr;
  check(table_->refresh());
  // Another process's writes since the index was read: read it again; an
  // index that cannot be read now is left aside (the rows are read).
  if (!ix->refresh().ok()) return nullptr;
  const uint32_t count = table_->recordCount();
  const dbf::FileStamp stamp = table_->fileStamp();
  for (const KeptColumn& k : keptColumns_)
    if (k.column == column && k.generation == table_->generation() && k.count == count && k.stamp == stamp &&
        k.loads == ix->loads())
      return k.values;
  auto made = std::make_shared<ColumnValues>();
  ColumnValues& out = *made;
  out.value.assign(size_t(count) + 1, 0);
  out.blank.assign(size_t(count) + 1, 0);
  // Every record must have its entry: a blank date keys as day 0; a number
  // keyed 0 may be blank, which only its record tells.
  std::vector<uint8_t> seen(size_t(count) + 1, 0);
  std::vector<uint32_t> zero;
  const bool date = type == FieldType::Date;
  out.order.clear();
  out.order.reserve(count);
  size_t entries = 0;
  ix->forEachNumberKey(tag, [&](const uint32_t* recnos, const double* values, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const uint32_t recno = recnos[i];
      const double value = values[i];
      if (recno == 0 || recno > count || seen[recno]) continue;
      seen[recno] = 1;
      ++entries;
      out.order.push_back(RowId(recno));
      out.value[recno] = value;
      if (value == 0) {
        if (date)
          out.blank[recno] = 1;
        else
          zero.push_back(recno);
      }
    }
  });
  if (entries != count) return nullptr;
  for (uint32_t r : zero) out.blank[r] = !record(RowId(r)).number(column).has_value();
  std::erase_if(keptColumns_, [column](const KeptColumn& k) { return k.column == column; });
  if (stamp.settled() && table_->fileStamp() == stamp)
    keptColumns_.push_back({column, table_->generation(), count, stamp, ix->loads(), made});
  return made;
}

QVariant decodeDbfValue(dbf::Table& table, const dbf::Record& rec, int c, FieldType type) {
  switch (type) {
    case FieldType::String: {
      QString s = rec.text(c);
      return s.isEmpty() ? QVariant() : QVariant(s);
    }
    case FieldType::Memo: {
      auto m = table.memo(rec, c);
      check(m.status());
      return m.value().isEmpty() ? QVariant() : QVariant(m.value());
    }
    case FieldType::Date: {
      QDate d = rec.date(c);
      return d.isValid() ? QVariant(d) : QVariant();
    }
    case FieldType::Boolean: {
      auto b = rec.logical(c);
      return b ? QVariant(*b) : QVariant();
    }
    case FieldType::Smallint:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::LargeInt: {
      auto n = rec.number(c);
      return n ? QVariant(qint64(std::llround(*n))) : QVariant();
    }
    default: {
      auto n = rec.number(c);
      return n ? QVariant(*n) : QVariant();
    }
  }
}

QVariant Table::decode(const dbf::Record& rec, int c) {
  return decodeDbfValue(*table_, rec, c, types_[size_t(c)]);
}

void Table::providerRead(RowId row, std::vector<QVariant>& values) {
  const dbf::Record& rec = record(row);
  for (size_t c = 0; c < values.size() && c < types_.size(); ++c) values[c] = decode(rec, int(c));
}

QVariant Table::providerReadColumn(RowId row, int column) { return decode(record(row), column); }

void encodeDbfValue(dbf::Table& table, dbf::Record& rec, int c, FieldType type, const QVariant& v) {
  const dbf::FieldDef& def = table.fields()[size_t(c)];
  if (!v.isValid() || v.isNull()) {
    if (def.type == dbf::FieldType::Memo)
      check(table.setMemo(rec, c, QString()));
    else
      rec.setNull(c);
    return;
  }
  switch (type) {
    case FieldType::String:
      rec.setText(c, v.toString());
      break;
    case FieldType::Memo:
      check(table.setMemo(rec, c, v.toString()));
      break;
    case FieldType::Date:
      rec.setDate(c, v.toDate());
      break;
    case FieldType::Boolean:
      rec.setLogical(c, v.toBool());
      break;
    default:
      if (!rec.setNumber(c, v.toDouble()))
        throw EDatabaseError(QStringLiteral("%1: the value %2 does not fit the field %3 (N %4.%5)")
                                 .arg(table.path(), dbf::valueText(v), def.name)
                                 .arg(def.length)
                                 .arg(def.decimals));
  }
}

void Table::encode(dbf::Record& rec, int c, const QVariant& v) {
  encodeDbfValue(*table_, rec, c, types_[size_t(c)], v);
}

RowId Table::providerInsert(const std::vector<QVariant>& values) {
  dbf::Record rec = table_->blankRecord();
  for (size_t c = 0; c < values.size() && c < types_.size(); ++c) encode(rec, int(c), values[c]);
  auto r = table_->append(rec);
  check(r.status());
  return RowId(r.value());
}

void Table::providerUpdate(RowId row, const std::vector<QVariant>& oldValues,
                           const std::vector<QVariant>& values) {
  // Start from the row as stored now and change only what this edit changed.
  dbf::Record rec;
  check(table_->read(uint32_t(row), rec));
  for (size_t c = 0; c < values.size() && c < types_.size(); ++c) {
    if (c < oldValues.size() && oldValues[c] == values[c]) continue;
    encode(rec, int(c), values[c]);
  }
  check(table_->update(uint32_t(row), rec));
}

void Table::providerDelete(RowId row) { check(table_->setDeleted(uint32_t(row), true)); }

bool Table::providerCanModify() const { return !(table_ && table_->readOnly()); }

QString Table::providerReadOnlyReason() const {
  if (!table_ || !table_->readOnly()) return {};
  return QStringLiteral("%1: файл открыт только для чтения, у этого пользователя нет права записи в него. "
                        "Изменения сохранить нельзя: попросите администратора дать право записи в этот файл "
                        "и в папку данных.")
      .arg(QDir::toNativeSeparators(table_->path()));
}

void Table::providerBeginEdit(RowId row) {
  check(table_->lockRecord(uint32_t(row)));
  lockedRow_ = row;
}

void Table::providerEndEdit(RowId row) {
  if (lockedRow_ >= 0) table_->unlockRecord(uint32_t(lockedRow_));
  lockedRow_ = -1;
}

void Table::afterWrite(RowId row, bool gone, quint64 generationBefore) {
  // In a batch the others re-read their rows once, when it ends.
  if (Batch::Active()) return;
  // Other datasets on this file show the change at once.
  std::vector<Table*> others;
  auto range = openTables().equal_range(table_.get());
  for (auto it = range.first; it != range.second; ++it)
    if (it->second != this) others.push_back(it->second);
  for (Table* t : others) t->rowWrittenElsewhere(row, gone, generationBefore);
}

std::vector<KeyPart> Table::providerIndexKey(const QString& tag) {
  std::optional<QString> expr;
  if (tagResolver()) expr = tagResolver()(*table_, tag);
  if (!expr) {
    if (const dbf::ProductionIndex* ix = dbf::ProductionIndex::of(*table_)) {
      int t = ix->tagIndex(tag);
      if (t >= 0) expr = ix->tagInfo(t).expression;
    }
  }
  if (!expr) {
    if (FindField(tag) && FindField(tag)->Kind() == FieldKind::Data)
      expr = tag;
    else
      throw EDatabaseError(QStringLiteral("%1: Index '%2' not found").arg(table_->path(), tag));
  }
  auto parts = keyExpressionFields(*expr);
  if (parts.empty())
    throw EDatabaseError(QStringLiteral("%1: Index expression '%2' of tag '%3' is not supported")
                             .arg(table_->path(), *expr, tag));
  std::vector<KeyPart> key;
  for (auto& [field, upper] : parts) key.push_back({FieldByName(field)->Index(), upper, false});
  return key;
}

int Table::rangeTag() const {
  const dbf::ProductionIndex* ix = table_ ? dbf::ProductionIndex::of(*table_) : nullptr;
  if (!ix) return -1;
  const int lead = ordering().empty() ? -1 : ordering().front().field;
  // Worked out once for the index as read, the index name and the leading
  // field: a detail asks at every move of its master.
  RangeTag& k = rangeTag_;
  if (k.index == ix && k.loads == ix->loads() && k.name == indexName_ && k.lead == lead) return k.tag;
  k = {ix, ix->loads(), indexName_, lead, findRangeTag(*ix, lead), true};
  if (k.tag >= 0) k.text = ix->tagInfo(k.tag).type == dbf::KeyType::Character;
  return k.tag;
}

int Table::findRangeTag(const dbf::ProductionIndex& ix, int lead) const {
  int tag = -1;
  if (!indexName_.isEmpty()) {
    tag = ix.tagIndex(indexName_);
  } else if (lead >= 0) {
    // Ordered by field names: a tag on the leading field alone serves the
    // leading value of the range (the dataset checks every row again).
    const Field* f = Fields(lead);
    for (int t = 0; t < ix.tagCount() && tag < 0 && f->Kind() == FieldKind::Data; ++t) {
      const dbf::TagInfo info = ix.tagInfo(t);
      if (!info.unique && info.expression.trimmed().compare(f->FieldName(), Qt::CaseInsensitive) == 0) tag = t;
    }
  }
  if (tag < 0) return -1;
  const dbf::TagInfo info = ix.tagInfo(tag);
  // A unique tag shows one record per key; the dataset shows them all.
  if (info.unique) return -1;
  // Only keys made of plain fields compare as the dataset compares values.
  if (info.expression.contains('(')) return -1;
  for (auto& [field, upper] : keyExpressionFields(info.expression))
    if (upper) return -1;
  return tag;
}

std::optional<std::vector<RowId>> Table::providerKeyRange(const QVariantList& low, const QVariantList& high) {
  const int tag = rangeTag();
  if (tag < 0) return std::nullopt;
  const dbf::ProductionIndex* ix = rangeTag_.index;
  QVariantList from = low, to = high;
  if (indexName_.isEmpty()) {
    from = low.mid(0, 1);
    to = high.mid(0, 1);
    // Texts order differently in the index (code page bytes) and in the
    // dataset (the Russian order): only an equality is the same set.
    if (Fields(rangeTag_.lead)->DataType() == FieldType::String && from != to) return std::nullopt;
  }
  // A blank value: a tag of numbers or dates keys a blank as 0 (below every
  // date, among the numbers), so the rows of a blank key are among those
  // keyed 0; a detail whose master has no record asks for them at every
  // move of the master. A blank bound of a range reaches below the index's
  // 0 (negative numbers), and a text tag is not asked: the rows are read.
  auto blank = [](const QVariant& v) {
    return !v.isValid() || v.isNull() || (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty());
  };
  const bool anyBlank = std::any_of(from.begin(), from.end(), blank) || std::any_of(to.begin(), to.end(), blank);
  if (anyBlank && (rangeTag_.text || from.isEmpty() || to.isEmpty() || !blank(from.front()) ||
                   !blank(to.front())))
    return std::nullopt;
  check(table_->refresh());
  dbf::IndexCursor c = ix->cursor(tag);
  c.setRange(ix->makeKey(tag, from), ix->makeKey(tag, to));
  std::vector<RowId> out;
  for (bool ok = c.first(); ok; ok = c.next()) out.push_back(RowId(c.recno()));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void Table::openOrdering() {
  if (!indexName_.isEmpty()) setOrdering(providerIndexKey(indexName_));
}

int Table::plainValueTag() const {
  if (!table_ || indexName_.isEmpty()) return -1;
  const dbf::ProductionIndex* ix = dbf::ProductionIndex::of(*table_);
  if (!ix) return -1;
  // Worked out once for the index as read (a seek asks for every key).
  PlainTag& k = plainTag_;
  if (k.index == ix && k.loads == ix->loads() && k.name == indexName_) return k.tag;
  const int tag = findPlainValueTag(*ix);
  k = {ix, ix->loads(), indexName_, tag, tag >= 0 && ix->tagInfo(tag).type == dbf::KeyType::Date};
  return tag;
}

int Table::findPlainValueTag(const dbf::ProductionIndex& index) const {
  // Numbers, dates and logicals: the tag's key order is the order of their
  // values, equal keys by record number, as the dataset sorts them; texts
  // collate differently and are left to the dataset.
  const dbf::ProductionIndex* ix = &index;
  const int tag = ix->tagIndex(indexName_);
  if (tag < 0) return -1;
  const dbf::TagInfo info = ix->tagInfo(tag);
  if (info.expression.contains('(')) return -1;
  const auto parts = keyExpressionFields(info.expression);
  if (parts.size() != 1 || parts.front().second) return -1;
  const Field* f = FindField(parts.front().first);
  if (!f || f->Kind() != FieldKind::Data) return -1;
  switch (f->DataType()) {
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::Boolean:
      return -1;
    default:
      return info.type == dbf::KeyType::Character ? -1 : tag;
  }
}

bool Table::providerKeyRows(const QVariant& value, std::vector<RowId>& rows) {
  rows.clear();
  if (!value.isValid() || value.isNull()) return false;
  const int tag = plainValueTag();
  if (tag < 0) return false;
  const dbf::ProductionIndex* ix = plainTag_.index;
  // Only a value of the key's own kind: anything else is left to the
  // dataset's comparison.
  const bool isDate = plainTag_.date;
  double number = 0;
  if (isDate ? value.typeId() != QMetaType::QDate || !value.toDate().isValid() : !detail::plainNumber(value, &number))
    return false;
  uint32_t found[8];
  const size_t n =
      ix->recordsOfNumberKey(tag, isDate ? dbf::dateKeyValue(value.toDate()) : number, found, std::size(found));
  // A record past the table's count (an index read ahead of it) is no row.
  const uint32_t count = table_->recordCount();
  for (size_t i = 0; i < n; ++i)
    if (found[i] >= 1 && found[i] <= count) rows.push_back(RowId(found[i]));
  return true;
}

std::optional<RowId> Table::providerFirstRow() {
  if (!table_ || !indexName_.isEmpty()) return std::nullopt;
  // As the rows are read: the table's count taken in first.
  check(table_->refresh());
  const uint32_t n = std::min<uint32_t>(table_->recordCount(), 64);
  for (uint32_t r = 1; r <= n; ++r)
    if (providerAccept(RowId(r))) return RowId(r);
  return std::nullopt;
}

std::optional<RowId> Table::providerFirstKeyRow() {
  if (plainValueTag() < 0) return std::nullopt;
  // As the rows are read: the table's count and another process's index
  // writes taken in first.
  check(table_->refresh());
  dbf::ProductionIndex* ix = dbf::ProductionIndex::of(*table_);
  if (!ix || !ix->refresh().ok()) return std::nullopt;
  const int tag = plainValueTag();
  if (tag < 0) return std::nullopt;
  dbf::IndexCursor c = ix->cursor(tag);
  if (!c.first()) return std::nullopt;
  // A blank number keys as 0 and the dataset puts blanks first: only a
  // first key above 0 leaves the index order the dataset's from the start.
  // A blank date keys as 0, below every date, as the dataset has it.
  const QByteArray key = c.key();
  if (key.size() != 8) return std::nullopt;
  const bool isDate = ix->tagInfo(tag).type == dbf::KeyType::Date;
  if (!isDate && !(dbf::decodeNumberKey(reinterpret_cast<const uint8_t*>(key.constData())) > 0))
    return std::nullopt;
  const uint32_t recno = c.recno();
  if (recno < 1 || recno > table_->recordCount() || !providerAccept(RowId(recno))) return std::nullopt;
  return RowId(recno);
}

void Table::SetIndexName(const QString& tag) {
  indexName_ = tag;
  if (!tag.isEmpty()) indexFieldNames_.clear();
  if (!Active()) return;
  reorderKeepingCurrent(tag.isEmpty() ? std::vector<KeyPart>{} : providerIndexKey(tag));
}

void Table::SetIndexFieldNames(const QString& names) {
  if (!names.isEmpty()) indexName_.clear();
  Dataset::SetIndexFieldNames(names);
}

void Table::EmptyTable() {
  if (!Active()) {
    Open();
    EmptyTable();
    Close();
    return;
  }
  CheckBrowseMode();
  check(table_->zap());
  cachedRow_ = -1;
  reorderAndFirst();
  RefreshChanged();
}

void Table::FlushBuffers() {
  raiseIfInactive();
  check(table_->flush());
}

void Table::PostAndFlush() {
  raiseIfInactive();
  if (State() == DataSetState::Edit || State() == DataSetState::Insert) Post();
  FlushBuffers();
}

int Table::RecNo() const { return Dataset::RecNo(); }

}  // namespace ds
