/*
** The virtual table "harvel_dbf": one dBASE table file as an SQLite table.
**
**   CREATE VIRTUAL TABLE temp.t USING harvel_dbf('/data/STACION.DBF');
**
** Argument: the path of the .dbf, resolved already, in single quotes.
**
** Columns: the table's fields in file order, declared as
**   C n   CHAR(n) COLLATE RU        N w,d  NUMERIC(w,d)     F w,d  FLOAT(w,d)
**   D     DATE (an integer day number, see values.h)
**   L     BOOLEAN (0 or 1)          M      MEMO_TEXT COLLATE RU
** Text is trimmed of trailing blanks; blank numbers, dates and logicals are
** NULL. The rowid is the physical record number (from 1); records marked
** deleted are not seen.
**
** Lookups: an equality on the rowid reads that one record. An equality or a
** range (<, <=, >, >=) on a numeric or date column that has a tag of its own
** in the production index (.mdx) is answered through the tag: only the
** records the tag names are read. Character columns are not looked up by
** tag, because SQL compares text in the case-folding Russian order while a
** tag holds the stored bytes; unique tags are not used either, since they
** show one record per key. SQLite checks every constraint again on the rows
** returned, so a tag only ever narrows the reading. Everything else scans
** the file in record order.
**
** Matching: harvel_like(column, pattern) and harvel_upper_like(column,
** pattern) on a character column (the translator's form of "column LIKE p"
** and "upper(column) LIKE p", see functions.h) are conditions of the table
** (xFindFunction): the pattern is matched on the record's bytes, each byte
** read as the code page's character (upper-cased as upper() does it), so a
** record that fails is never made text. The result is LIKE's own.
** Likewise an equality or range on a number or date column with a number
** (not answered through a tag) sets aside the records whose value cannot
** meet it (blank, or on the wrong side) before SQLite sees them; SQLite
** checks the records returned as ever.
**
** Reading: of each record only the bytes of the columns the statement uses
** (SQLite's colUsed) and its delete mark are copied, a few hundred records
** at a time (dbf::Table::readSpans); a column outside them, should one be
** asked for, reads its record whole. A write through the table in the
** middle of a walk reads the records ahead anew.
**
** Writes: INSERT appends a record, UPDATE rewrites the record in place (the
** columns the statement does not set keep their bytes), DELETE sets the
** delete mark. Every write goes through the process's shared dbf::Table,
** which keeps its attached indexes in step; the table is flushed when the
** statement ends. A value that does not fit its field (a number too wide, a
** text that is no date) fails the statement with the field's name; records
** written before stay written (dBASE files have no transactions).
**
** The table object is looked up again for each statement, so a table that
** the rest of the program has closed is not held open by SQL.
*/
#include "dbf_vtab.h"

#include "functions.h"
#include "values.h"

