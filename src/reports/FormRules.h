// What the rule engine of forms No. 30 and No. 14-DS reads before it counts:
// the rows of "strings.DBF" as filtered now with their fill rules of
// "zapoln.dbf", and a row's code list parsed once (MKB_Test is its
// one-call form).
#pragma once

#include <QDate>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

#include "platform/sheet/formula.h"

class TData;

namespace sheet {
class Sheet;
}
namespace ui {
class LongJob;
}

namespace reports {

struct FillRule {
  int col;
  QString condition, increment, where;  // where: the rule row, for messages
};
struct RuleRow {
  int row;
  QString codes;
  std::vector<FillRule> rules;
};

// The rows of Strings as filtered now, with their rules from Zapoln (a
// detail of Strings). A row aimed at sheet row 1 (the scratch cells) or a
// rule without a column raises FormError naming the table and row.
std::vector<RuleRow> readRules(TData& data);

// The value a placeholder of a rule reads from a field of value and text
// (the field's text as the dataset gives it): trimmed, "-1" when empty, in
// a condition; as it stands, "0" when empty, in an increment.
sheet::FieldValue PlaceholderValue(const QVariant& value, QString text, bool increment);

// Adds inc to the count in cell (row, col): a number, a whole number
// written as text, or nothing. Other text raises FormError naming the cell
// and the rule (where).
void AddToCount(sheet::Sheet& sheet, int row, int col, qint64 inc, const QString& where);

// The card datasets of the forms counted in one pass over the cards of
// "STACION.DBF" (Form_zapoln's rules and results, without a query): those
// of the 24-hour stay discharged alive or dead in the period (form No. 30,
// dataset 3), or the final cards of the other types of stay discharged in
// it (form No. 14-DS, datasets 8 and 9; byProfile keys them by PROFILE).
enum class CardSet { Form30, Form141 };
// A card pass made ready ahead of its step (StartFromCards): the rules of
// Strings as filtered then, and the cards of its set and period being read
// meanwhile, up to a few tens of megabytes of the bytes the rules name.
class CardsAhead {
 public:
  ~CardsAhead();
  struct Impl;
  std::unique_ptr<Impl> impl;
};
// The pass of FillFromCards made ready now; none when the rules or the card
// table do not read (FillFromCards meets the fault again and says it).
std::unique_ptr<CardsAhead> StartFromCards(TData& data, sheet::Sheet& sheet, CardSet set, const QDate& start,
                                           const QDate& end, bool byProfile);
// The bytes a card pass hands on ahead of its counting at most (32 MB; a
// test makes it smaller than a block's, and the block counted next is
// still read).
void SetCardsAheadBytes(size_t bytes);
// ahead: a pass StartFromCards made ready for the same set, period and key.
void FillFromCards(TData& data, sheet::Sheet& sheet, CardSet set, const QDate& start, const QDate& end,
                   bool byProfile, ui::LongJob* job, std::unique_ptr<CardsAhead> ahead = nullptr);

// A code list ("A00-B99, J12") parsed into its items: matches(code) is
// MKB_Test(code, list).
class CodeList {
 public:
  explicit CodeList(const QString& list);
  bool matches(const QString& code) const;
  bool takesAll() const { return all_; }

 private:
  struct Item {
    QString lo, hi;
    bool numeric;  // both ends whole numbers
    qint64 nlo, nhi;
  };
  std::vector<Item> items_;
  bool all_ = false;
};

}  // namespace reports
