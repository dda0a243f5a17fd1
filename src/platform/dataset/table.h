// Table: a dataset over one dBASE file (.dbf) of the data folder.
//
// Set DatabaseName (folder; empty: the current folder) and TableName (a file
// name as the data module writes it, any letter case, Windows separators
// allowed) before Open. Fields come from the file header, so widths follow the
// installed table.
//
// Sharing: every Table, and every query, on the same file within the process
// uses the one dbf::Table of dbf::openShared, so a row posted through one is
// there for the others at once; each dataset notices the table's generation
// moving and re-reads its rows on its next navigation or field read. Exclusive
// opens fail with a Locked error while any other dataset has the file open.
//
// Order: IndexName (a tag of the production index: the rows come in the order
// of the tag's key expression; a tag named like a field orders by that field
// when the table has no .mdx) or IndexFieldNames.
// Ranges, FindKey and master-detail links work on the leading fields of that
// order. RecNo is the physical record number, as for every dBASE table.
//
// Writing: Post writes the record to the file at once (the OS holds it);
// FlushBuffers makes it durable (fdatasync of the table, memo and index);
// PostAndFlush does both, as the program does after every change. Edit holds
// the record's lock until Post or Cancel; a record locked by another process
// makes Edit fail. An update writes only the fields changed in this edit, so
// concurrent edits of other fields of the same row are not undone.
// A failed dbf::Status raises EDatabaseError with its message (file and reason).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "dataset.h"
#include "platform/dbf/table.h"

namespace dbf {
class ProductionIndex;
}

namespace ds {

class Table : public Dataset {
 public:
  explicit Table(QString name = {});
  ~Table() override;

  QString DatabaseName;
  QString TableName;
  bool Exclusive = false;

  QString IndexName() const { return indexName_; }
  void SetIndexName(const QString& tag);
  void SetIndexFieldNames(const QString& names) override;

  // Removes every row (the table is zapped; indexes emptied).
  void EmptyTable();
  // Writes the table's buffers to disk.
  void FlushBuffers();
  // Posts a pending edit, then flushes.
  void PostAndFlush();
  // The resolved path of the file (after Open: the file in use).
  QString FilePath() const;
  const std::shared_ptr<dbf::Table>& dbfTable() const { return table_; }

  int RecNo() const override;

  // How a tag name becomes its key expression ("ID", "UPPER(FAMILY)+NAME")
  // when it is not a tag of the table's production index (tests, other index files).
  using TagResolver = std::function<std::optional<QString>(dbf::Table&, const QString& tag)>;
  static void SetTagResolver(TagResolver resolver);
  // Re-reads every open table whose file was changed behind its back (by SQL).
  static void RefreshChanged();

 protected:
  std::vector<ColumnDef> providerOpen() override;
  void providerClose() override;
  std::vector<RowId> providerRows() override;
  bool providerAccept(RowId row) override;
  std::shared_ptr<const std::vector<uint8_t>> providerHiddenRows() override;
  std::shared_ptr<const ColumnValues> providerColumnValues(int column) override;
  void providerRead(RowId row, std::vector<QVariant>& values) override;
  QVariant providerReadColumn(RowId row, int column) override;
  bool providerReadsColumns() const override { return true; }
  bool providerRowsFollowFields() const override { return true; }
  RowId providerInsert(const std::vector<QVariant>& values) override;
  void providerUpdate(RowId row, const std::vector<QVariant>& oldValues,
                      const std::vector<QVariant>& values) override;
  void providerDelete(RowId row) override;
  void providerBeginEdit(RowId row) override;
  // A file this workstation may not write opens for reading only: it
  // cannot be modified, and an edit that starts says so, naming the file.
  bool providerCanModify() const override;
  QString providerReadOnlyReason() const override;
  void providerEndEdit(RowId row) override;
  quint64 providerGeneration() const override;
  std::vector<KeyPart> providerIndexKey(const QString& indexName) override;
  int providerRecNo(RowId row) const override { return int(row); }
  std::optional<std::vector<RowId>> providerKeyRange(const QVariantList& low,
                                                     const QVariantList& high) override;
  bool providerKeyRows(const QVariant& value, std::vector<RowId>& rows) override;
  std::optional<RowId> providerFirstKeyRow() override;
  std::optional<RowId> providerFirstRow() override;
  void openOrdering() override;
  // The tag of IndexName when it orders by one field of numbers, dates or
  // logicals (its key order is their order); -1 otherwise.
  int plainValueTag() const;
  int findPlainValueTag(const dbf::ProductionIndex& index) const;
  // The tag that answers providerKeyRange for the ordering (IndexName, or a
  // tag on the leading field alone), when its keys compare as the dataset
  // compares values; -1 otherwise.
  int rangeTag() const;
  int findRangeTag(const dbf::ProductionIndex& index, int lead) const;
  void afterWrite(RowId row, bool gone, quint64 generationBefore) override;

 private:
  const dbf::Record& record(RowId row);
  void encode(dbf::Record& rec, int column, const QVariant& v);
  QVariant decode(const dbf::Record& rec, int column);

  // A column's values from its tag, kept while the table file stays as it
  // was (a file that had settled when they were read: a later write gives
  // it another time) and neither this process nor a reload changed the keys.
  struct KeptColumn {
    int column;
    quint64 generation;
    uint32_t count;
    dbf::FileStamp stamp;
    uint64_t loads;  // the index's reading (numbered across all indexes)
    std::shared_ptr<const ColumnValues> values;  // handed out as they are, never copied
  };
  std::vector<KeptColumn> keptColumns_;

  QString indexName_;
  std::shared_ptr<dbf::Table> table_;
  std::vector<FieldType> types_;
  RowId cachedRow_ = -1;
  quint64 cachedGeneration_ = 0;
  dbf::Record cached_;
  RowId lockedRow_ = -1;
  // plainValueTag's answer for the index as read and the tag name.
  struct PlainTag {
    const dbf::ProductionIndex* index = nullptr;
    uint64_t loads = 0;
    QString name;
    int tag = -1;
    bool date = false;  // a tag of dates (else of numbers)
  };
  mutable PlainTag plainTag_;
  // rangeTag's answer for the index as read, the tag name and the leading field.
  struct RangeTag {
    const dbf::ProductionIndex* index = nullptr;
    uint64_t loads = 0;
    QString name;
    int lead = -1;
    int tag = -1;
    bool text = true;  // a tag of texts (else of numbers or dates)
  };
  mutable RangeTag rangeTag_;
};

// Field values of a dBASE record, as every dataset on a file reads and writes
// them (blank numbers and dates null, text trimmed and "" null). encode raises
// EDatabaseError naming the file when a number does not fit its field.
FieldType fieldTypeOf(const dbf::FieldDef& f);
QVariant decodeDbfValue(dbf::Table& table, const dbf::Record& rec, int field, FieldType type);
void encodeDbfValue(dbf::Table& table, dbf::Record& rec, int field, FieldType type, const QVariant& v);

// Maps a key expression onto ordering parts of the dataset's fields:
// FIELD, UPPER(...), DTOS(f), STR(f,...), ALIAS->FIELD, joined by "+".
// Empty when a part names no field.
std::vector<std::pair<QString, bool>> keyExpressionFields(const QString& expression);

}  // namespace ds
