// Dataset: a cursor over rows with states, fields, events and data sources.
//
// States and legal calls:
//   Inactive --Open--> Browse --Edit--> Edit   --Post/Cancel--> Browse
//                      Browse --Insert/Append--> Insert --Post/Cancel--> Browse
//   any --Close--> Inactive (pending edits are cancelled, not posted)
// Navigation (First, Last, Next, Prior, MoveBy, Locate, FindKey, GotoBookmark)
// and Edit/Insert/Append called while editing first end the edit as the class
// library does (CheckBrowseMode): post when modified, cancel when not.
// Field writes need Edit or Insert state. Calls on an inactive dataset raise
// EDatabaseError("<name>: Cannot perform this operation on a closed dataset").
//
// Events, in the order they fire (any of them may raise; EAbort ends the
// action silently and leaves the dataset as it was before the action):
//   Open:    BeforeOpen, (open), AfterOpen, AfterScroll
//   Close:   BeforeClose, (close), AfterClose
//   Insert/Append: BeforeInsert, BeforeScroll, (defaults, master link fields),
//            OnNewRecord, AfterInsert, AfterScroll        -- record not modified yet
//   Edit:    BeforeEdit, AfterEdit
//   Post:    (controls write pending text), BeforePost, (required check, write),
//            AfterPost
//   Cancel:  BeforeCancel, [BeforeScroll when inserting], AfterCancel, [AfterScroll]
//   Delete:  BeforeDelete, BeforeScroll, (delete), AfterDelete, AfterScroll
//   Move:    BeforeScroll, (move), AfterScroll  -- also at Eof/Bof when a move
//            was asked in a direction still open
//   OnCalcFields runs for a record read (current row, grid rows) when one of
//   its calculated fields is first read, and after each field assignment while
//   editing; a lookup field is looked up when first read. OnFilterRecord
//   decides whether a row is visible while Filtered is on.
//
// Rows: the dataset shows the rows its provider gives, ordered by the index
// fields, narrowed by the range, the master link and the filter. Bof is true
// on the first row after First or a move before it, Eof on the last row after
// Last or a move past it; an empty dataset has both. RecordCount counts the
// visible rows. Bookmarks stay valid while the row exists.
//
// Changes made by others to the rows behind the dataset (another dataset on
// the same file) are picked up on the next navigation or field read in
// Browse state: the dataset re-reads its rows and keeps the current record.
//
// A dataset ordered by an index the provider can seek and walk from its
// start (tables: a tag of one number or date field), with no range, master
// link or filter, opens on its first row without making its row list:
// FindKey, Locate and Lookup on that key go through the index, and field
// reads read the row found. Whatever needs the rows as a list (moves,
// counts, bookmarks, edits, the grid) makes it then, once, and finds the
// current record's place in it.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "datasource.h"
#include "errors.h"
#include "field.h"

namespace ds {

class FilterExpr;

enum class DataSetState { Inactive, Browse, Edit, Insert, CalcFields, Filter };

enum LocateOption { loCaseInsensitive = 1, loPartialKey = 2 };
enum FilterOption { foCaseInsensitive = 1, foNoPartialCompare = 2 };

using RowId = qint64;

struct Bookmark {
  RowId row = -1;
  bool valid() const { return row >= 0; }
  bool operator==(const Bookmark&) const = default;
};

// One part of an ordering key: a field, compared upper-cased or as stored.
struct KeyPart {
  int field = -1;  // index in fields()
  bool upper = false;
  bool descending = false;
};

// One number or date column of every row, as an index gives it
// (Dataset::providerColumnValues): values by row id (dates as day numbers),
// a flag for each blank value, and the rows in the index's order.
struct ColumnValues {
  std::vector<double> value;
  std::vector<uint8_t> blank;
  std::vector<RowId> order;  // every row, in the index's order (equal values by row)
};

class Dataset {
 public:
  explicit Dataset(QString name = {});
  virtual ~Dataset();
  Dataset(const Dataset&) = delete;
  Dataset& operator=(const Dataset&) = delete;

  const QString& Name() const { return name_; }
  void SetName(const QString& n) { name_ = n; }

  // Lifecycle.
  void Open();
  void Close();
  bool Active() const { return state_ != DataSetState::Inactive; }
  // A record is being edited or inserted (a post or cancel is pending).
  bool Editing() const { return state_ == DataSetState::Edit || state_ == DataSetState::Insert; }
  void SetActive(bool on) { on ? Open() : Close(); }
  DataSetState State() const { return state_; }
  bool Modified() const { return modified_; }

