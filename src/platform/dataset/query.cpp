/*
 * Runs an SQL text through an sql::Connection opened on the folder named by DatabaseName, and
 * serves the result rows as a dataset. SetSQL records the text and rebuilds the parameter list.
 * Opening calls prepare(), which reuses or creates the connection and statement, expands the
 * macros and binds each parameter from its Param or from a master field. providerOpen then reads
 * every row at once, infers the missing column types and normalizes the values. A live result
 * writes each change straight through to its source table, while CachedUpdates collects changes in
 * log_ until ApplyUpdates or CancelUpdates. MasterParamsLink reopens the query when its master
 * moves.
 */
#include "query.h"

#include <QDir>
#include <QFileInfo>

#include "datasetrowset.h"
#include "platform/dbf/numbertext.h"
#include "platform/dbf/paths.h"
#include "platform/sql/connection.h"
#include "table.h"

namespace ds {

namespace {

// Named parameters of a statement text, in order of first use (":name" outside quotes).
QStringList parameterNamesOf(const QString& text) {
  // Texts in single or double quotes are skipped, and so are names after "::". For "a = :id and b
  // = ':x' or c = :ID", the result is just "id", since the second ID is a duplicate when case is
  // ignored.
  QStringList out;
  QChar quote;
  for (qsizetype i = 0; i < text.size(); ++i) {
    QChar c = text[i];
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if (c != ':' || i + 1 >= text.size() || !(text[i + 1].isLetter() || text[i + 1] == '_')) continue;
    if (i > 0 && text[i - 1] == ':') continue;
    qsizetype j = i + 1;
    while (j < text.size() && (text[j].isLetterOrNumber() || text[j] == '_')) ++j;
    QString name = text.mid(i + 1, j - i - 1);
    bool seen = false;
    for (const QString& n : out) seen = seen || n.compare(name, Qt::CaseInsensitive) == 0;
    if (!seen) out << name;
    i = j - 1;
  }
  return out;
}

// Both integer types map to LargeInt, and any type not listed reads as String.
FieldType typeOfValue(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::QDate:
      return FieldType::Date;
    case QMetaType::Bool:
      return FieldType::Boolean;
    case QMetaType::LongLong:
    case QMetaType::Int:
      return FieldType::LargeInt;
    case QMetaType::Double:
      return FieldType::Float;
    default:
      return FieldType::String;
  }
}

// Empty text becomes null, as on a field. Integer types round through llround, so 2.5 becomes 3.
QVariant normalized(const QVariant& v, FieldType t) {
  if (!v.isValid() || v.isNull()) return {};
  if (t == FieldType::String || t == FieldType::Memo) {
    QString s = dbf::valueText(v);
    return s.isEmpty() ? QVariant() : QVariant(s);
  }
  if (isIntegerType(t)) return QVariant(qint64(std::llround(v.toDouble())));
  if (t == FieldType::Float || t == FieldType::Currency) return QVariant(v.toDouble());
  return v;
}

}  // namespace

class Query::MasterParamsLink : public FollowLink {
 public:
  explicit MasterParamsLink(Query* q) : q_(q) {}

 protected:
  void follow() override { q_->masterChangedParams(); }
  void recordChanged(Field* f) override {
    // A change with no named field reopens the query; a single field change reopens it only when
    // the field's name matches a parameter.
    if (!f) return q_->masterChangedParams();
    for (const QString& n : q_->ParamNames())
      if (n.compare(f->FieldName(), Qt::CaseInsensitive) == 0) return q_->masterChangedParams();
  }

 private:
  Query* q_;
};

Query::Query(QString name) : Dataset(std::move(name)) {}

// The master link is dropped before the dataset closes.
Query::~Query() {
  masterParamsLink_.reset();
  closeQuietly();
}

void Query::SetSQL(const QString& text) {
  // The query closes even when the text does not change; a new text also discards the prepared
  // statement.
  if (Active()) Close();
  if (text == sql_) return;
  sql_ = text;
  statement_.reset();
  syncParamList();
}

// Param objects, and the values bound to them, survive for names still in the new text, matched
// without case. The order follows the new text, and each new name gets a fresh Param.
void Query::syncParamList() {
  std::vector<std::unique_ptr<Param>> next;
  for (const QString& n : parameterNamesOf(sql_)) {
    std::unique_ptr<Param> p;
    for (auto& old : params_)
      if (old && old->Name().compare(n, Qt::CaseInsensitive) == 0) p = std::move(old);
    next.push_back(p ? std::move(p) : std::make_unique<Param>(n));
  }
  params_ = std::move(next);
}