#include "platform/dbf/codepage.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/numbertext.h"
#include "platform/dbf/record.h"
#include "platform/dbf/table.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace sql {
namespace {

// A plan of dbfBestIndex (its idxStr, see there) as dbfFilter takes it.
struct FilterPlan {
  uint64_t colUsed = ~uint64_t(0);
  QStringList likes, checks;
  bool tagged = false;  // "flags|tag|colUsed"
  int flags = 0;
  QString tagName;
};

struct DbfVtab : sqlite3_vtab {
  QString path;
  dbf::FieldList fields;
  std::weak_ptr<dbf::Table> table;
  std::shared_ptr<dbf::Table> writing;  // held from the first write to the end of the statement
  // The plans read, by their text: a statement run again (a query that
  // follows its master) filters by the same plan each time.
  std::map<std::string, FilterPlan> plans;
};

// Records are read ahead a chunk at a time: the next records of the scan or
// of the tag's list that lie within this many bytes of the file's first
// one, and no more than kChunkRecords of them.
constexpr size_t kChunkBytes = 256 * 1024;
constexpr size_t kChunkRecords = 512;

// A LIKE on a character column, matched on the record's bytes: units maps
// each byte to the character the column's text (or its upper()) has there.
struct ColumnLike {
  int offset = 0;
  int length = 0;
  const char16_t* units = nullptr;
  QString pattern;
  LikeEscape escape;
  bool nullPattern = false;  // LIKE is NULL: no record matches
};

// An equality or range on a number or date column, with a number: records
// whose value does not meet it are not returned (SQLite checks the others).
struct ColumnCheck {
  int column = 0;
  int op = 0;  // SQLITE_INDEX_CONSTRAINT_EQ, _GT, _GE, _LT, _LE
  bool isInteger = false;
  qint64 integer = 0;
  double real = 0;
};

struct DbfCursor : sqlite3_vtab_cursor {
  std::shared_ptr<dbf::Table> table;
  uint32_t recno = 0;
  uint32_t last = 0;
  bool eof = true;
  // The current record: a view of its place in rows (never written).
  dbf::Record rec;
  // Records named by an index tag, read in this order instead of a scan.
  bool listed = false;
  std::vector<uint32_t> list;
  size_t pos = 0;
  std::string text;  // a text column's UTF-8, made here without an allocation per value
  // The bytes of the columns the statement uses (and the delete mark),
  // which alone are read of each record; covered[i]: column i is among them.
  std::vector<dbf::Table::Span> spans;
  std::vector<bool> covered;
  // The records read ahead: their numbers, each one's bytes in rows (a
  // record length each, only the spans filled), the place in list of the
  // first (a tag's list), and the table's generation when they were read
  // (a write through the table since reads them again).
  std::vector<uint32_t> chunk;
  std::vector<char> rows;
  size_t at = 0;
  size_t chunkListStart = 0;
  uint64_t generation = 0;
  bool whole = false;  // the current record is read whole (a column outside the spans was asked for)
  qsizetype recordLength = 0;
  std::vector<ColumnLike> likes;  // every record returned matches them
  std::vector<ColumnCheck> checks;  // every record returned may meet them
};

// Only a result code and a message cross the SQLite boundary.
int failWith(sqlite3_vtab* vt, const QString& message, int rc = SQLITE_ERROR) {
  sqlite3_free(vt->zErrMsg);
  vt->zErrMsg = sqlite3_mprintf("%s", message.toUtf8().constData());
  return rc;
}

// The table engine's kind of failure travels as the SQLite code, so that the
// statement's status says Locked for a record another user holds.
int failWith(sqlite3_vtab* vt, const dbf::Status& s) {
  int rc = SQLITE_ERROR;
  switch (s.code()) {
    case dbf::Status::Code::Locked: rc = SQLITE_BUSY; break;
    case dbf::Status::Code::IOError: rc = SQLITE_IOERR; break;
    case dbf::Status::Code::Corruption: rc = SQLITE_CORRUPT; break;
    case dbf::Status::Code::NotFound: rc = SQLITE_CANTOPEN; break;
    default: break;
  }
  return failWith(vt, s.message(), rc);
}

dbf::Result<std::shared_ptr<dbf::Table>> acquire(DbfVtab* vt) {
  if (auto t = vt->table.lock()) return t;
  auto r = openForSql(vt->path);
  if (!r.ok()) return r.status();
  vt->table = r.value();
  return r.value();
}

int dbfConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
  if (argc != 4) {
    *err = sqlite3_mprintf("harvel_dbf: one argument, the table's path, is expected");
    return SQLITE_ERROR;
  }
  QString path = QString::fromUtf8(argv[3]);
  if (path.size() >= 2 && path.startsWith('\'') && path.endsWith('\'')) path = path.mid(1, path.size() - 2).replace("''", "'");
  auto table = openForSql(path);
  if (!table.ok()) {
    *err = sqlite3_mprintf("%s", table.status().message().toUtf8().constData());
    return SQLITE_ERROR;
  }
  auto vt = std::make_unique<DbfVtab>();
  vt->path = path;
  vt->fields = table.value()->fields();
  vt->table = table.value();
  QString decl = QStringLiteral("CREATE TABLE x(");
  for (size_t i = 0; i < vt->fields.size(); ++i) {
    if (i) decl += QLatin1Char(',');
    decl += QLatin1Char('"') + QString(vt->fields[i].name).replace('"', "\"\"") + QStringLiteral("\" ") + declaredType(vt->fields[i]);
  }
  decl += QLatin1Char(')');
  const int rc = sqlite3_declare_vtab(db, decl.toUtf8().constData());
  if (rc != SQLITE_OK) {
    *err = sqlite3_mprintf("%s: %s", path.toUtf8().constData(), sqlite3_errmsg(db));
    return rc;
  }
  *out = vt.release();
  return SQLITE_OK;
}

int dbfDisconnect(sqlite3_vtab* vt) {
  delete static_cast<DbfVtab*>(vt);
  return SQLITE_OK;
}

enum IndexPlan { kScan = 0, kRowid = 1, kTag = 2 };
enum TagFlags { kEqual = 1, kLow = 2, kHigh = 4 };
// The conditions that harvel_like and harvel_upper_like make (xFindFunction).
enum LikeOp { kLikeOp = SQLITE_INDEX_CONSTRAINT_FUNCTION, kUpperLikeOp };

int dbfFindFunction(sqlite3_vtab*, int argc, const char* name, void (**fn)(sqlite3_context*, int, sqlite3_value**),
                    void** arg) {
  if (argc != 2) return 0;
  const bool upper = sqlite3_stricmp(name, "harvel_upper_like") == 0;
  if (!upper && sqlite3_stricmp(name, "harvel_like") != 0) return 0;
  *fn = columnLikeFunction(upper);
  *arg = nullptr;
  return upper ? kUpperLikeOp : kLikeOp;
}

// The tag that is keyed on exactly this field, usable for lookups; -1 when none.
int tagOfField(const dbf::Table& t, const dbf::FieldDef& f, QString* name) {
  if (f.type != dbf::FieldType::Numeric && f.type != dbf::FieldType::Float && f.type != dbf::FieldType::Date) return -1;
  const dbf::ProductionIndex* ix = dbf::ProductionIndex::of(t);
  if (!ix) return -1;
  const std::vector<dbf::TagInfo> tags = ix->tags();
  for (size_t k = 0; k < tags.size(); ++k) {
    QString e = tags[k].expression.trimmed();
    const int arrow = int(e.indexOf(QLatin1String("->")));
    if (arrow >= 0) e = e.mid(arrow + 2).trimmed();
    if (!tags[k].unique && e.compare(f.name, Qt::CaseInsensitive) == 0) {
      *name = tags[k].name;
      return int(k);
    }
  }
  return -1;
}

// The comparisons a number or date column is checked with while reading.
const struct {
  int op;
  const char* name;
} kCheckOps[] = {{SQLITE_INDEX_CONSTRAINT_EQ, "eq"},
                 {SQLITE_INDEX_CONSTRAINT_GT, "gt"},
                 {SQLITE_INDEX_CONSTRAINT_LE, "le"},
                 {SQLITE_INDEX_CONSTRAINT_LT, "lt"},
                 {SQLITE_INDEX_CONSTRAINT_GE, "ge"}};