  // Editing.
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  void CheckBrowseMode();
  // Re-reads the rows from the provider; keeps the current record when it is still there.
  void Refresh();
  // After updates of rows made through the provider by the caller itself,
  // which took it from generation `before` to the present one, added,
  // deleted and moved no row, and changed only the data fields named:
  // when this dataset had seen generation `before` and its rows are
  // neither ordered (nor ranged), linked nor filtered by those fields, its
  // rows stand as they are (made, or still to be made) and only the
  // current record is read again, the controls told (once they are
  // enabled, when disabled); true then. Otherwise nothing is done: false
  // (Refresh() it).
  bool KeepRowsAfterUpdates(quint64 before, const QStringList& fields);
  bool CanModify() const;

  // Navigation.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const;
  int RecordCount() const;
  // Position of the current record among the visible rows, from 1 (0 when
  // there is none). Tables of dBASE files return the physical record number.
  virtual int RecNo() const;
  Bookmark GetBookmark() const;
  void GotoBookmark(const Bookmark& b);
  bool BookmarkValid(const Bookmark& b) const;

  // Searching. Field lists are "A;B"; values one per field.
  bool Locate(const QString& fields, const QVariantList& values, int options = 0);
  bool Locate(const QString& field, const QVariant& value, int options = 0) {
    return Locate(field, QVariantList{value}, options);
  }
  // Value(s) of resultFields of the first row whose keyFields equal values,
  // without moving; null when there is none (a list for several result fields).
  QVariant Lookup(const QString& keyFields, const QVariantList& values, const QString& resultFields);
  QVariant Lookup(const QString& keyField, const QVariant& value, const QString& resultFields) {
    return Lookup(keyField, QVariantList{value}, resultFields);
  }
  // Exact search on the leading index fields; moves on success.
  bool FindKey(const QVariantList& values);
  // First row whose key is at or after values.
  void FindNearest(const QVariantList& values);

  // Ranges over the index fields (as many fields as values are given).
  void SetRange(const QVariantList& startValues, const QVariantList& endValues);
  void CancelRange();
  bool HasRange() const { return range_.has_value(); }

  // Ordering by field names ("A;B"). Tables also take index tags (IndexName).
  QString IndexFieldNames() const { return indexFieldNames_; }
  virtual void SetIndexFieldNames(const QString& names);

  // Filter text in the table driver's filter language; Filtered switches it.
  // Both may be set while closed and apply from the next Open on.
  QString Filter() const { return filterText_; }
  void SetFilter(const QString& text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool on);
  int FilterOptions = 0;

  // Master-detail: the leading index fields of this dataset follow
  // MasterFields of the master source's current record.
  DataSource* MasterSource() const { return masterSource_; }
  void SetMasterSource(DataSource* source);
  QString MasterFields() const { return masterFields_; }
  void SetMasterFields(const QString& fields);

  // Controls.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  // Fields.
  int FieldCount() const { return int(fields_.size()); }
  Field* Fields(int i) const { return fields_.at(i).get(); }
  Field* FindField(const QString& name) const;
  Field* FieldByName(const QString& name) const;  // raises when missing
  QVariant FieldValue(const QString& name) const { return FieldByName(name)->Value(); }
  // Defines a field before Open: a calculated or lookup field, or a data field
  // whose events and properties are to be set before the table opens.
  Field* AddField(const QString& name, FieldType type, int size = 0, FieldKind kind = FieldKind::Data);
  // Row count and field list for the grid model: value of a field on any
  // visible row. These reads never re-read the rows (a view may be painting);
  // the model hears of changes through its data link.
  QVariant rowValue(int row, const Field* field);
  QString rowText(int row, const Field* field, bool display = true);
  int currentRow() const {  // 0-based among visible rows, -1 when none
    needRows();
    return pos_;
  }
  Bookmark rowBookmark(int row) const {
    needRows();
    return Active() && row >= 0 && row < int(rows_.size()) ? Bookmark{rows_[row]} : Bookmark{};
  }
  // Rows a grid shows: RecordCount plus the record being inserted.
  int rowCount() const;

  bool AutoCalcFields = true;
  // Calculated and lookup fields are worked out when they are read (on),
  // not for every record read (off: at every scroll, as a check in tests).
  static void SetCalcFieldsOnDemand(bool on);
  static bool CalcFieldsOnDemand();
  bool ReadOnly = false;

