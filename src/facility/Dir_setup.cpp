/*
 * Folder settings window over Init.dbf. The constructor fills in any missing choosers, wires the
 * grid and buttons, then calls FormCreate and FormShow. FormShow opens rows_, the window's own
 * dataset on the module's Init file filtered to SELECT=1, which the grid reads through InitSource;
 * cellRole colours each ID cell by asking Present whether the file exists. The edit button,
 * Button3 and the check box write their values and post at once. Button1 posts any pending edit
 * and then ends the program through the terminate chooser.
 */
#include "facility/Dir_setup.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>

#include "common/ExpertBaseFile.h"
#include "database/DataModulOpen.h"
#include "database/uDM.h"
#include "platform/dataset/query.h"
#include "platform/dataset/table.h"
#include "platform/dbf/paths.h"
#include "platform/widgets/filechooser.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/prompt.h"
#include "ui_Dir_setup.h"

namespace {

const QString kId = QStringLiteral("ID");
const QString kPath = QStringLiteral("PATH");

// Adds a separator only to a non-empty name that lacks one: "C:/data" gains it, while "C:/data/"
// and the empty result of a cancel stay as they are.
QString withSeparator(QString folder) {
  if (!folder.isEmpty() && !folder.endsWith(u'/') && !folder.endsWith(u'\\')) folder += QDir::separator();
  return folder;
}

}  // namespace

TSetup::Dialogs TSetup::DefaultDialogs() {
  Dialogs d;
  d.browseFolder = [](const QString& start) {
    ui::FileRequest r;
    r.kind = ui::FileRequest::Folder;
    r.title = QStringLiteral("Выбор папки");
    r.folder = start;
    return withSeparator(ui::ChooseFile(r));
  };
  d.openFile = ChooseExpertBaseFile;
  // Ends the program once the handler has returned, as the class library's
  // Terminate does.
  d.terminate = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
  return d;
}

TSetup::TSetup(DataModuleTables* data, QWidget* parent) : TSetup(data, nullptr, DefaultDialogs(), parent) {}

TSetup::TSetup(DataModuleTables* data, TDM* dm, Dialogs dialogs, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::Setup>()), data_(data), dm_(dm), dialogs_(std::move(dialogs)) {
  // Any chooser left empty in dialogs falls back to its default, so tests may replace only some of
  // them.
  const Dialogs defaults = DefaultDialogs();
  if (!dialogs_.browseFolder) dialogs_.browseFolder = defaults.browseFolder;
  if (!dialogs_.openFile) dialogs_.openFile = defaults.openFile;
  if (!dialogs_.terminate) dialogs_.terminate = defaults.terminate;

  ui_->setupUi(this);
  setAttribute(Qt::WA_DeleteOnClose);
  Label2 = ui_->Label2;
  sohoDBGrid1 = ui_->sohoDBGrid1;
  CheckBox1 = ui_->CheckBox1;
  Button3 = ui_->Button3;
  Label3 = ui_->Label3;
  ch_SBconnect = ui_->ch_SBconnect;
  Button1 = ui_->Button1;
  Button2 = ui_->Button2;

  // A read-only grid of whole rows; Enter moves to the next cell.
  sohoDBGrid1->setDataReadOnly(true);
  sohoDBGrid1->EnterMovesToNextCell = true;
  sohoDBGrid1->verticalHeader()->hide();
  sohoDBGrid1->setColumns({kId, kPath}, {QStringLiteral("Имя файла"), QStringLiteral("Путь")});
  sohoDBGrid1->setEditButton(kPath);
  sohoDBGrid1->gridModel().setCellRole([this](int row, const ds::Field& f, int role) { return cellRole(row, f, role); });
  sohoDBGrid1->horizontalHeader()->setStretchLastSection(true);
  sohoDBGrid1->setDataSource(&InitSource);

  connect(sohoDBGrid1, &ui::DBGrid::editButtonClicked, this, ui::guarded([this] { sohoDBGrid1EditButtonClick(); }));
  connect(Button1, &QPushButton::clicked, this, ui::guarded(this, &TSetup::Button1Click));
  connect(Button2, &QPushButton::clicked, this, ui::guarded(this, &TSetup::Button2Click));
  connect(Button3, &QPushButton::clicked, this, ui::guarded(this, &TSetup::Button3Click));
  connect(ch_SBconnect, &QCheckBox::clicked, this, ui::guarded(this, &TSetup::ch_SBconnectClick));

  FormCreate();
  FormShow();
  sohoDBGrid1->setColumnWidth(0, 140);
}

