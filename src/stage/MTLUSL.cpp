/*
 * Runs the modal service-stage window. The constructor binds the form to the data module's sources
 * and wires the service, stage-number and diagnosis edits. FormShow reopens the MTLUSL query for
 * the card's ID and the stage's NOM_MTL, snapshots its rows with keepServices and applies the
 * A1120018 rule. Every close goes through done. On Accepted, CloseCheck posts a pending service
 * and checks the stage. Any close then cancels pending edits, closes the query, writes the
 * snapshot back into tMTLUSL on a cancel, clears the parameters and reopens the query if it was
 * open.
 */
#include "stage/MTLUSL.h"

#include "common/FrameRoutines.h"
#include "common/Kontrol.h"
#include "common/StacRoutines.h"
#include "database/DataModul.h"
#include "platform/widgets/databinding.h"
#include "platform/widgets/dbchoice.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/dbnavigator.h"
#include "platform/widgets/prompt.h"
#include "stage/MTLKontrol.h"
#include "stage/MTLRules.h"

#include "ui_MTLUSL.h"

#include <QHeaderView>
#include <QPushButton>
#include <QShowEvent>

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }


// The code is compared after trimming, so a padded field value still matches.
const char* const kStagedService = "A1120018";

}  // namespace

// Every failing check adds its message; none stops the rest, so an empty stage gets all of them in
// this order.
QStringList MtlUslFindings(TData& data) {
  auto m = [&data](const char* n) { return data.MTL.FieldByName(QString::fromLatin1(n)); };
  QStringList out;
  const QDate start = m("START")->AsDate(), end = m("END")->AsDate();
  const QDate out_ = data.Stacion.FieldByName("OUT_STAC")->AsDate();
  if (!start.isValid()) out << U("Не указана дата начала МТЛ");
  if (!end.isValid()) out << U("Не указано дата завершения МТЛ");
  // The stage dates and the card's OUT_STAC go to StageDateFindings even when invalid, and its
  // messages follow the two above.
  out << StageDateFindings(start, end, out_);
  if (m("OTDELENIE")->AsInteger() == 0) out << U("Не указано отделение");
  if (m("STAC_DIAG")->AsString().trimmed().isEmpty()) out << U("Не указан диагноз");
  if (m("PROFILE")->AsInteger() == 0) out << U("Не указан профиль койки");
  // A closed query counts as having no services.
  if (!data.MTLUSL.Active() || data.MTLUSL.IsEmpty()) out << U("Не была добавлена ни одна услуга");
  return out;
}

QString ServiceDiagnosisName(const QString& name) {
  // For example, a 100-character name becomes its first 78 characters, a newline and the other 22.
  // A name of 78 characters stays as it is.
  if (name.size() <= 78) return name;
  return name.left(78) + QStringLiteral("\n") + name.mid(78);
}

bool StagedService(const QString& code) { return code.trimmed() == QLatin1String(kStagedService); }

QString ServiceStageText(const QString& typed) {
  // Only a text of exactly "1", "2" or "3" survives; "12", " 1" or "4" give an empty text.
  return typed == QLatin1String("1") || typed == QLatin1String("2") || typed == QLatin1String("3") ? typed : QString();
}