  // Events.
  using DataSetEvent = std::function<void(Dataset&)>;
  DataSetEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  DataSetEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit, BeforePost, AfterPost;
  DataSetEvent BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  DataSetEvent OnNewRecord, OnCalcFields;
  std::function<void(Dataset&, bool& accept)> OnFilterRecord;

  // For links that follow the current record (FollowLink): reorderAndFirst
  // numbers the scroll to the first row it tells of (0 while no such scroll
  // is told), and the change it tells right after carries the same number.
  quint64 scrollBeingTold() const { return scrollTold_; }
  quint64 changeRepeatingScroll() const { return changeRepeats_; }

  // For Field and DataSource.
  QVariant fieldValue(const Field& f);
  QVariant oldFieldValue(const Field& f);
  void setFieldValue(Field& f, const QVariant& v);
  void attachSource(DataSource* s);
  void detachSource(DataSource* s);

 protected:
  // --- the record provider, implemented by each kind of dataset ---
  struct ColumnDef {
    QString name;
    FieldType type;
    int size = 0;
    int decimals = 0;
  };
  virtual std::vector<ColumnDef> providerOpen() = 0;  // opens the source, returns its columns
  virtual void providerClose() = 0;
  virtual std::vector<RowId> providerRows() = 0;                            // every row, in physical order
  virtual void providerRead(RowId row, std::vector<QVariant>& values) = 0;  // one value per column
  // Whether a row of providerRows is to be shown (tables: not marked deleted).
  virtual bool providerAccept(RowId row) { return true; }
  // Rows of providerRows not to show, all at once: (*hidden)[row] is set
  // for each (tables: the delete marks, read in one pass). nullptr: the
  // dataset asks providerAccept row by row.
  virtual std::shared_ptr<const std::vector<uint8_t>> providerHiddenRows() { return nullptr; }
  // The values of one number or date column for every row (by row id), as
  // numbers (dates: their day numbers) with a flag for a blank value, when
  // an index gives them without reading the rows; none: the dataset reads
  // the rows. The values may be kept by the provider and handed out again.
  virtual std::shared_ptr<const ColumnValues> providerColumnValues(int column) { return nullptr; }
  // An edit of a stored row begins and ends (tables lock the record).
  virtual void providerBeginEdit(RowId row) {}
  virtual void providerEndEdit(RowId row) {}
  // Reads one column; the default reads the whole row.
  virtual QVariant providerReadColumn(RowId row, int column);
  // Whether providerReadColumn reads one column without reading the row:
  // the current record's columns are then read as they are asked for.
  virtual bool providerReadsColumns() const { return false; }
  // Whether the rows shown follow from the values of the fields the
  // dataset orders, links and filters by alone (a table's rows), not from
  // a selection of the provider's own (KeepRowsAfterUpdates).
  virtual bool providerRowsFollowFields() const { return false; }
  virtual RowId providerInsert(const std::vector<QVariant>& values) = 0;
  virtual void providerUpdate(RowId row, const std::vector<QVariant>& oldValues,
                              const std::vector<QVariant>& values) = 0;
  virtual void providerDelete(RowId row) = 0;
  // Changes as counted by the source; a change the dataset did not make itself
  // makes it re-read its rows.
  virtual quint64 providerGeneration() const { return 0; }
  virtual bool providerCanModify() const { return true; }
  // Why the data behind cannot be changed (a file without write permission,
  // named), for the error of an edit that starts; empty: no reason to give.
  virtual QString providerReadOnlyReason() const { return {}; }
  // The ordering of the named index (tables: tags); the default knows none.
  virtual std::vector<KeyPart> providerIndexKey(const QString& indexName);
  // Sets the ordering when the dataset opens (tables: IndexName); the
  // default orders by IndexFieldNames, already applied.
  virtual void openOrdering();
  // Rows whose leading ordering-key values lie between low and high (both
  // inclusive, as many values as given), in physical order; a superset is
  // fine (every row is checked again). nullopt: the provider cannot say, all
  // rows are read. Tables answer from the production index.
  virtual std::optional<std::vector<RowId>> providerKeyRange(const QVariantList& low,
                                                             const QVariantList& high) {
    return std::nullopt;
  }
  // The first rows (up to a few, in the ordering's order) whose single
  // ordering key has this value, found through an index, into rows (an
  // empty list: no row has it); false: the provider cannot say, the
  // dataset searches. rows is the dataset's own, kept from seek to seek.
  virtual bool providerKeyRows(const QVariant& value, std::vector<RowId>& rows) { return false; }
  // The first row of the ordering (its single key part), found through an
  // index without reading the rows, when the index order is the dataset's
  // order from the first row on (no blank key sorting elsewhere) and that
  // row is shown; nullopt: the provider cannot tell, the rows are made.
  // Refreshes the source as making the rows does.
  virtual std::optional<RowId> providerFirstKeyRow() { return std::nullopt; }
  // The first row in physical order that is shown, found by reading a few
  // rows from the start; nullopt: the provider cannot tell cheaply (none of
  // the first few is shown, or the source adds rows of its own), the rows
  // are made. Refreshes the source as making the rows does.
  virtual std::optional<RowId> providerFirstRow() { return std::nullopt; }
  // Physical record number for RecNo of dBASE tables.
  virtual int providerRecNo(RowId row) const { return -1; }
  // After the dataset posted or deleted a row through the provider;
  // generationBefore is the provider's generation before that write.
  virtual void afterWrite(RowId row, bool gone, quint64 generationBefore) {}
  // Another dataset on the same source wrote one row: re-place just that row
  // when nothing else changed since this dataset last read its rows.
  void rowWrittenElsewhere(RowId row, bool gone, quint64 generationBefore);

