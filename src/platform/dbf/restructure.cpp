// Structure copies and structure changes: each writes a new file beside the
// table and renames it over, so a failure leaves the old table as it was.
#include "internal/header_codec.h"
#include "mdxindex.h"
#include "internal/table_impl.h"
#include "internal/littleendian.h"
#include "table_image.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <optional>
#include <unistd.h>

namespace dbf {
namespace {

bool hasMemo(const FieldList& fields) {
  for (const FieldDef& f : fields)
    if (f.type == FieldType::Memo) return true;
  return false;
}

bool sameLayout(const FieldDef& a, const FieldDef& b) {
  return a.type == b.type && a.length == b.length && a.decimals == b.decimals;
}

// Moves one value between fields of different layouts; false when it does not fit.
bool convertValue(const Record& from, int fi, Record& to, int ti) {
  if (from.isNull(fi)) {
    to.setNull(ti);
    return true;
  }
  const FieldDef& target = to.fields()[size_t(ti)];
  const FieldDef& source = from.fields()[size_t(fi)];
  if ((source.type == FieldType::Memo) != (target.type == FieldType::Memo)) return false;
  if (source.type == FieldType::Memo) {
    to.bytes().replace(target.offset, target.length, from.rawField(fi));
    return true;
  }
  const QString text = from.text(fi);
  if (target.type == FieldType::Character) {
    if (source.type == FieldType::Date) {
      const QDate d = from.date(fi);
      return to.setText(ti, d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString());
    }
    if (encode(to.codePage(), text).size() > target.length) return false;
    return to.setText(ti, text);
  }
  return to.setText(ti, text);
}

// sourceOf[i]: the old field whose values new field i takes, or -1.
Status rebuild(const QString& path, const FieldList& newFieldsIn, const std::vector<int>& sourceOf) {
  FieldList newFields = newFieldsIn;
  Status s = format::validateFields(path, newFields);
  if (!s.ok()) return s;
  const int recLen = format::layoutFields(newFields);

  OpenOptions oo;
  oo.exclusive = true;
  // Only the records are read: a damaged .mdx does not stop a structure
  // change. The production index is built anew for the new structure
  // afterwards, from the tags the old one had.
  oo.skipProductionIndex = true;
  auto opened = Table::open(path, oo);
  if (!opened.ok()) return opened.status();
  Table& old = *opened.value();
  std::optional<std::vector<TagDef>> tags;
  if (old.header().productionIndex) {
    // An .mdx whose tag headers cannot be read is left as it is: the next
    // open names it and the index repair rebuilds it.
    auto defs = ProductionIndex::tagDefsOf(path);
    if (defs.ok()) tags = std::move(defs.value());
  }
  const FieldList& oldFields = old.fields();
  for (size_t i = 0; i < newFields.size(); ++i) {
    // A field keeps its index flag only while it keeps its name and layout.
    const int src = sourceOf[i];
    newFields[i].indexed = src >= 0 && oldFields[size_t(src)].indexed &&
                           oldFields[size_t(src)].name.compare(newFields[i].name, Qt::CaseInsensitive) == 0 &&
                           sameLayout(oldFields[size_t(src)], newFields[i]);
  }

  Header h = old.header();
  const bool memo = hasMemo(newFields);
  if (!memo) h.version = 0x03;
  else if (h.version != 0x8B && h.version != 0x83) h.version = 0x83;
  h.lastUpdate = QDate::currentDate();
  h.recordCount = old.recordCount();
  auto newList = std::make_shared<const FieldList>(newFields);

  auto replacement = Replacement::begin(path, "restructure");
  if (!replacement.ok()) return replacement.status();
  File* out = &replacement->file();
  // Any return before the commit removes the new file: the old table stays.
  const auto fail = [](Status st) { return st; };

  QByteArray bytes = format::encodeHeader(h, newFields);
  uint64_t off = 0;
  s = out->writeAt(0, bytes.constData(), size_t(bytes.size()));
  if (!s.ok()) return fail(s);
  off = uint64_t(bytes.size());

  Record in = old.blankRecord();
  Record rec(newList, recLen, old.codePage());
  const Record blank = rec;
  QByteArray batch;
  batch.reserve(1 << 20);
  for (uint32_t r = 1; r <= old.recordCount(); ++r) {
    s = old.read(r, in);
    if (!s.ok()) return fail(s);
    rec = blank;
    rec.setDeleted(in.deleted());
    for (size_t i = 0; i < newFields.size(); ++i) {
      const int src = sourceOf[i];
      if (src < 0) continue;
      if (sameLayout(oldFields[size_t(src)], newFields[i])) {
        rec.bytes().replace(newFields[i].offset, newFields[i].length, in.rawField(src));
      } else if (!convertValue(in, src, rec, int(i))) {
        return fail(Status::InvalidArgument(path, QStringLiteral("record %1: the value \"%2\" of %3 does not fit the new field %4")
                                                      .arg(r).arg(in.text(src), oldFields[size_t(src)].name, newFields[i].name)));
      }
    }
    batch.append(rec.bytes());
    if (batch.size() >= (1 << 20)) {
      s = out->writeAt(off, batch.constData(), size_t(batch.size()));
      if (!s.ok()) return fail(s);
      off += uint64_t(batch.size());
      batch.clear();
    }
  }
  batch.append(format::kEndMark);
  s = out->writeAt(off, batch.constData(), size_t(batch.size()));
  if (!s.ok()) return fail(s);
  if (memo && !QFileInfo::exists(memoPathFor(path))) {
    s = MemoFile::create(memoPathFor(path), h.version == 0x8B);
    if (!s.ok()) return fail(s);
  }
  s = replacement->commit();
  if (!s.ok()) return s;
  replacement->release();
  opened.value().reset();
  // The tags whose key still fits the new fields, built from the new
  // records; those on a field that went are dropped with their flags.
  if (tags) return ProductionIndex::rebuildAfterRestructure(path, *tags);
  return {};
}

}  // namespace

namespace {

// The structure of a copy: the source's fields (names upper-cased, no
// index flags, decimals for numbers only) under a fresh dBASE III header
// of today; a table with memo fields gets the memo version byte.
Result<std::pair<Header, FieldList>> copiedStructure(const QString& sourcePath) {
  auto src = readHeader(sourcePath);
  if (!src.ok()) return src.status();
  FieldList fields = src.value().second;
  for (FieldDef& f : fields) {
    f.name = f.name.toUpper();
    f.indexed = false;
    if (f.type != FieldType::Numeric && f.type != FieldType::Float) f.decimals = 0;
  }
  Header h;
  h.version = hasMemo(fields) ? 0x83 : 0x03;
  h.lastUpdate = QDate::currentDate();
  return std::make_pair(h, std::move(fields));
}

}  // namespace

Status Table::copyStructure(const QString& sourcePath, const QString& destPath) {
  auto copied = copiedStructure(sourcePath);
  if (!copied.ok()) return copied.status();
  const auto& [h, fields] = copied.value();
  // A table with memo fields gets an empty .dbt, without which no reader
  // can open it.
  Status s = writeEmptyTable(destPath, h, fields);
  if (s.ok() && hasMemo(fields)) s = MemoFile::create(memoPathFor(destPath), false);
  return s;
}

Result<TableImage> TableImage::ofStructure(const QString& sourcePath, const QString& copyPath) {
  auto copied = copiedStructure(sourcePath);
  if (!copied.ok()) return copied.status();
  const auto& [h, fields] = copied.value();
  if (hasMemo(fields))
    return Status::InvalidArgument(sourcePath, QStringLiteral("a table with memo fields is copied with its memo file"));
  QByteArray header = format::encodeHeader(h, fields);
  const int recordLength = le::u16(header.constData() + format::kOffRecordLength);
  return TableImage(copyPath, std::move(header), recordLength);
}

Status Table::restructure(const QString& path, const FieldList& newFields) {
  auto old = readHeader(path);
  if (!old.ok()) return old.status();
  std::vector<int> sourceOf;
  for (const FieldDef& f : newFields) sourceOf.push_back(findField(old.value().second, f.name));
  return rebuild(path, newFields, sourceOf);
}

Status Table::addColumn(const QString& path, const FieldDef& field) {
  auto old = readHeader(path);
  if (!old.ok()) return old.status();
  FieldList fields = old.value().second;
  if (findField(fields, field.name) >= 0)
    return Status::InvalidArgument(path, QStringLiteral("field %1 already exists").arg(field.name));
  std::vector<int> sourceOf;
  for (size_t i = 0; i < fields.size(); ++i) sourceOf.push_back(int(i));
  fields.push_back(field);
  sourceOf.push_back(-1);
  return rebuild(path, fields, sourceOf);
}

Status Table::dropColumn(const QString& path, const QString& name) {
  auto old = readHeader(path);
  if (!old.ok()) return old.status();
  const FieldList& oldFields = old.value().second;
  const int at = findField(oldFields, name);
  if (at < 0) return Status::InvalidArgument(path, QStringLiteral("field %1 does not exist").arg(name));
  if (oldFields.size() == 1) return Status::InvalidArgument(path, QStringLiteral("the last field of a table cannot be dropped"));
  FieldList fields;
  std::vector<int> sourceOf;
  for (size_t i = 0; i < oldFields.size(); ++i) {
    if (int(i) == at) continue;
    fields.push_back(oldFields[i]);
    sourceOf.push_back(int(i));
  }
  return rebuild(path, fields, sourceOf);
}

Status Table::retypeColumn(const QString& path, const QString& name, const FieldDef& newDef) {
  auto old = readHeader(path);
  if (!old.ok()) return old.status();
  FieldList fields = old.value().second;
  const int at = findField(fields, name);
  if (at < 0) return Status::InvalidArgument(path, QStringLiteral("field %1 does not exist").arg(name));
  FieldDef def = newDef;
  if (def.name.isEmpty()) def.name = fields[size_t(at)].name;
  fields[size_t(at)] = def;
  std::vector<int> sourceOf;
  for (size_t i = 0; i < fields.size(); ++i) sourceOf.push_back(int(i));
  return rebuild(path, fields, sourceOf);
}

}  // namespace dbf
