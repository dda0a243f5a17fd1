// Data sources and data links: how controls and detail datasets follow a dataset.
//
// A DataSource points at one dataset (or none). DataLinks attach to a data
// source and are told, in the dataset's order of events, what happened:
//   activeChanged      the dataset opened or closed
//   dataSetChanged     the rows or the current record changed as a whole
//   dataSetScrolled    the cursor moved by n rows
//   recordChanged(f)   field f of the current record was assigned (nullptr: several)
//   editingChanged     the dataset entered or left edit/insert state
//   updateData         before a post: write pending control text into the field
//   checkBrowseMode    the dataset is about to leave edit or insert state
// While the dataset's controls are disabled (DisableControls) links hear
// nothing; EnableControls then sends one dataSetChanged.
//
// The source's own events: OnDataChange(field) after any data event,
// OnStateChange after a state change, OnUpdateData before a post.
//
// Lifetimes: either side may be destroyed first; the survivor forgets it.
#pragma once

#include <QtGlobal>

#include <functional>
#include <vector>

namespace ds {

class Dataset;
class Field;
class DataSource;

enum class DataEvent {
  ActiveChanged,
  DataSetChanged,
  DataSetScrolled,
  RecordChanged,
  EditingChanged,
  UpdateData,
  CheckBrowseMode,
  LayoutChanged
};

class DataLink {
 public:
  DataLink() = default;
  virtual ~DataLink();
  DataLink(const DataLink&) = delete;
  DataLink& operator=(const DataLink&) = delete;

  void setDataSource(DataSource* source);
  DataSource* dataSource() const { return source_; }
  Dataset* dataSet() const;
  // The dataset is open (and the source enabled).
  bool active() const;

 protected:
  virtual void activeChanged() {}
  virtual void dataSetChanged() {}
  virtual void dataSetScrolled(int distance) { dataSetChanged(); }
  virtual void recordChanged(Field* field) {}
  virtual void editingChanged() {}
  virtual void updateData() {}
  virtual void checkBrowseMode() {}
  virtual void layoutChanged() { dataSetChanged(); }

 private:
  friend class DataSource;
  void dispatch(DataEvent event, Field* field, int info);
  DataSource* source_ = nullptr;
};

// A link that follows the current record of its dataset (a detail's master
// link, a query's parameters): follow() when the dataset opens or closes,
// scrolls, or changes as a whole. A dataset that makes its rows anew and
// goes to the first (Dataset::reorderAndFirst) tells of the scroll and then
// of the change, one right after the other: the change tells a follower
// that followed that scroll nothing new, and it does not follow twice.
class FollowLink : public DataLink {
 protected:
  virtual void follow() = 0;
  void activeChanged() override {
    followedScroll_ = 0;
    follow();
  }
  void dataSetChanged() override;
  void dataSetScrolled(int) override;

 private:
  quint64 followedScroll_ = 0;  // Dataset::scrollBeingTold() when it followed a scroll
};

class DataSource {
 public:
  explicit DataSource(Dataset* dataset = nullptr);
  ~DataSource();
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;

  Dataset* DataSet() const { return dataset_; }
  void SetDataSet(Dataset* dataset);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  // Read-only sources make their controls read-only.
  bool AutoEdit = true;

  std::function<void(DataSource&, Field*)> OnDataChange;
  std::function<void(DataSource&)> OnStateChange;
  std::function<void(DataSource&)> OnUpdateData;

  // Called by the dataset.
  void notify(DataEvent event, Field* field = nullptr, int info = 0);

 private:
  friend class DataLink;
  friend class Dataset;
  Dataset* dataset_ = nullptr;
  bool enabled_ = true;
  std::vector<DataLink*> links_;
};

}  // namespace ds
