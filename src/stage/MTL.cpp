/*
 * Provides the editor of one treatment stage (the MTL table) of a hospital card. It binds
 * data-aware controls by source name, wires code lookups, key handling and the leave buttons, and
 * registers the first instance as F_MTL. Each program-driven showing runs FormShow, which detaches
 * the leave query onto this stage's own parameters and sets the enabled state and labels from the
 * card. Only then does it raise MtlFormShown, which gates the payment-kind handler. Accepting goes
 * through done into CheckAndWrite: controls, then writing the leaves and the oncology changes.
 * Every close ends in leaveEditor, which reattaches the leave query and restores the department
 * filter.
 */
#include "stage/MTL.h"

#include "common/FrameRoutines.h"
#include "common/Kontrol.h"
#include "common/StacRoutines.h"
#include "database/DataModul.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"
#include "platform/widgets/databinding.h"
#include "platform/widgets/dbchoice.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/enterastab.h"
#include "platform/widgets/prompt.h"
#include "stage/ExtraCriteriaMTL.h"
#include "stage/MTLKontrol.h"
#include "stage/MTLRules.h"
#include "stage/Otpusk.h"

#include "ui_MTL.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

// True from the end of FormShow until leaveEditor, so loading the payment-kind group during the
// showing does not rewrite the stage.
bool MtlFormShown = false;
// Holds the first editor constructed. Its destructor clears this only when it holds that editor.
TF_MTL* F_MTL = nullptr;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }


// Puts the stage into editing and runs set; an error is tried once more,
// a second one passes in silence (the stage keeps its value).
void setTwice(ds::Dataset& stage, const std::function<void()>& set) {
  // Only std::exception is caught, so other exception types leave on the first attempt. If Edit
  // fails once and succeeds on the retry, set still runs.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (!stage.Editing()) stage.Edit();
      set();
      return;
    } catch (const std::exception&) {
    }
  }
}

// The coded edits and their columns.
struct Coded {
  // A pointer to a member of the generated form, read as form.get()->*edit, so the one table
  // serves any editor instance.
  ui::DBEdit* Ui::F_MTL::*edit;
  const char* column;
};
// The nine coded columns: bind makes every edit but DBEdit9 read-only, and all nine get this
// dialog's key filter.
const Coded kCoded[] = {{&Ui::F_MTL::DBEdit3, "STAN_OBSL"},  {&Ui::F_MTL::DBEdit4, "STAN_LECEN"},
                        {&Ui::F_MTL::DBEdit5, "RES_LECHEN"}, {&Ui::F_MTL::DBEdit6, "ISHOD_LECE"},
                        {&Ui::F_MTL::DBEdit7, "KURACIA"},    {&Ui::F_MTL::DBEdit8, "KACH_MES"},
                        {&Ui::F_MTL::DBEdit9, "INTENSIV"},   {&Ui::F_MTL::DBEdit10, "INTERRUPT"},
                        {&Ui::F_MTL::DBEdit11, "EXTREN"}};

// Passing true clears the style sheet back to the normal look. Passing false paints the widget in
// the button colour, which marks a widget that is not to be changed.
void setColours(QWidget* w, bool window) {
  w->setStyleSheet(window ? QString() : QStringLiteral("background-color: palette(button);"));
}

}  // namespace

TF_MTL::TF_MTL(TData& data, QWidget* parent) : QDialog(parent), form(std::make_unique<Ui::F_MTL>()), data_(data) {
  form->setupUi(this);
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
  bind();
  connectHandlers();
  connectOncoPage();
  enterTab_ = new ui::EnterAsTab(this);
  // Only the first editor becomes F_MTL. Later instances leave it pointing at that one.
  if (!F_MTL) F_MTL = this;
}

TF_MTL::~TF_MTL() {
  if (F_MTL == this) F_MTL = nullptr;
}

