// A small card form over a fixture table, to show the pieces working together:
// a table dataset, a data source, bound edits, a date edit, a radio group, a
// grid, navigation buttons, Enter as Tab and the status line.
#pragma once

#include <QPushButton>
#include <QWidget>

#include "platform/dataset/table.h"
#include "platform/widgets/dbchoice.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/enterastab.h"
#include "platform/widgets/statusline.h"

class DemoForm : public QWidget {
 public:
  // Writes "CARDS.DBF" with a few rows into folder when it is not there.
  static void makeFixture(const QString& folder);
  explicit DemoForm(const QString& folder, QWidget* parent = nullptr);

  ds::Table cards{"Cards"};
  ds::DataSource source{&cards};
  ui::DBEdit* family;
  ui::DBDateEdit* birth;
  ui::DBRadioGroup* sex;
  ui::DBGrid* grid;
  ui::StatusLine* status;
  QPushButton *first, *prior, *next, *last, *insert, *save;

 private:
  void buttons();
};
