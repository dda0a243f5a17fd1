// The card editor's oncology additions: the handbook picker of the
// operations page's oncology edits and the referrals of "Добавить в
// направления".
#include "card/Stacion.h"

#include "database/uDM_ONCO.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/prompt.h"
#include "stage/GetDetailField.h"
#include "stage/StacOnco.h"

#include "ui_StacOperations.h"
#include "ui_Stacion.h"

#include <QPushButton>
#include <QToolButton>

namespace {

QString dayText(const QDate& d) { return d.toString(QStringLiteral("dd.MM.yyyy")); }

}  // namespace

void TStac::connectOncoHandlers() {
  Ui::StacOperations& p = *page4;
  const std::pair<QToolButton*, ui::DBEdit*> pickers[] = {{p.btUslugType, p.cbUslugType},
                                                          {p.btSurgeryType, p.cbSurgeryType},
                                                          {p.btTherapyLine, p.cbTherapyLine},
                                                          {p.btTherapyCycle, p.cbTherapyCycle},
                                                          {p.btRadTherapy, p.cbRadTherapy}};
  for (const auto& [button, edit] : pickers)
    connect(button, &QToolButton::clicked, this, ui::guarded([this, e = edit] { getDetailField(e); }));
  connect(p.Button3, &QPushButton::clicked, this, ui::guarded(this, &TStac::Button3Click));
}

void TStac::getDetailField(QObject* sender) { GetDetailField(data_, qobject_cast<ui::DBEdit*>(sender)); }

void TStac::Button3Click() {
  ds::Table& op = data_.Operat;
  if (!DM_ONCO || !op.Active() || op.IsEmpty()) return;
  const QString uslug = op.FieldByName(QStringLiteral("USLUG"))->AsString().trimmed();
  const QDate day = op.FieldByName(QStringLiteral("DATA_OPER"))->AsDate();
  // Without a date, or on a day outside every stage, there is no stage the
  // referral could belong to.
  if (!day.isValid()) {
    ui::ShowMessage(QStringLiteral("У операции не указана дата: направление не добавлено. Укажите дату операции."));
    return;
  }
  const int n = MtlNumberByDate(data_, dayText(day));
  if (n == 0) {
    ui::ShowMessage(QStringLiteral("Дата операции %1 не входит ни в один МТЛ карты: направление не добавлено. "
                                   "Проверьте дату операции и даты МТЛ.")
                        .arg(dayText(day)));
    return;
  }
  ds::Table& mtl = data_.MTL;
  ds::Field* nom = mtl.FieldByName(QStringLiteral("NOM_MTL"));
  ds::Field* dsOnk = mtl.FieldByName(QStringLiteral("DS_ONK"));
  bool suspected = false;
  for (int i = 0; i < mtl.rowCount(); ++i)
    if (mtl.rowValue(i, nom).toInt() == n) suspected = mtl.rowValue(i, dsOnk).toInt() == 1;
  if (!suspected) {
    ui::ShowMessage(QStringLiteral("В ") + MtlOrdinal(n) + QStringLiteral(" МТЛ должна стоять отметка \"Подозрение на ЗНО\""));
    return;
  }
  const Referral r{data_.Stacion.FieldByName(QStringLiteral("ID"))->Value(), uslug, day, n};
  for (const Referral& p : referrals_)
    if (p.id == r.id && p.day == day) return;
  if (referralStored(r)) return;
  appendReferral(r);
  referrals_.push_back(r);
  // The card now has something to save: closing it asks.
  form->bSave->setEnabled(true);
}

bool TStac::referralStored(const Referral& r) {
  ds::Query q(QStringLiteral("referralStored"));
  q.DatabaseName = DM_ONCO->tblOncoDirections.DatabaseName;
  q.SetSQL(QStringLiteral("select ID from \"ONCO_DIRECTION.dbf\" where ID=:ID and DATE_USLUG=:DAY"));
  q.ParamByName(QStringLiteral("ID"))->SetValue(r.id);
  q.ParamByName(QStringLiteral("DAY"))->SetAsDate(r.day);
  q.Open();
  return !q.IsEmpty();
}

void TStac::appendReferral(const Referral& r) {
  // The directions follow the card's oncology case, which a stage only
  // suspected of cancer does not have: the card's ID is set here.
  ds::CachedTable& dir = DM_ONCO->tblOncoDirections;
  dir.CheckBrowseMode();
  dir.Append();
  dir.FieldByName(QStringLiteral("ID"))->SetValue(r.id);
  dir.FieldByName(QStringLiteral("USLUG_FROM"))->SetAsString(r.uslug);
  dir.FieldByName(QStringLiteral("DATE_USLUG"))->SetAsDate(r.day);
  dir.FieldByName(QStringLiteral("NOM_MTL"))->SetAsInteger(r.nom);
  dir.Post();
}

void TStac::writeReferrals() {
  if (referrals_.empty() || !DM_ONCO) return;
  DM_ONCO->ApplyOncoUpdates();
  referrals_.clear();
}

void TStac::dropReferrals() {
  if (referrals_.empty() || !DM_ONCO) return;
  referrals_.clear();
  DM_ONCO->CancelOncoUpdates();
}

void TStac::restoreReferrals(quint64 appliedBefore) {
  if (referrals_.empty() || !DM_ONCO) return;
  // A stage editor that wrote the oncology changes wrote the referrals with
  // them (or they were deleted there on purpose).
  if (DM_ONCO->AppliedCount != appliedBefore) {
    referrals_.clear();
    return;
  }
  // A write that failed keeps the cache, the referrals in it.
  if (DM_ONCO->tblOncoDirections.UpdatesPending()) return;
  std::vector<Referral> kept;
  for (const Referral& r : referrals_) {
    if (referralStored(r)) continue;
    appendReferral(r);
    kept.push_back(r);
  }
  referrals_ = std::move(kept);
}
