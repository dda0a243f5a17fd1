/*
 * Binds the choice widgets to a dataset field through FieldDataLink. The link calls each control's
 * show() on every data change. show() sets the widget with updating_ raised, so the signals Qt
 * emits during that update are ignored instead of being written back. A user's choice reaches
 * choose() or a signal handler, then writeField, which enters edit state and writes through the
 * field's setters. The lookup combo also keeps a second link to its list dataset: it rebuilds its
 * items and the parallel keys_ from that dataset's rows, and matches the current key against
 * keys_.
 */
#include "dbchoice.h"

#include <QGridLayout>
#include <algorithm>

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "prompt.h"

namespace ui {

namespace {

// Writes through the field's rules; on refusal the control shows the field again.
bool writeField(FieldDataLink& link, const std::function<void(ds::Field&)>& write) {
  // The field is written only when link.edit() succeeds and a field is bound; ok is guard's
  // verdict on the whole block.
  bool ok = guard([&] {
    if (!link.edit()) return;
    if (ds::Field* f = link.field()) write(*f);
  });
  if (!ok) link.reset();
  return ok;
}

// Only trailing spaces go; leading blanks and other whitespace stay, so "  A  " becomes "  A".
QString trimmed(const QString& s) {
  QString t = s;
  while (t.endsWith(' ')) t.chop(1);
  return t;
}

// The bound field's text without trailing blanks; false when no field is bound.
bool boundText(FieldDataLink& link, QString& text) {
  ds::Field* f = link.field();
  if (!f) return false;
  // If AsString fails inside guard, text keeps what the caller passed (empty here) and true is
  // still returned.
  guard([&] { text = trimmed(f->AsString()); });
  return true;
}

}  // namespace

// ---- DBComboBox ----

DBComboBox::DBComboBox(QWidget* parent) : QComboBox(parent) {
  // Every data change of the bound field redraws the control from the field.
  link_.onDataChange = [this] { show(); };
  // activated comes only from a user's choice, not from setCurrentIndex, so showText's own updates
  // do not reach choose.
  connect(this, &QComboBox::activated, this, guarded([this](int i) { choose(i); }));
  // An editable combo writes what is typed as it is typed, like an edit.
  connect(this, &QComboBox::editTextChanged, this, guarded([this](const QString& text) {
            // Ignores the echo of showText's setEditText, and also non-editable or unbound combos.
            if (updating_ || !isEditable() || !link_.field()) return;
            // Trailing blanks are dropped on both sides, so field "ABC  " and text "ABC" count as
            // equal; the value is not rewritten and edit state is not entered.
            if (trimmed(link_.field()->AsString()) == trimmed(text)) return;
            if (writeField(link_, [&](ds::Field& f) { f.SetText(text); }) && OnChange)
              guard([this] { OnChange(*this); });
          }));
}

// updating_ covers clear and addItems, so the edit-text handler writes nothing while the list is
// rebuilt; show() then selects the entry that matches the field.
void DBComboBox::setItems(const QStringList& items, const QStringList& values) {
  updating_ = true;
  clear();
  addItems(items);
  Values = values;
  updating_ = false;
  show();
}

void DBComboBox::show() {
  QString v;
  const bool bound = boundText(link_, v);
  showText(v, bound);
}

void DBComboBox::ShowValue(const QString& value) { showText(trimmed(value), true); }

// The key of item i is Values[i], or its item text when Values is empty; items past the end of
// Values get an empty key. Example: items {"Yes","No"}, values {"Y","N"}, field "N" gives index 1.
void DBComboBox::showText(const QString& v, bool bound) {
  updating_ = true;
  int index = -1;
  if (bound) {
    const QStringList& keys = Values.isEmpty() ? QStringList() : Values;
    for (int i = 0; i < count(); ++i) {
      const QString k = keys.isEmpty() ? itemText(i) : (i < keys.size() ? keys[i] : QString());
      if (trimmed(k) == v) {
        index = i;
        break;
      }
    }
    // An editable combo returns here and keeps the typed text even when index is -1.
    if (isEditable()) {
      // The typed value shows whether the list holds it or not.
      if (currentIndex() != index) setCurrentIndex(index);
      if (currentText() != v) setEditText(v);
      updating_ = false;
      return;
    }
  }
  // With no field bound, or no match, index stays -1 and the selection is cleared.
  setCurrentIndex(index);
  updating_ = false;
}

void DBComboBox::choose(int index) {
  if (updating_ || index < 0) return;
  // Values.value returns an empty string for an index past the end of Values, and that empty text
  // is written.
  const QString value = Values.isEmpty() ? itemText(index) : Values.value(index);
  if (writeField(link_, [&](ds::Field& f) { f.SetText(value); }) && OnChange)
    guard([this] { OnChange(*this); });
}

void DBComboBox::focusInEvent(QFocusEvent* e) {
  QComboBox::focusInEvent(e);
  // Back from the own list, or from another window: not an entry into the control.
  if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason) return;
  if (OnEnter) guard([this] { OnEnter(*this); });
}

