// The tokenizer of the local-SQL dialect.
//
// Splits a statement into tokens without losing a character: joining the
// `raw` texts of all tokens gives the input back. Quoted texts keep their
// quotes in `raw` and carry their content in `value`:
//   'text'   single-quoted string ('' stands for one quote)
//   "text"   double-quoted text: a string literal, a file name or (after a
//            dot) a column name; the translator decides which
//   [name]   bracketed name (a column such as [select])
// A named parameter ":name" keeps its name (without the colon) in `value`.
// An unterminated quote or bracket is an error naming its position.
#pragma once

#include "platform/dbf/status.h"

#include <QDate>
#include <QString>

#include <vector>

namespace sql {

enum class TokenKind {
  Space,        // blanks, line breaks and comments
  Word,         // identifier or keyword
  Number,       // 12, 1.5, .5, 1e3
  String,       // '...'
  DoubleQuoted, // "..."
  Bracketed,    // [...]
  Parameter,    // :name
  Operator,     // punctuation and operators: ( ) , . ; = <> != < > <= >= + - * / || %
};

struct Token {
  TokenKind kind = TokenKind::Space;
  QString raw;    // the text as written
  QString value;  // unquoted content (strings, names) or raw
  int pos = 0;    // offset of the token in the statement

  bool is(TokenKind k) const { return kind == k; }
  // Case-insensitive test of a word or operator.
  bool isWord(const char* w) const { return kind == TokenKind::Word && value.compare(QLatin1String(w), Qt::CaseInsensitive) == 0; }
  bool isOp(const char* op) const { return kind == TokenKind::Operator && raw == QLatin1String(op); }
};

dbf::Result<std::vector<Token>> tokenize(const QString& text);

// The end of the quoted text whose opening quote (' or ") is text[start]:
// the index just past its closing quote, a doubled quote inside standing
// for one; text.size() when it is never closed.
qsizetype quotedEnd(const QString& text, qsizetype start);

// Text macros ("%INTERVAL") replaced by their values outside quoted texts.
// Names are matched without regard to case; a macro that is not given reads
// as empty text, so an optional condition can be left out.
struct Macro {
  QString name;
  QString value;
};
QString expandMacros(const QString& text, const std::vector<Macro>& macros);

// For code that builds statement texts: a value as a literal of the dialect
// that reads back as exactly that text whatever it holds ('O''Brien'), and a
// date as the dialect writes it ("01.02.2024"). Values typed by users are
// better bound as parameters; where a text must be built, use these.
QString quoteText(const QString& value);
QString dateLiteral(const QDate& date);

}  // namespace sql