// Names are matched first against TData's sources, then against the oncology module's. Without
// DM_ONCO, one shared unbound source is returned so those controls still find a source; an unknown
// name gives nullptr.
ds::DataSource* TF_MTL::sourceNamed(const QString& name) {
  static const std::pair<const char*, ds::DataSource TData::*> sources[] = {
      {"StacSource", &TData::StacSource},     {"MTLSource", &TData::MTLSource},   {"OtdelSource", &TData::OtdelSource},
      {"NastroSource", &TData::NastroSource}, {"OtpuskSource", &TData::OtpuskSource}, {"VR_SPECDS", &TData::VR_SPECDS},
  };
  for (const auto& [n, member] : sources)
    if (name == QLatin1String(n)) return &(data_.*member);
  // The oncology page's tables and the refusal handbook.
  static const std::pair<const char*, ds::DataSource TDM_ONCO::*> onco[] = {
      {"dsOncology", &TDM_ONCO::dsOncology},   {"dsDecline", &TDM_ONCO::dsDecline},
      {"dsDiagnostics", &TDM_ONCO::dsDiagnostics}, {"dsDirections", &TDM_ONCO::dsDirections},
      {"dsDeclineCatalog", &TDM_ONCO::dsDeclineCatalog}};
  static ds::DataSource unbound;
  for (const auto& [n, member] : onco)
    if (name == QLatin1String(n)) return DM_ONCO ? &(DM_ONCO->*member) : &unbound;
  return nullptr;
}

void TF_MTL::bind() {
  ui::BindDataControls(
      this, [this](const QString& n) { return sourceNamed(n); }, &data_.MTLSource);
  Ui::F_MTL& f = *form;
  for (ui::DBEdit* e : {f.DBEdit2, f.Acc1, f.Acc2, f.Acc3, f.DBEdit13, f.DBEdit14, f.DBEdit15, f.DBEdit16, f.DBEdit19,
                        f.DBEdit1, f.Mes_Acc1, f.Mes_Acc2, f.Mes_Acc3})
    e->UpperCase = true;
  for (const Coded& c : kCoded) {
    ui::DBEdit* e = f.*c.edit;
    // DBEdit9 is left typeable here because intensive care can be a number of days. FormShow sets
    // its read-only state by the discharge date.
    if (e != f.DBEdit9) e->setDataReadOnly(true);
    e->installEventFilter(this);
  }
  f.RxDBComboEdit6->setDataReadOnly(true);
  accLists_[0] = f.Acc_L1;
  accLists_[1] = f.Acc_L2;
  accLists_[2] = f.Acc_L3;
  // Each list gets its three checkable items in a fixed order: consultation, treatment,
  // diagnostics. accompChanged and accompClicked address them by index 0 to 2.
  for (QListWidget* l : accLists_)
    for (const char* text : {"Консультация", "Лечение", "Диагностика"}) {
      auto* item = new QListWidgetItem(U(text), l);
      item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
      item->setCheckState(Qt::Unchecked);
    }
  f.DBGrid1->setDataReadOnly(true);
  f.DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  f.DBGrid1->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  f.DBGrid1->horizontalHeader()->setStretchLastSection(true);
  f.cbDopFond->setVisible(false);
}

