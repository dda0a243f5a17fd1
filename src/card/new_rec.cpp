#include "card/new_rec.h"

#include <QButtonGroup>
#include <QGuiApplication>
#include <QScreen>

#include "common/FrameRoutines.h"
#include "database/DataModul.h"
#include "platform/widgets/dbchoice.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/prompt.h"
#include "ui_new_rec.h"

TNewRec* NewRec = nullptr;

TNewRec::TNewRec(TData& data, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::NewRec>()), data_(data) {
  ui_->setupUi(this);
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
  Label3 = ui_->Label3;
  Label5 = ui_->Label5;
  Label4 = ui_->Label4;
  Label15 = ui_->Label15;
  Label16 = ui_->Label16;
  DBEdit1 = ui_->DBEdit1;
  DBEdit2 = ui_->DBEdit2;
  DBDateTimeEditEh1 = ui_->DBDateTimeEditEh1;
  DBDateTimeEditEh2 = ui_->DBDateTimeEditEh2;
  rgIng = ui_->rgIng;
  DBLookupComboBox9 = ui_->DBLookupComboBox9;
  DBLookupComboBox1 = ui_->DBLookupComboBox1;
  DBEdit13 = ui_->DBEdit13;
  DBEdit14 = ui_->DBEdit14;
  OKBtn = ui_->OKBtn;
  CancelBtn = ui_->CancelBtn;

  struct Bound {
    ui::DBEdit* edit;
    const char* field;
    bool upper;
  };
  for (const Bound& b : {Bound{DBEdit1, "SERIA", true}, Bound{DBEdit2, "NUMBER", true},
                         Bound{DBDateTimeEditEh1, "DATE_N", false}, Bound{DBDateTimeEditEh2, "DATE_E", false},
                         Bound{DBEdit13, "d_seria", true}, Bound{DBEdit14, "d_nomber", true}}) {
    b.edit->setDataSource(&data_.StacSource);
    b.edit->setDataField(QString::fromLatin1(b.field));
    b.edit->UpperCase = b.upper;
  }
  DBLookupComboBox9->setDataSource(&data_.StacSource);
  DBLookupComboBox9->setDataField(QStringLiteral("DOKUMENT"));
  DBLookupComboBox9->setListSource(&data_.Docum_Source);
  DBLookupComboBox9->setKeyField(QStringLiteral("KOD"));
  DBLookupComboBox9->setListField(QStringLiteral("NAME"));
  DBLookupComboBox1->setDataSource(&data_.StacSource);
  DBLookupComboBox1->setDataField(QStringLiteral("F_DOCS"));
  DBLookupComboBox1->setListSource(&data_.F_DOCSDS);
  DBLookupComboBox1->setKeyField(QStringLiteral("C_DOC"));
  DBLookupComboBox1->setListField(QStringLiteral("NAIM_PFR"));

  // Names are typed in Russian.
  auto russian = [](auto&) { TFrameRoutines::ch_lang(QStringLiteral("ru")); };
  DBEdit1->OnEnter = russian;
  DBEdit13->OnEnter = russian;
  DBLookupComboBox9->OnEnter = russian;

  rgGroup_ = new QButtonGroup(this);
  rgGroup_->addButton(ui_->rgIngLocal, 0);
  rgGroup_->addButton(ui_->rgIngOther, 1);
  connect(rgGroup_, &QButtonGroup::idClicked, this, [this] { rgIngClick(); });
  // A click leaves the focus where it is: closing hands the text over once
  // (done), so a refused value shows its message once.
  OKBtn->setFocusPolicy(Qt::TabFocus);
  CancelBtn->setFocusPolicy(Qt::TabFocus);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  // A change of the card's document kind anywhere updates the dialog.
  data_.DocumentKindChanged = [this] { UpdateDocumentFields(); };
  if (!NewRec) NewRec = this;
}

TNewRec::~TNewRec() {
  data_.DocumentKindChanged = nullptr;
  if (NewRec == this) NewRec = nullptr;
}

int TNewRec::rgIngItemIndex() const { return rgGroup_->checkedId(); }

void TNewRec::setRgIngItemIndex(int index) {
  if (QAbstractButton* b = rgGroup_->button(index)) b->setChecked(true);
}

std::optional<int> TNewRec::PassportTypeOf(int dokument) {
  switch (dokument) {
    case 0:
    case 4:
      return 0;
    case 5:
      return 18;
    case 6:
      return 3;
    case 7:
      return 4;
    case 8:
      return 5;
    case 9:
      return 7;
    case 10:
    case 11:
    case 12:
    case 13:
      return dokument;
    case 14:
      return 17;
    default:
      return std::nullopt;
  }
}

bool TNewRec::PassportTypeWanted() const {
  if (!data_.Stacion.Active()) return false;
  const qint64 kind = data_.Stacion.FieldByName(QStringLiteral("DOKUMENT"))->AsInteger();
  return (kind == 1 || kind == 3) && rgIngItemIndex() == 1;
}

void TNewRec::UpdateDocumentFields() {
  const bool wanted = PassportTypeWanted();
  Label4->setVisible(wanted);
  DBLookupComboBox1->setVisible(wanted);
  // The layout puts the series and number below the picker, or in its
  // place while it is hidden.
  if (wanted) return;  // the user picks the type
  ds::Table& card = data_.Stacion;
  const bool editing = card.Editing();
  if (!editing || !card.Modified()) return;
  if (const std::optional<int> type =
          PassportTypeOf(int(card.FieldByName(QStringLiteral("DOKUMENT"))->AsInteger())))
    card.FieldByName(QStringLiteral("F_DOCS"))->SetAsInteger(*type);
}

void TNewRec::FormShow() {
  QString territory;
  if (data_.Stacion.Active())
    territory = data_.Stacion.FieldByName(QStringLiteral("POL_OBL"))->AsString().trimmed();
  setRgIngItemIndex(!territory.isEmpty() && territory != QStringLiteral(HARVEL_HOME_TERRITORY) ? 1 : 0);
  UpdateDocumentFields();
}

void TNewRec::rgIngClick() { UpdateDocumentFields(); }

void TNewRec::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() -
         QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
  ui::guard([this] { FormShow(); });
}

void TNewRec::done(int result) {
  // The edit that has the focus hands its text to the card first; a value
  // the card refuses has shown its message and taken the focus back.
  OKBtn->setFocus();
  if (focusWidget() != OKBtn) {
    if (result == QDialog::Accepted) return;  // OK closes only on values the card took
  } else if (result == QDialog::Accepted) {
    // Without the window's focus no edit was left: hand over what is typed.
    for (ui::DBEdit* e : findChildren<ui::DBEdit*>())
      if (!e->UpdateRecord()) return;
  }
  QDialog::done(result);
}
