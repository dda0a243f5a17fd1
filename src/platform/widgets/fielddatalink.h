// FieldDataLink: how a data-aware control follows one field of a data source.
//
// The control sets the data source and field name and supplies callbacks:
//   onDataChange    show the field's value again (record moved, field assigned, opened)
//   onEditingChange the dataset entered or left edit state (read-only look)
//   onUpdateData    write the control's value into the field (throws to refuse)
// The control calls edit() before it changes its text (puts the dataset into
// edit state; false when it cannot be edited), modified() when the user has
// changed the value, and updateRecord() when the user leaves the control: the
// value is written through the field's set-text and validate rules; a refusal
// is raised to the caller and the control stays modified.
#pragma once

#include <QString>
#include <functional>

#include "platform/dataset/dataset.h"
#include "platform/dataset/datasource.h"

namespace ui {

class FieldDataLink : public ds::DataLink {
 public:
  QString fieldName() const { return fieldName_; }
  void setFieldName(const QString& name);
  // The bound field while the dataset is open and has it; nullptr otherwise.
  ds::Field* field() const;
  bool editing() const;
  bool canModify() const;
  bool edit();
  void modified() { modified_ = true; }
  bool isModified() const { return modified_; }
  // Shows the field's value again and forgets the user's change.
  void reset();
  // Writes a pending change (onUpdateData); raises what the field's rules raise.
  void updateRecord();

  bool ReadOnly = false;
  std::function<void()> onDataChange, onEditingChange, onUpdateData, onActiveChange;

 protected:
  void activeChanged() override;
  void dataSetChanged() override { reset(); }
  void recordChanged(ds::Field* f) override;
  void editingChanged() override;
  void updateData() override;
  void layoutChanged() override { reset(); }

 private:
  QString fieldName_;
  bool modified_ = false;
};

// Converts an edit mask of the class library ("!99/99/9999;1; ", ">l99cccc;1; ")
// into a Qt input mask; empty for an empty mask.
QString qtInputMask(const QString& editMask);
// The value of a masked text as the field stores it: the text itself when the
// mask saves its literals ("...;1;..."), otherwise only the characters typed
// into the mask's places, blanks right-trimmed. displayed is the control's
// text with the blank characters shown.
QString maskedValue(const QString& editMask, const QString& displayed);

}  // namespace ui
