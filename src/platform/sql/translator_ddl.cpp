// DDL statements: CREATE TABLE, ALTER TABLE ADD/DROP, CREATE/DROP INDEX,
// parsed into a Ddl description for the table engine.
#include "translator_impl.h"

namespace sql::detail {

// Reads the table name at token i into name and returns the index just past it. A double-quoted,
// single-quoted or bracketed token is taken whole as a file name or path, with quoted set. A bare
// word must not be reserved. Any other token fails.
int Translator::tableName(int i, QString& name, bool& quoted) const {
  const Token& t = at(i);
  if (t.is(TokenKind::DoubleQuoted) || t.is(TokenKind::String) || t.is(TokenKind::Bracketed)) {
    name = t.value;
    quoted = true;
    return i + 1;
  }
  if (t.is(TokenKind::Word) && !isReserved(t)) {
    name = t.value;
    quoted = false;
    // Only a following ".dbf" joins the bare word, so stacion . dbf becomes "stacion.dbf" and i+3
    // is returned. Any other dot is left for the caller, as DROP INDEX stacion.tag needs.
    if (at(i + 1).isOp(".") && at(i + 2).isWord("dbf")) {
      name += QLatin1Char('.') + at(i + 2).value;
      return i + 3;
    }
    return i + 1;
  }
  fail(QStringLiteral("table name expected, found %1").arg(describe(t)));
}

// Trailing semicolons are allowed. Any other leftover token fails, and its position is reported
// counting from 1.
void Translator::expectEnd(int i) const {
  while (at(i).isOp(";")) ++i;
  if (i < int(tk_.size())) fail(QStringLiteral("unexpected %1 at position %2").arg(describe(at(i))).arg(at(i).pos + 1));
}

// Parses "name type[(n[,m])]" starting at token i into a FieldDef, and leaves i on the first token
// after the definition. The sizes are read as plain integers and then checked for each type.
dbf::FieldDef Translator::columnDef(int& i) {
  const Token& n = at(i);
  if (!(n.is(TokenKind::Word) || n.is(TokenKind::DoubleQuoted) || n.is(TokenKind::Bracketed)) || n.value.isEmpty())
    fail(QStringLiteral("column name expected, found %1").arg(describe(n)));
  const QString name = n.value;
  // The column name may have at most 10 characters, each an ASCII letter, digit or underscore. The
  // check on code point 127 stops isLetterOrNumber from accepting Cyrillic letters.
  if (name.size() > 10) fail(QStringLiteral("column name %1 is longer than 10 characters").arg(name));
  for (QChar c : name)
    if (c.unicode() > 127 || !(c.isLetterOrNumber() || c == u'_')) fail(QStringLiteral("column name %1 must be Latin letters, digits and _").arg(name));
  ++i;
  const Token& ty = at(i);
  if (!ty.is(TokenKind::Word)) fail(QStringLiteral("type expected for column %1, found %2").arg(name, describe(ty)));
  const QString tn = ty.value.toLower();
  ++i;
  std::vector<int> args;
  // Sizes are a comma-separated list of Number tokens closed by ')'. A size that does not convert
  // to int fails instead of becoming 0.
  if (at(i).isOp("(")) {
    int j = i + 1;
    for (;;) {
      if (!at(j).is(TokenKind::Number)) fail(QStringLiteral("size expected in the type of column %1").arg(name));
      bool ok = false;
      const int v = at(j).raw.toInt(&ok);
      if (!ok) fail(QStringLiteral("bad size %1 in the type of column %2").arg(at(j).raw, name));
      args.push_back(v);
      ++j;
      if (at(j).isOp(",")) {
        ++j;
        continue;
      }
      if (!at(j).isOp(")")) fail(QStringLiteral("')' expected in the type of column %1").arg(name));
      i = j + 1;
      break;
    }
  }
  // Checks that the number of sizes given for this type lies between lo and hi.
  auto need = [&](size_t lo, size_t hi) {
    if (args.size() < lo || args.size() > hi) fail(QStringLiteral("wrong size for %1 in column %2").arg(ty.value, name));
  };
  if (tn == "char" || tn == "character" || tn == "varchar") {
    need(1, 1);
    if (args[0] < 1 || args[0] > 254) fail(QStringLiteral("CHAR width of column %1 must be 1 to 254").arg(name));
    return dbf::FieldDef::character(name, args[0]);
  }
  if (tn == "numeric" || tn == "decimal" || tn == "number" || tn == "float") {
    need(0, 2);
    // Without sizes, NUMERIC gets width 15 with 0 decimals and FLOAT gets width 20 with 4
    // decimals. NUMERIC(10) gets width 10 with 0 decimals. Any decimals must leave two places of
    // the width: NUMERIC(5,3) passes, while NUMERIC(5,4) fails because 4 > 3.
    const int w = args.empty() ? (tn == "float" ? 20 : 15) : args[0];
    const int dd = args.size() > 1 ? args[1] : (args.empty() && tn == "float" ? 4 : 0);
    if (w < 1 || w > 20 || dd < 0 || (dd > 0 && dd > w - 2)) fail(QStringLiteral("bad width or decimals of column %1").arg(name));
    dbf::FieldDef f = dbf::FieldDef::numeric(name, w, dd);
    if (tn == "float") f.type = dbf::FieldType::Float;
    return f;
  }
  // The comma operator runs the size check before the field is built. INTEGER becomes numeric
  // width 11 and SMALLINT width 6, and neither accepts sizes.
  if (tn == "integer" || tn == "int") return need(0, 0), dbf::FieldDef::numeric(name, 11);
  if (tn == "smallint") return need(0, 0), dbf::FieldDef::numeric(name, 6);
  if (tn == "date") return need(0, 0), dbf::FieldDef::date(name);
  if (tn == "boolean" || tn == "logical") return need(0, 0), dbf::FieldDef::logical(name);
  // Up to two sizes are accepted but ignored. A memo column always has width 10 and 0 decimals.
  if (tn == "memo" || tn == "blob") {
    need(0, 2);
    return dbf::FieldDef{name, dbf::FieldType::Memo, 10, 0};
  }
  fail(QStringLiteral("type %1 of column %2 is not supported").arg(ty.value, name));
}

void Translator::parseDdl() {
  Ddl& d = r_.ddl;
  // Token 0 is CREATE, ALTER or DROP. For the table forms, tableName(i + 1) skips token 1, the
  // TABLE keyword, without checking it.
  int i = 1;
  if (r_.kind == StatementKind::CreateTable) {
    i = tableName(i + 1, d.table, d.quoted);
    if (!at(i).isOp("(")) fail(QStringLiteral("'(' expected after the table name"));
    ++i;
    for (;;) {
      d.columns.push_back(columnDef(i));
      if (at(i).isOp(",")) {
        ++i;
        continue;
      }
      if (!at(i).isOp(")")) fail(QStringLiteral("',' or ')' expected, found %1").arg(describe(at(i))));
      expectEnd(i + 1);
      return;
    }
  }
  if (r_.kind == StatementKind::AlterTable) {
    i = tableName(i + 1, d.table, d.quoted);
    // Actions are comma-separated and are kept in the order written. DROP records only the name
    // and sets add to false. An empty action list cannot occur, because the first token must be
    // ADD or DROP.
    for (;;) {
      AlterAction a;
      if (at(i).isWord("ADD")) {
        ++i;
        if (at(i).isWord("COLUMN")) ++i;
        a.field = columnDef(i);
      } else if (at(i).isWord("DROP")) {
        ++i;
        if (at(i).isWord("COLUMN")) ++i;
        const Token& n = at(i);
        if (!(n.is(TokenKind::Word) || n.is(TokenKind::DoubleQuoted) || n.is(TokenKind::Bracketed)))
          fail(QStringLiteral("column name expected after DROP"));
        a.add = false;
        a.field.name = n.value;
        ++i;
      } else {
        fail(QStringLiteral("ADD or DROP expected, found %1").arg(describe(at(i))));
      }
      d.actions.push_back(a);
      if (at(i).isOp(",")) {
        ++i;
        continue;
      }
      expectEnd(i);
      return;
    }
  }
  if (r_.kind == StatementKind::CreateIndex) {
    if (at(i).isWord("UNIQUE")) {
      d.unique = true;
      ++i;
    }
    // The INDEX keyword is skipped without being checked.
    ++i;  // INDEX
    if (!(at(i).is(TokenKind::Word) || at(i).is(TokenKind::DoubleQuoted))) fail(QStringLiteral("index name expected"));
    d.indexName = at(i).value;
    ++i;
    if (!at(i).isWord("ON")) fail(QStringLiteral("ON expected after the index name"));
    i = tableName(i + 1, d.table, d.quoted);
    if (!at(i).isOp("(")) fail(QStringLiteral("'(' expected before the index columns"));
    ++i;
    for (;;) {
      if (!(at(i).is(TokenKind::Word) || at(i).is(TokenKind::DoubleQuoted) || at(i).is(TokenKind::Bracketed)))
        fail(QStringLiteral("column name expected in the index"));
      d.indexColumns << at(i).value;
      ++i;
      if (at(i).isOp(",")) {
        ++i;
        continue;
      }
      if (!at(i).isOp(")")) fail(QStringLiteral("')' expected after the index columns"));
      expectEnd(i + 1);
      return;
    }
  }
  // DROP INDEX table.tag | DROP INDEX tag ON table
  i = 2;
  if (at(i + 1).isWord("ON")) {
    d.indexName = at(i).value;
    i = tableName(i + 2, d.table, d.quoted);
  } else {
    i = tableName(i, d.table, d.quoted);
    if (!at(i).isOp(".")) fail(QStringLiteral("DROP INDEX expects table.index"));
    d.indexName = at(i + 1).value;
    if (d.indexName.isEmpty()) fail(QStringLiteral("index name expected"));
    i += 2;
  }
  expectEnd(i);
}


}  // namespace sql::detail
