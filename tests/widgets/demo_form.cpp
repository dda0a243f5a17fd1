/*
 * Builds a card form over a DBF table of surnames, birth dates and sex codes. makeFixture writes a
 * three-row table when none exists. The constructor opens the table dataset and attaches a
 * new-record default, a surname check before post and a birth-date check on the field. It then
 * binds the edits, radio group and grid through the data source. Each navigation button runs a
 * dataset move and a buffer flush inside ui::guard, then refreshes the buttons' enabled states.
 */
#include "demo_form.h"

#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/widgets/prompt.h"

void DemoForm::makeFixture(const QString& folder) {
  const QString path = folder + "/CARDS.DBF";
  // An existing file is left as it is, so reopening the same folder keeps earlier edits.
  if (QFile::exists(path)) return;
  dbf::FieldList f = {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::character("FAMILY", 40),
                      dbf::FieldDef::date("DR"), dbf::FieldDef::numeric("POL", 1)};
  auto t = dbf::Table::create(path, f);
  ds::check(t.status());
  const char* names[] = {"Иванов", "Петрова", "Сидоров"};
  for (int i = 0; i < 3; ++i) {
    dbf::Record r = t.value()->blankRecord();
    r.setNumber(0, i + 1);
    r.setText(1, QString::fromUtf8(names[i]));
    // Row i gets 1980+i, month 1+i, day 10+i: 10.01.1980, 11.02.1981, 12.03.1982.
    r.setDate(2, QDate(1980 + i, 1 + i, 10 + i));
    // Only the second row, Петрова, gets POL 2; the others get 1, matching the radio group's
    // values "1" and "2".
    r.setNumber(3, i == 1 ? 2 : 1);
    ds::check(t.value()->append(r).status());
  }
  ds::check(t.value()->flush());
}

DemoForm::DemoForm(const QString& folder, QWidget* parent) : QWidget(parent) {
  setWindowTitle("Карта выбывшего из стационара");
  cards.DatabaseName = folder;
  cards.TableName = "cards.dbf";
  cards.SetIndexName("ID");
  // A new card starts as POL 1, so the radio group shows its first item.
  cards.OnNewRecord = [](ds::Dataset& d) { d.FieldByName("POL")->SetAsInteger(1); };
  cards.BeforePost = [](ds::Dataset& d) {
    if (d.FieldByName("FAMILY")->AsString().trimmed().isEmpty()) {
      ui::MessageBox("Не указана фамилия!", "Стационар", ui::Ok, ui::Icon::Error);
      ds::Abort();
    }
  };
  cards.Open();
  cards.FieldByName("DR")->DisplayFormat = "dd.mm.yyyy";
  cards.FieldByName("DR")->EditMask = "!99/99/9999;1; ";
  cards.FieldByName("DR")->OnValidate = [](ds::Field& f) {
    const QDate d = f.AsDate();
    // Rejects an invalid date, one before 01.01.1900, or one after today. For example, 01.01.1800
    // fails the lower bound and the field keeps its old value.
    if (!d.isValid() || d < QDate(1900, 1, 1) || d > QDate::currentDate()) {
      ui::MessageBox("!! НЕВЕРНО ВВЕДЕНА ДАТА !!", "Стационар", ui::Ok, ui::Icon::Warning);
      ds::Abort();
    }
  };

  auto* top = new QHBoxLayout;
  first = new QPushButton("<<", this);
  prior = new QPushButton("<", this);
  next = new QPushButton(">", this);
  last = new QPushButton(">>", this);
  insert = new QPushButton("Новая карта", this);
  save = new QPushButton("Сохранить", this);
  for (QPushButton* b : {first, prior, next, last, insert, save}) top->addWidget(b);
  // Turns a dataset move into a click handler. buttons runs after the guarded block, so the
  // enabled states follow wherever the cursor ended.
  auto nav = [this](auto move) {
    return [this, move] {
      ui::guard([&] {
        move();
        cards.FlushBuffers();
      });
      buttons();
    };
  };
  connect(first, &QPushButton::clicked, this, nav([this] { cards.First(); }));
  connect(prior, &QPushButton::clicked, this, nav([this] { cards.Prior(); }));
  connect(next, &QPushButton::clicked, this, nav([this] { cards.Next(); }));
  connect(last, &QPushButton::clicked, this, nav([this] { cards.Last(); }));
  connect(insert, &QPushButton::clicked, this, nav([this] { cards.Append(); }));
  connect(save, &QPushButton::clicked, this, nav([this] { cards.PostAndFlush(); }));

  auto* formLayout = new QFormLayout;
  family = new ui::DBEdit(this);
  family->setDataSource(&source);
  family->setDataField("FAMILY");
  birth = new ui::DBDateEdit(this);
  birth->setDataSource(&source);
  birth->setDataField("DR");
  sex = new ui::DBRadioGroup(this);
  sex->setTitle("Пол");
  sex->setDataSource(&source);
  sex->setDataField("POL");
  sex->setItems({"Мужской", "Женский"}, {"1", "2"});
  formLayout->addRow("Фамилия", family);
  formLayout->addRow("Дата рождения", birth);
  formLayout->addRow(sex);

  grid = new ui::DBGrid(this);
  grid->setDataSource(&source);
  grid->setColumns({"ID", "FAMILY", "DR"}, {"Номер", "Фамилия", "Дата рождения"});
  status = new ui::StatusLine(this);

  auto* v = new QVBoxLayout(this);
  v->addLayout(top);
  v->addLayout(formLayout);
  v->addWidget(grid, 1);
  v->addWidget(status);

  auto* enter = new ui::EnterAsTab(this);
  enter->addException(grid);
  source.OnDataChange = [this](ds::DataSource&, ds::Field*) {
    if (cards.Active()) status->SetCaption("Дата рождения: " + cards.FieldByName("DR")->DisplayText());
  };
  // Calls the handler once by hand so the status line shows the first record's date before any
  // change arrives.
  source.OnDataChange(source, nullptr);
  buttons();
}

// First and prior are off at the beginning of the table, next and last at the end; the form opens
// with first and prior disabled.
void DemoForm::buttons() {
  first->setEnabled(!cards.Bof());
  prior->setEnabled(!cards.Bof());
  next->setEnabled(!cards.Eof());
  last->setEnabled(!cards.Eof());
}
