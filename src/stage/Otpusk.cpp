/*
 * Holds the rules for therapeutic leaves and the dialog that asks for one. The free functions work
 * out the range a new leave may take and the reasons to refuse one leave or any leave, and they
 * read or rewrite a stage's rows in otpusk through a query. RewriteStageLeaves reads the stored
 * rows first, writes only when they differ and writes them back if the write throws. TAdd_Otpusk
 * limits its two pickers to the bounds given by SetBounds and accepts OK only when LeaveRefusal
 * returns nothing. The first instance made is kept in Add_Otpusk until it is destroyed.
 */
#include "stage/Otpusk.h"

#include "platform/dataset/errors.h"
#include "platform/dataset/query.h"
#include "platform/widgets/prompt.h"

#include "ui_Otpusk.h"

#include <QDateEdit>
#include <QPushButton>

// Set by the first TAdd_Otpusk constructed and cleared only by that same instance's destructor.
TAdd_Otpusk* Add_Otpusk = nullptr;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
// Message dates read as day.month.year, for example 05.03.2004.
QString dateText(const QDate& d) { return d.toString(QStringLiteral("dd.MM.yyyy")); }

std::vector<Leave> storedLeaves(ds::Query& q, const QVariant& id, const QVariant& nomMtl) {
  q.Close();
  q.SetSQL(QStringLiteral("select NACH, KON from otpusk where ID=:id and NOM_MTL=:nom"));
  q.ParamByName("id")->SetValue(id);
  q.ParamByName("nom")->SetValue(nomMtl);
  q.Open();
  // The rows are read while the query is open, and it is closed again before returning.
  std::vector<Leave> out = LeavesOf(q);
  q.Close();
  return out;
}

void writeLeaves(ds::Query& q, const QVariant& id, const QVariant& nomMtl, const std::vector<Leave>& leaves) {
  q.Close();
  // The stage's rows are replaced as a whole: all are deleted, then each leave is inserted; none
  // is updated in place.
  q.SetSQL(QStringLiteral("delete from otpusk where ID=:id and NOM_MTL=:nom"));
  q.ParamByName("id")->SetValue(id);
  q.ParamByName("nom")->SetValue(nomMtl);
  q.ExecSQL();
  q.SetSQL(QStringLiteral("insert into \"otpusk.dbf\" (ID, NOM_MTL, NACH, KON) values (:id, :nom, :nach, :kon)"));
  for (const Leave& l : leaves) {
    q.ParamByName("id")->SetValue(id);
    q.ParamByName("nom")->SetValue(nomMtl);
    // An invalid date is bound as a null value.
    q.ParamByName("nach")->SetValue(l.nach.isValid() ? QVariant(l.nach) : QVariant());
    q.ParamByName("kon")->SetValue(l.kon.isValid() ? QVariant(l.kon) : QVariant());
    q.ExecSQL();
  }
}

}  // namespace

LeaveBounds LeaveBoundsFor(const QDate& inStac, const QDate& outStac, const QDate& lastKon, const QDate& stageEnd) {
  LeaveBounds b;
  // For example, admission on 01.03, a last leave ending on 10.03, a stage ending on 20.03 and
  // discharge on 15.03 give 10.03 to 15.03. With no earlier leave, the range is 01.03 to 15.03.
  b.lower = (!lastKon.isValid() || lastKon < inStac) ? inStac : lastKon;
  // An invalid stage end leaves the upper bound invalid, which fits() rejects and
  // LeaveBoundsRefusal reports.
  b.upper = (outStac.isValid() && stageEnd.isValid() && stageEnd > outStac) ? outStac : stageEnd;
  return b;
}

bool LeaveAddEnabled(const QDate& stageEnd) { return stageEnd.isValid() && stageEnd >= QDate(2000, 1, 1); }

QString LeaveRefusal(const Leave& leave, const LeaveBounds& bounds) {
  // The checks run in order: both dates present, start not after end, then the bounds. Only the
  // first failure is reported.
  if (!leave.nach.isValid() || !leave.kon.isValid())
    return U("Укажите даты начала и окончания лечебного отпуска.");
  if (leave.nach > leave.kon)
    return U("Дата начала лечебного отпуска (%1) позже даты его окончания (%2).\nИсправьте даты.")
        .arg(dateText(leave.nach), dateText(leave.kon));
  if (leave.nach < bounds.lower || leave.kon > bounds.upper)
    return U("Лечебный отпуск может лежать только в пределах с %1 по %2.\nИсправьте даты.")
        .arg(dateText(bounds.lower), dateText(bounds.upper));
  return {};
}

