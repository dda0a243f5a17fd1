// Types of the result columns of a select, as far as the text tells them.
#include "translator_impl.h"

namespace sql::detail {

// out_[open] must be "("; depth is counted from it, and the index of its matching ")" is returned,
// or -1 when it does not close before e.
int Translator::outClose(int open, int e) const {
  int d = 0;
  for (int i = open; i < e; ++i) {
    if (out_[size_t(i)].isOp("(")) ++d;
    if (out_[size_t(i)].isOp(")") && --d == 0) return i;
  }
  return -1;
}

// Types one term out_[b,e): a single token, qualifier.name, a fully parenthesised expression or a
// function call; anything else, or a function not listed, gives nullopt.
std::optional<dbf::FieldDef> Translator::termType(int b, int e) const {
  // Removes the surrounding quotes and undoes doubling, so the text "a""b" in quotes becomes a"b
  // before the catalog lookup.
  auto strip = [](QString n) {
    return n.startsWith('"') ? n.mid(1, n.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\"")) : n;
  };
  if (e - b == 1) {
    const OutTok& t = out_[size_t(b)];
    if (t.kind == OutTok::Date) return dbf::FieldDef::date(QString());
    if (t.kind == OutTok::Word || t.kind == OutTok::Ident) return lookupField(QString(), strip(t.text));
    return std::nullopt;
  }
  if (e - b == 3 && out_[size_t(b + 1)].isOp(".")) return lookupField(strip(out_[size_t(b)].text), strip(out_[size_t(b + 2)].text));
  // The range counts as parenthesised only when the first "(" closes at the last token; in (a)+(b)
  // it closes at b+2, so this case is skipped.
  if (out_[size_t(b)].isOp("(") && outClose(b, e) == e - 1) return exprType(b + 1, e - 1);
  if (out_[size_t(b)].kind == OutTok::Word && e - b >= 3 && out_[size_t(b + 1)].isOp("(") && outClose(b + 1, e) == e - 1) {
    const QString fn = out_[size_t(b)].text.toLower();
    // The first argument, up to a top-level comma.
    int argEnd = b + 2;
    // Stops at the first comma at depth 0 or at the closing ")" at e-1; for f ( a , b ) with b=0,
    // e=6 it stops at 3, so oneArg is false.
    for (int d = 0; argEnd < e - 1; ++argEnd) {
      if (out_[size_t(argEnd)].isOp("(")) ++d;
      else if (out_[size_t(argEnd)].isOp(")")) --d;
      else if (d == 0 && out_[size_t(argEnd)].isOp(",")) break;
    }
    const bool oneArg = argEnd == e - 1;
    // IIF(c, a, b) and COALESCE(a, ...) have the type of their values.
    if ((fn == "coalesce" || fn == "ifnull") && !oneArg) return exprType(b + 2, argEnd);
    // Typed by the second argument, the first value, found with the same comma scan starting after
    // the condition.
    if (fn == "iif" && !oneArg) {
      int second = argEnd + 1, secondEnd = second;
      for (int d = 0; secondEnd < e - 1; ++secondEnd) {
        if (out_[size_t(secondEnd)].isOp("(")) ++d;
        else if (out_[size_t(secondEnd)].isOp(")")) --d;
        else if (d == 0 && out_[size_t(secondEnd)].isOp(",")) break;
      }
      // An empty second argument leaves the call untyped.
      if (secondEnd > second) return exprType(second, secondEnd);
    }
    if (fn == "harvel_date") return dbf::FieldDef::date(QString());
    if (fn == "count") return dbf::FieldDef::numeric(QString(), 10);
    if ((fn == "min" || fn == "max") && oneArg) return exprType(b + 2, argEnd);
    if (fn == "sum" || fn == "total") {
      auto a = exprType(b + 2, argEnd);
      // Width is always 20; decimals come from the argument, but are 0 when the argument is
      // Character or unknown.
      return dbf::FieldDef::numeric(QString(), 20, a && a->type != dbf::FieldType::Character ? a->decimals : 0);
    }
    if (fn == "trim" || fn == "ltrim" || fn == "rtrim" || fn == "upper" || fn == "lower" || fn == "substr" || fn == "harvel_char") {
      auto a = exprType(b + 2, argEnd);
      int width = a && a->type == dbf::FieldType::Character ? a->length : 0;
      // With exactly one token between the comma and ")", that token's text is the width; text
      // that is not a number gives 0, and so no type.
      if (fn == "harvel_char" && !oneArg && argEnd + 2 == e - 1) width = out_[size_t(argEnd + 1)].text.toInt();
      // An unknown or zero width yields no type rather than a zero-width character field.
      if (width <= 0) return std::nullopt;
      return dbf::FieldDef::character(QString(), width);
    }
  }
  return std::nullopt;
}