int checkOp(const QString& name) {
  for (const auto& k : kCheckOps)
    if (name == QLatin1String(k.name)) return k.op;
  return 0;
}
const char* checkOpName(int op) {
  for (const auto& k : kCheckOps)
    if (op == k.op) return k.name;
  return nullptr;
}

// The plan travels in idxStr as "colUsed" for a scan or a rowid,
// "flags|tag|colUsed" for a tag's lookup (colUsed in hex), followed by
// ";likes" where LIKE conditions are taken ("3u,7l": column 3 upper-cased,
// column 7 as it is) and ";likes;checks" where comparisons are checked
// while reading ("5ge,5le"); in argv the tag's values come first, then
// the patterns, then the compared values.
int dbfBestIndex(sqlite3_vtab* base, sqlite3_index_info* info) {
  auto* vt = static_cast<DbfVtab*>(base);
  const QString used = QString::number(qulonglong(info->colUsed), 16);
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.usable && c.iColumn == -1 && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
      info->idxNum = kRowid;
      info->idxStr = sqlite3_mprintf("%s", used.toUtf8().constData());
      info->needToFreeIdxStr = 1;
      info->aConstraintUsage[i].argvIndex = 1;
      info->aConstraintUsage[i].omit = 1;
      info->estimatedCost = 1;
      info->estimatedRows = 1;
      info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
      return SQLITE_OK;
    }
  }
  // LIKE conditions on character columns, matched while reading; their
  // patterns come after the tag's values. The costs stay as without them,
  // so that the choice of plans does not change.
  int args = 0;
  QString likes;
  auto likeConditions = [&] {
    for (int i = 0; i < info->nConstraint; ++i) {
      const auto& c = info->aConstraint[i];
      if (!c.usable || (c.op != kLikeOp && c.op != kUpperLikeOp)) continue;
      if (c.iColumn < 0 || c.iColumn >= int(vt->fields.size()) ||
          vt->fields[size_t(c.iColumn)].type != dbf::FieldType::Character)
        continue;
      if (!likes.isEmpty()) likes += QLatin1Char(',');
      likes += QString::number(c.iColumn) + QLatin1Char(c.op == kUpperLikeOp ? 'u' : 'l');
      info->aConstraintUsage[i].argvIndex = ++args;
      info->aConstraintUsage[i].omit = 1;
    }
  };
  // Comparisons of number and date columns, checked while reading; SQLite
  // checks the rows returned (no omit). Not an IN, whose values would each
  // start a walk of their own.
  QString checks;
  auto numberChecks = [&] {
    for (int i = 0; i < info->nConstraint && i < 32; ++i) {
      const auto& c = info->aConstraint[i];
      const char* name = checkOpName(c.op);
      if (!c.usable || !name || info->aConstraintUsage[i].argvIndex > 0) continue;
      if (c.iColumn < 0 || c.iColumn >= int(vt->fields.size())) continue;
      const dbf::FieldType type = vt->fields[size_t(c.iColumn)].type;
      if (type != dbf::FieldType::Numeric && type != dbf::FieldType::Float && type != dbf::FieldType::Date) continue;
      if (sqlite3_vtab_in(info, i, -1)) continue;
      if (!checks.isEmpty()) checks += QLatin1Char(',');
      checks += QString::number(c.iColumn) + QLatin1String(name);
      info->aConstraintUsage[i].argvIndex = ++args;
    }
  };
  auto tail = [&] {
    QString t;
    if (!likes.isEmpty() || !checks.isEmpty()) t = QLatin1Char(';') + likes;
    if (!checks.isEmpty()) t += QLatin1Char(';') + checks;
    return t.toUtf8();
  };
  double rows = 1000;
  auto acquired = acquire(vt);
  std::shared_ptr<dbf::Table> table = acquired.ok() ? acquired.value() : nullptr;
  if (table) rows = std::max<double>(1, table->recordCount());
  // An equality through a tag first, else the narrowest range.
  if (table) {
    int bestColumn = -1, eq = -1, low = -1, high = -1;
    QString bestTag;
    for (int pass = 0; pass < 2 && bestColumn < 0; ++pass) {
      for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (!c.usable || c.iColumn < 0 || c.iColumn >= int(vt->fields.size())) continue;
        const bool isEq = c.op == SQLITE_INDEX_CONSTRAINT_EQ;
        const bool isLow = c.op == SQLITE_INDEX_CONSTRAINT_GT || c.op == SQLITE_INDEX_CONSTRAINT_GE;
        const bool isHigh = c.op == SQLITE_INDEX_CONSTRAINT_LT || c.op == SQLITE_INDEX_CONSTRAINT_LE;
        if (pass == 0 ? !isEq : !(isLow || isHigh)) continue;
        if (bestColumn >= 0 && c.iColumn != bestColumn) continue;
        QString tag;
        if (tagOfField(*table, vt->fields[size_t(c.iColumn)], &tag) < 0) continue;
        bestColumn = c.iColumn;
        bestTag = tag;
        if (isEq) {
          eq = i;
          break;
        }
        if (isLow && low < 0) low = i;
        if (isHigh && high < 0) high = i;
      }
    }
    if (bestColumn >= 0) {
      int flags = 0;
      if (eq >= 0) {
        flags = kEqual;
        info->aConstraintUsage[eq].argvIndex = ++args;
        info->estimatedCost = 20 + std::log2(rows);
        info->estimatedRows = 10;
      } else {
        if (low >= 0) {
          flags |= kLow;
          info->aConstraintUsage[low].argvIndex = ++args;
        }
        if (high >= 0) {
          flags |= kHigh;
          info->aConstraintUsage[high].argvIndex = ++args;
        }
        info->estimatedCost = 20 + rows / (low >= 0 && high >= 0 ? 10 : 3);
        info->estimatedRows = sqlite3_int64(rows / (low >= 0 && high >= 0 ? 10 : 3)) + 1;
      }
      likeConditions();
      numberChecks();
      info->idxNum = kTag;
      info->idxStr = sqlite3_mprintf("%d|%s|%s%s", flags, bestTag.toUtf8().constData(), used.toUtf8().constData(),
                                     tail().constData());
      info->needToFreeIdxStr = 1;
      return SQLITE_OK;
    }
  }
  likeConditions();
  numberChecks();
  info->idxNum = kScan;
  info->idxStr = sqlite3_mprintf("%s%s", used.toUtf8().constData(), tail().constData());
  info->needToFreeIdxStr = 1;
  info->estimatedCost = rows;
  info->estimatedRows = sqlite3_int64(rows);
  return SQLITE_OK;
}