TfmMTLUSL::TfmMTLUSL(TData& data, QWidget* parent)
    : QDialog(parent), form(std::make_unique<Ui::fmMTLUSL>()), data_(data) {
  form->setupUi(this);
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
  if (!data_.lst_usl.Active()) ui::guard([this] { data_.lst_usl.Open(); });
  ui::BindDataControls(
      this,
      [this](const QString& n) -> ds::DataSource* {
        if (n == QLatin1String("StacSource")) return &data_.StacSource;
        if (n == QLatin1String("OtdelSource")) return &data_.OtdelSource;
        if (n == QLatin1String("NastroSource")) return &data_.NastroSource;
        if (n == QLatin1String("MTLUSLSource")) return &data_.MTLUSLSource;
        if (n == QLatin1String("lst_uslDS")) return &data_.lst_uslDS;
        return nullptr;
      },
      &data_.MTLSource);
  Ui::fmMTLUSL& f = *form;
  f.DBEdit2->UpperCase = true;
  f.DBGridEh1->setDataReadOnly(true);
  f.DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
  f.DBGridEh1->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // The first call sizes every column to its contents, and the second then gives column 0 the
  // spare width.
  f.DBGridEh1->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  f.lbFIO->setMinimumWidth(260);
  f.DBNavigator1->setDataSource(&data_.MTLUSLSource);
  f.DBNavigator1->setVisibleButtons({ui::DBNavigator::Insert, ui::DBNavigator::Delete, ui::DBNavigator::Edit,
                                     ui::DBNavigator::Post, ui::DBNavigator::Cancel});
  const std::pair<ui::DBNavigator::Btn, const char*> hints[] = {{ui::DBNavigator::Insert, "Добавить услугу"},
                                                                 {ui::DBNavigator::Delete, "Удалить услугу"},
                                                                 {ui::DBNavigator::Edit, "Изменить"},
                                                                 {ui::DBNavigator::Post, "Сохранить "},
                                                                 {ui::DBNavigator::Cancel, "Отменить"}};
  for (const auto& [b, hint] : hints) {
    f.DBNavigator1->button(b)->setToolTip(U(hint));
    // The accessible name is trimmed because the Post hint "Сохранить " ends in a blank.
    f.DBNavigator1->button(b)->setAccessibleName(U(hint).trimmed());
  }
  f.DBNavigator1->OnClick = [this](ui::DBNavigator&, ui::DBNavigator::Btn b) {
    if (b == ui::DBNavigator::Insert || b == ui::DBNavigator::Edit) form->DBLookupComboBox2->setFocus();
  };
  // Closing the list and any change of the service both rerun ServiceRule, so the stage field and
  // the quantity follow the chosen service at once.
  f.DBLookupComboBox2->OnCloseUp = [this](ui::DBLookupComboBox&) { ServiceRule(); };
  f.DBLookupComboBox2->OnChange = [this](ui::DBLookupComboBox&) { ServiceRule(); };
  connect(f.EcoStageEh2, &QLineEdit::textEdited, this, ui::guarded([this](const QString& t) {
            // Anything other than 1, 2 or 3 typed into the stage edit clears it. setText is called
            // only when the text really changes.
            const QString kept = ServiceStageText(t);
            if (kept != t) form->EcoStageEh2->setText(kept);
          }));
  connect(f.DBEdit2, &QLineEdit::textChanged, this, ui::guarded([this](const QString& t) {
            form->Label10->setText(ServiceDiagnosisName(TStacRoutines::MKB_Find(data_, t)));
          }));
  f.DBEdit2->OnEnter = [](ui::DBEdit&) { TFrameRoutines::ch_lang(QStringLiteral("en")); };
  // Reads the name label that the textChanged handler fills. For a missing or refused diagnosis it
  // shows the message and puts the focus back on the code edit.
  f.DBEdit2->OnExit = [this](ui::DBEdit& e) {
    const QString message = DiagnosisExitMessage(form->Label10->text());
    if (message.isEmpty()) return;
    ui::ShowMessage(message);
    e.setFocus();
  };
  connect(f.Button1, &QPushButton::clicked, this, &QDialog::reject);
  connect(f.Button2, &QPushButton::clicked, this, &QDialog::accept);
}

TfmMTLUSL::~TfmMTLUSL() = default;

void TfmMTLUSL::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // FormShow runs only for shows the program requests, not for spontaneous ones that the window
  // system sends, such as a restore from minimised.
  if (!e->spontaneous()) ui::guard([this] { FormShow(); });
}

void TfmMTLUSL::FormShow() {
  QStringList fio;
  for (const char* n : {"FAMILY", "NAME", "FATHER"})
    fio << data_.Stacion.FieldByName(QString::fromLatin1(n))->AsString().trimmed();
  form->lbFIO->setText(fio.join(u' '));
  ds::Query& services = data_.MTLUSL;
  // The query is closed before its parameters change, so that Open reads this card's rows for this
  // stage.
  services.Close();
  services.ParamByName("id")->SetValue(data_.Stacion.FieldByName("ID")->Value());
  services.ParamByName("nom_mtl")->SetValue(data_.MTL.FieldByName("NOM_MTL")->Value());
  services.Open();
  // The snapshot is taken after the Open and before any edit; a cancel later puts exactly these
  // rows back.
  keepServices();
  form->Label10->setText(ServiceDiagnosisName(TStacRoutines::MKB_Find(data_, form->DBEdit2->text())));
  ServiceRule();
}

void TfmMTLUSL::keepServices() {
  ds::Query& services = data_.MTLUSL;
  // The reset keeps valid false until the snapshot is complete.
  kept_ = {};
  kept_.id = services.ParamByName("id")->Value();
  kept_.nom = services.ParamByName("nom_mtl")->Value();
  // Only data fields are kept, and each row's values follow the order of kept_.fields.
  // restoreServices pairs names with values by that order.
  for (int i = 0; i < services.FieldCount(); ++i)
    if (services.Fields(i)->Kind() == ds::FieldKind::Data) kept_.fields << services.Fields(i)->FieldName();
  for (int r = 0; r < services.rowCount(); ++r) {
    QVariantList row;
    for (const QString& name : kept_.fields) row << services.rowValue(r, services.FieldByName(name));
    kept_.rows.push_back(row);
  }
  kept_.valid = true;
}