TSetup::~TSetup() {
  // The grid lets go of the rows before they close.
  sohoDBGrid1->setDataSource(nullptr);
  InitSource.SetDataSet(nullptr);
}

TDM* TSetup::dm() const { return dm_ ? dm_ : DM; }

ds::Table* TSetup::init() { return data_ ? data_->table(QStringLiteral("Init")) : nullptr; }

QString TSetup::dataFolder() const { return data_ ? data_->DataFolder() : QString(); }

bool TSetup::Present(const QString& path, const QString& id, const QString& dataFolder) {
  const QString name = id.trimmed();
  // A row without an ID counts as present, so it is never painted red.
  if (name.isEmpty()) return true;
  bool exists = false;
  dbf::resolvePath(path.trimmed() + name, dataFolder, &exists);
  return exists;
}

QVariant TSetup::cellRole(int row, const ds::Field& field, int role) {
  ds::Dataset* d = InitSource.DataSet();
  if (!d) return {};
  if (field.FieldName().compare(kPath, Qt::CaseInsensitive) == 0) {
    // A folder cut short by the column shows whole in its tip.
    if (role == Qt::ToolTipRole) return d->rowText(row, &field, false);
    return {};
  }
  if (field.FieldName().compare(kId, Qt::CaseInsensitive) != 0) return {};
  if (role != Qt::BackgroundRole && role != Qt::ForegroundRole) return {};
  // A handbook that is neither a file nor a folder where its row says is
  // what keeps the database from opening: red, in white letters.
  const ds::Field* path = d->FindField(kPath);
  if (!path || Present(d->rowText(row, path, false), d->rowText(row, &field, false), dataFolder())) return {};
  return role == Qt::BackgroundRole ? QVariant(QColor(Qt::red)) : QVariant(QColor(Qt::white));
}

void TSetup::FormCreate() {
  if (TDM* m = dm()) ch_SBconnect->setChecked(m->AutoConnect);
}

void TSetup::FormShow() {
  if (TDM* m = dm()) Label3->setText(m->ExpertBasePath);
  ds::Table* t = init();
  if (!t) return;
  // rows_ is made once, on the same database and file as the module's Init, and bound to
  // InitSource; later shows only reopen or refresh it.
  if (!rows_) {
    rows_ = std::make_unique<ds::Table>(QStringLiteral("Init"));
    rows_->DatabaseName = t->DatabaseName;
    rows_->TableName = t->TableName;
    InitSource.SetDataSet(rows_.get());
  }
  try {
    // The connection flag is kept through the data module's Init.
    if (!t->Active()) t->Open();
    if (!rows_->Active()) {
      rows_->Open();
      rows_->SetFilter(QStringLiteral("SELECT=1"));
      rows_->SetFiltered(true);
    } else {
      rows_->Refresh();
    }
  } catch (const ds::EDatabaseError&) {
    // A settings table that cannot be read shows no rows: this window is
    // where the user sets the folders right.
  }
}

bool TSetup::fitsPathField(const QString& name, bool isFolder) {
  ds::Field* path = rows_ && rows_->Active() ? rows_->FindField(kPath) : nullptr;
  // The name fits when the field's size is unknown (0 or less) or the name is no longer than it.
  // With a size of 60, a 60-character name passes and a 61-character one is refused.
  if (!path || path->Size() <= 0 || name.size() <= path->Size()) return true;
  ui::MessageDlg(QStringLiteral("%1 \"%2\" длиннее %3 знаков, которые вмещает поле PATH таблицы Init.dbf. "
                                "Выберите %4 с более коротким путем; в Init.dbf ничего не изменено.")
                     .arg(isFolder ? QStringLiteral("Путь") : QStringLiteral("Имя файла"), QDir::toNativeSeparators(name))
                     .arg(path->Size())
                     .arg(isFolder ? QStringLiteral("папку") : QStringLiteral("файл")),
                 ui::Icon::Warning, ui::Ok);
  return false;
}