int dbfOpen(sqlite3_vtab* base, sqlite3_vtab_cursor** out) {
  auto* vt = static_cast<DbfVtab*>(base);
  auto t = acquire(vt);
  if (!t.ok()) return failWith(base, t.status());
  auto cur = std::make_unique<DbfCursor>();
  cur->table = t.value();
  *out = cur.release();
  return SQLITE_OK;
}

int dbfClose(sqlite3_vtab_cursor* cur) {
  delete static_cast<DbfCursor*>(cur);
  return SQLITE_OK;
}

// The spans of the columns a statement uses (SQLite's colUsed: bit i for
// column i, the last bit for every column from 63 on), the delete mark's
// byte first; neighbouring spans are joined.
void chooseSpans(DbfCursor* cur, const dbf::FieldList& fields, uint64_t colUsed) {
  cur->spans.clear();
  cur->covered.assign(fields.size(), false);
  std::vector<dbf::Table::Span> wanted{{0, 1}};
  for (size_t i = 0; i < fields.size(); ++i) {
    const bool used = i < 63 ? (colUsed >> i) & 1 : (colUsed >> 63) & 1;
    if (!used) continue;
    cur->covered[i] = true;
    wanted.push_back({uint32_t(fields[i].offset), uint32_t(fields[i].length)});
  }
  std::sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  for (const dbf::Table::Span& w : wanted) {
    // A gap of less than a cache line costs no more to copy than to skip.
    if (!cur->spans.empty() && w.offset <= cur->spans.back().offset + cur->spans.back().length + 64) {
      dbf::Table::Span& b = cur->spans.back();
      b.length = std::max(b.offset + b.length, w.offset + w.length) - b.offset;
    } else {
      cur->spans.push_back(w);
    }
  }
}

// The characters of a code page's bytes, as the column's text has them and
// as upper() makes them.
struct ByteUnits {
  char16_t plain[256];
  char16_t upper[256];
  explicit ByteUnits(dbf::CodePage cp) {
    const char16_t* map = dbf::decodeTable(cp);
    for (int b = 0; b < 256; ++b) {
      plain[b] = map[b];
      upper[b] = dbf::upperRuChar(map[b]);
    }
  }
};

const ByteUnits& byteUnits(dbf::CodePage cp) {
  static const ByteUnits u866(dbf::CodePage::Cp866), u1251(dbf::CodePage::Cp1251);
  return cp == dbf::CodePage::Cp866 ? u866 : u1251;
}

// The LIKE conditions of the plan ("3u" ...) with their patterns; their
// columns join those read of each record.
int takeLikes(DbfCursor* cur, const QStringList& likes, sqlite3_value** patterns, uint64_t* colUsed) {
  cur->likes.clear();
  const dbf::FieldList& fields = cur->table->fields();
  const ByteUnits& units = byteUnits(cur->table->codePage());
  for (qsizetype k = 0; k < likes.size(); ++k) {
    const QString& l = likes[k];
    bool number = false;
    const int column = l.left(l.size() - 1).toInt(&number);
    if (!number || column < 0 || column >= int(fields.size()) || fields[size_t(column)].type != dbf::FieldType::Character)
      return failWith(cur->pVtab, QStringLiteral("harvel_dbf: the plan names no text column: ") + l);
    ColumnLike like;
    const unsigned char* p = nullptr;
    int n = 0;
    like.nullPattern = !likePatternOf(patterns[k], &p, &n, &like.escape);
    like.units = l.endsWith(u'u') ? units.upper : units.plain;
    like.pattern = QString::fromUtf8(reinterpret_cast<const char*>(p), n);
    like.offset = fields[size_t(column)].offset;
    like.length = fields[size_t(column)].length;
    cur->likes.push_back(std::move(like));
    *colUsed |= uint64_t(1) << std::min(column, 63);
  }
  return SQLITE_OK;
}

// Whether the record (its bytes, the used columns filled) matches every LIKE
// condition: 1 it does, 0 it does not, -1 a pattern's escape is not one
// character (LIKE fails).
int matchesLikes(const DbfCursor* cur, const char* record) {
  for (const ColumnLike& like : cur->likes) {
    if (like.nullPattern) return 0;
    if (like.escape.kind == LikeEscape::Invalid) return -1;
    const char* p = record + like.offset;
    const char16_t* units = like.units;
    qsizetype n = dbf::detail::trimmedLength(record, p, like.length);
    while (n > 0 && units[static_cast<unsigned char>(p[n - 1])] == u' ') --n;
    auto unit = [&](qsizetype i) { return units[static_cast<unsigned char>(p[i])]; };
    if (!likeUnits(like.pattern, unit, n, like.escape)) return 0;
  }
  return 1;
}