void DBComboBox::focusOutEvent(QFocusEvent* e) {
  QComboBox::focusOutEvent(e);
  // Focus moving into the open list is not an exit from the control.
  if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason ||
      view()->isVisible())
    return;
  if (OnExit) guard([this] { OnExit(*this); });
}

void DBComboBox::showPopup() {
  if (OnDropDown) guard([this] { OnDropDown(*this); });
  QComboBox::showPopup();
}

void DBComboBox::hidePopup() {
  // hidePopup also runs when no list is open; OnCloseUp fires only after a real close.
  const bool wasOpen = view()->isVisible();  // also called while the window closes
  QComboBox::hidePopup();
  if (wasOpen && OnCloseUp) guard([this] { OnCloseUp(*this); });
}

// ---- DBLookupComboBox ----

class DBLookupComboBox::ListLink : public ds::DataLink {
 public:
  explicit ListLink(DBLookupComboBox* owner) : owner_(owner) {}

 protected:
  // Activation and any change of the list dataset rebuild the items; scrolling changes no rows, so
  // it is ignored.
  void activeChanged() override { owner_->reloadList(); }
  void dataSetChanged() override { owner_->reloadList(); }
  void dataSetScrolled(int) override {}

 private:
  DBLookupComboBox* owner_;
};

DBLookupComboBox::DBLookupComboBox(QWidget* parent)
    : QComboBox(parent), listLink_(std::make_unique<ListLink>(this)) {
  link_.onDataChange = [this] { show(); };
  connect(this, &QComboBox::activated, this, guarded([this](int i) { choose(i); }));
}

DBLookupComboBox::~DBLookupComboBox() = default;

void DBLookupComboBox::setListSource(ds::DataSource* source) { listLink_->setDataSource(source); }
void DBLookupComboBox::setKeyField(const QString& name) {
  keyField_ = name;
  reloadList();
}
void DBLookupComboBox::setListField(const QString& name) {
  listField_ = name;
  reloadList();
}

// Items and keys_ are appended together for each row, so combo index i belongs to keys_[i]; show
// and choose depend on that pairing.
void DBLookupComboBox::reloadList() {
  updating_ = true;
  clear();
  keys_.clear();
  ds::Dataset* d = listLink_->dataSet();
  // Without an active list, a key field and a list field, the list stays empty and show() finds no
  // match.
  if (listLink_->active() && !keyField_.isEmpty() && !listField_.isEmpty()) {
    guard([&] {
      ds::Field* key = d->FieldByName(keyField_);
      ds::Field* shown = d->FieldByName(ds::splitFieldNames(listField_).value(0));
      for (int r = 0; r < d->rowCount(); ++r) {
        keys_ << d->rowValue(r, key);
        addItem(trimmed(d->rowText(r, shown)));
      }
    });
  }
  updating_ = false;
  show();
}