void TfmMTLUSL::restoreServices() {
  // There is nothing to restore when no snapshot was taken or the card ID was null.
  if (!kept_.valid || kept_.id.isNull()) return;
  ds::Table& all = data_.tMTLUSL;
  if (!all.Active()) all.Open();
  all.CheckBrowseMode();
  // The rows of the stage as they stand go, and the rows it had come back
  // as they were, past the service rule that their writing passed once.
  ds::Field* id = all.FieldByName(QStringLiteral("ID"));
  ds::Field* nom = all.FieldByName(QStringLiteral("NOM_MTL"));
  // A row belongs to the stage when its ID equals the kept card id, compared as floating point,
  // and its NOM_MTL equals the kept stage number.
  auto ofStage = [&] { return id->AsFloat() == kept_.id.toDouble() && nom->AsInteger() == kept_.nom.toLongLong(); };
  // Services as they were are left alone: the file is not rewritten.
  auto text = [](const QVariantList& row) {
    QStringList parts;
    for (const QVariant& v : row) parts << v.toString();
    // Each row becomes one string of its values joined by the 0x1f control character, so whole
    // rows compare as strings.
    return parts.join(QChar(0x1f));
  };
  QStringList before, now;
  for (const QVariantList& row : kept_.rows) before << text(row);
  for (all.First(); !all.Eof(); all.Next()) {
    if (!ofStage()) continue;
    QVariantList row;
    for (const QString& name : kept_.fields) row << all.FieldByName(name)->Value();
    now << text(row);
  }
  // Sorting makes row order irrelevant: the same rows in another order count as unchanged, and
  // then nothing is written.
  before.sort();
  now.sort();
  if (before == now) return;
  all.First();
  // Next is called only past rows of other stages; after a Delete, the loop tests whichever row
  // the table then stands on.
  while (!all.Eof()) {
    if (ofStage())
      all.Delete();
    else
      all.Next();
  }
  for (const QVariantList& row : kept_.rows) {
    all.Append();
    for (int i = 0; i < kept_.fields.size(); ++i)
      if (ds::Field* f = all.FindField(kept_.fields[i])) f->SetValue(row[i]);
    all.Post();
  }
  all.FlushBuffers();
}

void TfmMTLUSL::ServiceRule() {
  ds::Query& services = data_.MTLUSL;
  const bool staged = services.Active() && StagedService(services.FieldByName("uslug")->AsString());
  form->Label14->setVisible(staged);
  form->EcoStageEh2->setVisible(staged);
  // For the staged service the stage field is shown and the quantity edit is disabled, and the
  // reverse for any other service or a closed query.
  form->DBNumberEditEh1->setEnabled(!staged);
  // Only a row being entered takes the quantity; showing one changes nothing.
  if (staged && services.Editing() && services.FieldByName("kolvo")->AsInteger() != 1)
    services.FieldByName("kolvo")->SetAsInteger(1);
}

bool TfmMTLUSL::CloseCheck(bool& discarded) {
  discarded = false;
  // A focused data edit first writes its text to its field. If it refuses, the window stays open.
  if (auto* e = qobject_cast<ui::DBEdit*>(focusWidget()))
    if (!e->UpdateRecord()) return false;
  // A service still being entered goes through its rule first.
  if (data_.MTLUSL.Editing()) data_.MTLUSL.Post();
  // The findings are taken after the pending row is posted, so a service just entered counts for
  // the at-least-one check.
  const QStringList findings = MtlUslFindings(data_);
  data_.MTLAfterScroll();
  if (findings.isEmpty()) return true;
  // When kontr is set, the findings go to it and its DiscardChosen answer sets discarded.
  // Otherwise they appear one per line in a message, and discarded stays false.
  if (kontr) {
    kontr->ShowFindings(findings);
    discarded = kontr->DiscardChosen();
  } else {
    ui::ShowMessage(findings.join(u'\n'));
  }
  return false;
}

void TfmMTLUSL::done(int result) {
  if (result == QDialog::Accepted) {
    bool close = false, discarded = false;
    ui::guard([&] { close = CloseCheck(discarded); });
    // A discard in the results window turns the save into a cancel: the restore below runs and the
    // dialog ends as Rejected.
    if (discarded)
      result = QDialog::Rejected;
    else if (!close)
      return;
  }
  // The services follow the stage table again.
  ds::Query& services = data_.MTLUSL;
  // Whether the query was open is noted now, since it is closed below and reopened only in that
  // case.
  const bool open = services.Active();
  const bool cancelled = result != QDialog::Accepted;
  ui::guard([this, &services, open, cancelled] {
    if (services.Editing()) services.Cancel();
    services.Close();
    // Cancel leaves the stage's services as they were when the window opened.
    if (cancelled) restoreServices();
    for (const char* p : {"id", "nom_mtl"}) services.ParamByName(QString::fromLatin1(p))->Clear();
    if (open) services.Open();
  });
  QDialog::done(result);
}