void TF_MTL::connectHandlers() {
  Ui::F_MTL& f = *form;
  connect(f.DBEdit2, &QLineEdit::textChanged, this,
          ui::guarded([this](const QString& t) { form->Label8->setText(TStacRoutines::MKB_Find(data_, t)); }));
  QLabel* comps[] = {f.TComp1, f.TComp2, f.TComp3};
  ui::DBEdit* compEdits[] = {f.DBEdit13, f.DBEdit14, f.DBEdit15};
  for (int i = 0; i < 3; ++i)
    connect(compEdits[i], &QLineEdit::textChanged, this,
            ui::guarded([this, label = comps[i]](const QString& t) { label->setText(TStacRoutines::MKB_Find(data_, t)); }));
  ui::DBEdit* accEdits[] = {f.Acc1, f.Acc2, f.Acc3};
  QLabel* accNames[] = {f.TAcc1, f.TAcc2, f.TAcc3};
  for (int i = 0; i < 3; ++i) {
    // Changing an accompanying code refreshes its name and marks. Ticking a mark writes ACCOMP_Ln
    // through accompClicked.
    connect(accEdits[i], &QLineEdit::textChanged, this, ui::guarded([this, i] { accompChanged(i); }));
    connect(accLists_[i], &QListWidget::itemChanged, this, ui::guarded([this, i] { accompClicked(i); }));
  }
  // Leaving a code edit names a wrong diagnosis; entering one switches to
  // the Latin layout, the doctor's name to the Russian.
  auto english = [](ui::DBEdit&) { TFrameRoutines::ch_lang(QStringLiteral("en")); };
  // Builds the leave handler for one code edit. DBEdit16 gets none, so diagnosisExit looks its
  // name up from the text.
  auto exitWith = [this](QLabel* name) { return [this, name](ui::DBEdit& e) { diagnosisExit(&e, name); }; };
  f.DBEdit2->OnExit = exitWith(f.Label8);
  for (int i = 0; i < 3; ++i) {
    accEdits[i]->OnExit = exitWith(accNames[i]);
    compEdits[i]->OnExit = exitWith(comps[i]);
  }
  f.DBEdit16->OnExit = exitWith(nullptr);
  for (ui::DBEdit* e : {f.DBEdit2, f.Acc1, f.Acc2, f.Acc3, f.DBEdit13, f.DBEdit14, f.DBEdit15, f.DBEdit16})
    e->OnEnter = english;
  f.DBEdit18->OnEnter = [](ui::DBEdit&) { TFrameRoutines::ch_lang(QStringLiteral("ru")); };

  f.DBRadioGroup3->OnChange = [this](ui::DBRadioGroup& g) {
    // ItemIndex counts from zero and the payment kind from one: item 5 gives kind 6. Changes are
    // ignored while FormShow is loading.
    if (MtlFormShown) VMPmet_set(g.ItemIndex() + 1);
  };
  connect(f.cbDopFond, &QCheckBox::clicked, this, ui::guarded(this, &TF_MTL::cbDopFondClick));
  // Both date edits share one handler, though it reads only the stored END date.
  for (ui::DBEdit* e : {static_cast<ui::DBEdit*>(f.DBDateTimeEditEh1), static_cast<ui::DBEdit*>(f.DBDateTimeEditEh2)})
    connect(e, &QLineEdit::textChanged, this, ui::guarded(this, &TF_MTL::DBDateTimeEditEh2Change));

  // Otdel is filtered only while the department box has focus.
  f.Otdelen->OnEnter = [this](ui::DBLookupComboBox&) { data_.Otdel.SetFiltered(true); };
  f.Otdelen->OnExit = [this](ui::DBLookupComboBox&) { data_.Otdel.SetFiltered(false); };
  f.Otdelen->OnCloseUp = [this](ui::DBLookupComboBox&) { OtdelenCloseUp(); };
  f.DBLookupComboBox1->OnEnter = [this](ui::DBLookupComboBox&) {
    // RoundTheClock may be unset, which counts as false. Only then is Nastro narrowed to the
    // stage's current department.
    const bool roundTheClock = data_.RoundTheClock ? data_.RoundTheClock() : false;
    if (roundTheClock && data_.Nastro.Active()) {
      const QVariant otdel = data_.MTL.FieldByName("OTDELENIE")->Value();
      data_.Nastro.SetRange({otdel}, {otdel});
    }
  };
  f.DBLookupComboBox1->OnExit = [this](ui::DBLookupComboBox&) {
    data_.Nastro.DisableControls();
    data_.Koika.DisableControls();
    // The destructor re-enables both tables' controls even when CancelRange or SetFiltered throws.
    struct Enable {
      TData& d;
      ~Enable() {
        d.Nastro.EnableControls();
        d.Koika.EnableControls();
      }
    } enable{data_};
    if (data_.Nastro.Active()) data_.Nastro.CancelRange();
    data_.Koika.SetFiltered(false);
  };
  f.cbAppend->OnClick = [this](ui::DBCheckBox&) { cbAppendClick(); };

  connect(f.Button3, &QPushButton::clicked, this, ui::guarded(this, &TF_MTL::Button3Click));
  connect(f.SpeedButton1, &QPushButton::clicked, this, ui::guarded(this, &TF_MTL::SpeedButton1Click));
  connect(f.SpeedButton3, &QPushButton::clicked, this, ui::guarded(this, &TF_MTL::SpeedButton3Click));
  // OK goes through done, which runs the controls and the write. Cancel skips them.
  connect(f.Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(f.Button2, &QPushButton::clicked, this, &QDialog::reject);
  // "Расчёт стоимости лечения" and "TEST" do nothing.
}

void TF_MTL::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Show events that come from the window system, such as restoring a minimised window, do not
  // reload the editor.
  if (!e->spontaneous()) ui::guard([this] { FormShow(); });
}