QString LeaveBoundsRefusal(const LeaveBounds& bounds, int nomMtl) {
  // Past fits(), the cases are tried in order: no lower bound, no upper bound, then a lower bound
  // after the upper.
  if (bounds.fits()) return {};
  if (!bounds.lower.isValid())
    return U("Для МТЛ №%1 нельзя добавить лечебный отпуск: в карте не указана дата поступления.\n"
             "Укажите дату поступления в карте.")
        .arg(nomMtl);
  if (!bounds.upper.isValid())
    return U("Для МТЛ №%1 нельзя добавить лечебный отпуск: не указана дата завершения МТЛ.\n"
             "Укажите дату завершения МТЛ.")
        .arg(nomMtl);
  return U("Для МТЛ №%1 нельзя добавить лечебный отпуск: новый отпуск мог бы начаться не раньше %2, "
           "а МТЛ заканчивается %3.\nИсправьте дату завершения МТЛ или удалите последний отпуск.")
      .arg(nomMtl)
      .arg(dateText(bounds.lower), dateText(bounds.upper));
}

std::vector<Leave> LeavesOf(ds::Dataset& leaves) {
  std::vector<Leave> out;
  ds::Field* nach = leaves.FieldByName(QStringLiteral("NACH"));
  ds::Field* kon = leaves.FieldByName(QStringLiteral("KON"));
  for (int i = 0; i < leaves.rowCount(); ++i)
    out.push_back({leaves.rowValue(i, nach).toDate(), leaves.rowValue(i, kon).toDate()});
  return out;
}

std::vector<Leave> StoredStageLeaves(ds::Query& q, const QString& folder, const QVariant& id, const QVariant& nomMtl) {
  q.Close();
  q.DatabaseName = folder;
  return storedLeaves(q, id, nomMtl);
}

void RewriteStageLeaves(ds::Query& q, const QString& folder, const QVariant& id, const QVariant& nomMtl,
                        const std::vector<Leave>& leaves) {
  const std::vector<Leave> before = StoredStageLeaves(q, folder, id, nomMtl);
  // Leave's == compares both dates, so the same leaves in the same order write nothing, while a
  // changed order rewrites them.
  if (before == leaves) return;
  try {
    writeLeaves(q, id, nomMtl, leaves);
  } catch (const std::exception& e) {
    QString text = U("Не удалось записать лечебные отпуска МТЛ №%1 в файл \"otpusk.dbf\": %2")
                       .arg(nomMtl.toInt())
                       .arg(QString::fromUtf8(e.what()));
    try {
      // The rows read before are written back in the same way. The message says whether that
      // worked, and the thrown EDatabaseError carries both parts.
      writeLeaves(q, id, nomMtl, before);
      text += U("\nПрежние отпуска этого МТЛ сохранены как были. Проверьте диск и сохраните МТЛ ещё раз.");
    } catch (const std::exception& again) {
      text += U("\nПрежние отпуска этого МТЛ восстановить не удалось: %1\nПроверьте диск и сохраните МТЛ ещё раз.")
                  .arg(QString::fromUtf8(again.what()));
    }
    q.Close();
    throw ds::EDatabaseError(text);
  }
  q.Close();
}

TAdd_Otpusk::TAdd_Otpusk(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::Add_Otpusk>()) {
  ui_->setupUi(this);
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
  DateTimePicker1 = ui_->DateTimePicker1;
  DateTimePicker2 = ui_->DateTimePicker2;
  OKBtn = ui_->OKBtn;
  CancelBtn = ui_->CancelBtn;
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  // Only the first instance becomes Add_Otpusk; later ones leave it pointing to the first.
  if (!Add_Otpusk) Add_Otpusk = this;
}

TAdd_Otpusk::~TAdd_Otpusk() {
  if (Add_Otpusk == this) Add_Otpusk = nullptr;
}

void TAdd_Otpusk::SetBounds(const LeaveBounds& bounds) {
  bounds_ = bounds;
  // Both pickers share one range, and the start shows the lower bound while the end shows the
  // upper.
  for (QDateEdit* p : {DateTimePicker1, DateTimePicker2}) p->setDateRange(bounds.lower, bounds.upper);
  DateTimePicker1->setDate(bounds.lower);
  DateTimePicker2->setDate(bounds.upper);
}

Leave TAdd_Otpusk::Chosen() const { return {DateTimePicker1->date(), DateTimePicker2->date()}; }

void TAdd_Otpusk::done(int result) {
  if (result == QDialog::Accepted) {
    // On OK the leave is checked again despite the limited pickers, which catches a start after
    // the end. A refusal shows a warning, focuses the start picker and keeps the dialog open.
    const QString refusal = LeaveRefusal(Chosen(), bounds_);
    if (!refusal.isEmpty()) {
      ui::MessageDlg(refusal, ui::Icon::Warning, ui::Ok);
      DateTimePicker1->setFocus();
      return;
    }
  }
  QDialog::done(result);
}
