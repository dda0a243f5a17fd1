// Data-aware choice controls.
//
// DBComboBox: a drop-down of Items; the field stores the matching entry of
//   Values (or the item text itself when Values is empty). A field value
//   that matches no entry shows no selection. An editable one shows the
//   field's text whether the list holds it or not, and writes what is typed
//   at each change (then OnChange), as an edit would.
// DBLookupComboBox: the rows of ListSource's dataset; shows ListField, stores
//   KeyField of the chosen row into the field (a lookup field stores its key
//   fields). KeyValue/SetKeyValue work without a bound field too.
// DBCheckBox: ValueChecked / ValueUnchecked ("True"/"False" by default; a
//   logical field stores true/false).
// DBRadioGroup: a group box of Items (in Columns columns); stores the matching
//   Values entry.
// DBSpinEdit: an integer spin box.
// Choosing a value puts the dataset into edit state and writes the value at
// once through the field's rules; a refusal goes to the error box and the
// control shows the field again. Every data change shows the field again.
// The combos also run OnEnter / OnExit on focus in and out, OnDropDown before
// the list opens and OnCloseUp after it closes (errors go to the error box);
// the lookup combo runs OnCloseUp from the event loop right after, once the
// row chosen in the list has been written.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QSpinBox>

#include "fielddatalink.h"

namespace ui {

class DBComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit DBComboBox(QWidget* parent = nullptr);
  void setDataSource(ds::DataSource* source) { link_.setDataSource(source); }
  void setDataField(const QString& name) { link_.setFieldName(name); }
  ds::Field* field() const { return link_.field(); }
  void setItems(const QStringList& items, const QStringList& values = {});
  // Shows a value as the field would, writing nothing (the control grid's
  // pictures of other records).
  void ShowValue(const QString& value);
  QStringList Values;
  std::function<void(DBComboBox&)> OnChange, OnEnter, OnExit, OnDropDown, OnCloseUp;

  void showPopup() override;
  void hidePopup() override;

 protected:
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void show();
  void showText(const QString& value, bool bound);
  void choose(int index);
  FieldDataLink link_;
  bool updating_ = false;
};

class DBLookupComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit DBLookupComboBox(QWidget* parent = nullptr);
  ~DBLookupComboBox() override;
  void setDataSource(ds::DataSource* source) { link_.setDataSource(source); }
  void setDataField(const QString& name) { link_.setFieldName(name); }
  void setListSource(ds::DataSource* source);
  void setKeyField(const QString& name);
  void setListField(const QString& name);  // "NAME" or "NAME;VALUES": the first is shown
  QVariant KeyValue() const;
  void SetKeyValue(const QVariant& key);
  // Reads the list rows again (after the list dataset was re-filtered).
  void reloadList();
  std::function<void(DBLookupComboBox&)> OnChange, OnEnter, OnExit, OnDropDown, OnCloseUp;

  void showPopup() override;
  void hidePopup() override;

 protected:
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  class ListLink;
  void show();
  void choose(int index);
  FieldDataLink link_;
  std::unique_ptr<ListLink> listLink_;
  QString keyField_, listField_;
  QVariantList keys_;
  QVariant standaloneKey_;
  bool updating_ = false;
};

class DBCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit DBCheckBox(QWidget* parent = nullptr);
  void setDataSource(ds::DataSource* source) { link_.setDataSource(source); }
  void setDataField(const QString& name) { link_.setFieldName(name); }
  ds::Field* field() const { return link_.field(); }
  QString ValueChecked = QStringLiteral("True");
  QString ValueUnchecked = QStringLiteral("False");
  std::function<void(DBCheckBox&)> OnClick;

 private:
  void show();
  FieldDataLink link_;
  bool updating_ = false;
};

class DBRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  explicit DBRadioGroup(QWidget* parent = nullptr);
  void setDataSource(ds::DataSource* source) { link_.setDataSource(source); }
  void setDataField(const QString& name) { link_.setFieldName(name); }
  void setItems(const QStringList& items, const QStringList& values = {});
  int ItemIndex() const;
  ds::Field* field() const { return link_.field(); }
  // Shows a value as the field would, writing nothing.
  void ShowValue(const QString& value);
  // Columns the items are laid out in (set before setItems; the property
  // "columnCount" of a form).
  int Columns = 1;
  std::function<void(DBRadioGroup&)> OnChange;

 private:
  void show();
  void showText(const QString& value, bool bound);
  void choose(int index);
  FieldDataLink link_;
  QButtonGroup group_;
  QStringList items_, values_;
  bool updating_ = false;
};

class DBSpinEdit : public QSpinBox {
  Q_OBJECT
 public:
  explicit DBSpinEdit(QWidget* parent = nullptr);
  void setDataSource(ds::DataSource* source) { link_.setDataSource(source); }
  void setDataField(const QString& name) { link_.setFieldName(name); }

 private:
  void show();
  FieldDataLink link_;
  bool updating_ = false;
};

}  // namespace ui