void TF_MTL::FormShow() {
  Ui::F_MTL& f = *form;
  ds::Table& mtl = data_.MTL;
  auto card = [this](const char* n) { return data_.Stacion.FieldByName(QString::fromLatin1(n)); };
  // 1. The main page.
  f.mtlTabs->setCurrentIndex(0);
  // Remembered so that leaveEditor can put the department filter back as it was.
  otdelFiltered_ = data_.Otdel.Filtered();
  // 3. The start date: only a card whose operations are all "A25.14.001".
  QStringList services;
  // Collects the service code of every operation row; StartDateEditable decides from that list.
  if (data_.Operat.Active()) {
    ds::Field* uslug = data_.Operat.FieldByName("USLUG");
    for (int i = 0; i < data_.Operat.rowCount(); ++i) services << data_.Operat.rowValue(i, uslug).toString();
  }
  f.DBDateTimeEditEh1->setEnabled(StartDateEditable(services));
  // 4. Intensive care: a yes/no code before 01.05.2004, a number of days since.
  const bool asCode = IntensiveAsCode(card("OUT_STAC")->AsDate());
  f.LabelIntensiv->setText(asCode ? U("Интенсивная терапия") : U("Количество дней интенсивной терапии"));
  f.DBEdit9->setDataReadOnly(asCode);
  setColours(f.DBEdit9, !asCode);
  // Two digits of days are typed; the code's words are shown whole.
  f.DBEdit9->setMaxLength(asCode ? 32767 : 2);
  // 5. The patient.
  QStringList fio;
  for (const char* n : {"FAMILY", "NAME", "FATHER"}) fio << card(n)->AsString().trimmed();
  f.FIO->setText(fio.join(u' '));
  // 6. The leaves of this stage alone (see the header comment).
  ds::Query& leaves = data_.otpusk;
  // The leave query is detached from MTLSource and bound to this stage's ID and NOM_MTL. While the
  // editor is open it no longer follows stage scrolling, and leaveEditor undoes this.
  leaves.Close();
  leaves.SetDataSource(nullptr);
  leaves.SetSQL(QStringLiteral("select * from otpusk where ID=:ID and NOM_MTL=:NOM_MTL"));
  leaves.ParamByName("ID")->SetValue(mtl.FieldByName("ID")->Value());
  leaves.ParamByName("NOM_MTL")->SetValue(mtl.FieldByName("NOM_MTL")->Value());
  leaves.Open();
  f.SpeedButton3->setEnabled(!leaves.IsEmpty());
  // 7. The end date, and the add-leave button with it.
  f.DBDateTimeEditEh2->setFocus();
  // Called directly because setting focus changes no text, so the handler would not run on its
  // own.
  DBDateTimeEditEh2Change();
  // 8. Joint stay with a child.
  const JointStay joint = JointStayFor(card("DR")->AsDate(), card("IN_STAC")->AsDate(),
                                       int(card("TIP_STAC")->AsInteger()), int(mtl.FieldByName("APPEND")->AsInteger()));
  f.Label21->setEnabled(joint.allowed);
  f.cbAppend->setEnabled(joint.allowed);
  f.Label22->setEnabled(joint.daysEnabled);
  f.DBEdit17->setEnabled(joint.daysEnabled);
  // 9. The specialties.
  if (!data_.VR_SPEC.Active()) {
    // A failed opening is swallowed and the specialty list stays empty.
    try {
      data_.VR_SPEC.Open();
    } catch (const std::exception&) {
      // An unreadable handbook leaves the list empty; the opening named it.
    }
  }
  // 10. The payment kind.
  VMPmet_set(int(mtl.FieldByName("OPLAT")->AsInteger()));
  // 11. The cost is computed only with the expertise database at hand.
  f.CostBtn->setEnabled(DM && !DM->ExpertBasePath.isEmpty());
  // The names of the codes as the stage holds them now.
  f.Label8->setText(TStacRoutines::MKB_Find(data_, f.DBEdit2->text()));
  for (auto [edit, name] : {std::pair{f.DBEdit13, f.TComp1}, std::pair{f.DBEdit14, f.TComp2}, std::pair{f.DBEdit15, f.TComp3}})
    name->setText(TStacRoutines::MKB_Find(data_, edit->text()));
  for (int i = 0; i < 3; ++i) accompChanged(i);
  // The page "Случай с ЗНО".
  OncoPageShow();
  // 12.
  MtlFormShown = true;
  // 13. The card's extra-fund mark, shown without writing the card.
  const QSignalBlocker block(f.cbDopFond);
  f.cbDopFond->setChecked(card("DOPFOND")->AsInteger() == 1);
}