  // For subclasses' destructors: closes without events or notices (the
  // handlers' owners may already be gone).
  void closeQuietly();
  // For subclasses.
  void raiseIfInactive() const;
  void raiseIfActive(const QString& what) const;
  // Ordering key by field names; raises when a field is missing.
  std::vector<KeyPart> keyFromFieldNames(const QString& names) const;
  void setOrdering(std::vector<KeyPart> key);
  // Re-reads the rows under a new ordering, keeping the current record (range dropped).
  void reorderKeepingCurrent(std::vector<KeyPart> key);
  const std::vector<KeyPart>& ordering() const { return key_; }
  quint64 seenGeneration() const { return seenGeneration_; }
  // Rebuilds the rows and goes to the first one (with scroll events).
  void reorderAndFirst();
  // Rebuilds the rows, keeps the current record, tells the controls.
  void resync();
  void dataEvent(DataEvent event, Field* field = nullptr, int info = 0);
  void setFieldDefsFromProvider(const std::vector<ColumnDef>& cols);
  Field* addFieldObject(const QString& name, FieldType type, int size, FieldKind kind);
  int compareValues(const QVariant& a, const QVariant& b, bool upper, bool caseInsensitive = false) const;
  QString name_;
  QString indexFieldNames_;

 private:
  [[noreturn]] void refuseModify() const;
  friend class Field;
  friend class MasterLink;
  struct Range {
    QVariantList start, end;
  };
  struct Buffer {
    RowId row = -1;
    std::vector<QVariant> data;
    std::vector<QVariant> calc;
    // Per calculated or lookup slot: its value is still to be worked out
    // (on its first read); empty when every slot is worked out.
    std::vector<uint8_t> pending;
    // Per data column: still to be read from the provider (the current
    // record in Browse state reads a column when it is first asked for);
    // empty when every column is read.
    std::vector<uint8_t> unread;
  };