// The value a number or date column hands SQLite; nothing for NULL.
struct NumericValue {
  bool isInteger = false;
  qint64 integer = 0;
  double real = 0;
};

std::optional<NumericValue> numericValue(const dbf::Record& rec, int i) {
  const dbf::FieldDef& f = rec.fields()[size_t(i)];
  if (f.type == dbf::FieldType::Date) {
    const QDate d = rec.date(i);
    if (!d.isValid()) return std::nullopt;
    return NumericValue{true, d.toJulianDay(), 0};
  }
  if (rec.isNull(i)) return std::nullopt;
  if (f.type == dbf::FieldType::Numeric && f.decimals == 0) {
    if (auto n = rec.integer(i)) return NumericValue{true, *n, 0};
  }
  if (auto d = rec.number(i)) {
    if (std::isnan(*d)) return std::nullopt;  // SQLite takes NaN for NULL
    return NumericValue{false, 0, *d};
  }
  return std::nullopt;
}

// The comparisons of the plan ("5ge" ...) with their values; only a value
// that is a number is checked (SQLite alone compares the others). Their
// columns join those read of each record.
int takeChecks(DbfCursor* cur, const QStringList& checks, sqlite3_value** values, uint64_t* colUsed) {
  cur->checks.clear();
  const dbf::FieldList& fields = cur->table->fields();
  for (qsizetype k = 0; k < checks.size(); ++k) {
    const QString& c = checks[k];
    bool number = false;
    const int column = c.left(c.size() - 2).toInt(&number);
    const int op = checkOp(c.right(2));
    if (!number || !op || column < 0 || column >= int(fields.size()))
      return failWith(cur->pVtab, QStringLiteral("harvel_dbf: the plan names no comparison: ") + c);
    ColumnCheck check;
    check.column = column;
    check.op = op;
    const int type = sqlite3_value_type(values[k]);
    if (type == SQLITE_INTEGER) {
      check.isInteger = true;
      check.integer = sqlite3_value_int64(values[k]);
    } else if (type == SQLITE_FLOAT) {
      check.real = sqlite3_value_double(values[k]);
    } else {
      continue;
    }
    cur->checks.push_back(check);
    *colUsed |= uint64_t(1) << std::min(column, 63);
  }
  return SQLITE_OK;
}

// Whether the current record's values may meet every comparison: false
// only where SQLite's comparison would be false or NULL.
bool meetsChecks(const DbfCursor* cur) {
  for (const ColumnCheck& check : cur->checks) {
    const std::optional<NumericValue> v = numericValue(cur->rec, check.column);
    if (!v) return false;
    int cmp = 0;
    if (v->isInteger && check.isInteger) {
      cmp = v->integer < check.integer ? -1 : v->integer > check.integer ? 1 : 0;
    } else {
      // As SQLite compares an integer with a real: exactly.
      const long double a = v->isInteger ? static_cast<long double>(v->integer) : v->real;
      const long double b = check.isInteger ? static_cast<long double>(check.integer) : check.real;
      cmp = a < b ? -1 : a > b ? 1 : 0;
    }
    const bool holds = check.op == SQLITE_INDEX_CONSTRAINT_EQ   ? cmp == 0
                       : check.op == SQLITE_INDEX_CONSTRAINT_GT ? cmp > 0
                       : check.op == SQLITE_INDEX_CONSTRAINT_GE ? cmp >= 0
                       : check.op == SQLITE_INDEX_CONSTRAINT_LT ? cmp < 0
                                                                : cmp <= 0;
    if (!holds) return false;
  }
  return true;
}

// Reads the next chunk of records, from the one after the current record on.
int readChunk(DbfCursor* cur) {
  cur->chunk.clear();
  cur->at = 0;
  const qsizetype rl = cur->recordLength;
  if (cur->listed) {
    cur->chunkListStart = cur->pos;
    while (cur->pos < cur->list.size() && cur->chunk.size() < kChunkRecords) {
      const uint32_t r = cur->list[cur->pos];
      if (r > cur->last || r == 0) {  // appended after the walk began
        if (!cur->chunk.empty()) break;  // a chunk's records are next to each other in the list
        ++cur->pos;
        ++cur->chunkListStart;
        continue;
      }
      if (!cur->chunk.empty() &&
          (r < cur->chunk.back() || uint64_t(r - cur->chunk.front() + 1) * uint64_t(rl) > kChunkBytes))
        break;
      cur->chunk.push_back(r);
      ++cur->pos;
    }
  } else {
    const uint32_t window = uint32_t(std::clamp<qsizetype>(qsizetype(kChunkBytes) / std::max<qsizetype>(rl, 1), 1,
                                                           qsizetype(kChunkRecords)));
    for (uint32_t r = cur->recno + 1; r <= cur->last && cur->chunk.size() < window; ++r) cur->chunk.push_back(r);
  }
  if (cur->chunk.empty()) return SQLITE_OK;
  const size_t need = cur->chunk.size() * size_t(rl);
  if (cur->rows.size() < need) cur->rows.resize(need);
  cur->generation = cur->table->generation();
  const dbf::Status s = cur->table->readSpans(cur->chunk.data(), cur->chunk.size(), cur->spans, cur->rows.data());
  if (!s.ok()) {
    cur->chunk.clear();
    return failWith(cur->pVtab, s);
  }
  return SQLITE_OK;
}