void TF_MTL::VMPmet_set(int kind) {
  Ui::F_MTL& f = *form;
  ds::Table& mtl = data_.MTL;
  // Kind 6 enables the four coupon widgets and paints them normally. Any other kind disables and
  // greys them and clears a stored VMP_MET.
  const bool vmp = kind == 6;
  // The coupon is the card's: other kinds show it as stored, not to be changed.
  for (QWidget* w : std::initializer_list<QWidget*>{f.DBEdit19, f.editVmpTalon, f.editTalonDate, f.editVmpDate}) {
    w->setEnabled(vmp);
    setColours(w, vmp);
  }
  if (!vmp && !mtl.FieldByName("VMP_MET")->IsNull())
    setTwice(mtl, [&mtl] { mtl.FieldByName("VMP_MET")->Clear(); });
  const std::optional<int> vidPom = VidPomFor(kind, int(data_.Stacion.FieldByName("TIP_STAC")->AsInteger()));
  // With no value from VidPomFor, VID_POM is left as stored. A value is written only when it
  // differs, so an equal value does not put the stage into editing.
  if (vidPom) {
    ds::Field* field = mtl.FieldByName("VID_POM");
    if (field->IsNull() || field->AsInteger() != *vidPom)
      setTwice(mtl, [&mtl, v = *vidPom] { mtl.FieldByName("VID_POM")->SetAsInteger(v); });
  }
}

// The card is not posted from the stage editor: the mark waits in the
// card's buffer for the card's save, as the card's payment kind does.
void TF_MTL::cbDopFondClick() {
  ds::Table& card = data_.Stacion;
  // The card is put into editing only when it is not editing already.
  if (!card.Editing()) card.Edit();
  card.FieldByName("DOPFOND")->SetAsInteger(form->cbDopFond->isChecked() ? 1 : 0);
}

void TF_MTL::accompChanged(int row) {
  ds::Table& mtl = data_.MTL;
  if (!mtl.Active()) return;
  ui::DBEdit* edits[] = {form->Acc1, form->Acc2, form->Acc3};
  QLabel* names[] = {form->TAcc1, form->TAcc2, form->TAcc3};
  const QString n = QString::number(row + 1);
  // While editing, the edit's text is read because the field may not hold the typed code yet.
  // Otherwise the stored field is read.
  const QString code = mtl.Editing() ? edits[row]->text() : mtl.FieldByName("ACCOMP" + n)->AsString();
  names[row]->setText(TStacRoutines::MKB_Find(data_, code));
  ds::Field* flags = mtl.FieldByName("ACCOMP_L" + n);
  QListWidget* list = accLists_[row];
  if (AccompCodeEntered(code)) {
    list->setEnabled(true);
  } else {
    list->setEnabled(false);
    // Without an entered code the list is disabled and any stored marks are zeroed, which puts the
    // stage into editing.
    if (flags->AsInteger() != 0) {
      if (!mtl.Editing()) mtl.Edit();
      flags->SetAsInteger(0);
    }
  }
  const AccompMarks marks = AccompMarksOf(int(flags->AsInteger()));
  // settingMarks_ makes accompClicked ignore the itemChanged signals these three calls raise, so
  // showing the marks does not write them back.
  settingMarks_ = true;
  list->item(0)->setCheckState(marks.consultation ? Qt::Checked : Qt::Unchecked);
  list->item(1)->setCheckState(marks.treatment ? Qt::Checked : Qt::Unchecked);
  list->item(2)->setCheckState(marks.diagnostics ? Qt::Checked : Qt::Unchecked);
  settingMarks_ = false;
}