QStringList Query::ParamNames() const {
  QStringList out;
  for (const auto& p : params_) out << p->Name();
  return out;
}

Param* Query::FindParam(const QString& name) {
  for (auto& p : params_)
    if (p->Name().compare(name, Qt::CaseInsensitive) == 0) return p.get();
  return nullptr;
}

Param* Query::ParamByName(const QString& name) {
  if (Param* p = FindParam(name)) return p;
  throw EDatabaseError(QStringLiteral("%1: Parameter '%2' not found").arg(name_, name));
}

// A macro is created on first request, so this never fails.
Param* Query::MacroByName(const QString& name) {
  for (auto& m : macros_)
    if (m->Name().compare(name, Qt::CaseInsensitive) == 0) return m.get();
  macros_.push_back(std::make_unique<Param>(name));
  return macros_.back().get();
}

void Query::SetDataSource(DataSource* master) {
  masterSource_ = master;
  if (!master) {
    masterParamsLink_.reset();
    return;
  }
  if (!masterParamsLink_) masterParamsLink_ = std::make_unique<MasterParamsLink>(this);
  masterParamsLink_->setDataSource(master);
}

// A closed query ignores master moves; reopening runs prepare() again, which binds the master's
// new field values.
void Query::masterChangedParams() {
  if (!Active()) return;
  Close();
  Open();
}

// The folder is looked up again when the name changes, when the base folder it is read from
// changes, or when the folder found before no longer exists.
QString Query::folder() {
  // The folder found for the same name from the same places, while
  // it is there: a query opened again at every move of its master does not
  // look along the whole path each time. (The connection looks at the
  // folder's entries before it trusts a table found in it.)
  const QString name = DatabaseName.trimmed().isEmpty() ? QStringLiteral(".") : DatabaseName.trimmed();
  // What a name is resolved from: the folder of its drive, or for a
  // relative name the current folder.
  QString current;
  // For example, "C:data" resolves from dbf::driveFolder('C'). Other relative names resolve from
  // the current folder, and names starting with a slash leave current empty.
  if (name.size() >= 2 && name[1] == u':' && name[0].isLetter() && name[0].unicode() < 128)
    current = dbf::driveFolder(name[0]);
  else if (!name.startsWith(u'/') && !name.startsWith(u'\\'))
    current = QDir::currentPath();
  if (folderFound_.isEmpty() || folderName_ != name || folderFrom_ != current || !QFileInfo::exists(folderFound_)) {
    folderFound_ = dbf::resolvePath(name, QString());
    folderName_ = name;
    folderFrom_ = current;
  }
  return folderFound_;
}

sql::Statement& Query::prepare() {
  const QString folder = this->folder();
  // A change of folder replaces the connection, and the statement goes with it.
  if (!conn_ || conn_->folder() != folder) {
    statement_.reset();
    conn_ = std::make_unique<sql::Connection>(folder);
  }
  std::vector<sql::Macro> macros;
  for (auto& m : macros_) macros.push_back({m->Name(), m->AsString()});
  // The statement prepared for the same text is kept and run again with
  // new values; rows of datasets are a snapshot made for each statement.
  const QString text = sql::expandMacros(sql_, macros);
  // The statement is reused only when no row sets are registered, the expanded text is the same,
  // and reacquire() succeeds. Any dataset added with AddDataSet therefore forces a fresh prepare,
  // with a new snapshot, on every open.
  if (statement_ && (!rowSets_.empty() || statement_->text() != text || !statement_->reacquire()))
    statement_.reset();
  if (!statement_) {
    for (auto& [alias, d] : rowSets_) conn_->registerRowSet(alias, std::make_shared<DatasetRowSet>(d));
    // The unexpanded text and the macro list go to the connection, which expands them itself.
    auto st = conn_->prepare(sql_, macros);
    check(st.status());
    statement_ = std::move(st.value());
  }
  sql::Statement& s = *statement_;
  // For each parameter, a bound Param wins. Otherwise a field of the same name on an active master
  // is used; failing both, the parameter is left unbound.
  s.clearBindings();
  Dataset* master = masterSource_ ? masterSource_->DataSet() : nullptr;
  for (const QString& n : s.parameterNames()) {
    Param* p = FindParam(n);
    QVariant v;
    if (p && p->Bound())
      v = p->Value();
    else if (master && master->Active() && master->FindField(n))
      v = master->FindField(n)->Value();
    else
      continue;
    check(s.bind(n, v));
  }
  return s;
}