// Moves to the next record that is not marked deleted.
int advance(DbfCursor* cur) {
  const qsizetype rl = cur->recordLength;
  for (;;) {
    const bool stale = !cur->chunk.empty() && cur->generation != cur->table->generation();
    if (stale && cur->listed) cur->pos = cur->chunkListStart + cur->at + 1;  // read again from the next one on
    if (stale || cur->at + 1 >= cur->chunk.size()) {
      if (const int rc = readChunk(cur); rc != SQLITE_OK) return rc;
      if (cur->chunk.empty()) {
        cur->eof = true;
        return SQLITE_OK;
      }
    } else {
      ++cur->at;
    }
    cur->recno = cur->chunk[cur->at];
    cur->whole = false;
    const char* bytes = cur->rows.data() + cur->at * size_t(rl);
    if (bytes[0] == '*') continue;
    if (!cur->likes.empty()) {
      const int m = matchesLikes(cur, bytes);
      if (m < 0) return failWith(cur->pVtab, QString::fromLatin1(kLikeEscapeError));
      if (m == 0) continue;
    }
    cur->rec.bytes() = QByteArray::fromRawData(bytes, rl);
    if (!cur->checks.empty() && !meetsChecks(cur)) continue;
    cur->eof = false;
    return SQLITE_OK;
  }
}

// Starts a walk before the first record: the spans of the columns used,
// nothing read ahead yet.
void startWalk(DbfCursor* cur, uint64_t colUsed) {
  cur->recordLength = cur->table->header().recordLength;
  cur->rec = cur->table->blankRecord();
  chooseSpans(cur, cur->table->fields(), colUsed);
  cur->chunk.clear();
  cur->at = 0;
  cur->eof = true;
}

// The plan (see dbfBestIndex): for a tag's lookup its flags and name, the
// columns used, the LIKE conditions and the checked comparisons.
const FilterPlan& planOf(DbfVtab* vt, const char* idxStr) {
  const std::string text = idxStr ? idxStr : "";
  if (auto it = vt->plans.find(text); it != vt->plans.end()) return it->second;
  if (vt->plans.size() >= 256) vt->plans.clear();  // statements come and go
  FilterPlan p;
  const QString whole = QString::fromUtf8(text);
  const QString plan = whole.section(';', 0, 0);
  bool known = false;
  p.colUsed = plan.section('|', -1).toULongLong(&known, 16);
  if (!known) p.colUsed = ~uint64_t(0);
  p.likes = whole.section(';', 1, 1).split(u',', Qt::SkipEmptyParts);
  p.checks = whole.section(';', 2, 2).split(u',', Qt::SkipEmptyParts);
  p.tagged = plan.count(u'|') == 2;
  if (p.tagged) {
    p.flags = plan.section('|', 0, 0).toInt();
    p.tagName = plan.section('|', 1, 1);
  }
  return vt->plans.emplace(text, std::move(p)).first->second;
}

int dbfFilter(sqlite3_vtab_cursor* base, int idxNum, const char* idxStr, int argc, sqlite3_value** argv) {
  auto* cur = static_cast<DbfCursor*>(base);
  // Another process may have appended since the last statement.
  const dbf::Status s = cur->table->refresh();
  if (!s.ok()) return failWith(cur->pVtab, s);
  cur->listed = false;
  cur->list.clear();
  cur->pos = 0;
  const FilterPlan& plan = planOf(static_cast<DbfVtab*>(cur->pVtab), idxStr);
  uint64_t colUsed = plan.colUsed;
  const QStringList& likes = plan.likes;
  const QStringList& checks = plan.checks;
  const int tagArgs = argc - int(likes.size()) - int(checks.size());
  if (tagArgs < 0) return failWith(cur->pVtab, QStringLiteral("harvel_dbf: a plan without its values"));
  if (const int rc = takeLikes(cur, likes, argv + tagArgs, &colUsed); rc != SQLITE_OK) return rc;
  if (const int rc = takeChecks(cur, checks, argv + tagArgs + likes.size(), &colUsed); rc != SQLITE_OK) return rc;
  argc = tagArgs;
  startWalk(cur, colUsed);
  if (idxNum == kTag && plan.tagged) {
    // Falls back to a scan when the tag went away or a value has no key.
    const int flags = plan.flags;
    const QString& tagName = plan.tagName;
    dbf::ProductionIndex* ix = dbf::ProductionIndex::of(*cur->table);
    const int tag = ix ? ix->tagIndex(tagName) : -1;
    bool usable = tag >= 0;
    QVariantList values;
    for (int i = 0; usable && i < argc; ++i) {
      const int type = sqlite3_value_numeric_type(argv[i]);
      if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
        usable = false;
        break;
      }
      if (ix->tagInfo(tag).type == dbf::KeyType::Date)
        values << QDate::fromJulianDay(qint64(std::floor(sqlite3_value_double(argv[i]))));
      else
        values << sqlite3_value_double(argv[i]);
    }
    if (usable) {
      const dbf::Status r = ix->refresh();
      if (!r.ok()) return failWith(cur->pVtab, r);
      dbf::IndexCursor c = ix->cursor(tag);
      if (flags & kEqual) {
        const QByteArray key = ix->makeKey(tag, {values[0]});
        c.setRange(key, key);
      } else {
        int k = 0;
        const QByteArray low = (flags & kLow) ? ix->makeKey(tag, {values[k++]}) : QByteArray();
        const QByteArray high = (flags & kHigh) ? ix->makeKey(tag, {values[k++]}) : QByteArray();
        c.setRange(low, high);
      }
      for (bool ok = c.first(); ok; ok = c.next()) cur->list.push_back(c.recno());
      cur->listed = true;
      cur->last = cur->table->recordCount();
      return advance(cur);
    }
  }
  if (idxNum == kRowid && argc == 1) {
    const int type = sqlite3_value_numeric_type(argv[0]);
    const double want = sqlite3_value_double(argv[0]);
    cur->eof = true;
    if ((type == SQLITE_INTEGER || type == SQLITE_FLOAT) && want >= 1 && want <= cur->table->recordCount() &&
        std::floor(want) == want) {
      cur->recno = uint32_t(want) - 1;
      cur->last = uint32_t(want);
      return advance(cur);
    }
    return SQLITE_OK;
  }
  cur->recno = 0;
  cur->last = cur->table->recordCount();
  return advance(cur);
}

