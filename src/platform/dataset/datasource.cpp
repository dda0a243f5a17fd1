/*
 * Connects datasets to their listeners. A DataSource registers with one dataset and keeps a list
 * of DataLinks; the dataset calls notify, which passes each event to the links' virtual handlers
 * and then to the source's own callbacks. Setters and destructors on both sides unhook each other,
 * so either side can be destroyed first.
 */
#include "datasource.h"

#include <algorithm>

#include "dataset.h"

namespace ds {

DataLink::~DataLink() { setDataSource(nullptr); }

void DataLink::setDataSource(DataSource* source) {
  if (source_ == source) return;
  if (source_) {
    auto& v = source_->links_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  source_ = source;
  if (source_) source_->links_.push_back(this);
  // Runs on every real change, detaching included, so the link re-reads its state.
  activeChanged();
}

Dataset* DataLink::dataSet() const { return source_ ? source_->DataSet() : nullptr; }

bool DataLink::active() const {
  return source_ && source_->Enabled() && source_->DataSet() && source_->DataSet()->Active();
}

void DataLink::dispatch(DataEvent event, Field* field, int info) {
  switch (event) {
    case DataEvent::ActiveChanged:
      activeChanged();
      break;
    case DataEvent::DataSetChanged:
      dataSetChanged();
      break;
    case DataEvent::DataSetScrolled:
      dataSetScrolled(info);
      break;
    case DataEvent::RecordChanged:
      recordChanged(field);
      break;
    case DataEvent::EditingChanged:
      editingChanged();
      break;
    case DataEvent::UpdateData:
      updateData();
      break;
    case DataEvent::CheckBrowseMode:
      checkBrowseMode();
      break;
    case DataEvent::LayoutChanged:
      layoutChanged();
      break;
  }
}

// The stored number is cleared before follow(), so a change raised during the follow is not
// skipped. Afterwards it records the scroll being told, or 0 when there is no dataset.
void FollowLink::dataSetScrolled(int) {
  followedScroll_ = 0;
  follow();
  const Dataset* d = dataSet();
  followedScroll_ = d ? d->scrollBeingTold() : 0;
}

void FollowLink::dataSetChanged() {
  const Dataset* d = dataSet();
  const quint64 scroll = followedScroll_;
  followedScroll_ = 0;
  // Skips only a change that repeats the very scroll just followed. The stored number is used up
  // either way, so a second change does follow.
  if (d && scroll != 0 && d->changeRepeatingScroll() == scroll) return;
  follow();
}

DataSource::DataSource(Dataset* dataset) { SetDataSet(dataset); }

DataSource::~DataSource() {
  // A dying source tells its links, not its own handlers (their owner may be gone).
  OnDataChange = nullptr;
  OnStateChange = nullptr;
  OnUpdateData = nullptr;
  SetDataSet(nullptr);
  // Iterates over a copy, because each setDataSource(nullptr) erases from links_.
  auto links = links_;
  for (DataLink* l : links) l->setDataSource(nullptr);
}

void DataSource::SetDataSet(Dataset* dataset) {
  if (dataset_ == dataset) return;
  if (dataset_) dataset_->detachSource(this);
  dataset_ = dataset;
  if (dataset_) dataset_->attachSource(this);
  notify(DataEvent::ActiveChanged);
}

void DataSource::SetEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  notify(DataEvent::ActiveChanged);
}

void DataSource::notify(DataEvent event, Field* field, int info) {
  // A disabled source still passes ActiveChanged, so links learn when the dataset opens and
  // closes.
  if (!enabled_ && event != DataEvent::ActiveChanged) return;
  if (event == DataEvent::UpdateData && OnUpdateData) OnUpdateData(*this);
  // A link may detach itself (or others) while handling the event.
  auto links = links_;
  for (DataLink* l : links) {
    // Skips links that an earlier handler detached from this source.
    if (std::find(links_.begin(), links_.end(), l) != links_.end()) l->dispatch(event, field, info);
  }
  switch (event) {
    case DataEvent::ActiveChanged:
    case DataEvent::EditingChanged:
      if (OnStateChange) OnStateChange(*this);
      // On activation, OnDataChange fires only when there is an open dataset.
      if (event == DataEvent::ActiveChanged && OnDataChange && dataset_ && dataset_->Active())
        OnDataChange(*this, nullptr);
      break;
    case DataEvent::DataSetChanged:
    case DataEvent::DataSetScrolled:
    case DataEvent::LayoutChanged:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case DataEvent::RecordChanged:
      if (OnDataChange) OnDataChange(*this, field);
      break;
    default:
      break;
  }
}

}  // namespace ds