void TF_MTL::accompClicked(int row) {
  // Skipped while accompChanged is showing the stored marks.
  if (settingMarks_) return;
  ds::Table& mtl = data_.MTL;
  QListWidget* list = accLists_[row];
  if (!mtl.Editing()) mtl.Edit();
  // AccompFlags packs the three ticks into one integer in list order.
  mtl.FieldByName("ACCOMP_L" + QString::number(row + 1))
      ->SetAsInteger(AccompFlags(list->item(0)->checkState() == Qt::Checked, list->item(1)->checkState() == Qt::Checked,
                                 list->item(2)->checkState() == Qt::Checked));
}

void TF_MTL::diagnosisExit(ui::DBEdit* edit, QLabel* name) {
  // With a name label its shown text is checked; otherwise the edit's code is looked up. An empty
  // message lets the focus leave.
  const QString text = name ? name->text() : TStacRoutines::MKB_Find(data_, edit->text());
  const QString message = DiagnosisExitMessage(text);
  if (message.isEmpty()) return;
  ui::ShowMessage(message);
  // Focus goes back to the edit so the user corrects the code.
  edit->setFocus();
}

bool TF_MTL::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    for (const Coded& c : kCoded) {
      if (watched != form.get()->*c.edit) continue;
      const QString text = static_cast<QKeyEvent*>(event)->text();
      // Only keys that produce exactly one character are looked at. Each edit appears once in the
      // table, so the search stops at its entry.
      if (text.size() != 1) break;
      ui::guard([&] {
        // CodedDigitEntry decides from the column, the character and whether intensive care counts
        // as a code. No value leaves the stage unchanged.
        const auto digit = CodedDigitEntry(QString::fromLatin1(c.column), text[0],
                                           IntensiveAsCode(data_.Stacion.FieldByName("OUT_STAC")->AsDate()));
        if (!digit) return;
        ds::Table& mtl = data_.MTL;
        if (!mtl.Editing()) mtl.Edit();
        mtl.FieldByName(QString::fromLatin1(c.column))->SetAsInteger(*digit);
      });
      break;
    }
  }
  // The event is handed on to QDialog's own filter after any value has been stored.
  return QDialog::eventFilter(watched, event);
}

void TF_MTL::OtdelenCloseUp() {
  Ui::F_MTL& f = *form;
  ds::Table& otdel = data_.Otdel;
  ds::MemTable& koika = data_.Koika;
  QWidget* controls[] = {f.Otdelen, f.DBLookupComboBox1};
  for (QWidget* w : controls) w->setEnabled(false);
  // The destructor re-enables both boxes even on an early return or an exception.
  struct Enable {
    QWidget* const* w;
    ~Enable() {
      w[0]->setEnabled(true);
      w[1]->setEnabled(true);
    }
  } enable{controls};
  koika.SetFiltered(false);
  const bool wasFiltered = otdel.Filtered();
  // Otdel's filter is lifted for the Locate, so the stage's department is found even when filtered
  // out. It is then restored.
  if (wasFiltered) otdel.SetFiltered(false);
  QString ko;
  if (otdel.Active() && otdel.Locate(QStringLiteral("TIP"), data_.MTL.FieldByName("OTDELENIE")->Value()))
    ko = otdel.FieldByName("KO")->AsString();
  // Beds are filtered by the department's KO, or by an empty KO when the department is not found.
  koika.SetFilter(KoikaFilterFor(ko));
  koika.SetFiltered(true);
  if (wasFiltered) otdel.SetFiltered(true);
  // Returning here still runs Enable's destructor.
  if (!koika.Active()) return;
  const QString profile = QString::number(data_.MTL.FieldByName("PROFILE")->AsInteger());
  // A profile absent from the filtered beds is replaced by the first bed's TIP: "12" gives 12, and
  // a blank TIP or no beds gives 0.
  if (!koika.Locate(QStringLiteral("TIP"), profile)) {
    if (!data_.MTL.Editing()) data_.MTL.Edit();
    koika.First();
    const QString tip = koika.IsEmpty() ? QString() : koika.FieldByName("TIP")->AsString().trimmed();
    data_.MTL.FieldByName("PROFILE")->SetAsInteger(tip.isEmpty() ? 0 : tip.toInt());
  }
  // The chosen bed is cleared because the department may have changed.
  if (data_.MemKoika.Active()) {
    data_.MemKoika.Edit();
    data_.MemKoika.FieldByName("id_koika")->Clear();
    data_.MemKoika.Post();
  }
}