void Query::releaseStatement() {
  if (statement_) statement_->release();
}

// Replacing the dataset of an existing alias keeps the statement; only a new alias resets it.
void Query::AddDataSet(const QString& alias, Dataset* dataset) {
  for (auto& rs : rowSets_)
    if (rs.first.compare(alias, Qt::CaseInsensitive) == 0) {
      rs.second = dataset;
      return;
    }
  rowSets_.emplace_back(alias, dataset);
  statement_.reset();
}

qint64 Query::ExecSQL() {
  if (Active()) Close();
  sql::Statement& st = prepare();
  auto n = st.execute();
  // The statement is released before its status is checked, so a failed statement also lets go of
  // its tables.
  releaseStatement();
  check(n.status());
  Table::RefreshChanged();
  return n.value();
}

std::vector<Dataset::ColumnDef> Query::providerOpen() {
  sql::Statement& st = prepare();
  // The rows are read at once: the statement lets go of its tables after.
  struct Release {
    Query* q;
    ~Release() { q->releaseStatement(); }
  } release{this};
  if (!st.isQuery())
    throw EDatabaseError(
        QStringLiteral("%1: the statement returns no rows; run it with ExecSQL\n%2").arg(name_, st.text()));
  rows_.clear();
  log_.clear();
  // A result is live only when RequestLive is set, the statement reports itself live and it has a
  // source table to write to.
  live_ = RequestLive && st.isLive();
  source_ = live_ ? st.sourceTable() : nullptr;
  if (live_ && !source_) live_ = false;  // a row set is not a file

  std::vector<ColumnDef> cols;
  std::vector<bool> known;
  sourceIndex_.clear();
  for (int i = 0; i < st.columnCount(); ++i) {
    const sql::Column& c = st.column(i);
    ColumnDef d{c.name, FieldType::String, c.width, c.decimals};
    if (c.type) {
      dbf::FieldDef f;
      f.type = *c.type;
      // fieldTypeOf is given a length of 20 when the column reports width 0; Numeric or Float
      // columns of width 0 are made Float.
      f.length = c.width > 0 ? c.width : 20;
      f.decimals = c.decimals;
      d.type = fieldTypeOf(f);
      if (c.width == 0 && (*c.type == dbf::FieldType::Numeric || *c.type == dbf::FieldType::Float))
        d.type = FieldType::Float;
    }
    known.push_back(c.type.has_value());
    cols.push_back(d);
    // This maps each result column to its field index in the source table, or to -1 when the query
    // is not live or the column has no source field.
    sourceIndex_.push_back(live_ && !c.field.isEmpty() ? dbf::findField(source_->fields(), c.field) : -1);
  }
  for (;;) {
    auto more = st.next();
    check(more.status());
    if (!more.value()) break;
    Row r;
    r.values = st.row();
    // Record numbers are kept only for live rows; 0 marks a row that has none.
    r.recno = live_ ? st.recordNumber() : 0;
    rows_.push_back(std::move(r));
  }
  // Expressions without a declared type take the type of their first value.
  for (size_t c = 0; c < cols.size(); ++c) {
    if (known[c]) continue;
    for (const Row& r : rows_) {
      if (c < r.values.size() && r.values[c].isValid() && !r.values[c].isNull()) {
        cols[c].type = typeOfValue(r.values[c]);
        break;
      }
    }
  }
  for (Row& r : rows_)
    for (size_t c = 0; c < cols.size() && c < r.values.size(); ++c)
      r.values[c] = normalized(r.values[c], cols[c].type);
  // This remembers the source's generation, so refreshLiveRows rereads nothing until another
  // change happens.
  seenSourceGeneration_ = source_ ? source_->generation() : 0;
  return cols;
}

void Query::providerClose() {
  rows_.clear();
  log_.clear();
  source_.reset();
  live_ = false;
}

// 0 is returned while not live or while cached changes are pending.
quint64 Query::providerGeneration() const {
  return live_ && source_ && log_.empty() ? source_->generation() : 0;
}
bool Query::providerCanModify() const { return live_ || CachedUpdates; }

