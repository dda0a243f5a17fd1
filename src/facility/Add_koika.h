// TAddKoika: the picker "Добавить койку" of a bed profile (global AddKoika,
// made at start). Its grid lists the profiles of round-the-clock beds
// (QKoiki); the profile current when the dialog closes with OK is the one
// chosen. A double click or Enter in the grid, or "Выбрать", gives OK;
// "Отмена" or Esc gives Cancel.
#pragma once

#include <QDialog>
#include <memory>

class TData;

namespace Ui {
class AddKoika;
}

class TAddKoika : public QDialog {
  Q_OBJECT

 public:
  explicit TAddKoika(TData& data, QWidget* parent = nullptr);
  ~TAddKoika() override;

  std::unique_ptr<Ui::AddKoika> ui;

  // The tip of the profile current in the grid (empty when there is none).
  QString ChosenTip() const;

  void DBGrid1DblClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TData& data_;
};

extern TAddKoika* AddKoika;