QVariant DBLookupComboBox::KeyValue() const {
  if (ds::Field* f = link_.field())
    return f->Kind() == ds::FieldKind::Lookup ? f->DataSet()->FieldByName(f->KeyFields)->Value() : f->Value();
  return standaloneKey_;
}

void DBLookupComboBox::SetKeyValue(const QVariant& key) {
  // standaloneKey_ is kept even when a field is bound; the write's result is not checked and
  // show() redisplays either way.
  standaloneKey_ = key;
  if (link_.field()) writeField(link_, [&](ds::Field& f) { f.SetValue(key); });
  show();
}

void DBLookupComboBox::show() {
  updating_ = true;
  int index = -1;
  QVariant key;
  guard([&] { key = KeyValue(); });
  // An invalid or null key leaves no selection.
  if (key.isValid() && !key.isNull()) {
    for (int i = 0; i < keys_.size(); ++i) {
      const QVariant& k = keys_[i];
      // If either side is a string, they are compared ignoring case after trailing blanks are
      // dropped ("ab " matches "AB"); otherwise they are compared as doubles, so 3 and 3.0 match.
      bool eq = (k.typeId() == QMetaType::QString || key.typeId() == QMetaType::QString)
                    ? trimmed(k.toString()).compare(trimmed(key.toString()), Qt::CaseInsensitive) == 0
                    : k.toDouble() == key.toDouble();
      if (eq) {
        index = i;
        break;
      }
    }
  }
  setCurrentIndex(index);
  updating_ = false;
}

void DBLookupComboBox::choose(int index) {
  if (updating_ || index < 0 || index >= keys_.size()) return;
  const QVariant key = keys_[index];
  standaloneKey_ = key;
  // Unbound, a choice only sets standaloneKey_, and that still counts as success for OnChange.
  bool ok = link_.field() ? writeField(link_, [&](ds::Field& f) { f.SetValue(key); }) : true;
  if (ok && OnChange) guard([this] { OnChange(*this); });
}

void DBLookupComboBox::focusInEvent(QFocusEvent* e) {
  QComboBox::focusInEvent(e);
  // Back from the own list, or from another window: not an entry into the control.
  if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason) return;
  if (OnEnter) guard([this] { OnEnter(*this); });
}

void DBLookupComboBox::focusOutEvent(QFocusEvent* e) {
  QComboBox::focusOutEvent(e);
  if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason ||
      view()->isVisible())
    return;
  if (OnExit) guard([this] { OnExit(*this); });
}

void DBLookupComboBox::showPopup() {
  if (OnDropDown) guard([this] { OnDropDown(*this); });
  QComboBox::showPopup();
}

void DBLookupComboBox::hidePopup() {
  const bool wasOpen = view()->isVisible();  // also called while the window closes
  QComboBox::hidePopup();
  // The list closes before the combo reports the row chosen in it: the
  // close-up runs once that choice has been written, as the key it reads.
  if (wasOpen && OnCloseUp)
    QTimer::singleShot(0, this, [this] {
      // OnCloseUp is checked again because it may have been cleared before the timer fired; the
      // context object stops the call after the combo is destroyed.
      if (OnCloseUp) guard([this] { OnCloseUp(*this); });
    });
}

// ---- DBCheckBox ----

DBCheckBox::DBCheckBox(QWidget* parent) : QCheckBox(parent) {
  link_.onDataChange = [this] { show(); };
  // clicked is emitted only for user clicks, not for show()'s setChecked.
  connect(this, &QCheckBox::clicked, this, guarded([this](bool checked) {
            if (updating_) return;
            bool ok = writeField(link_, [&](ds::Field& f) {
              // A boolean field stores a bool; any other field type stores the ValueChecked or
              // ValueUnchecked text.
              if (f.DataType() == ds::FieldType::Boolean)
                f.SetAsBoolean(checked);
              else
                f.SetText(checked ? ValueChecked : ValueUnchecked);
            });
            if (ok && OnClick) guard([this] { OnClick(*this); });
          }));
}

