/*
 * Binds the representative dialog's edits to the Parents row and binds the status combo to the
 * card itself. Opening the dialog also opens the two handbook lists if needed. Entering either
 * policy edit switches the keyboard to Russian. Leaving either one looks the policy up and
 * repaints the name and date edits when something was found. OK first commits the edit that has
 * focus, then accepts only when the completeness check has no findings.
 */
#include "card/FParents.h"

#include "card/ParentsCheck.h"
#include "common/FrameRoutines.h"
#include "database/DataModul.h"
#include "platform/widgets/dbchoice.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/prompt.h"

#include "ui_FParents.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

bool JustAppended = false;

TfmParents::TfmParents(TData& data, QWidget* owner)
    : QDialog(owner), ui_(std::make_unique<Ui::fmParents>()), data_(data) {
  ui_->setupUi(this);
  // Single border, system menu and minimise only.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  DBEdit9 = ui_->DBEdit9;
  DBEdit10 = ui_->DBEdit10;
  DBEdit1 = ui_->DBEdit1;
  DBEdit2 = ui_->DBEdit2;
  DBEdit3 = ui_->DBEdit3;
  DBDateTimeEditEh1 = ui_->DBDateTimeEditEh1;
  DBLookupComboBox1 = ui_->DBLookupComboBox1;
  DBEdit4 = ui_->DBEdit4;
  DBEdit5 = ui_->DBEdit5;
  DBEdit6 = ui_->DBEdit6;
  DBLookupComboBox2 = ui_->DBLookupComboBox2;
  BitBtn2 = ui_->BitBtn2;
  BitBtn1 = ui_->BitBtn1;

  struct Bound {
    ui::DBEdit* edit;
    const char* field;
    bool upper;
  };
  // Only the policy series and number are forced to upper case; the other edits keep what is
  // typed.
  for (const Bound& b : {Bound{DBEdit9, "SERIA", true}, Bound{DBEdit10, "NUMBER", true}, Bound{DBEdit1, "FAMILY", false},
                         Bound{DBEdit2, "NAME", false}, Bound{DBEdit3, "FATHER", false},
                         Bound{DBDateTimeEditEh1, "DR", false}, Bound{DBEdit4, "DOC_S", false},
                         Bound{DBEdit5, "DOC_N", false}, Bound{DBEdit6, "ADR", false}}) {
    b.edit->setDataSource(&data_.ParentsDS);
    b.edit->setDataField(QString::fromLatin1(b.field));
    b.edit->UpperCase = b.upper;
  }
  // Each handbook is opened only when it is closed, so a list that is already open is not re-read.
  for (ds::Dataset* d : std::initializer_list<ds::Dataset*>{&data_.F_DELEGAT, &data_.Terr_Query})
    if (!d->Active()) {
      try {
        d->Open();
      } catch (const std::exception&) {
        // A handbook that cannot be read leaves its list empty; the opening
        // of the data folder has named it already.
      }
    }
  // This combo writes to the card through StacSource, not to the Parents row like the other edits.
  DBLookupComboBox1->setDataSource(&data_.StacSource);
  DBLookupComboBox1->setDataField(QStringLiteral("F_DELEGAT"));
  DBLookupComboBox1->setListSource(&data_.F_DELEGATDS);
  DBLookupComboBox1->setKeyField(QStringLiteral("CODE"));
  DBLookupComboBox1->setListField(QStringLiteral("NAIM"));
  DBLookupComboBox2->setDataSource(&data_.ParentsDS);
  DBLookupComboBox2->setDataField(QStringLiteral("OBL"));
  DBLookupComboBox2->setListSource(&data_.TerrSource);
  DBLookupComboBox2->setKeyField(QStringLiteral("KOD_T"));
  DBLookupComboBox2->setListField(QStringLiteral("NAIM"));

  // Both policy edits share the same handlers, so the lookup runs after leaving either one, even
  // when only the series was changed.
  for (ui::DBEdit* e : {DBEdit9, DBEdit10}) {
    e->OnEnter = [this](ui::DBEdit&) { DBEdit9Enter(); };
    e->OnExit = [this](ui::DBEdit&) { DBEdit10Exit(); };
  }
  connect(ui_->BitBtn2, &QPushButton::clicked, this, ui::guarded(this, &TfmParents::BitBtn2Click));
  connect(ui_->BitBtn1, &QPushButton::clicked, this, &QDialog::reject);

  adjustSize();
  // The dialog is at least 519 by 254 even when its laid-out contents are smaller.
  resize(size().expandedTo(QSize(519, 254)));
  // It is centred on the primary screen, not on the card editor. Without a primary screen it stays
  // where it was placed.
  if (const QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
}

TfmParents::~TfmParents() = default;

void TfmParents::DBEdit9Enter() { TFrameRoutines::ch_lang(QStringLiteral("ru")); }

void TfmParents::DBEdit10Exit() {
  if (card::ParentFromBase(data_)) {
    // The names and the birth date just taken show at once.
    for (ui::DBEdit* e : {DBEdit1, DBEdit2, DBEdit3, static_cast<ui::DBEdit*>(DBDateTimeEditEh1)}) e->update();
  }
}

void TfmParents::BitBtn2Click() {
  // The text of the edit being typed in counts.
  if (auto* e = qobject_cast<ui::DBEdit*>(focusWidget()); e && !e->UpdateRecord()) return;
  const QString home = QStringLiteral(HARVEL_HOME_TERRITORY);
  ds::Table& card = data_.Stacion;
  // The card side holds the card's POL_OBL and OBL and whether a representative status is shown in
  // the combo.
  const card::ParentsCard cardSide{card.FieldByName(QStringLiteral("POL_OBL"))->AsString(),
                                   card.FieldByName(QStringLiteral("OBL"))->AsString(),
                                   !DBLookupComboBox1->currentText().trimmed().isEmpty()};
  const QStringList findings = card::ParentsFindings(card::ParentsEntryOf(data_.Parents), cardSide, home);
  if (!findings.isEmpty()) {
    ui::MessageBox(card::ParentsErrorText(findings), QStringLiteral("Обнаружены ошибки"), ui::Ok, ui::Icon::Warning);
    return;
  }
  accept();
}