  struct LinkValues {
    std::vector<int> detailFields;
    QVariantList masterValues;
    bool linked = false;
  };
  void setState(DataSetState s);
  void rebuildRows();
  bool rowsFromColumnValues(const LinkValues& lv);
  LinkValues masterLinkValues();
  bool rowQualifies(RowId row, const LinkValues& lv, std::vector<QVariant>& key);
  // Whether a row of the source is to be shown: its mark among the hidden
  // rows read at once, or the provider's answer for that row.
  bool rowShown(RowId row);
  int compareKeys(const std::vector<QVariant>& a, const std::vector<QVariant>& b) const;
  void placeRow(RowId row, bool gone);
  void settle(RowId keep, int fallback);
  bool rowPassesFilter(RowId row);
  // Parses a filter text against the fields; null for an empty text. Raises
  // when the text does not parse.
  std::shared_ptr<FilterExpr> compileFilter(const QString& text) const;
  void loadCurrent();
  void fillCalcFields(Buffer& buf);
  // Works out the slot of a calculated or lookup field still pending in buf:
  // a lookup alone, a calculated field by OnCalcFields for all of them.
  void calcSlot(Buffer& buf, const Field& f);
  QVariant lookupValue(const Field& f);
  // The value of a calculated or lookup field in buf, worked out when pending.
  QVariant calcValue(Buffer& buf, const Field& f);
  // columnsOnDemand: the provider's columns are read when first asked for
  // (providers that read one column cheaply), not all at once.
  void readRowInto(RowId row, Buffer& buf, bool columnsOnDemand = false);
  // Reads the columns of buf still unread (before its values are handed on whole).
  void readAllColumns(Buffer& buf);
  QVariant dataValue(Buffer& buf, int column);
  void beginInsertAppend(bool append);
  void initRecord(Buffer& buf);
  void updateRecord();
  void ensureFresh();
  void masterChanged();
  int findRowKey(const QVariantList& values, bool nearest);
  // Opens without the row list when the provider can seek its key through
  // an index (providerFirstKeyRow), or, in physical order, can name its
  // first shown row (providerFirstRow): true when it did, standing on that
  // row.
  bool deferRows();
  // Makes the row list a deferred open left unmade, and the current
  // record's place in it (where it would be, should it be gone).
  void needRows() const;
  // The row of the current record (-1: none), with or without the list.
  RowId currentRowId() const;
  // Rebuilds the rows and keeps the current record (or its place).
  void rereadRows();
  // Rebuilds the rows; the position of this row in them, or where it
  // would go when it is not shown (-1 for no row).
  int makeRowsPlacing(RowId keep);
  // Without the row list: the first shown row whose single key has this
  // value, through the index. 1: found (*row), 0: no row has it, -2: the
  // index cannot tell (the rows are to be made and searched).
  int seekDeferred(const QVariant& value, RowId* row);
  // Without the row list: onto this row (found by seekDeferred).
  void scrollToRow(RowId row);
  // Where the row (shown or not) goes among rows_ by its key, equal keys by row.
  int placeFor(RowId row, const std::vector<QVariant>& key);
  std::vector<QVariant> orderingKeyOf(RowId row);
  int seekByOrdering(const std::vector<int>& idx, const QVariantList& want);
  int seekThroughIndex(const QVariant& value);
  QVariant keyValue(RowId row, const KeyPart& part);
  int compareKeyTo(RowId row, const QVariantList& values, int n);
  int compareKeyTo(RowId row, const QVariant* values, int n);
  // The position of a row in rows_, or -1 (a map kept beside rows_, made
  // anew when it no longer agrees).
  // rebuilt: set once the map was made anew in this search, so a row that
  // is not shown does not make it again.
  int positionOf(RowId row, bool* rebuilt = nullptr);
  void doScroll(int newPos, bool bof, bool eof);
  std::vector<int> fieldIndexes(const QString& names) const;
  QVariant readColumnCached(RowId row, int column);

  DataSetState state_ = DataSetState::Inactive;
  bool modified_ = false;
  std::vector<std::unique_ptr<Field>> fields_;
  int dataColumns_ = 0;
  int calcSlots_ = 0;
  std::vector<RowId> rows_;
  // rows_ is not made yet (deferRows): the current record is cur_.row,
  // pos_ is -1; needRows() makes them.
  bool deferred_ = false;
  std::vector<RowId> keyRows_;     // providerKeyRows' answer, kept for the next seek
  std::vector<int> rowPositions_;  // positionOf's map, by row id
  int pos_ = -1;
  bool bof_ = true, eof_ = true;
  Buffer cur_;
  std::vector<QVariant> old_;  // the stored row while editing
  Buffer* active_ = &cur_;
  std::vector<KeyPart> key_;
  std::optional<Range> range_;
  QString filterText_;
  bool filtered_ = false;
  std::shared_ptr<FilterExpr> filterExpr_;
  DataSource* masterSource_ = nullptr;
  QString masterFields_;
  std::unique_ptr<DataLink> masterLink_;
  int disableCount_ = 0;
  bool pendingChange_ = false;
  std::vector<DataSource*> sources_;
  quint64 seenGeneration_ = 0;
  bool rebuilding_ = false;
  // The provider's hidden rows while the rows are made anew (rowQualifies).
  std::shared_ptr<const std::vector<uint8_t>> hidden_;
  int gridReads_ = 0;
  // reorderAndFirst's scrolls, numbered; the one being told, and the one
  // the change being told repeats (0: none).
  quint64 reorders_ = 0, scrollTold_ = 0, changeRepeats_ = 0;
  // Grid reads: a small cache of decoded rows, dropped on every rebuild.
  std::vector<Buffer> rowCache_;
};

// Splits "A;B" (also "A,B") into trimmed names.
QStringList splitFieldNames(const QString& names);

}  // namespace ds