void TSetup::sohoDBGrid1EditButtonClick(int row) {
  ds::Table* t = rows_.get();
  if (!t || !t->Active() || t->IsEmpty()) return;
  // A given row first becomes current; if the dataset did not follow to it, nothing is written, so
  // the folder never lands on another row.
  if (row >= 0) {
    sohoDBGrid1->setCurrentIndex(sohoDBGrid1->gridModel().index(row, 1));
    if (t->currentRow() != row) return;
  }
  // The chooser starts from the row's stored folder, as TDataOpening resolves it against the data
  // folder.
  const QString start = TDataOpening::Folder(t->FieldByName(kPath)->AsString(), dataFolder());
  const QString folder = dialogs_.browseFolder(start);
  // An empty result (a cancel) or a name that is too long leaves Init.dbf as it is.
  if (folder.isEmpty() || !fitsPathField(folder, true)) return;

  // The folder goes into the rows as a value: whatever characters its name
  // holds, it is stored as chosen.
  if (CheckBox1->isChecked()) {
    // Every handbook row: the rows of this dataset.
    const ds::Bookmark keep = t->GetBookmark();
    // Controls stay detached during the loop. On any exception they are attached again and the
    // buffers flushed before it is rethrown, so the grid is not left frozen.
    t->DisableControls();
    try {
      for (t->First(); !t->Eof(); t->Next()) {
        t->Edit();
        t->FieldByName(kPath)->SetAsString(folder);
        t->Post();
      }
      if (t->BookmarkValid(keep)) t->GotoBookmark(keep);
    } catch (...) {
      t->EnableControls();
      t->FlushBuffers();
      throw;
    }
    t->EnableControls();
    t->FlushBuffers();
  } else {
    t->Edit();
    t->FieldByName(kPath)->SetAsString(folder);
    t->PostAndFlush();
  }
}

void TSetup::Button3Click() {
  const QString file = dialogs_.openFile();
  if (file.isEmpty() || !fitsPathField(file, false)) return;
  // The path is stored in the data folder's settings first; the live TDM path and the label then
  // follow.
  TDM::StoreExpertBasePath(dataFolder(), file);
  if (TDM* m = dm()) m->ExpertBasePath = file;
  Label3->setText(file);
}

void TSetup::ch_SBconnectClick() {
  TDM* m = dm();
  const bool ticked = ch_SBconnect->isChecked();
  // Nothing is written when the tick already matches the live flag.
  if (m && ticked == m->AutoConnect) return;
  ds::Table* t = init();
  if (!t || !t->Active()) return;
  // Any pending edit of Init is posted before the cursor moves to the pmSBconnect row; when that
  // row is missing, everything stays unchanged.
  t->CheckBrowseMode();
  if (!t->Locate(kId, QStringLiteral("pmSBconnect"), ds::loCaseInsensitive)) return;
  t->Edit();
  t->FieldByName(kPath)->SetAsString(ticked ? QStringLiteral("1") : QStringLiteral("0"));
  // The live flag is read back from the stored text, so it is true only when the field holds 1.
  if (m) m->AutoConnect = t->FieldByName(kPath)->AsString().trimmed().toInt() == 1;
  t->PostAndFlush();
}

void TSetup::Button1Click() {
  if (rows_ && rows_->Active()) rows_->CheckBrowseMode();
  if (ds::Table* t = init(); t && t->Active()) t->CheckBrowseMode();
  ui::ShowMessage(QStringLiteral("Для изменения параметров необходимо перезапустить приложение!"));
  // The default terminate queues the quit, so it takes effect only after this handler returns.
  dialogs_.terminate();
}

void TSetup::Button2Click() { close(); }
