// Therapeutic leaves of a treatment stage: the dialog TAdd_Otpusk (single
// instance Add_Otpusk, made at start) that asks for one leave, and the rules
// of the leave group of the stage editor.
//
// The leaves of the stage are edited in memory (Data->otpusk, cached) while
// the editor is open; RewriteStageLeaves writes them to "otpusk.dbf" when the
// editor closes after a clean check. It writes nothing when the stored
// leaves are already those; otherwise it deletes the stage's rows and
// inserts the new ones, all values bound. A write that fails puts the rows
// stored before back (delete again, insert them) and raises
// ds::EDatabaseError naming the file and the stage; the stored leaves of the
// stage are then as they were, unless putting them back failed too, which
// the message says.
#pragma once

#include <QDate>
#include <QDialog>
#include <QVariant>

#include <memory>
#include <vector>

class QDateEdit;
class QPushButton;
namespace ds {
class Dataset;
class Query;
}  // namespace ds
namespace Ui {
class Add_Otpusk;
}

struct Leave {
  QDate nach, kon;
  bool operator==(const Leave& o) const { return nach == o.nach && kon == o.kon; }
};

// The range a new leave may take: from the admission date, or from the end
// of the last leave when that is later; to the stage's end, or to the
// discharge when the stage ends after it (a card not yet discharged: the
// stage's end).
struct LeaveBounds {
  QDate lower, upper;
  // A leave fits: both bounds are dates and the lower is not after the upper.
  bool fits() const { return lower.isValid() && upper.isValid() && lower <= upper; }
};
LeaveBounds LeaveBoundsFor(const QDate& inStac, const QDate& outStac, const QDate& lastKon, const QDate& stageEnd);

// The add-leave button is enabled for a stage ending on 01.01.2000 or later.
bool LeaveAddEnabled(const QDate& stageEnd);

// Why a leave the dialog gives cannot be taken (empty: it can).
QString LeaveRefusal(const Leave& leave, const LeaveBounds& bounds);
// Why no leave can be added to a stage at all (empty: one can).
QString LeaveBoundsRefusal(const LeaveBounds& bounds, int nomMtl);

// The leaves of an open leave dataset (NACH, KON) in its row order; the
// dataset's current row is kept.
std::vector<Leave> LeavesOf(ds::Dataset& leaves);

// The leaves of stage nomMtl of card id as "otpusk.dbf" of folder holds them
// (read through q).
std::vector<Leave> StoredStageLeaves(ds::Query& q, const QString& folder, const QVariant& id, const QVariant& nomMtl);

// Rewrites the leaves of stage nomMtl of card id in "otpusk.dbf" of folder
// through q (see the header comment).
void RewriteStageLeaves(ds::Query& q, const QString& folder, const QVariant& id, const QVariant& nomMtl,
                        const std::vector<Leave>& leaves);

class TAdd_Otpusk : public QDialog {
  Q_OBJECT

 public:
  explicit TAdd_Otpusk(QWidget* parent = nullptr);
  ~TAdd_Otpusk() override;

  QDateEdit* DateTimePicker1 = nullptr;  // first day
  QDateEdit* DateTimePicker2 = nullptr;  // last day
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

  // Both pickers limited to the bounds, the start on the lower, the end on
  // the upper bound.
  void SetBounds(const LeaveBounds& bounds);
  Leave Chosen() const;

 protected:
  // OK closes only with a start not after the end.
  void done(int result) override;

 private:
  std::unique_ptr<Ui::Add_Otpusk> ui_;
  LeaveBounds bounds_;
};

extern TAdd_Otpusk* Add_Otpusk;