// Splits out_[b,e) at + and - of depth 0 and counts date terms by their sign; for "e" - "s" + 1
// the dates count +1 and -1, so the total 0 gives a numeric day count, while date + 1 totals 1, a
// date.
std::optional<dbf::FieldDef> Translator::exprType(int b, int e) const {
  int d = 0;
  int termStart = b;
  int sign = 1;
  int dates = 0;
  bool anyDate = false;
  for (int i = b; i <= e; ++i) {
    const bool end = i == e;
    if (!end && out_[size_t(i)].isOp("(")) ++d;
    else if (!end && out_[size_t(i)].isOp(")")) --d;
    // i > termStart leaves a sign that opens a term inside that term, so in a + -b the minus
    // belongs to -b.
    const bool additive = !end && d == 0 && i > termStart && (out_[size_t(i)].isOp("+") || out_[size_t(i)].isOp("-"));
    if (end || additive) {
      // An empty term, as after a trailing + or in an empty range, gives no type.
      if (i == termStart) return std::nullopt;
      const auto t = termType(termStart, i);
      if (t && t->type == dbf::FieldType::Date) {
        anyDate = true;
        dates += sign;
      }
      if (end && termStart == b) return t;  // a single term
      if (!end) sign = out_[size_t(i)].isOp("+") ? 1 : -1;
      termStart = i + 1;
    }
  }
  // Sums without any date are left untyped, even when every term is numeric.
  if (!anyDate) return std::nullopt;
  if (dates == 1) return dbf::FieldDef::date(QString());
  if (dates == 0) return dbf::FieldDef::numeric(QString(), 10);  // days between two dates
  // Totals such as 2 (date + date) have no type.
  return std::nullopt;
}

// Splits the top-level select list at commas of depth 0 and types each item; r_.resultTypes is set
// only when the entry count surely equals the result columns, and is left as it was otherwise.
void Translator::finishSelect() {
  if (selectStart_ < 0 || fromAt_ < 0) {
    // A select without FROM: its items are still typed.
    if (selectStart_ < 0) return;
  }
  const int end = fromAt_ < 0 ? int(out_.size()) : fromAt_;
  std::vector<std::pair<int, int>> items;
  int d = 0;
  int start = selectStart_;
  // The extra pass with i == end closes the last item.
  for (int i = selectStart_; i <= end; ++i) {
    if (i < end && out_[size_t(i)].isOp("(")) ++d;
    else if (i < end && out_[size_t(i)].isOp(")")) --d;
    if (i == end || (d == 0 && out_[size_t(i)].isOp(","))) {
      items.push_back({start, i});
      start = i + 1;
    }
  }
  bool countable = true;
  std::vector<std::optional<dbf::FieldDef>> types;
  for (auto [b, e] : items) {
    // An empty item, as in a,,b or a trailing comma, makes the column count unknown, so typing
    // stops.
    if (b >= e) {
      countable = false;
      break;
    }
    // Stars expand to the fields of their tables.
    if (out_[size_t(e - 1)].isOp("*") && (e - b == 1 || (e - b == 3 && out_[size_t(b + 1)].isOp(".")))) {
      std::vector<const TableUse*> over;
      if (e - b == 1) {
        for (const TableUse& u : r_.tables) over.push_back(&u);
        // Only the tables of the top-level FROM count; subqueries make it uncertain.
        if (int(over.size()) != topTables_) countable = false;
      } else {
        QString q = out_[size_t(b)].text;
        // The alias is compared case-insensitively after its surrounding quotes are cut.
        q = q.startsWith('"') ? q.mid(1, q.size() - 2) : q;
        const TableUse* u = nullptr;
        for (const TableUse& t : r_.tables)
          if (t.alias.compare(q, Qt::CaseInsensitive) == 0) u = &t;
        if (u) over.push_back(u);
        else countable = false;
      }
      for (const TableUse* u : over) {
        const dbf::FieldList* f = catalog_.fields(u->sqliteName);
        // A table whose fields the catalog cannot give leaves the count unknown.
        if (!f) {
          countable = false;
          break;
        }
        for (size_t k = 0; k < f->size(); ++k) types.push_back(std::nullopt);
      }
      continue;
    }
    // Drop an alias: "expr AS name" or "expr name".
    int ee = e;
    // "x AS n" loses two tokens; "x n" loses one when the last token is a Word or Ident that does
    // not follow "." and follows either ")" or a non-operator: "count(*) n" is trimmed, but "t.c"
    // and "a + b" are kept whole.
    if (ee - b >= 3 && out_[size_t(ee - 2)].isWord("AS")) ee -= 2;
    else if (ee - b >= 2 && (out_[size_t(ee - 1)].kind == OutTok::Word || out_[size_t(ee - 1)].kind == OutTok::Ident) &&
             !out_[size_t(ee - 2)].isOp(".") &&
             (out_[size_t(ee - 2)].isOp(")") || out_[size_t(ee - 2)].kind != OutTok::Op))
      ee -= 1;
    types.push_back(exprType(b, ee));
  }
  if (countable) r_.resultTypes = std::move(types);
}


}  // namespace sql::detail