void TF_MTL::cbAppendClick() {
  const bool on = form->cbAppend->isChecked();
  // The days field follows the checkbox.
  form->Label22->setEnabled(on);
  form->DBEdit17->setEnabled(on);
}

void TF_MTL::DBDateTimeEditEh2Change() {
  // An inactive stage passes an invalid date to LeaveAddEnabled.
  form->SpeedButton1->setEnabled(LeaveAddEnabled(data_.MTL.Active() ? data_.MTL.FieldByName("END")->AsDate() : QDate()));
}

void TF_MTL::SpeedButton1Click() {
  ds::Query& leaves = data_.otpusk;
  form->DBGrid1->setFocus();
  leaves.Last();
  // An empty leave query gives an invalid date, meaning no earlier leave.
  const QDate lastKon = leaves.IsEmpty() ? QDate() : leaves.FieldByName("KON")->AsDate();
  auto card = [this](const char* n) { return data_.Stacion.FieldByName(QString::fromLatin1(n))->AsDate(); };
  // The bounds come from the card's admission and discharge dates, the last leave's end and the
  // stage's end. A non-empty refusal, which also uses the stage number, stops the adding with a
  // warning.
  const LeaveBounds bounds = LeaveBoundsFor(card("IN_STAC"), card("OUT_STAC"), lastKon, data_.MTL.FieldByName("END")->AsDate());
  const QString refusal = LeaveBoundsRefusal(bounds, int(data_.MTL.FieldByName("NOM_MTL")->AsInteger()));
  if (!refusal.isEmpty()) {
    ui::MessageDlg(refusal, ui::Icon::Warning, ui::Ok);
    return;
  }
  // Without the Add_Otpusk dialog nothing is added.
  if (!Add_Otpusk) return;
  Add_Otpusk->SetBounds(bounds);
  if (ui::ExecDialog(*Add_Otpusk) != QDialog::Accepted) return;
  const Leave leave = Add_Otpusk->Chosen();
  // The new leave is stamped with the card's ID and the stage's NOM_MTL, which match the query's
  // own parameters.
  leaves.Append();
  leaves.FieldByName("ID")->SetValue(data_.Stacion.FieldByName("ID")->Value());
  leaves.FieldByName("NOM_MTL")->SetValue(data_.MTL.FieldByName("NOM_MTL")->Value());
  leaves.FieldByName("NACH")->SetAsDate(leave.nach);
  leaves.FieldByName("KON")->SetAsDate(leave.kon);
  leaves.Post();
  form->SpeedButton3->setEnabled(true);
}

void TF_MTL::SpeedButton3Click() {
  ds::Query& leaves = data_.otpusk;
  // Only the last leave in the query's order is deleted, after a Yes.
  if (ui::MessageDlg(U("Удалить информация о ПОСЛЕДНЕМ лечебном отпуске?"), ui::Icon::Warning, ui::YesNo) == ui::Yes) {
    leaves.Last();
    if (!leaves.IsEmpty()) leaves.Delete();
  }
  // Checked even after No, so the button follows the real count.
  if (leaves.IsEmpty()) form->SpeedButton3->setEnabled(false);
}

void TF_MTL::Button3Click() {
  // Does nothing when the criteria dialog does not exist.
  if (FormExtraCriteriaMTL) FormExtraCriteriaMTL->OpenFromEditor();
}

