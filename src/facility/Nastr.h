// TNast: "Данные о лечебно профилактическом учреждении", where the user
// chooses the own organisation, its departments and the bed profiles of each
// (global Nast, made at start, shown modally by the main window's "Данные о
// ЛПУ"; stays on top).
//
// While shown, every department is listed and the beds follow the current
// one; hiding writes the chosen organisation into the row "lpu" only when it
// changed, and leaves only departments with beds visible to the rest of the
// program. Leaving the departments grid deletes the departments left without
// a name (with their beds). A bed is added through TAddKoika to a department
// that has a name and marks the department as having beds; departments and
// beds are deleted after a question. "Реквизиты" opens TRekviz.
#pragma once

#include <QDialog>
#include <memory>

class TData;

namespace Ui {
class Nast;
}

class TNast : public QDialog {
  Q_OBJECT

 public:
  // The bed picker and the requisites are the windows made at start
  // (AddKoika, Rekviz), looked up when used: they are made after this one.
  explicit TNast(TData& data, QWidget* parent = nullptr);
  ~TNast() override;

  std::unique_ptr<Ui::Nast> ui;

  void FormShow();
  void FormHide();
  void FormClose();
  void Button1Click();
  void DBEdit1Change();
  void DBGrid1Enter();
  void DBGrid1Exit();
  void Otdel_addClick();
  void Otdel_DelClick();
  void sohoDBGrid2DblClick();
  void bDeleteClick();
  void RekvisitClick();

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void focusMoved(QWidget* old, QWidget* now);
  TData& data_;
};

extern TNast* Nast;
