// Query: a dataset over the result of a local-SQL statement.
//
// Set DatabaseName (the folder; empty: the current folder) and the SQL text,
// give values to the named parameters (":id" -> ParamByName("id")) and the
// text macros ("%term1" -> MacroByName("term1")), then Open (a select) or
// ExecSQL (any other statement). A parameter left without a value takes the
// value of the same-named field of the DataSource's dataset (the master), and
// the query is opened again whenever the master moves or changes.
//
// Rows: a select's rows are read at Open. A query is live when RequestLive
// is set and the statement reads one table without grouping (sql::Statement::
// isLive): its rows are records of that file, edits write back to them, and
// a change made to the file elsewhere shows in the query's rows at its next
// read. Other queries are read-only snapshots.
//
// Cached updates (CachedUpdates): edits, inserts and deletes stay in the
// query's rows and a log; ApplyUpdates writes the whole log, in order, through
// UpdateObject's statements (ModifySQL / InsertSQL / DeleteSQL, where :NAME is
// the new value and :OLD_NAME the value before the edit) or, without an update
// object, to the live query's file; CancelUpdates drops the whole log and
// puts the rows back. dBASE files have no transactions: when a statement of
// the log fails, ApplyUpdates raises with its message, the entries written
// before it stay written and leave the log, the failed one and the rest stay
// pending.
//
// Errors of the statement (translation, unknown table, type) raise
// EDatabaseError with the message of local SQL, which quotes the statement.
#pragma once

#include <QStringList>
#include <memory>

#include "dataset.h"

namespace sql {
class Connection;
class Statement;
}  // namespace sql

namespace dbf {
class Table;
}

namespace ds {

class Param {
 public:
  explicit Param(QString name) : name_(std::move(name)) {}
  const QString& Name() const { return name_; }
  QVariant Value() const { return value_; }
  void SetValue(const QVariant& v) {
    value_ = v;
    bound_ = true;
  }
  void SetAsString(const QString& s) { SetValue(s); }
  void SetAsInteger(qint64 v) { SetValue(v); }
  void SetAsFloat(double v) { SetValue(v); }
  void SetAsDate(const QDate& d) { SetValue(d); }
  QString AsString() const { return value_.toString(); }
  void Clear() {
    value_ = QVariant();
    bound_ = false;
  }
  bool Bound() const { return bound_; }

 private:
  QString name_;
  QVariant value_;
  bool bound_ = false;
};

struct UpdateSQL {
  QString ModifySQL, InsertSQL, DeleteSQL;
};

class Query : public Dataset {
 public:
  explicit Query(QString name = {});
  ~Query() override;

  QString DatabaseName;
  bool RequestLive = false;
  bool CachedUpdates = false;
  UpdateSQL* UpdateObject = nullptr;

  QString SQLText() const { return sql_; }
  void SetSQL(const QString& text);
  void SetSQL(const QStringList& lines) { SetSQL(lines.join('\n')); }
  // The SQL property's list operations: Clear, then Add line by line.
  void SQLClear() { SetSQL(QString()); }
  void SQLAdd(const QString& line) { SetSQL(sql_.isEmpty() ? line : sql_ + '\n' + line); }

  Param* ParamByName(const QString& name);  // raises when the text has no such parameter
  Param* FindParam(const QString& name);
  QStringList ParamNames() const;
  int ParamCount() const { return int(params_.size()); }
  Param* Params(int i) const { return params_.at(size_t(i)).get(); }
  Param* MacroByName(const QString& name);  // any name: a macro not in the text expands to nothing

  DataSource* DataSourceLink() const { return masterSource_; }
  void SetDataSource(DataSource* master);

  // Makes an open dataset readable in this query's statements under alias
  // (as the in-memory SQL of the data module reads "query_stac").
  void AddDataSet(const QString& alias, Dataset* dataset);

  // Runs a statement that returns no rows; the number of rows it changed.
  qint64 ExecSQL();
  bool IsLive() const { return live_; }

  void ApplyUpdates();
  void CommitUpdates();
  void CancelUpdates();
  bool UpdatesPending() const { return !log_.empty(); }

 protected:
  std::vector<ColumnDef> providerOpen() override;
  void providerClose() override;
  std::vector<RowId> providerRows() override;
  bool providerAccept(RowId row) override;
  void providerRead(RowId row, std::vector<QVariant>& values) override;
  QVariant providerReadColumn(RowId row, int column) override;
  bool providerReadsColumns() const override { return true; }
  RowId providerInsert(const std::vector<QVariant>& values) override;
  void providerUpdate(RowId row, const std::vector<QVariant>& oldValues,
                      const std::vector<QVariant>& values) override;
  void providerDelete(RowId row) override;
  quint64 providerGeneration() const override;
  bool providerCanModify() const override;

 private:
  class MasterParamsLink;
  struct Row {
    std::vector<QVariant> values;
    uint32_t recno = 0;  // live queries: the record in the source file
    bool removed = false;
  };
  enum class Change { Modify, Insert, Delete };
  struct LogEntry {
    Change kind;
    RowId row;
    std::vector<QVariant> oldValues;
  };

  // The statement of the text, prepared or kept from the last run, with the
  // parameters bound; it holds its tables until releaseStatement.
  sql::Statement& prepare();
  // The folder DatabaseName names, resolved.
  QString folder();
  void releaseStatement();
  void refreshLiveRows();
  void writeToSource(Change kind, Row& row, const std::vector<QVariant>& oldValues);
  void applyEntry(const LogEntry& e);
  void masterChangedParams();
  void syncParamList();

  QString sql_;
  std::vector<std::unique_ptr<Param>> params_, macros_;
  DataSource* masterSource_ = nullptr;
  std::unique_ptr<DataLink> masterParamsLink_;
  QString folderName_, folderFrom_, folderFound_;  // folder(): the name, the current folder, what was found
  std::unique_ptr<sql::Connection> conn_;
  std::unique_ptr<sql::Statement> statement_;  // kept while the text stays the same
  bool live_ = false;
  std::shared_ptr<dbf::Table> source_;
  std::vector<QString> sourceFields_;  // per column: the source field name (live)
  std::vector<int> sourceIndex_;       // per column: field index in the source file, -1 none
  std::vector<Row> rows_;
  quint64 seenSourceGeneration_ = 0;
  std::vector<LogEntry> log_;
  std::vector<std::pair<QString, Dataset*>> rowSets_;
};

}  // namespace ds
