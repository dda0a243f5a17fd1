/*
 * Splits a statement into tokens whose raw texts, joined, give back the input, and provides text
 * helpers around it: macro expansion that leaves quoted texts alone, and builders of literals.
 * tokenize scans once from left to right. The first character of each token decides its kind, and
 * the scan stops at the first error with a 1-based position.
 */
#include "tokenizer.h"

#include <algorithm>

namespace sql {
namespace {

bool isWordStart(QChar c) { return c.isLetter() || c == u'_'; }
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

dbf::Status syntaxError(int pos, const QString& what) {
  return dbf::Status::InvalidArgument(QString(), QStringLiteral("%1 at position %2").arg(what).arg(pos + 1));
}

}  // namespace

dbf::Result<std::vector<Token>> tokenize(const QString& text) {
  std::vector<Token> out;
  const int n = int(text.size());
  int i = 0;
  // raw is always the exact slice text[start, end), so the tokens cover the input with no gaps.
  auto push = [&](TokenKind k, int start, int end, QString value) {
    Token t;
    t.kind = k;
    t.raw = text.mid(start, end - start);
    t.value = std::move(value);
    t.pos = start;
    out.push_back(std::move(t));
  };
  while (i < n) {
    const int start = i;
    const QChar c = text[i];
    if (c.isSpace()) {
      while (i < n && text[i].isSpace()) ++i;
      push(TokenKind::Space, start, i, QString());
    } else if (c == u'-' && i + 1 < n && text[i + 1] == u'-') {
      while (i < n && text[i] != u'\n') ++i;
      // The line break is not part of the comment; it starts the next blank token. A comment on
      // the last line runs to the end of the text.
      push(TokenKind::Space, start, i, QString());
    } else if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
      const int close = int(text.indexOf(QLatin1String("*/"), i + 2));
      if (close < 0) return syntaxError(start, QStringLiteral("unterminated comment"));
      i = close + 2;
      push(TokenKind::Space, start, i, QString());
    } else if (c == u'\'' || c == u'"') {
      // Both quotes double themselves inside their own literal.
      QString value;
      ++i;
      bool closed = false;
      while (i < n) {
        if (text[i] == c) {
          // A doubled quote adds one quote to value and the scan goes on, so 'O''Brien' has the
          // value O'Brien while raw keeps 'O''Brien'.
          if (i + 1 < n && text[i + 1] == c) {
            value += c;
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += text[i++];
      }
      if (!closed) return syntaxError(start, QStringLiteral("unterminated quoted text"));
      push(c == u'\'' ? TokenKind::String : TokenKind::DoubleQuoted, start, i, std::move(value));
    } else if (c == u'[') {
      const int close = int(text.indexOf(u']', i + 1));
      if (close < 0) return syntaxError(start, QStringLiteral("unterminated bracketed name"));
      i = close + 1;
      push(TokenKind::Bracketed, start, i, text.mid(start + 1, close - start - 1));
    } else if (c == u':' && i + 1 < n && isWordStart(text[i + 1])) {
      // A colon that is not followed by a word start falls through to the operator branch, where
      // ':' is not accepted.
      ++i;
      while (i < n && isWordChar(text[i])) ++i;
      push(TokenKind::Parameter, start, i, text.mid(start + 1, i - start - 1));
    } else if (c.isDigit() || (c == u'.' && i + 1 < n && text[i + 1].isDigit())) {
      while (i < n && text[i].isDigit()) ++i;
      if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && text[i].isDigit()) ++i;
      }
      // The exponent is taken only when a digit follows the e, with an optional sign between.
      // Otherwise i stays on the e, and the check below rejects 1e or 1e+ as a malformed number.
      if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        int j = i + 1;
        if (j < n && (text[j] == u'+' || text[j] == u'-')) ++j;
        if (j < n && text[j].isDigit()) {
          i = j;
          while (i < n && text[i].isDigit()) ++i;
        }
      }
      if (i < n && isWordStart(text[i])) return syntaxError(start, QStringLiteral("malformed number"));
      push(TokenKind::Number, start, i, text.mid(start, i - start));
    } else if (isWordStart(c)) {
      while (i < n && isWordChar(text[i])) ++i;
      push(TokenKind::Word, start, i, text.mid(start, i - start));
    } else {
      static const char* const kTwo[] = {"<>", "!=", "<=", ">=", "||", "=="};
      int len = 1;
      for (const char* op : kTwo) {
        if (i + 1 < n && text[i] == QLatin1Char(op[0]) && text[i + 1] == QLatin1Char(op[1])) len = 2;
      }
      static const QString kSingles = QStringLiteral("(),.;=<>+-*/%|!&~");
      // Characters outside this list, such as ? or @, end tokenization with an error.
      if (len == 1 && !kSingles.contains(c)) return syntaxError(start, QStringLiteral("unexpected character '%1'").arg(c));
      i += len;
      push(TokenKind::Operator, start, i, text.mid(start, len));
    }
  }
  return out;
}

qsizetype quotedEnd(const QString& text, qsizetype start) {
  const QChar quote = text[start];
  const qsizetype n = text.size();
  qsizetype j = start + 1;
  while (j < n) {
    if (text[j] == quote) {
      if (j + 1 < n && text[j + 1] == quote) {
        j += 2;
        continue;
      }
      break;
    }
    ++j;
  }
  // An unclosed quote leaves j at n, and the min keeps the result at n rather than n + 1.
  return std::min(j + 1, n);
}

QString expandMacros(const QString& text, const std::vector<Macro>& macros) {
  QString out;
  out.reserve(text.size());
  const int n = int(text.size());
  int i = 0;
  while (i < n) {
    const QChar c = text[i];
    if (c == u'\'' || c == u'"') {
      // Copy a quoted text unchanged (a '%' in a LIKE pattern is no macro).
      const int j = int(quotedEnd(text, i));
      out += text.mid(i, j - i);
      i = j;
    } else if (c == u'%' && i + 1 < n && isWordStart(text[i + 1])) {
      // Only %name, with a word start right after the %, is a macro. A % before a blank or a
      // digit, as in x % 2, is copied unchanged.
      int j = i + 1;
      while (j < n && isWordChar(text[j])) ++j;
      const QString name = text.mid(i + 1, j - i - 1);
      // When names repeat, the first macro with a matching name wins.
      for (const Macro& m : macros) {
        if (m.name.compare(name, Qt::CaseInsensitive) == 0) {
          out += m.value;
          break;
        }
      }
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

QString quoteText(const QString& value) {
  return QLatin1Char('\'') + QString(value).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

QString dateLiteral(const QDate& date) {
  // The double quotes make the translator read it as a text, and dd.MM.yyyy is the shape
  // parseDialectDate turns back into a date.
  return QLatin1Char('"') + date.toString(QStringLiteral("dd.MM.yyyy")) + QLatin1Char('"');
}

}  // namespace sql
