// TformGetDetailField ("Описание значения полей"): the modal window in which
// one row of an oncology or related handbook is picked for a picker field of
// the card editor or of the stage editor. It holds a read-only grid that
// selects whole rows, several at once, and the buttons "ОК" and "Отмена";
// which rows it shows and what is done with the chosen one is decided by its
// caller, the handbook picker GetDetailField (card/Stacion.h).
//
// "ОК" closes the window only when a row is selected (GotoSelectedRow); the
// grid's dataset then stands on the first selected row in the grid's order.
// "Отмена", Esc and the close box end it as rejected.
//
// One window serves every picker: formGetDetailField, made on first use
// (TakeGetDetailField) and kept while its owner window lives.
#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

#include "platform/dataset/datasource.h"
#include "platform/dataset/query.h"

class TData;
namespace ui {
class DBEdit;
class DBGrid;
}
namespace Ui {
class formGetDetailField;
}

// With the grid's multi-selection switched on (it is switched on when off):
// no selected row gives the message "Поле не выбрано, щёлкните по нужному
// полю, нажмите ОК или нажмите отмена" and false; otherwise the grid's
// dataset moves to the first selected row in grid order and the answer is
// true.
bool GotoSelectedRow(ui::DBGrid* grid);

class TformGetDetailField : public QDialog {
  Q_OBJECT

 public:
  // folder: where the handbook statements run (the oncology handbook folder).
  explicit TformGetDetailField(const QString& folder, QWidget* parent = nullptr);
  ~TformGetDetailField() override;

  std::unique_ptr<Ui::formGetDetailField> form;
  ui::DBGrid* tableCatalog = nullptr;
  // The query behind dsGetDetailField. Each handbook gets a query of its
  // own (FreshQuery), so that the grid and "the first field" show that
  // handbook's columns and none of the one before.
  ds::Query* queryGetDetailField = nullptr;
  ds::DataSource dsGetDetailField;
  ds::Query& FreshQuery();

  // Shows source in the grid (its columns sized to their contents).
  void ShowSource(ds::DataSource* source);
  // The dataset the grid shows (nullptr before ShowSource).
  ds::Dataset* ShownDataSet() const;

  void buttonOKClick();

 private:
  ds::DataSource* shown_ = nullptr;
  QString folder_;
  std::unique_ptr<ds::Query> query_;
};

extern QPointer<TformGetDetailField> formGetDetailField;
// The picker window, made with the given folder and owner on first use.
TformGetDetailField* TakeGetDetailField(const QString& folder, QWidget* owner);

// The handbook picker of the card editor and the stage editor (TStac's
// getDetailField): the edit's "tag" property names entry tag of
// RequiredCatalogs. The window lists that handbook's rows valid on the
// card's discharge date: for the tags 2 to 5 those whose CODE_DIAG begins
// the current stage's diagnosis; for 7, 8, 10 and 11 the rows the oncology
// module selects for the date and diagnosis; for 20 every row. On "ОК" the
// first field of the chosen row is written into the edit's field (its
// dataset put into editing), or, when the field is read-only, the message
// "Чтобы редактировать записи нажмите \"Изменить\"" and nothing is stored.
// True when a value was stored. A missing handbook file or column raises the
// data layer's error; nothing is stored then.
bool GetDetailField(TData& data, ui::DBEdit* edit);
