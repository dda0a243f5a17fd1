// The card search behind the search dialog TFind_Dlg, tested without a
// window.
//
// A search finds the cards of one type of stay by surname, name, patronymic
// (patterns: "*" any run of characters, "?" one character, no wildcard of
// its own, so a plain surname finds only that whole surname), by the
// case-history number NOMIB (up to 12 digits) and by a range of admission
// dates. Every value goes into the statement as a bound parameter, so a
// quote or a bracket typed by the user is only a character to match. Names
// are compared upper-cased on both sides with the same rule (Russian letters
// with ё, and Latin letters).
//
// The search runs on a query of its own (over STACION.DBF of the card
// table's folder): the data module's work queries are never touched. It
// reads the IDs of the found cards in table order and keeps a position
// among them for stepping through; moving the card editor is the caller's
// work.
//
// Errors: a criterion that is not valid (NOMIB not a number of up to 12
// digits, a date that is no date) gives the Russian message naming the row
// before anything runs; errors of the statement raise EDatabaseError.
#pragma once

#include <QDate>
#include <QString>

#include <memory>
#include <vector>

class TData;
namespace ds {
class Query;
}

namespace card {

// The values typed into the six rows of the search grid; blank ones are
// not used.
struct CardSearchCriteria {
  // Dates as dd.mm.yyyy. The initializers let a search name only the
  // criteria it uses.
  QString family = {}, name = {}, father = {}, nomib = {}, inFrom = {}, inTo = {};
};

// A wildcard pattern as LIKE reads it with the escape character "\":
// trimmed, a typed "%", "_" or "\" escaped (the search has no wildcard of
// those; they match themselves), then "*" -> "%", "?" -> "_", upper-cased
// (Russian letters with ё, Latin letters).
QString WildcardToLike(const QString& value);

// The Russian message for criteria that cannot be searched, empty when
// they can.
QString CardSearchProblem(const CardSearchCriteria& c);

class CardSearch {
 public:
  explicit CardSearch(TData& data);
  ~CardSearch();

  // Runs the search over the cards whose TIP_STAC is tipStac; the number of
  // cards found. The position is on the first of them. Criteria with a
  // problem (CardSearchProblem) raise EDatabaseError with its text.
  int Run(int tipStac, const CardSearchCriteria& c);
  // Forgets the found cards.
  void Clear();

  int Count() const { return int(ids_.size()); }
  // 1-based position of the current found card; Count() + 1 past the last.
  int Position() const { return pos_ + 1; }
  bool AtEnd() const { return pos_ >= ids_.size(); }
  double CurrentId() const { return ids_.at(pos_); }
  void Next() {
    if (pos_ < ids_.size()) ++pos_;
  }

  // "Запись № i из n" for the current position.
  QString PositionText() const;

 private:
  TData& data_;
  std::unique_ptr<ds::Query> q_;
  std::vector<double> ids_;
  size_t pos_ = 0;
};

}  // namespace card