TF_MTL::SaveOutcome TF_MTL::CheckAndWrite() {
  // What is typed in the focused edit belongs to the stage first.
  if (auto* e = qobject_cast<ui::DBEdit*>(focusWidget()))
    if (!e->UpdateRecord()) return SaveOutcome::Stay;
  for (QWidget* g : std::initializer_list<QWidget*>{form->gbParameters, form->gbDiagnostics, form->gbDeclines})
    g->setEnabled(true);
  PrepareStageForKontrol(data_);
  const QStringList findings = MtlKontrolFindings(data_);
  if (!findings.isEmpty()) {
    bool discard = false;
    if (kontr) {
      kontr->ShowFindings(findings);
      // With the controls window, the user may choose to discard the stage, which closes the
      // editor as cancelled. Without it, the findings are only listed and the editor stays.
      discard = kontr->DiscardChosen();
    } else {
      ui::ShowMessage(findings.join(u'\n'));
    }
    data_.MTLAfterScroll();
    return discard ? SaveOutcome::Discard : SaveOutcome::Stay;
  }
  // Only a clean stage writes: its leaves, then the oncology changes. When
  // the oncology changes cannot be written the leaves stored before go back.
  ds::Table& mtl = data_.MTL;
  const QVariant id = data_.Stacion.FieldByName("ID")->Value(), nom = mtl.FieldByName("NOM_MTL")->Value();
  const QString folder = mtl.DatabaseName;
  try {
    ds::Query& q = data_.Query3;
    // The leaves stored before are read first, so that a failed oncology write can put them back.
    const std::vector<Leave> before = StoredStageLeaves(q, folder, id, nom);
    RewriteStageLeaves(q, folder, id, nom, LeavesOf(data_.otpusk));
    if (DM_ONCO) {
      try {
        DM_ONCO->ApplyOncoUpdates();
      } catch (...) {
        try {
          // A failure of the restore itself is swallowed. The rethrow reports the oncology error.
          RewriteStageLeaves(q, folder, id, nom, before);
        } catch (const std::exception&) {
          // The oncology error below is the one the user acts on.
        }
        throw;
      }
    }
  } catch (const ds::EAbort&) {
    data_.MTLAfterScroll();
    return SaveOutcome::Stay;
  } catch (const std::exception& e) {
    ui::ShowError(QString::fromUtf8(e.what()));
    data_.MTLAfterScroll();
    return SaveOutcome::Stay;
  }
  // MTLAfterScroll runs on every path after the controls, so the stage's dependent views are
  // refreshed whatever the outcome.
  data_.MTLAfterScroll();
  return SaveOutcome::Close;
}

void TF_MTL::done(int result) {
  if (result == QDialog::Accepted) {
    SaveOutcome outcome = SaveOutcome::Stay;
    ui::guard([&] { outcome = CheckAndWrite(); });
    // Stay returns without closing, so the user can correct the stage. Discard closes as rejected.
    if (outcome == SaveOutcome::Stay) return;
    if (outcome == SaveOutcome::Discard) result = QDialog::Rejected;
  }
  // Every close, accepted or not, restores the shared state changed by FormShow.
  leaveEditor();
  QDialog::done(result);
}

void TF_MTL::leaveEditor() {
  MtlFormShown = false;
  // The leave query follows the stage table again, and the department list
  // gets back the filter it had.
  ds::Query& leaves = data_.otpusk;
  const bool open = leaves.Active();
  leaves.Close();
  leaves.SetSQL(QStringLiteral("select * from otpusk where ID=:ID and NOM_MTL=:NOM_MTL"));
  // With the parameters cleared and MTLSource as data source, the query takes its values from the
  // current stage again.
  for (const char* p : {"ID", "NOM_MTL"}) leaves.ParamByName(QString::fromLatin1(p))->Clear();
  leaves.SetDataSource(&data_.MTLSource);
  // Reopened only if it was open before. A failed opening is caught by the guard, so the close
  // still goes ahead.
  if (open) ui::guard([&leaves] { leaves.Open(); });
  // The department filter is changed only when it differs from what FormShow recorded.
  if (data_.Otdel.Filtered() != otdelFiltered_) data_.Otdel.SetFiltered(otdelFiltered_);
}
