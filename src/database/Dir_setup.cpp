/*
 * Shows the "Init" rows marked SELECT = 1 as a grid of handbook names and folders, painting a name
 * red when its file or folder is not where the row says, and writes back what the user picks. The
 * ellipsis or a double-click on a folder cell chooses a folder for one row or, with the checkbox
 * ticked, for every handbook row. Button3 stores the expertise base file, and ch_SBconnect stores
 * the "pmSBconnect" row as "1" or "0". Every change rebuilds the grid from Init. The file and quit
 * dialogs are hooks, and any hook left empty gets its default.
 */
#include "database/Dir_setup.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "database/DataModulOpen.h"
#include "database/uDM.h"
#include "platform/dataset/query.h"
#include "platform/dbf/paths.h"
#include "platform/widgets/prompt.h"

namespace {

const QString kId = QStringLiteral("ID");
const QString kPath = QStringLiteral("PATH");

// A folder name that is empty stays empty, so a cancelled dialog still reads as cancelled. Any
// other name ends with exactly one separator, because Present joins the folder and file name
// directly.
QString withSeparator(QString folder) {
  if (!folder.isEmpty() && !folder.endsWith(u'/') && !folder.endsWith(u'\\')) folder += QDir::separator();
  return folder;
}

// The rows that name a handbook file or folder.
bool handbookRow(ds::Table& t) { return t.FieldByName(QStringLiteral("SELECT"))->AsInteger() == 1; }

}  // namespace

TSetup::Dialogs TSetup::DefaultDialogs() {
  Dialogs d;
  d.browseFolder = [](const QString& start) {
    return withSeparator(QFileDialog::getExistingDirectory(nullptr, QString(), start));
  };
  d.openFile = [] { return QFileDialog::getOpenFileName(nullptr); };
  // Ends the program once the handler has returned, as the class library's
  // Terminate does.
  d.terminate = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
  return d;
}

// With no TDM given, dm() falls back to the global DM.
TSetup::TSetup(DataModuleTables* data, QWidget* parent) : TSetup(data, nullptr, DefaultDialogs(), parent) {}