int dbfNext(sqlite3_vtab_cursor* base) { return advance(static_cast<DbfCursor*>(base)); }

int dbfEof(sqlite3_vtab_cursor* base) { return static_cast<DbfCursor*>(base)->eof ? 1 : 0; }

// The UTF-8 bytes of each byte of a code page (as its decoding table reads
// it): a text field goes to SQLite straight from the record's bytes.
struct Utf8Table {
  char bytes[256][3];
  uint8_t length[256];
  explicit Utf8Table(dbf::CodePage cp) {
    const char16_t* map = dbf::decodeTable(cp);
    for (int b = 0; b < 256; ++b) {
      const char16_t c = map[b];
      if (c < 0x80) {
        bytes[b][0] = char(c);
        length[b] = 1;
      } else if (c < 0x800) {
        bytes[b][0] = char(0xC0 | (c >> 6));
        bytes[b][1] = char(0x80 | (c & 0x3F));
        length[b] = 2;
      } else {
        bytes[b][0] = char(0xE0 | (c >> 12));
        bytes[b][1] = char(0x80 | ((c >> 6) & 0x3F));
        bytes[b][2] = char(0x80 | (c & 0x3F));
        length[b] = 3;
      }
    }
  }
};

const Utf8Table& utf8Table(dbf::CodePage cp) {
  static const Utf8Table t866(dbf::CodePage::Cp866), t1251(dbf::CodePage::Cp1251);
  return cp == dbf::CodePage::Cp866 ? t866 : t1251;
}

void resultCharacter(sqlite3_context* ctx, DbfCursor* cur, const dbf::FieldDef& f) {
  const QByteArray& bytes = cur->rec.bytes();
  if (f.offset + f.length > bytes.size()) return sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
  const char* p = bytes.constData() + f.offset;
  const int n = dbf::detail::trimmedLength(bytes.constData(), p, f.length);
  const Utf8Table& t = utf8Table(cur->rec.codePage());
  std::string& out = cur->text;
  out.resize(size_t(n) * 3);
  char* dst = out.data();
  for (int k = 0; k < n; ++k) {
    const auto b = static_cast<unsigned char>(p[k]);
    std::memcpy(dst, t.bytes[b], 3);  // room for three bytes is always there
    dst += t.length[b];
  }
  sqlite3_result_text(ctx, out.data(), int(dst - out.data()), SQLITE_TRANSIENT);
}

void resultField(sqlite3_context* ctx, DbfCursor* cur, int i) {
  const dbf::Record& rec = cur->rec;
  const dbf::FieldDef& f = rec.fields()[size_t(i)];
  auto text = [&](const QString& s) {
    const QByteArray u = s.toUtf8();
    sqlite3_result_text(ctx, u.constData(), int(u.size()), SQLITE_TRANSIENT);
  };
  switch (f.type) {
    case dbf::FieldType::Character: resultCharacter(ctx, cur, f); return;
    case dbf::FieldType::Numeric:
    case dbf::FieldType::Float:
    case dbf::FieldType::Date: {
      const std::optional<NumericValue> v = numericValue(rec, i);
      if (!v) return sqlite3_result_null(ctx);
      if (v->isInteger) return sqlite3_result_int64(ctx, v->integer);
      return sqlite3_result_double(ctx, v->real);
    }
    case dbf::FieldType::Logical: {
      const auto b = rec.logical(i);
      if (b) sqlite3_result_int(ctx, *b ? 1 : 0);
      else sqlite3_result_null(ctx);
      return;
    }
    case dbf::FieldType::Memo: {
      auto m = cur->table->memo(rec, i);
      if (!m.ok()) {
        const QByteArray e = m.status().message().toUtf8();
        sqlite3_result_error(ctx, e.constData(), int(e.size()));
        return;
      }
      text(m.value());
      return;
    }
  }
}

int dbfColumn(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int i) {
  auto* cur = static_cast<DbfCursor*>(base);
  // UPDATE asks for the columns it does not set only to hand them back.
  if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
  if (i < 0 || i >= cur->rec.fieldCount()) return SQLITE_OK;
  if (!cur->covered[size_t(i)] && !cur->whole) {
    // A column outside the statement's own: the record is read whole.
    char* place = cur->rows.data() + cur->at * size_t(cur->recordLength);
    const dbf::Status s = cur->table->readRecords(cur->recno, 1, place);
    if (!s.ok()) return failWith(cur->pVtab, s);
    cur->whole = true;
  }
  resultField(ctx, cur, i);
  return SQLITE_OK;
}

int dbfRowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  *rowid = static_cast<DbfCursor*>(base)->recno;
  return SQLITE_OK;
}