void DBCheckBox::show() {
  updating_ = true;
  bool on = false;
  if (ds::Field* f = link_.field()) {
    guard([&] {
      // For non-boolean fields the box is checked only when the text equals ValueChecked, ignoring
      // case; ValueUnchecked, empty or any other value shows unchecked.
      if (f->DataType() == ds::FieldType::Boolean)
        on = f->AsBoolean();
      else
        on = trimmed(f->AsString()).compare(ValueChecked, Qt::CaseInsensitive) == 0;
    });
  }
  setChecked(on);
  updating_ = false;
}

// ---- DBRadioGroup ----

DBRadioGroup::DBRadioGroup(QWidget* parent) : QGroupBox(parent) {
  // The layout is owned by this widget; setItems relies on layout() being this QGridLayout.
  new QGridLayout(this);
  link_.onDataChange = [this] { show(); };
  connect(&group_, &QButtonGroup::idClicked, this, guarded([this](int id) { choose(id); }));
}

void DBRadioGroup::setItems(const QStringList& items, const QStringList& values) {
  for (QAbstractButton* b : group_.buttons()) {
    group_.removeButton(b);
    delete b;
  }
  items_ = items;
  values_ = values;
  // Items fill the columns one after another, top to bottom.
  const int columns = std::max(1, Columns);
  // Rounds up: 5 items in 2 columns gives 3 per column; item i goes to row i%3 and column i/3, so
  // items 0–2 fill column 0 and items 3–4 fill column 1.
  const int perColumn = std::max<int>(1, (int(items.size()) + columns - 1) / columns);
  auto* grid = static_cast<QGridLayout*>(layout());
  for (int i = 0; i < items.size(); ++i) {
    auto* rb = new QRadioButton(items[i], this);
    grid->addWidget(rb, i % perColumn, i / perColumn);
    // Each button's id equals its item index, which is what choose and ItemIndex read.
    group_.addButton(rb, i);
  }
  show();
}

int DBRadioGroup::ItemIndex() const { return group_.checkedId(); }

void DBRadioGroup::show() {
  QString v;
  const bool bound = boundText(link_, v);
  showText(v, bound);
}

void DBRadioGroup::ShowValue(const QString& value) { showText(trimmed(value), true); }

void DBRadioGroup::showText(const QString& v, bool bound) {
  updating_ = true;
  int index = -1;
  if (bound) {
    const QStringList& keys = values_.isEmpty() ? items_ : values_;
    // An exact match with no trimming of the keys; -1 when the value is absent.
    index = int(keys.indexOf(v));
  }
  // An exclusive group will not let its checked button be unchecked, so exclusivity is lifted to
  // clear every button when index is -1.
  group_.setExclusive(false);
  for (QAbstractButton* b : group_.buttons()) b->setChecked(group_.id(b) == index);
  group_.setExclusive(true);
  updating_ = false;
}

void DBRadioGroup::choose(int index) {
  if (updating_ || index < 0) return;
  const QString value = values_.isEmpty() ? items_.value(index) : values_.value(index);
  if (writeField(link_, [&](ds::Field& f) { f.SetText(value); }) && OnChange)
    guard([this] { OnChange(*this); });
}

// ---- DBSpinEdit ----

DBSpinEdit::DBSpinEdit(QWidget* parent) : QSpinBox(parent) {
  link_.onDataChange = [this] { show(); };
  // valueChanged also fires for setValue, so only updating_ keeps show() from writing its own
  // value back.
  connect(this, &QSpinBox::valueChanged, this, guarded([this](int v) {
            if (updating_) return;
            writeField(link_, [&](ds::Field& f) { f.SetAsInteger(v); });
          }));
}

void DBSpinEdit::show() {
  updating_ = true;
  // With no field bound, the spin box shows its minimum.
  int v = minimum();
  if (ds::Field* f = link_.field()) guard([&] { v = int(f->AsInteger()); });
  setValue(v);
  updating_ = false;
}

}  // namespace ui
