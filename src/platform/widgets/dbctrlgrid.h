// DBCtrlGrid: the records of a dataset as panels one under another.
//
// The form lays out one panel (a widget whose data-aware controls are bound
// to the grid's data source) and hands it to the grid. The panel of the
// current record is that widget itself, live: its controls edit the current
// record. Every other record is drawn as a picture of the same panel showing
// that record's values (the texts of its edits and labels, the marks of its
// check boxes, the choices of its combos and radio groups), so the user sees
// all records at once. A click on a picture makes its record current (a
// pending edit is posted first; a refused post keeps the record, and its
// error reaches the error box). The grid scrolls to keep the current panel
// in sight.
//
// The keys Up and Down that a control of the live panel leaves unused move
// to the prior and next record (posting first, as a click does), so the user
// goes through the panels without the mouse; the focus stays in the same
// control of the panel. OnEnter and OnExit run when the focus comes into
// the grid (any control of its panel) from outside and when it leaves it.
#pragma once

#include <QPixmap>
#include <QScrollArea>

#include <functional>

#include "datasetmodel.h"

namespace ui {

class DBCtrlGrid : public QScrollArea {
  Q_OBJECT
 public:
  explicit DBCtrlGrid(QWidget* parent = nullptr);
  ~DBCtrlGrid() override;
  void setDataSource(ds::DataSource* source);
  ds::DataSource* dataSource() const { return model_.dataSource(); }
  // Takes the panel over (it becomes the grid's child).
  void setPanel(QWidget* panel);
  QWidget* panel() const { return panel_; }
  int panelHeight() const;
  // The picture of a record's panel as the grid draws it.
  QPixmap rowPicture(int row);
  // The record whose panel lies at y of the grid's sheet (-1: none).
  int rowAt(int y) const;
  QWidget* sheet() const;
  std::function<void(DBCtrlGrid&)> OnEnter, OnExit;
  // Called while a picture is made, with the record it shows, so the form can
  // set what is not bound to a field (a name looked up elsewhere); then again
  // with the current record, to put it back.
  std::function<void(DBCtrlGrid&, int row)> OnPaintPanel;

 protected:
  // The panel's height is known once its page shows and whenever its
  // contents change their size: the panel is laid out again then.
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  class Sheet;
  void relayout();
  DatasetModel model_;
  Sheet* sheet_ = nullptr;
  QWidget* panel_ = nullptr;
};

}  // namespace ui