void Query::refreshLiveRows() {
  // Live rows are reread only when the source has changed since the last read, and never while
  // cached changes wait in log_.
  if (!live_ || !source_ || !log_.empty() || source_->generation() == seenSourceGeneration_) return;
  seenSourceGeneration_ = source_->generation();
  check(source_->refresh());
  for (Row& r : rows_) {
    if (r.removed || r.recno == 0) continue;
    // Rows past the table's end or marked deleted are hidden through removed; other rows are
    // decoded again for each column that has a source field.
    if (r.recno > source_->recordCount()) {
      r.removed = true;
      continue;
    }
    dbf::Record rec;
    check(source_->read(r.recno, rec));
    if (rec.deleted()) {
      r.removed = true;
      continue;
    }
    for (size_t c = 0; c < r.values.size() && c < sourceIndex_.size(); ++c) {
      if (sourceIndex_[c] < 0) continue;
      const dbf::FieldDef& def = source_->fields()[size_t(sourceIndex_[c])];
      r.values[c] = decodeDbfValue(*source_, rec, sourceIndex_[c], fieldTypeOf(def));
    }
  }
}

std::vector<RowId> Query::providerRows() {
  refreshLiveRows();
  std::vector<RowId> out;
  // Every index is listed, removed rows included; providerAccept filters those out.
  for (size_t i = 0; i < rows_.size(); ++i) out.push_back(RowId(i));
  return out;
}

bool Query::providerAccept(RowId row) { return !rows_.at(size_t(row)).removed; }

void Query::providerRead(RowId row, std::vector<QVariant>& values) {
  const Row& r = rows_.at(size_t(row));
  for (size_t c = 0; c < values.size() && c < r.values.size(); ++c) values[c] = r.values[c];
}

QVariant Query::providerReadColumn(RowId row, int column) {
  const Row& r = rows_.at(size_t(row));
  return column < int(r.values.size()) ? r.values[column] : QVariant();
}

// A Modify writes only the columns that differ from oldValues. An Insert starts from a blank
// record and stores the new record number in the row. A Delete only sets the deleted mark.
void Query::writeToSource(Change kind, Row& row, const std::vector<QVariant>& oldValues) {
  auto typeOf = [&](int fi) { return fieldTypeOf(source_->fields()[size_t(fi)]); };
  switch (kind) {
    case Change::Modify: {
      dbf::Record rec;
      check(source_->read(row.recno, rec));
      for (size_t c = 0; c < row.values.size() && c < sourceIndex_.size(); ++c) {
        if (sourceIndex_[c] < 0 || (c < oldValues.size() && oldValues[c] == row.values[c])) continue;
        encodeDbfValue(*source_, rec, sourceIndex_[c], typeOf(sourceIndex_[c]), row.values[c]);
      }
      check(source_->update(row.recno, rec));
      break;
    }
    case Change::Insert: {
      dbf::Record rec = source_->blankRecord();
      for (size_t c = 0; c < row.values.size() && c < sourceIndex_.size(); ++c)
        if (sourceIndex_[c] >= 0)
          encodeDbfValue(*source_, rec, sourceIndex_[c], typeOf(sourceIndex_[c]), row.values[c]);
      auto r = source_->append(rec);
      check(r.status());
      row.recno = r.value();
      break;
    }
    case Change::Delete:
      check(source_->setDeleted(row.recno, true));
      break;
  }
  // The query's own write is counted as seen, so it does not trigger a reread.
  seenSourceGeneration_ = source_->generation();
  Table::RefreshChanged();
}

RowId Query::providerInsert(const std::vector<QVariant>& values) {
  Row r;
  r.values = values;
  // In direct mode the write comes first, so a failing insert leaves rows_ unchanged.
  if (!CachedUpdates) writeToSource(Change::Insert, r, {});
  rows_.push_back(std::move(r));
  RowId id = RowId(rows_.size() - 1);
  // A cached Insert carries no old values.
  if (CachedUpdates) log_.push_back({Change::Insert, id, {}});
  return id;
}

void Query::providerUpdate(RowId row, const std::vector<QVariant>& oldValues,
                           const std::vector<QVariant>& values) {
  Row& r = rows_.at(size_t(row));
  if (!CachedUpdates) {
    std::vector<QVariant> before = r.values;
    r.values = values;
    try {
      // When the write fails, the row gets back the values it had before and the error is passed
      // on.
      writeToSource(Change::Modify, r, oldValues);
    } catch (...) {
      r.values = before;
      throw;
    }
    return;
  }
  // The first change of a row keeps the values it had when read.
  bool logged = false;
  // An Insert entry also counts as logged, so an inserted row never gets a Modify entry, and a
  // row's first Modify keeps the values it had when read.
  for (const LogEntry& e : log_) logged = logged || (e.row == row && e.kind != Change::Delete);
  if (!logged) log_.push_back({Change::Modify, row, r.values});
  r.values = values;
}