// Stores an SQL value into field i of rec; an empty QString on success.
QString store(dbf::Table& t, dbf::Record& rec, int i, sqlite3_value* v) {
  const dbf::FieldDef& f = rec.fields()[size_t(i)];
  QVariant value;
  QString error;
  if (!valueToVariant(v, f.type, &value, &error))
    return QStringLiteral("field %1: %2").arg(f.name, error);
  if (value.isNull()) {
    if (f.type == dbf::FieldType::Memo) {
      const dbf::Status s = t.setMemo(rec, i, QString());
      return s.ok() ? QString() : s.message();
    }
    rec.setNull(i);
    return {};
  }
  switch (f.type) {
    case dbf::FieldType::Character:
      rec.setText(i, dbf::valueText(value));
      return {};
    case dbf::FieldType::Numeric:
    case dbf::FieldType::Float:
      if (!rec.setNumber(i, value.toDouble()))
        return QStringLiteral("field %1: %2 does not fit N(%3,%4)")
            .arg(f.name, dbf::valueText(value))
            .arg(f.length)
            .arg(f.decimals);
      return {};
    case dbf::FieldType::Date:
      rec.setDate(i, value.toDate());
      return {};
    case dbf::FieldType::Logical:
      rec.setLogical(i, value.toBool());
      return {};
    case dbf::FieldType::Memo: {
      const dbf::Status s = t.setMemo(rec, i, value.toString());
      return s.ok() ? QString() : s.message();
    }
  }
  return {};
}

int dbfUpdate(sqlite3_vtab* base, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  auto* vt = static_cast<DbfVtab*>(base);
  auto acquired = acquire(vt);
  if (!acquired.ok()) return failWith(base, acquired.status());
  dbf::Table& t = *acquired.value();
  vt->writing = acquired.value();
  if (argc == 1) {
    const sqlite3_int64 recno = sqlite3_value_int64(argv[0]);
    const dbf::Status s = t.setDeleted(uint32_t(recno), true);
    return s.ok() ? SQLITE_OK : failWith(base, s);
  }
  const int n = argc - 2;
  if (n != int(t.fields().size())) return failWith(base, vt->path + QStringLiteral(": the table's fields changed"));
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    if (sqlite3_value_type(argv[1]) != SQLITE_NULL)
      return failWith(base, vt->path + QStringLiteral(": a record number cannot be chosen"));
    dbf::Record rec = t.blankRecord();
    for (int i = 0; i < n; ++i) {
      const QString e = store(t, rec, i, argv[2 + i]);
      if (!e.isEmpty()) return failWith(base, vt->path + QStringLiteral(": ") + e);
    }
    auto r = t.append(rec);
    if (!r.ok()) return failWith(base, r.status());
    *rowid = r.value();
    return SQLITE_OK;
  }
  const sqlite3_int64 recno = sqlite3_value_int64(argv[0]);
  if (sqlite3_value_int64(argv[1]) != recno)
    return failWith(base, vt->path + QStringLiteral(": the record number cannot be changed"));
  dbf::Record rec;
  dbf::Status s = t.read(uint32_t(recno), rec);
  if (!s.ok()) return failWith(base, s);
  for (int i = 0; i < n; ++i) {
    if (sqlite3_value_nochange(argv[2 + i])) continue;
    const QString e = store(t, rec, i, argv[2 + i]);
    if (!e.isEmpty()) return failWith(base, vt->path + QStringLiteral(": ") + e);
  }
  s = t.update(uint32_t(recno), rec);
  return s.ok() ? SQLITE_OK : failWith(base, s);
}

int dbfBegin(sqlite3_vtab*) { return SQLITE_OK; }

// The end of a writing statement: post and flush.
int dbfSync(sqlite3_vtab* base) {
  auto* vt = static_cast<DbfVtab*>(base);
  if (vt->writing) {
    const dbf::Status s = vt->writing->flush();
    if (!s.ok()) return failWith(base, s);
  }
  return SQLITE_OK;
}

int dbfCommit(sqlite3_vtab* base) {
  static_cast<DbfVtab*>(base)->writing.reset();
  return SQLITE_OK;
}

// Nothing to undo: what was written stays, as with the old engine.
int dbfRollback(sqlite3_vtab* base) {
  auto* vt = static_cast<DbfVtab*>(base);
  if (vt->writing) vt->writing->flush();
  vt->writing.reset();
  return SQLITE_OK;
}

const sqlite3_module kModule = {
    /* iVersion    */ 2,
    /* xCreate     */ dbfConnect,
    /* xConnect    */ dbfConnect,
    /* xBestIndex  */ dbfBestIndex,
    /* xDisconnect */ dbfDisconnect,
    /* xDestroy    */ dbfDisconnect,  // dropping the SQL table never touches the file
    /* xOpen       */ dbfOpen,
    /* xClose      */ dbfClose,
    /* xFilter     */ dbfFilter,
    /* xNext       */ dbfNext,
    /* xEof        */ dbfEof,
    /* xColumn     */ dbfColumn,
    /* xRowid      */ dbfRowid,
    /* xUpdate     */ dbfUpdate,
    /* xBegin      */ dbfBegin,
    /* xSync       */ dbfSync,
    /* xCommit     */ dbfCommit,
    /* xRollback   */ dbfRollback,
    /* xFindFunction */ dbfFindFunction,
    /* xRename     */ nullptr,
    /* xSavepoint  */ nullptr,
    /* xRelease    */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

}  // namespace

dbf::Result<std::shared_ptr<dbf::Table>> openForSql(const QString& path) {
  auto r = dbf::openShared(path);
  if (r.ok() || (r.status().code() != dbf::Status::Code::Locked && r.status().code() != dbf::Status::Code::IOError)) return r;
  dbf::OpenOptions o;
  o.readOnly = true;
  auto ro = dbf::openShared(path, o);
  return ro.ok() ? ro : r;
}

int registerDbfModule(sqlite3* db) { return sqlite3_create_module_v2(db, "harvel_dbf", &kModule, nullptr, nullptr); }

}  // namespace sql
