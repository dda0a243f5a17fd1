/*
 * Turns the tokens of one statement into SQLite SQL. emitRange walks the tokens and pushes output
 * tokens: it resolves each table through the catalog under an alias, checks and converts literals
 * against the column they meet, and rewrites TRIM, SUBSTRING, EXTRACT and CAST. run then finishes
 * the output in a fixed order: the record-number column, LIKE over a column into harvel_like
 * calls, COLLATE RU on ORDER BY items, and finally the texts joined by single spaces. translate
 * runs two passes over the same tokens, the second one knowing the tables the first found.
 */
#include "translator_impl.h"

#include <QRegularExpression>

#include <algorithm>

namespace sql {
namespace detail {

// Depth counting starts at the open token itself. For ( a ( b ) ) with open at the first (, the
// depth goes 1, 2, 1, 0 and the last ) is returned. With no match before end, the translation
// fails, naming the 1-based position of the (.
int Translator::findClose(int open, int end) const {
  int d = 0;
  for (int i = open; i < end; ++i) {
    if (at(i).isOp("(")) ++d;
    if (at(i).isOp(")") && --d == 0) return i;
  }
  fail(QStringLiteral("missing ')' for '(' at position %1").arg(at(open).pos + 1));
}

// Words inside parentheses between b and e are skipped. With last set the scan goes on and returns
// the final top-level match; otherwise it returns the first. The result is -1 when there is none.
int Translator::findTopLevel(int b, int e, const char* word, bool last) const {
  int d = 0;
  int found = -1;
  for (int i = b; i < e; ++i) {
    if (at(i).isOp("(")) ++d;
    else if (at(i).isOp(")")) --d;
    else if (d == 0 && at(i).isWord(word)) {
      found = i;
      if (!last) return i;
    }
  }
  return found;
}

// The quoted and bare spellings of a name are cached under different keys (q: and b:), since the
// catalog is told which one it got. translate shares this map between both passes, so the catalog
// is asked once per spelling. A catalog error ends the translation.
QString Translator::resolve(const QString& name, bool quoted) {
  const QString key = (quoted ? QStringLiteral("q:") : QStringLiteral("b:")) + name;
  auto it = resolved_.find(key);
  if (it != resolved_.end()) return it->second;
  dbf::Result<QString> r = catalog_.resolveTable(name, quoted);
  if (!r.ok()) fail(r.status().message());
  resolved_[key] = r.value();
  return r.value();
}

// Aliases are searched before base names, so a qualifier that is one table's alias and another
// table's name means the aliased table. In the first pass no tables are known, and this returns
// null.
const TableUse* Translator::tableByQualifier(const QString& q) const {
  if (!known_) return nullptr;
  for (const TableUse& t : *known_)
    if (t.alias.compare(q, Qt::CaseInsensitive) == 0) return &t;
  for (const TableUse& t : *known_)
    if (baseName(t.written).compare(q, Qt::CaseInsensitive) == 0) return &t;
  return nullptr;
}

// A qualified name is looked up only in the table its qualifier names. An unqualified name takes
// the first table, in the order the statement names them, that has a field of that name.
std::optional<dbf::FieldDef> Translator::lookupField(const QString& qualifier, const QString& name) const {
  if (!known_) return std::nullopt;
  auto fieldIn = [&](const TableUse& t) -> std::optional<dbf::FieldDef> {
    const dbf::FieldList* f = catalog_.fields(t.sqliteName);
    if (!f) return std::nullopt;
    const int k = dbf::findField(*f, name);
    if (k < 0) return std::nullopt;
    return (*f)[size_t(k)];
  };
  if (!qualifier.isEmpty()) {
    const TableUse* t = tableByQualifier(qualifier);
    return t ? fieldIn(*t) : std::nullopt;
  }
  for (const TableUse& t : *known_)
    if (auto f = fieldIn(t)) return f;
  return std::nullopt;
}

std::optional<dbf::FieldType> Translator::lookupColumn(const QString& qualifier, const QString& name) const {
  if (auto f = lookupField(qualifier, name)) return f->type;
  return std::nullopt;
}

// k is the last token of a column reference. A bare double-quoted text is a literal, so it counts
// as a column only after a dot, while a bracketed name counts anywhere. For a.b the qualifier is
// the word two tokens back.
std::optional<dbf::FieldType> Translator::columnEndingAt(int k) const {
  const Token& t = at(k);
  const bool afterDot = at(k - 1).isOp(".");
  if (t.kind == TokenKind::Word && !isReserved(t)) {
    return lookupColumn(afterDot && at(k - 2).is(TokenKind::Word) ? at(k - 2).value : QString(), t.value);
  }
  if ((t.kind == TokenKind::DoubleQuoted && afterDot) || t.kind == TokenKind::Bracketed)
    return lookupColumn(afterDot ? at(k - 2).value : QString(), t.value);
  return std::nullopt;
}

// A word followed by ( is a call, not a column. In q.x, the part after the dot may be a word, a
// double-quoted name or a bracketed name.
std::optional<dbf::FieldType> Translator::columnStartingAt(int k) const {
  const Token& t = at(k);
  if (t.kind == TokenKind::Bracketed) return lookupColumn(QString(), t.value);
  if (t.kind != TokenKind::Word || isReserved(t) || at(k + 1).isOp("(")) return std::nullopt;
  if (at(k + 1).isOp(".")) {
    const Token& c = at(k + 2);
    if (c.is(TokenKind::Word) || c.is(TokenKind::DoubleQuoted) || c.is(TokenKind::Bracketed)) return lookupColumn(t.value, c.value);
    return std::nullopt;
  }
  return lookupColumn(QString(), t.value);
}

// The type of the column that the literal or parameter at i is compared with
// or assigned to, when the statement says it plainly.
std::optional<dbf::FieldType> Translator::partnerType(int i) const {
  // Inside a one-token VALUES item, that position's column decides, even when it is unknown.
  // Otherwise the left side is tried first, skipping opening parentheses: x = lit, x NOT LIKE lit,
  // x BETWEEN lit, or x BETWEEN a AND lit when the low bound is one token. Failing that, a
  // comparison after the closing parentheses gives the column that follows it, as in lit < d.
  if (valueTargetSet_) return valueTarget_;
  int j = i - 1;
  while (at(j).isOp("(")) --j;
  if (isComparison(at(j)) || at(j).isWord("LIKE")) {
    int k = j - 1;
    if (at(k).isWord("NOT")) --k;
    if (auto t = columnEndingAt(k)) return t;
  } else if (at(j).isWord("BETWEEN")) {
    int k = j - 1;
    if (at(k).isWord("NOT")) --k;
    if (auto t = columnEndingAt(k)) return t;
  } else if (at(j).isWord("AND") && at(j - 2).isWord("BETWEEN")) {
    int k = j - 3;
    if (at(k).isWord("NOT")) --k;
    if (auto t = columnEndingAt(k)) return t;
  }
  j = i + 1;
  while (at(j).isOp(")")) ++j;
  if (isComparison(at(j))) return columnStartingAt(j + 1);
  return std::nullopt;
}

void Translator::literal(int i) {
  const Token& t = at(i);
  // A LIKE pattern is text whatever column it is matched against.
  int j = i - 1;
  while (at(j).isOp("(")) --j;
  if (at(j).isWord("LIKE") || at(j).isWord("ESCAPE")) {
    // Dates are day numbers inside; a pattern over them would match digits.
    const int k = at(j - 1).isWord("NOT") ? j - 2 : j - 1;
    // Only LIKE checks the column, and k skips a NOT, so name NOT LIKE '1%' over a date column
    // fails too.
    if (at(j).isWord("LIKE") && columnEndingAt(k) == dbf::FieldType::Date)
      fail(QStringLiteral("LIKE cannot match a date column with %1").arg(t.raw));
    push(OutTok::Literal, quoteLiteral(t.value));
    return;
  }
  bool shaped = false;
  const QDate d = parseDialectDate(t.value, &shaped);
  const auto partner = partnerType(i);
  // A text that can never equal its column is an error, not an empty result.
  if (partner && !t.value.trimmed().isEmpty()) {
    // A blank text skips both checks. Against a date column only the dd.mm.yyyy shape passes.
    // Against a Numeric or Float column the trimmed text must read as a double, so ' 12.5 ' passes
    // and '12,5' fails.
    if (*partner == dbf::FieldType::Date && !shaped)
      fail(QStringLiteral("type mismatch: %1 is not a date").arg(t.raw));
    if (*partner == dbf::FieldType::Numeric || *partner == dbf::FieldType::Float) {
      bool number = false;
      t.value.trimmed().toDouble(&number);
      if (!number) fail(QStringLiteral("type mismatch: %1 is not a number").arg(t.raw));
    }
  }
  // A date-shaped text becomes a day number unless its partner is a text or memo column, and this
  // holds when no partner is known too. For example, '01.02.2024' gives QDate(2024, 2,
  // 1).toJulianDay(), which is 2460342. '31.02.2024' has the shape but no valid date, so it fails.
  if (shaped) {
    const bool text = partner && (*partner == dbf::FieldType::Character || *partner == dbf::FieldType::Memo);
    if (!text) {
      if (!d.isValid()) fail(QStringLiteral("invalid date %1").arg(t.raw));
      push(OutTok::Date, QString::number(d.toJulianDay()));
      return;
    }
  }
  // Everything else stays a quoted literal, including a date-shaped text compared with a text
  // column.
  push(OutTok::Literal, quoteLiteral(t.value));
}

void Translator::parameter(int i) {
  // Names are lowercased, so :Kod and :kod are one parameter, listed once in order of first use.
  // Its type comes from the first occurrence that has a partner column; later occurrences never
  // change it.
  const QString name = at(i).value.toLower();
  if (!r_.parameters.contains(name)) r_.parameters << name;
  if (!r_.parameterTypes.count(name)) {
    if (auto t = partnerType(i)) r_.parameterTypes[name] = *t;
  }
  push(OutTok::Literal, QLatin1Char(':') + name);
}

// A double-quoted, single-quoted or bracketed name is resolved as quoted. A bare word may carry a
// .dbf suffix, as in t.dbf, which becomes part of the name. Returns the index after the name and
// its alias.
int Translator::tableRef(int i, int e, bool allowAlias) {
  const Token& t = at(i);
  QString name;
  bool quoted = false;
  if (i >= e) fail(QStringLiteral("table name expected at end of statement"));
  if (t.is(TokenKind::DoubleQuoted) || t.is(TokenKind::String) || t.is(TokenKind::Bracketed)) {
    name = t.value;
    quoted = true;
    ++i;
  } else if (t.is(TokenKind::Word) && !isReserved(t)) {
    name = t.value;
    ++i;
    if (i + 1 < e && at(i).isOp(".") && at(i + 1).isWord("dbf")) {
      name += QLatin1Char('.') + at(i + 1).value;
      i += 2;
    }
  } else {
    fail(QStringLiteral("table name expected, found %1").arg(describe(t)));
  }
  if (name.trimmed().isEmpty()) fail(QStringLiteral("empty table name"));
  QString alias;
  if (allowAlias && i < e) {
    if (at(i).isWord("AS") && i + 1 < e) {
      alias = at(i + 1).value;
      i += 2;
    } else if ((at(i).is(TokenKind::Word) && !isReserved(at(i))) || at(i).is(TokenKind::DoubleQuoted)) {
      alias = at(i).value;
      ++i;
    }
  }
  const QString sqliteName = resolve(name, quoted);
  // Without an alias the base name serves as one. The table is always emitted as "resolved" AS
  // "alias", so later qualifiers must use the alias, which word() arranges.
  if (alias.isEmpty()) alias = baseName(name);
  r_.tables.push_back({name, sqliteName, alias});
  if (depth_ == 0) ++topTables_;
  push(OutTok::Ident, quoteIdent(sqliteName));
  push(OutTok::Word, QStringLiteral("AS"));
  push(OutTok::Ident, quoteIdent(alias));
  return i;
}

int Translator::tableList(int i, int e) {
  // A subquery in FROM, also one after a comma, is left for emitRange to walk into.
  if (at(i).isOp("(")) return i;  // a subquery
  i = tableRef(i, e);
  while (i < e && at(i).isOp(",")) {
    push(OutTok::Op, QStringLiteral(","));
    if (at(i + 1).isOp("(")) return i + 1;
    i = tableRef(i + 1, e);
  }
  return i;
}

int Translator::valuesList(int i, int e) {
  push(OutTok::Word, QStringLiteral("VALUES"));
  ++i;
  const dbf::FieldList* fields = insertTable_.isEmpty() ? nullptr : catalog_.fields(insertTable_);
  for (;;) {
    if (!at(i).isOp("(")) fail(QStringLiteral("'(' expected after VALUES, found %1").arg(describe(at(i))));
    const int close = findClose(i, e);
    push(OutTok::Op, QStringLiteral("("));
    int itemStart = i + 1;
    for (int k = 0;; ++k) {
      int d = 0;
      int end = itemStart;
      for (; end < close; ++end) {
        if (at(end).isOp("(")) ++d;
        else if (at(end).isOp(")")) --d;
        else if (d == 0 && at(end).isOp(",")) break;
      }
      // A value that is a single literal or parameter takes its column's type.
      std::optional<dbf::FieldType> target;
      if (fields) {
        int f = -1;
        // With a column list, the k-th name picks the field by name, and an unknown name gives no
        // type. Without a list, the table's k-th field is used.
        if (!insertColumns_.isEmpty()) {
          if (k < insertColumns_.size()) f = dbf::findField(*fields, insertColumns_[k]);
        } else if (k < int(fields->size())) {
          f = k;
        }
        if (f >= 0) target = (*fields)[size_t(f)].type;
      }
      valueTarget_ = target;
      // Only a one-token item such as '01.02.2024' or :d is typed by its column; an item like 'a'
      // || :b is typed by its context.
      valueTargetSet_ = end - itemStart == 1;
      emitRange(itemStart, end);
      valueTargetSet_ = false;
      if (end >= close) break;
      push(OutTok::Op, QStringLiteral(","));
      itemStart = end + 1;
    }
    push(OutTok::Op, QStringLiteral(")"));
    i = close + 1;
    if (i < e && at(i).isOp(",") && at(i + 1).isOp("(")) {
      push(OutTok::Op, QStringLiteral(","));
      ++i;
      continue;
    }
    return i;
  }
}

// Rewrites one of the four calls at i and returns the index past its closing parenthesis. The
// outer parentheses never pass through emitRange, so they leave depth_ unchanged.
int Translator::specialFunction(int i, int e) {
  const Token& f = at(i);
  const int open = i + 1;
  const int close = findClose(open, e);
  const int a = open + 1;
  auto call = [&](const QString& name) {
    push(OutTok::Word, name);
    push(OutTok::Op, QStringLiteral("("));
  };
  auto closeCall = [&] { push(OutTok::Op, QStringLiteral(")")); };
  if (f.isWord("TRIM")) {
    // TRIM([BOTH|LEADING|TRAILING] [chars] FROM x) becomes trim, ltrim or rtrim(x[, chars]); for
    // example TRIM(LEADING '0' FROM kod) gives ltrim(kod, '0'). Without FROM the arguments pass
    // through as written.
    const int from = findTopLevel(a, close, "FROM");
    if (from < 0) {
      call(QStringLiteral("trim"));
      emitRange(a, close);
      closeCall();
      return close + 1;
    }
    int h = a;
    QString fn = QStringLiteral("trim");
    if (at(h).isWord("BOTH")) ++h;
    else if (at(h).isWord("LEADING")) { fn = QStringLiteral("ltrim"); ++h; }
    else if (at(h).isWord("TRAILING")) { fn = QStringLiteral("rtrim"); ++h; }
    if (from + 1 >= close) fail(QStringLiteral("TRIM without a value"));
    call(fn);
    emitRange(from + 1, close);
    if (h < from) {
      push(OutTok::Op, QStringLiteral(","));
      emitRange(h, from);
    }
    closeCall();
    return close + 1;
  }
  if (f.isWord("SUBSTRING")) {
    // SUBSTRING(x FROM s [FOR n]) becomes substr(x, s[, n]). Without FROM, the comma form passes
    // through as written.
    const int from = findTopLevel(a, close, "FROM");
    call(QStringLiteral("substr"));
    if (from < 0) {
      emitRange(a, close);
    } else {
      const int forAt = findTopLevel(from + 1, close, "FOR");
      if (from == a || from + 1 >= (forAt < 0 ? close : forAt)) fail(QStringLiteral("SUBSTRING needs a value and a start"));
      emitRange(a, from);
      push(OutTok::Op, QStringLiteral(","));
      emitRange(from + 1, forAt < 0 ? close : forAt);
      if (forAt >= 0) {
        if (forAt + 1 >= close) fail(QStringLiteral("SUBSTRING ... FOR needs a length"));
        push(OutTok::Op, QStringLiteral(","));
        emitRange(forAt + 1, close);
      }
    }
    closeCall();
    return close + 1;
  }
  if (f.isWord("EXTRACT")) {
    const Token& part = at(a);
    static const QSet<QString> kParts = {"year", "month", "day", "hour", "minute", "second"};
    // Six part words are accepted. The part goes to harvel_extract uppercased as a literal, so
    // EXTRACT(year FROM d) becomes harvel_extract('YEAR', d).
    if (!part.is(TokenKind::Word) || !kParts.contains(part.value.toLower()) || !at(a + 1).isWord("FROM") || a + 2 >= close)
      fail(QStringLiteral("EXTRACT expects YEAR, MONTH or DAY FROM a value"));
    call(QStringLiteral("harvel_extract"));
    push(OutTok::Literal, quoteLiteral(part.value.toUpper()));
    push(OutTok::Op, QStringLiteral(","));
    emitRange(a + 2, close);
    closeCall();
    return close + 1;
  }
  // CAST(x AS type)
  const int as = findTopLevel(a, close, "AS", true);
  if (as < 0 || as == a || as + 1 >= close) fail(QStringLiteral("CAST expects a value AS a type"));
  const Token& type = at(as + 1);
  const QString tn = type.value.toLower();
  if (tn == "date") {
    call(QStringLiteral("harvel_date"));
    emitRange(a, as);
    closeCall();
  } else if (tn == "char" || tn == "varchar" || tn == "character") {
    // A length written as CHAR(10) becomes harvel_char's second argument. Tokens after the type
    // are never emitted, because the function returns close + 1.
    if (at(as + 2).isOp("(") && at(as + 3).is(TokenKind::Number)) {
      call(QStringLiteral("harvel_char"));
      emitRange(a, as);
      push(OutTok::Op, QStringLiteral(","));
      push(OutTok::Literal, at(as + 3).raw);
    } else {
      call(QStringLiteral("harvel_char"));
      emitRange(a, as);
    }
    closeCall();
  } else if (tn == "integer" || tn == "int" || tn == "smallint" || tn == "bigint") {
    call(QStringLiteral("CAST"));
    emitRange(a, as);
    push(OutTok::Word, QStringLiteral("AS INTEGER"));
    closeCall();
  } else if (tn == "float" || tn == "double" || tn == "numeric" || tn == "decimal" || tn == "real" || tn == "money") {
    call(QStringLiteral("CAST"));
    emitRange(a, as);
    push(OutTok::Word, QStringLiteral("AS REAL"));
    closeCall();
  } else {
    fail(QStringLiteral("CAST to %1 is not supported").arg(type.raw));
  }
  return close + 1;
}

void Translator::word(int i, int e) {
  const Token& t = at(i);
  const bool qualifies = at(i + 1).isOp(".");
  if (qualifies) {
    // An assignment target of UPDATE ... SET is written without its table.
    if (inSet_ && depth_ == 0 && assignStart_ && at(i + 3).isOp("=")) return;
    // A qualifier that is already an alias stays as it is. One that names a table by its written
    // name becomes that table's alias, because the table is emitted AS its alias and SQLite no
    // longer knows it by its own name. In the first pass nothing is known, so qualifiers stay as
    // written.
    QString q = t.value;
    if (known_) {
      bool isAlias = false;
      for (const TableUse& u : *known_) isAlias = isAlias || u.alias.compare(q, Qt::CaseInsensitive) == 0;
      if (!isAlias) {
        if (const TableUse* u = tableByQualifier(q)) q = u->alias;
      }
    }
    push(OutTok::Ident, quoteIdent(q));
    return;
  }
  const QString lower = t.value.toLower();
  auto qual = options_.qualify.find(lower);
  // A word listed in the qualify option gets its configured qualifier, unless it is already
  // qualified, is called as a function, or is an alias after AS.
  if (qual != options_.qualify.end() && !at(i - 1).isOp(".") && !at(i + 1).isOp("(") && !at(i - 1).isWord("AS")) {
    push(OutTok::Ident, quoteIdent(qual->second));
    push(OutTok::Op, QStringLiteral("."));
  }
  push(OutTok::Word, t.value);
}

// The handlers for FROM, JOIN, INTO, VALUES and the special calls consume several tokens and
// return the index to go on from. assignStart_ is true only while the next token can begin an
// UPDATE assignment target.
void Translator::emitRange(int b, int e) {
  for (int i = b; i < e;) {
    const Token& t = at(i);
    switch (t.kind) {
      case TokenKind::Space:
        ++i;
        break;
      case TokenKind::Word: {
        if (at(i + 1).isOp("(") &&
            (t.isWord("TRIM") || t.isWord("SUBSTRING") || t.isWord("EXTRACT") || t.isWord("CAST"))) {
          i = specialFunction(i, e);
          assignStart_ = false;
          break;
        }
        if (t.isWord("FROM")) {
          // fromAt_ is the output index of the first top-level FROM of a SELECT; run inserts the
          // record-number column there.
          if (depth_ == 0 && r_.kind == StatementKind::Select && fromAt_ < 0) fromAt_ = int(out_.size());
          push(OutTok::Word, t.value);
          i = tableList(i + 1, e);
          break;
        }
        if (t.isWord("JOIN")) {
          // After a join the rows are no longer one table's, so run adds no record number.
          if (depth_ == 0) grouped_ = true;
          push(OutTok::Word, t.value);
          i = at(i + 1).isOp("(") ? i + 1 : tableRef(i + 1, e);  // a subquery joins as it stands
          break;
        }
        if (t.isWord("INTO") && r_.kind == StatementKind::Insert && depth_ == 0 && insertTable_.isEmpty()) {
          push(OutTok::Word, t.value);
          const size_t before = r_.tables.size();
          i = tableRef(i + 1, e, false);
          insertTable_ = r_.tables[before].sqliteName;
          // The column names are only collected here, taking every non-comma token between the
          // parentheses; the parentheses and names are then emitted as ordinary tokens. A ( that
          // opens a SELECT is not a column list.
          if (at(i).isOp("(") && !at(i + 1).isWord("SELECT")) {
            const int close = findClose(i, e);
            for (int j = i + 1; j < close; ++j)
              if (!at(j).isOp(",")) insertColumns_ << at(j).value;
          }
          break;
        }
        if (t.isWord("UPDATE") && i == 0) {
          push(OutTok::Word, t.value);
          i = tableRef(i + 1, e);
          break;
        }
        if (t.isWord("VALUES") && r_.kind == StatementKind::Insert && depth_ == 0) {
          i = valuesList(i, e);
          break;
        }
        if (depth_ == 0 && r_.kind == StatementKind::Update) {
          // inSet_ marks the SET list of a top-level UPDATE until its WHERE. assignStart_ is set
          // after SET and after each top-level comma, where an assignment target starts.
          if (t.isWord("SET")) {
            inSet_ = true;
            assignStart_ = true;
            push(OutTok::Word, t.value);
            ++i;
            break;
          }
          if (t.isWord("WHERE")) inSet_ = false;
        }
        if (depth_ == 0 && r_.kind == StatementKind::Select &&
            (t.isWord("GROUP") || t.isWord("DISTINCT") || t.isWord("UNION") || t.isWord("HAVING") ||
             t.isWord("EXCEPT") || t.isWord("INTERSECT")))
          grouped_ = true;
        word(i, e);
        // word() emitted nothing for the qualifier of a target such as t.a in SET t.a = 1. Here
        // the qualifier and the dot are skipped, and the name is emitted next, which gives SET a =
        // 1.
        if (at(i + 1).isOp(".") && inSet_ && depth_ == 0 && assignStart_ && at(i + 3).isOp("=")) {
          i += 2;  // qualifier and dot dropped
          break;
        }
        assignStart_ = false;
        ++i;
        break;
      }
      case TokenKind::DoubleQuoted:
        if (at(i - 1).isOp(".")) push(OutTok::Ident, quoteIdent(t.value));
        else literal(i);
        assignStart_ = false;
        ++i;
        break;
      case TokenKind::String:
        literal(i);
        assignStart_ = false;
        ++i;
        break;
      case TokenKind::Bracketed:
        push(OutTok::Ident, quoteIdent(t.value));
        assignStart_ = false;
        ++i;
        break;
      case TokenKind::Number:
        push(OutTok::Literal, t.raw);
        ++i;
        break;
      case TokenKind::Parameter:
        parameter(i);
        ++i;
        break;
      case TokenKind::Operator:
        if (t.isOp(";")) {
          for (int j = i + 1; j < int(tk_.size()); ++j)
            if (!at(j).is(TokenKind::Space)) fail(QStringLiteral("only one statement can be run at a time"));
          ++i;
          break;
        }
        if (t.isOp("(")) ++depth_;
        if (t.isOp(")")) --depth_;
        // A ) with no matching ( ends the translation at once; a missing ) is caught by run after
        // the walk.
        if (depth_ < 0) fail(QStringLiteral("unbalanced ')' at position %1").arg(t.pos + 1));
        if (t.isOp(",") && inSet_ && depth_ == 0) assignStart_ = true;
        if (t.isOp("%") || t.isOp("!") || t.isOp("&") || t.isOp("|") || t.isOp("~"))
          fail(QStringLiteral("unexpected %1 at position %2").arg(describe(t)).arg(t.pos + 1));
        push(OutTok::Op, t.raw);
        ++i;
        break;
    }
  }
}


// ORDER BY sorts text in the Russian order also where an item is an
// expression (upper(naim), trim(x)), which SQLite would sort by bytes: every
// item gets COLLATE RU, which leaves numbers and dates as they are.
void Translator::collateOrderBy() {
  // Copies the output and splits each ORDER BY list at top-level commas. COLLATE RU goes before an
  // item's trailing ASC, DESC, NULLS, FIRST or LAST words, or at its end: upper(naim) DESC, kod
  // becomes upper(naim) COLLATE RU DESC, kod COLLATE RU. An item that already has COLLATE anywhere
  // stays unchanged.
  std::vector<OutTok> out;
  out.reserve(out_.size() + 8);
  for (size_t k = 0; k < out_.size(); ++k) {
    out.push_back(out_[k]);
    if (!(out_[k].isWord("ORDER") && k + 1 < out_.size() && out_[k + 1].isWord("BY"))) continue;
    out.push_back(out_[++k]);
    // Items up to the end of the clause at this depth.
    int depth = 0;
    std::vector<OutTok> item;
    auto flush = [&] {
      bool hasCollate = false;
      for (const OutTok& t : item) hasCollate = hasCollate || t.isWord("COLLATE");
      size_t tail = item.size();
      while (tail > 0 && (item[tail - 1].isWord("ASC") || item[tail - 1].isWord("DESC") || item[tail - 1].isWord("NULLS") ||
                          item[tail - 1].isWord("FIRST") || item[tail - 1].isWord("LAST")))
        --tail;
      for (size_t m = 0; m < item.size(); ++m) {
        if (m == tail && !hasCollate && tail > 0) {
          out.push_back({OutTok::Word, QStringLiteral("COLLATE")});
          out.push_back({OutTok::Word, QStringLiteral("RU")});
        }
        out.push_back(item[m]);
      }
      if (tail == item.size() && !hasCollate && tail > 0) {
        out.push_back({OutTok::Word, QStringLiteral("COLLATE")});
        out.push_back({OutTok::Word, QStringLiteral("RU")});
      }
      item.clear();
    };
    for (++k; k < out_.size(); ++k) {
      const OutTok& t = out_[k];
      if (t.isOp("(")) ++depth;
      if (t.isOp(")") && --depth < 0) break;
      if (depth == 0 && (t.isWord("LIMIT") || t.isWord("OFFSET") || t.isWord("UNION") || t.isWord("EXCEPT") ||
                         t.isWord("INTERSECT") || t.isOp(";")))
        break;
      if (depth == 0 && t.isOp(",")) {
        flush();
        out.push_back(t);
        continue;
      }
      item.push_back(t);
    }
    flush();
    --k;  // the token that ended the clause is copied by the outer loop
  }
  out_ = std::move(out);
}

// "column LIKE p [ESCAPE e]" and "upper(column) LIKE p [ESCAPE e]" become
// harvel_like(column, harvel_like_pattern(p[, e])) and harvel_upper_like(...):
// the same value (functions.h), in a form a table can match while it reads
// (dbf_vtab.cpp). Only in a condition (WHERE, ON, HAVING), where the LIKE
// stands whole between words that bind less tightly (AND, OR, NOT ...), the pattern
// being literals, parameters, calls and parenthesized expressions joined by
// ||, and the escape one literal or parameter; anything else stays as written.
void Translator::likesOverColumns() {
  // Copies the output, replacing each LIKE that passes every check with its call form; k jumps
  // past each replaced LIKE. For example, WHERE name LIKE 'AB%' AND x = 1 becomes WHERE
  // harvel_like ( name , harvel_like_pattern ( 'AB%' ) ) AND x = 1.
  const size_t n = out_.size();
  auto tok = [&](size_t k) -> const OutTok* { return k < n ? &out_[k] : nullptr; };
  auto isName = [&](size_t k) {
    const OutTok* t = tok(k);
    if (!t) return false;
    // A quoted identifier is always a name. A word is a name unless it is reserved or one of the
    // words listed here.
    if (t->kind == OutTok::Ident) return true;
    if (t->kind != OutTok::Word) return false;
    static const QSet<QString> kNotNames = {"case", "when", "then", "else", "end", "exists", "cast", "escape",
                                            "glob", "match", "regexp", "isnull", "notnull", "collate", "current_date",
                                            "current_time", "current_timestamp", "true", "false", "rowid"};
    const QString w = t->text.toLower();
    return !kNotNames.contains(w) && !isReserved(Token{TokenKind::Word, t->text, t->text, 0});
  };
  // A column: name, or qualifier.name; the index past it, 0 when none.
  auto column = [&](size_t k) -> size_t {
    if (!isName(k)) return 0;
    if (tok(k + 1) && tok(k + 1)->isOp(".")) return isName(k + 2) || (tok(k + 2) && tok(k + 2)->isWord("rowid")) ? k + 3 : 0;
    return k + 1;
  };
  // A balanced parenthesis from k: the index past it, 0 when none.
  auto group = [&](size_t k) -> size_t {
    int depth = 0;
    for (size_t j = k; j < n; ++j) {
      if (out_[j].isOp("(")) ++depth;
      else if (out_[j].isOp(")") && --depth == 0) return j + 1;
    }
    return 0;
  };
  // One operand of the pattern: a literal or parameter, a number, a column,
  // a call, or a parenthesized expression.
  auto operand = [&](size_t k) -> size_t {
    const OutTok* t = tok(k);
    if (!t) return 0;
    if (t->kind == OutTok::Literal || t->kind == OutTok::Date) return k + 1;
    if (t->isOp("(")) return group(k);
    if (t->kind == OutTok::Word && tok(k + 1) && tok(k + 1)->isOp("(") && (isName(k) || t->isWord("CAST")))
      return group(k + 1);
    if (tok(k + 1) && tok(k + 1)->isOp("(")) return 0;
    return column(k);
  };
  auto beforeFrom = [&](auto& self, size_t k) -> bool {  // the token before a LIKE's left side
    if (k == 0) return false;
    const OutTok& t = out_[k - 1];
    // A (, WHERE, OR, ON, HAVING or WHEN before the left side binds less tightly than LIKE. A NOT
    // is looked through to the token before it.
    if (t.isOp("(")) return true;
    if (t.isWord("WHERE") || t.isWord("OR") || t.isWord("ON") || t.isWord("HAVING") || t.isWord("WHEN")) return true;
    if (t.isWord("NOT")) return self(self, k - 1);  // not IS NOT, NOT BETWEEN ...
    if (!t.isWord("AND")) return false;
    // Not the AND of a BETWEEN.
    int depth = 0;
    // Scanning back at the same depth, meeting BETWEEN first means this AND belongs to BETWEEN, as
    // in x BETWEEN a AND name LIKE 'p'. Meeting a connective or clause word first, or leaving the
    // parentheses, means the AND joins conditions.
    for (size_t j = k - 1; j-- > 0;) {
      const OutTok& b = out_[j];
      if (b.isOp(")")) ++depth;
      else if (b.isOp("(") && --depth < 0) return true;
      else if (depth == 0 && b.isWord("BETWEEN")) return false;
      else if (depth == 0 && (b.isWord("AND") || b.isWord("OR") || b.isWord("WHERE") || b.isWord("ON") ||
                              b.isWord("HAVING") || b.isWord("WHEN") || b.isWord("NOT")))
        return true;
    }
    return true;
  };
  auto before = [&](size_t k) { return beforeFrom(beforeFrom, k); };
  // Only in a condition (WHERE, ON, HAVING): a result column keeps the name
  // SQLite gives it from its text.
  auto inCondition = [&](size_t k) {
    int depth = 0;
    for (size_t j = k; j-- > 0;) {
      const OutTok& b = out_[j];
      if (b.isOp(")")) ++depth;
      else if (b.isOp("(")) depth = std::max(depth - 1, 0);
      else if (depth > 0 || b.kind != OutTok::Word) continue;
      else if (b.isWord("WHERE") || b.isWord("ON") || b.isWord("HAVING")) return true;
      else if (b.isWord("SELECT") || b.isWord("FROM") || b.isWord("BY") || b.isWord("SET") || b.isWord("VALUES") ||
               b.isWord("LIMIT") || b.isWord("OFFSET") || b.isWord("JOIN"))
        return false;
    }
    return false;
  };
  auto after = [&](size_t k) {  // the token after the LIKE
    const OutTok* t = tok(k);
    if (!t) return true;
    // The LIKE must be followed by the end, a clause word or an operator that binds less tightly.
    // For that reason name LIKE 'a' = 1 stays as written.
    if (t->isOp(")") || t->isOp(",") || t->isOp(";")) return true;
    for (const char* w : {"AND", "OR", "ORDER", "GROUP", "LIMIT", "HAVING", "UNION", "EXCEPT", "INTERSECT", "THEN",
                          "ELSE", "END", "WHEN", "WHERE", "JOIN", "LEFT", "INNER", "CROSS", "NATURAL"})
      if (t->isWord(w)) return true;
    return false;
  };
  std::vector<OutTok> out;
  out.reserve(n + 8);
  for (size_t k = 0; k < n; ++k) {
    // The left side: upper(column) or column.
    const bool upper = out_[k].isWord("upper") && tok(k + 1) && tok(k + 1)->isOp("(");
    size_t colBegin = upper ? k + 2 : k, colEnd = column(colBegin);
    size_t like = colEnd;
    // For upper(column) the parenthesis must close right after the column, so upper(trim(x)) LIKE
    // ... is not matched.
    if (colEnd && upper) like = tok(colEnd) && tok(colEnd)->isOp(")") ? colEnd + 1 : 0;
    // NOT LIKE is never matched, since the token after the column must be LIKE itself.
    bool ok = colEnd && like && tok(like) && tok(like)->isWord("LIKE") && before(k) && inCondition(k);
    // The pattern: operands joined by ||, then the escape.
    size_t patBegin = like + 1, patEnd = 0, escBegin = 0, end = 0;
    if (ok) {
      size_t j = operand(patBegin);
      while (j && tok(j) && tok(j)->isOp("||")) j = operand(j + 1);
      patEnd = j;
      end = j;
      if (j && tok(j) && tok(j)->isWord("ESCAPE")) {
        escBegin = j + 1;
        const OutTok* e = tok(escBegin);
        // The escape must be one Literal token, which parameters are too. Anything else leaves the
        // whole LIKE as written.
        end = e && e->kind == OutTok::Literal ? escBegin + 1 : 0;
      }
      ok = patEnd && end && after(end);
    }
    if (!ok) {
      out.push_back(out_[k]);
      continue;
    }
    out.push_back({OutTok::Word, QLatin1String(upper ? "harvel_upper_like" : "harvel_like")});
    out.push_back({OutTok::Op, QStringLiteral("(")});
    out.insert(out.end(), out_.begin() + qsizetype(colBegin), out_.begin() + qsizetype(colEnd));
    out.push_back({OutTok::Op, QStringLiteral(",")});
    out.push_back({OutTok::Word, QStringLiteral("harvel_like_pattern")});
    out.push_back({OutTok::Op, QStringLiteral("(")});
    out.insert(out.end(), out_.begin() + qsizetype(patBegin), out_.begin() + qsizetype(patEnd));
    if (escBegin) {
      out.push_back({OutTok::Op, QStringLiteral(",")});
      out.push_back(out_[escBegin]);
    }
    out.push_back({OutTok::Op, QStringLiteral(")")});
    out.push_back({OutTok::Op, QStringLiteral(")")});
    k = end - 1;
  }
  out_ = std::move(out);
}

// Classifies the statement by its first words. CREATE TABLE, ALTER TABLE, CREATE [UNIQUE] INDEX
// and DROP INDEX go to parseDdl and skip the output steps below.
Translation Translator::run() {
  int first = 0;
  while (first < int(tk_.size()) && at(first).is(TokenKind::Space)) ++first;
  if (first >= int(tk_.size())) fail(QStringLiteral("empty statement"));
  const Token& head = at(0);
  if (head.isWord("SELECT")) r_.kind = StatementKind::Select;
  else if (head.isWord("INSERT")) r_.kind = StatementKind::Insert;
  else if (head.isWord("UPDATE")) r_.kind = StatementKind::Update;
  else if (head.isWord("DELETE")) r_.kind = StatementKind::Delete;
  else if (head.isWord("CREATE") && at(1).isWord("TABLE")) r_.kind = StatementKind::CreateTable;
  else if (head.isWord("CREATE") && (at(1).isWord("INDEX") || (at(1).isWord("UNIQUE") && at(2).isWord("INDEX")))) r_.kind = StatementKind::CreateIndex;
  else if (head.isWord("ALTER") && at(1).isWord("TABLE")) r_.kind = StatementKind::AlterTable;
  else if (head.isWord("DROP") && at(1).isWord("INDEX")) r_.kind = StatementKind::DropIndex;
  else fail(QStringLiteral("statement %1 is not supported").arg(describe(head)));

  if (r_.kind == StatementKind::CreateTable || r_.kind == StatementKind::AlterTable ||
      r_.kind == StatementKind::CreateIndex || r_.kind == StatementKind::DropIndex) {
    parseDdl();
    return r_;
  }

  if (r_.kind == StatementKind::Select) {
    push(OutTok::Word, head.value);
    int i = 1;
    if (at(i).isWord("DISTINCT") || at(i).isWord("ALL")) {
      if (at(i).isWord("DISTINCT")) grouped_ = true;
      push(OutTok::Word, at(i).value);
      ++i;
    }
    // selectStart_ is where the select list begins in the output, after SELECT and any DISTINCT or
    // ALL. The aggregate scan below starts there.
    selectStart_ = int(out_.size());
    emitRange(i, int(tk_.size()));
  } else {
    emitRange(0, int(tk_.size()));
  }
  if (depth_ != 0) fail(QStringLiteral("missing ')'"));

  if (r_.kind == StatementKind::Select) {
    finishSelect();
    // Aggregates in the select list make the rows no longer the table's rows.
    if (fromAt_ >= 0) {
      // Only a known aggregate name directly followed by ( counts, and only between the select
      // list's start and FROM. A count(*) in a WHERE subquery is not seen.
      for (int k = selectStart_; k < fromAt_; ++k) {
        const OutTok& t = out_[size_t(k)];
        if (t.kind == OutTok::Word && k + 1 < fromAt_ && out_[size_t(k + 1)].isOp("(")) {
          const QString fn = t.text.toLower();
          if (fn == "count" || fn == "sum" || fn == "min" || fn == "max" || fn == "avg" || fn == "total" || fn == "group_concat")
            grouped_ = true;
        }
      }
    }
    // The record number is added only when there is a top-level FROM over exactly one table, with
    // no join, grouping, DISTINCT, set operation or aggregate. r_.tables also counts tables in
    // subqueries, so there must be none of those either. The column "alias".rowid AS the record
    // column goes right before FROM.
    if (options_.addRecordNumber && fromAt_ >= 0 && topTables_ == 1 && !grouped_ && r_.tables.size() == 1) {
      const QString alias = quoteIdent(r_.tables.front().alias);
      std::vector<OutTok> extra = {{OutTok::Op, QStringLiteral(",")},
                                   {OutTok::Ident, alias},
                                   {OutTok::Op, QStringLiteral(".")},
                                   {OutTok::Word, QStringLiteral("rowid")},
                                   {OutTok::Word, QStringLiteral("AS")},
                                   {OutTok::Ident, quoteIdent(QLatin1String(kRecordColumn))}};
      out_.insert(out_.begin() + fromAt_, extra.begin(), extra.end());
      r_.live = true;
    }
  }
  likesOverColumns();
  collateOrderBy();
  QString sqlText;
  for (size_t k = 0; k < out_.size(); ++k) {
    if (k) sqlText += QLatin1Char(' ');
    sqlText += out_[k].text;
  }
  r_.sql = sqlText;
  return r_;
}


}  // namespace detail

QDate parseDialectDate(QStringView text, bool* shaped) {
  static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})\\s*$"));
  const auto m = re.match(text.toString());
  if (shaped) *shaped = m.hasMatch();
  if (!m.hasMatch()) return {};
  return QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
}

dbf::Result<Translation> translate(const QString& text, Catalog& catalog, const TranslateOptions& options) {
  dbf::Result<std::vector<Token>> tokens = tokenize(text);
  if (!tokens.ok()) return tokens.status();
  // Blanks and comments carry no meaning past the tokenizer.
  std::vector<Token> tk;
  for (Token& t : tokens.value())
    if (!t.is(TokenKind::Space)) tk.push_back(std::move(t));
  try {
    std::map<QString, QString> resolved;
    // The first pass learns the tables and their aliases, which the second
    // needs for columns met before FROM and for the types of literals.
    detail::Translator first(tk, catalog, options, resolved, nullptr);
    // The first pass has no known tables, so it checks structure and collects the tables but types
    // no literal. Its resolved names stay in the shared map, and only its table list is kept.
    Translation known = first.run();
    detail::Translator second(tk, catalog, options, resolved, &known.tables);
    return second.run();
  } catch (const detail::Failure& f) {
    return dbf::Status::InvalidArgument(QString(), f.reason);
  }
}

}  // namespace sql