void Query::providerDelete(RowId row) {
  Row& r = rows_.at(size_t(row));
  if (!CachedUpdates) {
    writeToSource(Change::Delete, r, {});
    r.removed = true;
    return;
  }
  // A row inserted in this log just goes away with its insert.
  auto ins = std::find_if(log_.begin(), log_.end(),
                          [&](const LogEntry& e) { return e.row == row && e.kind == Change::Insert; });
  if (ins != log_.end()) {
    log_.erase(std::remove_if(log_.begin(), log_.end(), [&](const LogEntry& e) { return e.row == row; }),
               log_.end());
  } else {
    // The Delete entry keeps the row's first-read values: those of its Modify entry if there is
    // one, otherwise the current values.
    std::vector<QVariant> original = r.values;
    for (const LogEntry& e : log_)
      if (e.row == row && e.kind == Change::Modify) original = e.oldValues;
    log_.erase(std::remove_if(log_.begin(), log_.end(), [&](const LogEntry& e) { return e.row == row; }),
               log_.end());
    log_.push_back({Change::Delete, row, original});
  }
  r.removed = true;
}

void Query::applyEntry(const LogEntry& e) {
  Row& row = rows_.at(size_t(e.row));
  // In UpdateObject statements, a parameter old_NAME takes NAME's old value, and a Delete takes
  // only old values. An Insert has no old values, so it falls back to the row's current ones. Each
  // value is found through FieldNo - 1 in the row vector.
  if (UpdateObject) {
    const QString& text = e.kind == Change::Modify   ? UpdateObject->ModifySQL
                          : e.kind == Change::Insert ? UpdateObject->InsertSQL
                                                     : UpdateObject->DeleteSQL;
    // An empty statement for this kind of change is skipped without error.
    if (text.trimmed().isEmpty()) return;
    auto st = conn_->prepare(text);
    check(st.status());
    for (const QString& n : st.value()->parameterNames()) {
      const bool old = n.startsWith(QLatin1String("old_"), Qt::CaseInsensitive);
      Field* f = FindField(old ? n.mid(4) : n);
      if (!f || f->Kind() != FieldKind::Data || f->FieldNo() == 0) continue;
      const std::vector<QVariant>& vals = old || e.kind == Change::Delete ? e.oldValues : row.values;
      const std::vector<QVariant>& src = vals.empty() ? row.values : vals;
      check(st.value()->bind(n, src[size_t(f->FieldNo() - 1)]));
    }
    check(st.value()->execute().status());
    Table::RefreshChanged();
    return;
  }
  // Without an update object, changes can be written back only through the live source table.
  if (!live_)
    throw EDatabaseError(
        QStringLiteral("%1: Cannot apply updates: the query is not live and has no update object")
            .arg(name_));
  writeToSource(e.kind, row, e.oldValues);
}

void Query::ApplyUpdates() {
  raiseIfInactive();
  CheckBrowseMode();
  size_t done = 0;
  try {
    // Entries are applied in the order they were logged.
    for (; done < log_.size(); ++done) applyEntry(log_[done]);
  } catch (...) {
    // Only entries already applied are removed, so a retry starts again at the entry that failed.
    log_.erase(log_.begin(), log_.begin() + long(done));
    throw;
  }
  log_.clear();
  if (source_) seenSourceGeneration_ = source_->generation();
  resync();
}

// Drops the log without writing anything; the rows keep their changed values.
void Query::CommitUpdates() { log_.clear(); }

void Query::CancelUpdates() {
  if (!Active()) {
    log_.clear();
    return;
  }
  if (State() == DataSetState::Edit || State() == DataSetState::Insert) Cancel();
  // The log is walked newest first. Modify entries restore their old values, Insert entries hide
  // the row, and Delete entries bring the row back with its original values.
  for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
    Row& r = rows_.at(size_t(it->row));
    switch (it->kind) {
      case Change::Modify:
        r.values = it->oldValues;
        break;
      case Change::Insert:
        r.removed = true;
        break;
      case Change::Delete:
        r.values = it->oldValues;
        r.removed = false;
        break;
    }
  }
  log_.clear();
  resync();
}

}  // namespace ds
