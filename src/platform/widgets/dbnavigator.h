// DBNavigator: the row of record buttons of a form (first, prior, next, last,
// insert, delete, edit, post, cancel, refresh). VisibleButtons chooses which
// are shown. Each button is enabled as the class library's navigator enables
// it: moves while not at that end, post and cancel while editing, insert,
// delete and edit in browse state of a modifiable dataset. Delete asks
// "Удалить запись?" first when ConfirmDelete is set. A refused action goes to
// the error box; OnClick runs after each action with the button pressed.
//
// DBComboEdit: a bound edit with a picker button at its right end; the button
// runs OnButtonClick (a handbook picker fills the field).
#pragma once

#include <QToolButton>
#include <QWidget>
#include <array>

#include "dbedit.h"
#include "fielddatalink.h"

namespace ui {

class DBNavigator : public QWidget {
  Q_OBJECT
 public:
  enum Btn { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh, Count };
  explicit DBNavigator(QWidget* parent = nullptr);
  ~DBNavigator() override;
  void setDataSource(ds::DataSource* source);
  void setVisibleButtons(std::initializer_list<Btn> buttons);
  QToolButton* button(Btn b) const { return buttons_[b]; }
  void click(Btn b);
  bool ConfirmDelete = true;
  std::function<void(DBNavigator&, Btn)> OnClick;

 private:
  class Link;
  void updateButtons();
  std::unique_ptr<Link> link_;
  std::array<QToolButton*, Count> buttons_{};
};

class DBComboEdit : public DBEdit {
  Q_OBJECT
 public:
  explicit DBComboEdit(QWidget* parent = nullptr);
  std::function<void(DBComboEdit&)> OnButtonClick;
  QAction* pickerAction() const { return picker_; }

 private:
  QAction* picker_;
};

}  // namespace ui