TSetup::TSetup(DataModuleTables* data, TDM* dm, Dialogs dialogs, QWidget* parent)
    : QWidget(parent), data_(data), dm_(dm), dialogs_(std::move(dialogs)) {
  // Any hook the caller left empty is taken from the defaults, so the dialogs_ hooks are always
  // set from here on.
  const Dialogs defaults = DefaultDialogs();
  if (!dialogs_.browseFolder) dialogs_.browseFolder = defaults.browseFolder;
  if (!dialogs_.openFile) dialogs_.openFile = defaults.openFile;
  if (!dialogs_.terminate) dialogs_.terminate = defaults.terminate;

  setObjectName(QStringLiteral("Setup"));
  setWindowTitle(QStringLiteral("Настройка"));
  setAttribute(Qt::WA_DeleteOnClose);

  Label2 = new QLabel(QStringLiteral("Укажите месторасположение нижеприведенных файлов."), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  sohoDBGrid1 = new QTableWidget(0, 2, this);
  sohoDBGrid1->setObjectName(QStringLiteral("sohoDBGrid1"));
  sohoDBGrid1->setHorizontalHeaderLabels({QStringLiteral("Имя файла"), QStringLiteral("Путь")});
  sohoDBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sohoDBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  sohoDBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  sohoDBGrid1->verticalHeader()->hide();
  sohoDBGrid1->setColumnWidth(0, 140);
  sohoDBGrid1->setColumnWidth(1, 535);
  CheckBox1 = new QCheckBox(QStringLiteral("Все файлы находятся в одном месте"), this);
  CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
  Button3 = new QPushButton(QStringLiteral("База Экспертизы: "), this);
  Button3->setObjectName(QStringLiteral("Button3"));
  Label3 = new QLabel(QStringLiteral("база"), this);
  Label3->setObjectName(QStringLiteral("Label3"));
  ch_SBconnect = new QCheckBox(
      QStringLiteral("постоянное подключение к базе Экспертизы Стационаров при открытии формы ввода карт"),
      this);
  ch_SBconnect->setObjectName(QStringLiteral("ch_SBconnect"));
  Button1 = new QPushButton(QStringLiteral("Применить"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2 = new QPushButton(QStringLiteral("Закрыть"), this);
  Button2->setObjectName(QStringLiteral("Button2"));

  connect(Button1, &QPushButton::clicked, this, ui::guarded(this, &TSetup::Button1Click));
  connect(Button2, &QPushButton::clicked, this, ui::guarded(this, &TSetup::Button2Click));
  connect(Button3, &QPushButton::clicked, this, ui::guarded(this, &TSetup::Button3Click));
  connect(ch_SBconnect, &QCheckBox::clicked, this, ui::guarded(this, &TSetup::ch_SBconnectClick));
  // Only the folder column reacts, the same way its ellipsis does.
  connect(sohoDBGrid1, &QTableWidget::cellDoubleClicked, this, ui::guarded([this](int row, int column) {
            if (column == 1) sohoDBGrid1EditButtonClick(row);
          }));

  auto* base = new QHBoxLayout;
  base->addWidget(Button3);
  base->addWidget(Label3, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label2);
  layout->addWidget(sohoDBGrid1, 1);
  layout->addWidget(CheckBox1);
  layout->addLayout(base);
  layout->addWidget(ch_SBconnect);
  layout->addLayout(buttons);

  FormCreate();
  FormShow();
}

TSetup::~TSetup() = default;

// The result can still be null, and every caller checks it.
TDM* TSetup::dm() const { return dm_ ? dm_ : DM; }

ds::Table* TSetup::init() { return data_ ? data_->table(QStringLiteral("Init")) : nullptr; }

// A blank name counts as present because there is nothing to look for. Otherwise the trimmed
// folder and name are joined directly, so "C:\sprav\" with "Holiday.dbf" is resolved against
// dataFolder.
bool TSetup::Present(const QString& path, const QString& id, const QString& dataFolder) {
  const QString name = id.trimmed();
  if (name.isEmpty()) return true;
  bool exists = false;
  dbf::resolvePath(path.trimmed() + name, dataFolder, &exists);
  return exists;
}

void TSetup::FormCreate() {
  if (TDM* m = dm()) ch_SBconnect->setChecked(m->AutoConnect);
}

void TSetup::FormShow() {
  if (TDM* m = dm()) Label3->setText(m->ExpertBasePath);
  ds::Table* t = init();
  if (t && !t->Active()) {
    try {
      t->Open();
    } catch (const ds::EDatabaseError&) {
      // A settings table that cannot be read shows no rows: this window is
      // where the user sets the folders right.
    }
  }
  fillGrid();
}

// The selected row is remembered first because the grid is rebuilt from scratch.
void TSetup::fillGrid() {
  const int current = sohoDBGrid1->currentRow();
  sohoDBGrid1->setRowCount(0);
  ds::Table* t = init();
  if (!t || !t->Active()) return;
  const QString folder = QDir::currentPath();
  // Init is not filtered for the list: the card windows beside this one keep
  // reading their counters from it.
  t->DisableControls();
  try {
    // Init's position is kept so the other windows reading it are not moved. If the bookmark is no
    // longer valid, the cursor goes to the first row.
    const ds::Bookmark keep = t->GetBookmark();
    for (t->First(); !t->Eof(); t->Next()) {
      if (!handbookRow(*t)) continue;
      const QString id = t->FieldByName(kId)->AsString();
      const QString path = t->FieldByName(kPath)->AsString();
      const int row = sohoDBGrid1->rowCount();
      sohoDBGrid1->insertRow(row);
      auto* idItem = new QTableWidgetItem(id);
      // Column 0 holds the row's Init bookmark, which sohoDBGrid1EditButtonClick uses to reach the
      // same record.
      idItem->setData(Qt::UserRole, QVariant::fromValue<qint64>(t->GetBookmark().row));
      // A handbook that is neither a file nor a folder where its row says is
      // what keeps the database from opening: red, in white letters.
      if (!Present(path, id, folder)) {
        idItem->setBackground(Qt::red);
        idItem->setForeground(Qt::white);
      }
      sohoDBGrid1->setItem(row, 0, idItem);
      sohoDBGrid1->setItem(row, 1, new QTableWidgetItem(path));

      // The folder with its ellipsis, which chooses another one.
      auto* cell = new QWidget;
      auto* box = new QHBoxLayout(cell);
      box->setContentsMargins(2, 0, 0, 0);
      box->setSpacing(2);
      box->addWidget(new QLabel(path), 1);
      auto* ellipsis = new QToolButton;
      ellipsis->setObjectName(QStringLiteral("EditButton"));
      ellipsis->setText(QStringLiteral("..."));
      box->addWidget(ellipsis);
      // The captured row number stays correct because every change rebuilds the grid.
      connect(ellipsis, &QToolButton::clicked, this, ui::guarded([this, row] { sohoDBGrid1EditButtonClick(row); }));
      sohoDBGrid1->setCellWidget(row, 1, cell);
    }
    if (t->BookmarkValid(keep))
      t->GotoBookmark(keep);
    else
      t->First();
  } catch (const ds::EDatabaseError&) {
    // As above: the rows read so far are shown.
  }
  t->EnableControls();
  // The old selection is clamped to the new rows: no selection (-1) becomes 0, and row 7 out of 5
  // rows becomes 4.
  if (sohoDBGrid1->rowCount() > 0)
    sohoDBGrid1->setCurrentCell(std::clamp(current, 0, sohoDBGrid1->rowCount() - 1), 0);
}

// A negative row means the grid's current row.
void TSetup::sohoDBGrid1EditButtonClick(int row) {
  ds::Table* t = init();
  if (!t || !t->Active()) return;
  if (row < 0) row = sohoDBGrid1->currentRow();
  QTableWidgetItem* item = row >= 0 ? sohoDBGrid1->item(row, 0) : nullptr;
  if (!item) return;
  sohoDBGrid1->setCurrentCell(row, 1);
  // Init must stand on the row's record before its PATH is read and written.
  t->GotoBookmark({item->data(Qt::UserRole).toLongLong()});

  const QString start = TDataOpening::Folder(t->FieldByName(kPath)->AsString(), QDir::currentPath());
  const QString folder = dialogs_.browseFolder(start);
  // A cancelled dialog writes nothing.
  if (folder.isEmpty()) return;

  // The folder goes into the rows as a value: whatever characters its name
  // holds, it is stored as chosen.
  if (CheckBox1->isChecked()) {
    // Every handbook row.
    t->DisableControls();
    try {
      for (t->First(); !t->Eof(); t->Next()) {
        if (!handbookRow(*t)) continue;
        t->Edit();
        t->FieldByName(kPath)->SetAsString(folder);
        t->Post();
      }
    } catch (...) {
      t->EnableControls();
      t->FlushBuffers();
      fillGrid();
      throw;
    }
    t->EnableControls();
    t->FlushBuffers();
  } else {
    t->Edit();
    t->FieldByName(kPath)->SetAsString(folder);
    t->PostAndFlush();
  }
  fillGrid();
}

void TSetup::Button3Click() {
  const QString file = dialogs_.openFile();
  if (file.isEmpty()) return;
  // The name is a bound value, so a quote or any other character in it is
  // stored as chosen instead of changing the statement.
  ds::Query qInit(QStringLiteral("qInit"));
  qInit.DatabaseName = QDir::currentPath();
  // The file goes into the row whose id is 'stac_base' of init.dbf in the current folder.
  qInit.SetSQL(QStringLiteral("update \"init.dbf\" set path=:path where id='stac_base'"));
  qInit.ParamByName(QStringLiteral("path"))->SetAsString(file);
  qInit.ExecSQL();
  qInit.Close();
  ds::Table::RefreshChanged();
  if (TDM* m = dm()) m->ExpertBasePath = file;
  Label3->setText(file);
}

void TSetup::ch_SBconnectClick() {
  TDM* m = dm();
  const bool ticked = ch_SBconnect->isChecked();
  // Nothing is written when the box already matches AutoConnect.
  if (m && ticked == m->AutoConnect) return;
  ds::Table* t = init();
  if (!t || !t->Active()) return;
  t->CheckBrowseMode();
  // Without a "pmSBconnect" row nothing is stored and AutoConnect keeps its value.
  if (!t->Locate(kId, QStringLiteral("pmSBconnect"), ds::loCaseInsensitive)) return;
  t->Edit();
  t->FieldByName(kPath)->SetAsString(ticked ? QStringLiteral("1") : QStringLiteral("0"));
  // AutoConnect is read back from the stored text: "1" gives true, anything else false.
  if (m) m->AutoConnect = t->FieldByName(kPath)->AsString().trimmed().toInt() == 1;
  t->PostAndFlush();
}

void TSetup::Button1Click() {
  // A pending edit is posted first. New settings take hold only after a restart, hence the message
  // and the quit.
  if (ds::Table* t = init(); t && t->Active()) t->CheckBrowseMode();
  ui::ShowMessage(QStringLiteral("Для изменения параметров необходимо перезапустить приложение!"));
  dialogs_.terminate();
}

void TSetup::Button2Click() { close(); }
