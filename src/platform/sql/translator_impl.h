// The translator's inner workings, shared by its three source files:
// translator.cpp (the walk over the tokens), translator_types.cpp (types of
// result columns) and translator_ddl.cpp (DDL statements). Not for use
// outside platform/sql.
#pragma once

#include "translator.h"

#include <QDate>
#include <QSet>

namespace sql::detail {

// Raised inside the translator and turned into a Status at its edge.
struct Failure {
  QString reason;
};

[[noreturn]] inline void fail(const QString& reason) { throw Failure{reason}; }

inline bool isReserved(const Token& t) {
  static const QSet<QString> kWords = {
      "select", "from",  "where",  "join",   "inner",  "left",      "right",  "full",    "outer",
      "cross",  "on",    "group",  "order",  "having", "union",     "set",    "values",  "limit",
      "natural", "using", "as",    "and",    "or",     "not",       "into",   "except",  "intersect",
      "by",     "like",  "between", "in",    "is",     "null",      "distinct", "all",   "offset"};
  return t.kind == TokenKind::Word && kWords.contains(t.value.toLower());
}

inline bool isComparison(const Token& t) {
  return t.kind == TokenKind::Operator &&
         (t.raw == "=" || t.raw == "==" || t.raw == "<>" || t.raw == "!=" || t.raw == "<" || t.raw == ">" ||
          t.raw == "<=" || t.raw == ">=");
}

// Embedded double quotes are doubled inside the quotes, so a"b becomes "a""b"; termType's strip
// undoes exactly this.
inline QString quoteIdent(const QString& s) { return QLatin1Char('"') + QString(s).replace('"', QLatin1String("\"\"")) + QLatin1Char('"'); }
// Embedded single quotes are doubled the same way, so it's becomes 'it''s'.
inline QString quoteLiteral(const QString& s) { return QLatin1Char('\'') + QString(s).replace('\'', QLatin1String("''")) + QLatin1Char('\''); }

// Backslashes become slashes first, so both separators count; the last extension is then cut, but
// only when the dot is not the first character: "C:\data\people.dbf" gives "people", "a.b.c" gives
// "a.b", ".hidden" stays ".hidden".
inline QString baseName(const QString& written) {
  QString n = written;
  n.replace('\\', '/');
  n = n.mid(n.lastIndexOf('/') + 1);
  const int dot = int(n.lastIndexOf('.'));
  return dot > 0 ? n.left(dot) : n;
}

// Empty raw text, as in the blank token at() returns past the end, reads as "end of statement";
// any other token is shown quoted.
inline QString describe(const Token& t) { return t.raw.isEmpty() ? QStringLiteral("end of statement") : QLatin1Char('\'') + t.raw + QLatin1Char('\''); }

struct OutTok {
  enum Kind { Word, Ident, Date, Op, Literal };
  Kind kind = Literal;
  QString text;
  // Operators match exactly, while words match case-insensitively, so isWord("AS") also finds
  // "as".
  bool isOp(const char* op) const { return kind == Op && text == QLatin1String(op); }
  bool isWord(const char* w) const { return kind == Word && text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0; }
};

class Translator {
 public:
  // Only references and a pointer are stored, so every argument must outlive the Translator.
  Translator(const std::vector<Token>& tokens, Catalog& catalog, const TranslateOptions& options,
             std::map<QString, QString>& resolved, const std::vector<TableUse>* known)
      : tk_(tokens), catalog_(catalog), options_(options), resolved_(resolved), known_(known) {}

  Translation run();

 private:
  // Token access with a blank end token past the last one.
  const Token& at(int i) const {
    // A single default-constructed Token shared by all reads outside the range, so lookahead past
    // either end needs no bounds check.
    static const Token kEnd;
    return i >= 0 && i < int(tk_.size()) ? tk_[size_t(i)] : kEnd;
  }
  int findClose(int open, int end) const;
  int findTopLevel(int b, int e, const char* word, bool last = false) const;

  void emitRange(int b, int e);
  int tableList(int i, int e);
  int tableRef(int i, int e, bool allowAlias = true);
  int specialFunction(int i, int e);
  int valuesList(int i, int e);
  void literal(int i);
  void parameter(int i);
  void word(int i, int e);

  std::optional<dbf::FieldType> partnerType(int i) const;
  std::optional<dbf::FieldType> columnEndingAt(int k) const;
  std::optional<dbf::FieldType> columnStartingAt(int k) const;
  std::optional<dbf::FieldType> lookupColumn(const QString& qualifier, const QString& name) const;
  std::optional<dbf::FieldDef> lookupField(const QString& qualifier, const QString& name) const;
  const TableUse* tableByQualifier(const QString& q) const;
  QString resolve(const QString& name, bool quoted);

  void push(OutTok::Kind k, QString text) { out_.push_back({k, std::move(text)}); }

  // DDL
  void parseDdl();
  dbf::FieldDef columnDef(int& i);
  int tableName(int i, QString& name, bool& quoted) const;
  void expectEnd(int i) const;

  void collateOrderBy();
  void likesOverColumns();

  // Result typing of the top-level select.
  void finishSelect();
  std::optional<dbf::FieldDef> exprType(int b, int e) const;
  std::optional<dbf::FieldDef> termType(int b, int e) const;
  int outClose(int open, int e) const;

  // Every index used by the typing pass (selectStart_, fromAt_ and the ranges given to exprType
  // and termType) points into out_, not into tk_.
  const std::vector<Token>& tk_;
  Catalog& catalog_;
  const TranslateOptions& options_;
  std::map<QString, QString>& resolved_;
  const std::vector<TableUse>* known_;
  // finishSelect reads r_.tables and writes r_.resultTypes here.
  Translation r_;
  std::vector<OutTok> out_;
  int depth_ = 0;
  bool inSet_ = false;
  bool assignStart_ = false;
  std::optional<dbf::FieldType> valueTarget_;
  bool valueTargetSet_ = false;
  QString insertTable_;
  QStringList insertColumns_;
  // Shape of the top-level select.
  int selectStart_ = -1;
  int fromAt_ = -1;
  // Compared with the size of r_.tables, which can also hold tables of subqueries, to tell whether
  // a bare * is countable.
  int topTables_ = 0;
  bool grouped_ = false;
};


}  // namespace sql::detail
