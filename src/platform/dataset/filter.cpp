/*
 * Turns a filter text into a tree of Or, And, Not and Compare nodes and evaluates that tree
 * against one row at a time. A Parser reads the text by recursive descent, always holding one
 * token of lookahead. It asks the caller's Resolver for each field name and writes the column
 * indexes it meets into the expression's columns list, each one once. FilterExpr::eval then walks
 * the tree, taking field values from the caller's Reader. Each literal is converted anew at every
 * evaluation to the type of the field it is compared with.
 */
#include "filter.h"

#include <cmath>

#include "dataset.h"
#include "errors.h"
#include "platform/dbf/codepage.h"
#include "platform/dbf/numbertext.h"

namespace ds {

// Or and And use a and b, Not uses only a, and Compare uses only op, left and right.
struct FilterExpr::Node {
  enum Kind { Or, And, Not, Compare } kind;
  std::unique_ptr<Node> a, b;
  // Compare
  QString op;
  struct Operand {
    bool isField = false;
    bool isNull = false;
    bool quoted = false;
    int column = -1;
    // For a field this is the resolved column type. For a literal it is the type of the field
    // across the comparison, and it stays String when both sides are literals.
    FieldType type = FieldType::String;
    QString text;
  } left, right;
};

// Defined here, where Node is complete, so that the unique_ptr<Node> member can be destroyed.
FilterExpr::~FilterExpr() = default;

namespace {

// text holds a literal without its quotes, a field name (without brackets), a number's spelling or
// an operator.
struct Token {
  enum Kind { End, Ident, Str, Num, Op, LParen, RParen } kind;
  QString text;
};

class Parser {
 public:
  Parser(const QString& text, const FilterExpr::Resolver& resolve, std::vector<int>& cols)
      : s_(text), resolve_(resolve), cols_(cols) {
    // Reading the first token here is what lets every parse method start by looking at tok_.
    next();
  }

  std::unique_ptr<FilterExpr::Node> parseAll() {
    auto n = parseOr();
    // Rejects anything left after a whole expression. For example, "a=1 b=2" fails at "b" because
    // no AND or OR joins the two parts.
    if (tok_.kind != Token::End) fail(QStringLiteral("unexpected '%1'").arg(tok_.text));
    return n;
  }

 private:
  [[noreturn]] void fail(const QString& why) {
    throw EDatabaseError(QStringLiteral("Filter expression \"%1\": %2").arg(s_, why));
  }

  void next() {
    while (i_ < s_.size() && s_[i_].isSpace()) ++i_;
    if (i_ >= s_.size()) {
      // The End token carries the text "end", so an error at the end of input reads "unexpected
      // 'end'".
      tok_ = {Token::End, QStringLiteral("end")};
      return;
    }
    QChar c = s_[i_];
    if (c == '(') {
      ++i_;
      tok_ = {Token::LParen, "("};
      return;
    }
    if (c == ')') {
      ++i_;
      tok_ = {Token::RParen, ")"};
      return;
    }
    // Either quote character opens a text, and a doubled quote inside it stands for one quote:
    // 'it''s' gives it's.
    if (c == '\'' || c == '"') {
      QString out;
      ++i_;
      for (;;) {
        if (i_ >= s_.size()) fail(QStringLiteral("unterminated text"));
        if (s_[i_] == c) {
          if (i_ + 1 < s_.size() && s_[i_ + 1] == c) {
            out += c;
            i_ += 2;
            continue;
          }
          ++i_;
          break;
        }
        out += s_[i_++];
      }
      tok_ = {Token::Str, out};
      return;
    }
    if (c == '=') {
      ++i_;
      tok_ = {Token::Op, "="};
      return;
    }
    if (c == '<' || c == '>') {
      QString op(c);
      ++i_;
      // Only <=, >= and <> are joined into two-character operators.
      if (i_ < s_.size() && (s_[i_] == '=' || (c == '<' && s_[i_] == '>'))) op += s_[i_++];
      tok_ = {Token::Op, op};
      return;
    }
    // A number is a digit, or a '-' or '.' directly followed by a digit, then any run of digits
    // and dots. "1.2.3" is therefore one token; it fails to convert to a number later and is
    // compared as text.
    if (c.isDigit() || ((c == '-' || c == '.') && i_ + 1 < s_.size() && s_[i_ + 1].isDigit())) {
      qsizetype st = i_++;
      while (i_ < s_.size() && (s_[i_].isDigit() || s_[i_] == '.')) ++i_;
      tok_ = {Token::Num, s_.mid(st, i_ - st)};
      return;
    }
    if (c.isLetter() || c == '_' || c == '[') {
      // A bracketed name takes everything up to the first ']', so it may contain spaces or other
      // characters.
      if (c == '[') {
        qsizetype end = s_.indexOf(']', i_);
        if (end < 0) fail(QStringLiteral("unterminated field name"));
        tok_ = {Token::Ident, s_.mid(i_ + 1, end - i_ - 1)};
        i_ = end + 1;
        return;
      }
      qsizetype st = i_;
      while (i_ < s_.size() && (s_[i_].isLetterOrNumber() || s_[i_] == '_')) ++i_;
      tok_ = {Token::Ident, s_.mid(st, i_ - st)};
      return;
    }
    fail(QStringLiteral("unexpected character '%1'").arg(c));
  }

  // Keywords are Ident tokens compared without case, so OR, Or and or all work.
  bool isKeyword(const char* kw) const {
    return tok_.kind == Token::Ident && tok_.text.compare(QLatin1String(kw), Qt::CaseInsensitive) == 0;
  }

  // OR is left-associative and binds looser than AND: "a=1 or b=2 and c=3" parses as Or(a=1,
  // And(b=2, c=3)).
  std::unique_ptr<FilterExpr::Node> parseOr() {
    auto left = parseAnd();
    while (isKeyword("or")) {
      next();
      auto n = std::make_unique<FilterExpr::Node>();
      n->kind = FilterExpr::Node::Or;
      n->a = std::move(left);
      n->b = parseAnd();
      left = std::move(n);
    }
    return left;
  }
  std::unique_ptr<FilterExpr::Node> parseAnd() {
    auto left = parseFactor();
    while (isKeyword("and")) {
      next();
      auto n = std::make_unique<FilterExpr::Node>();
      n->kind = FilterExpr::Node::And;
      n->a = std::move(left);
      n->b = parseFactor();
      left = std::move(n);
    }
    return left;
  }
  std::unique_ptr<FilterExpr::Node> parseFactor() {
    // Parentheses and NOTs nest by recursion: a bound keeps a hostile text from the stack's end.
    struct Depth {
      int& d;
      explicit Depth(int& x) : d(x) { ++d; }
      // The destructor also runs when fail() throws, so the depth count is unwound on errors as
      // well.
      ~Depth() { --d; }
    } depth(depth_);
    // Each '(' or NOT adds one parseFactor frame; the 101st nested level raises EDatabaseError.
    if (depth_ > kMaxDepth) fail(QStringLiteral("nested deeper than %1 levels").arg(kMaxDepth));
    if (isKeyword("not")) {
      next();
      auto n = std::make_unique<FilterExpr::Node>();
      n->kind = FilterExpr::Node::Not;
      n->a = parseFactor();
      return n;
    }
    if (tok_.kind == Token::LParen) {
      next();
      auto n = parseOr();
      if (tok_.kind != Token::RParen) fail(QStringLiteral("')' expected"));
      next();
      return n;
    }
    // Anything other than NOT or '(' must be a comparison of two operands; a field may stand on
    // either side or on both.
    auto n = std::make_unique<FilterExpr::Node>();
    n->kind = FilterExpr::Node::Compare;
    n->left = operand();
    if (tok_.kind != Token::Op) fail(QStringLiteral("comparison expected after '%1'").arg(n->left.text));
    n->op = tok_.text;
    next();
    n->right = operand();
    // Literals take the type of the field they are compared with.
    if (n->left.isField && !n->right.isField) n->right.type = n->left.type;
    if (n->right.isField && !n->left.isField) n->left.type = n->right.type;
    return n;
  }
  FilterExpr::Node::Operand operand() {
    FilterExpr::Node::Operand o;
    if (tok_.kind == Token::Str || tok_.kind == Token::Num) {
      o.text = tok_.text;
      o.quoted = tok_.kind == Token::Str;
      next();
      return o;
    }
    if (isKeyword("null")) {
      o.isNull = true;
      next();
      return o;
    }
    if (tok_.kind == Token::Ident) {
      auto col = resolve_(tok_.text);
      if (!col) fail(QStringLiteral("field '%1' not found").arg(tok_.text));
      o.isField = true;
      o.column = col->index;
      o.type = col->type;
      o.text = tok_.text;
      // Each column index is kept once, in order of first use, however often the filter names it.
      if (std::find(cols_.begin(), cols_.end(), col->index) == cols_.end()) cols_.push_back(col->index);
      next();
      return o;
    }
    // fail never returns, so this function needs no return after it.
    fail(QStringLiteral("value expected, found '%1'").arg(tok_.text));
  }

  static constexpr int kMaxDepth = 100;
  int depth_ = 0;
  QString s_;
  qsizetype i_ = 0;
  Token tok_;
  // These are references to parse()'s arguments, so a Parser may only live inside the parse()
  // call.
  const FilterExpr::Resolver& resolve_;
  std::vector<int>& cols_;
};

// Value of a literal for a field type; null when it does not read as that type.
QVariant literalValue(const FilterExpr::Node::Operand& o) {
  // The NULL keyword reads as an invalid QVariant, which evalNode treats as blank.
  if (o.isNull) return {};
  const QString t = o.text.trimmed();
  switch (o.type) {
    case FieldType::String:
    case FieldType::Memo:
      // Text literals keep their blanks here; evalNode strips trailing blanks from both sides
      // before comparing.
      return o.text;
    case FieldType::Date:
    case FieldType::DateTime: {
      if (t.isEmpty()) return {};
      QDate d = parseDate(t);
      // A literal that is not a date stays text, and the comparison then takes the text branch of
      // evalNode.
      return d.isValid() ? QVariant(d) : QVariant(o.text);
    }
    case FieldType::Boolean: {
      if (t.isEmpty()) return {};
      // Only the first character counts: 'Yes' or 'true' reads as true, 'No' or 'f' as false, and
      // '1' stays text.
      QChar c = t[0].toUpper();
      if (c == 'T' || c == 'Y') return true;
      if (c == 'F' || c == 'N') return false;
      return QVariant(o.text);
    }
    default: {
      if (t.isEmpty()) return {};
      bool ok = false;
      // '42' against an Integer field becomes 42.0; text that does not convert stays a string and
      // is compared as text.
      double v = t.toDouble(&ok);
      return ok ? QVariant(v) : QVariant(o.text);
    }
  }
}

bool evalNode(const FilterExpr::Node& n, const FilterExpr::Reader& read, int options) {
  using Node = FilterExpr::Node;
  switch (n.kind) {
    case Node::Or:
      // || and && short-circuit, so the second subtree is not read once the first one decides.
      return evalNode(*n.a, read, options) || evalNode(*n.b, read, options);
    case Node::And:
      return evalNode(*n.a, read, options) && evalNode(*n.b, read, options);
    case Node::Not:
      return !evalNode(*n.a, read, options);
    case Node::Compare:
      break;
  }
  auto value = [&](const Node::Operand& o) -> QVariant {
    return o.isField ? read(o.column) : literalValue(o);
  };
  QVariant l = value(n.left), r = value(n.right);
  // The field's type decides; when neither side is a field this is the literal type, String.
  const FieldType type = n.left.isField ? n.left.type : n.right.type;
  // Whitespace-only text counts as blank, so a field holding "   " equals '' and NULL.
  auto isBlank = [](const QVariant& v) {
    return !v.isValid() || v.isNull() ||
           (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty());
  };
  const bool lb = isBlank(l), rb = isBlank(r);
  // When a side is blank, only = and <> can be true, and two blanks are equal. For example, null <
  // 5 is false and null <> 'X' is true.
  if (lb || rb) {
    bool eq = lb && rb;
    if (n.op == "=") return eq;
    if (n.op == "<>") return !eq;
    return false;
  }
  int cmp = 0;
  // The text branch is also taken when either value is still a string, as a literal that failed to
  // convert is.
  if (type == FieldType::String || type == FieldType::Memo || l.typeId() == QMetaType::QString ||
      r.typeId() == QMetaType::QString) {
    QString a = dbf::valueText(l), b = dbf::valueText(r);
    while (a.endsWith(' ')) a.chop(1);
    while (b.endsWith(' ')) b.chop(1);
    if (options & foCaseInsensitive) {
      a = dbf::upperRu(a);
      b = dbf::upperRu(b);
    }
    // Partial compare: the literal side ending in '*'.
    const Node::Operand& lit = n.left.isField ? n.right : n.left;
    QString& litText = n.left.isField ? b : a;
    QString& fieldText = n.left.isField ? a : b;
    if (!lit.isField && !(options & foNoPartialCompare) && litText.endsWith('*') &&
        (n.op == "=" || n.op == "<>")) {
      litText.chop(1);
      bool match = fieldText.startsWith(litText);
      return n.op == "=" ? match : !match;
    }
    // dbf::compareRu orders the two texts; equal results for different texts are then split by
    // QString's ordinal order.
    cmp = a == b ? 0 : dbf::compareRu(a, b);
    if (cmp == 0 && a != b) cmp = a < b ? -1 : 1;  // the Russian order ignores case; this compare does not
  } else if (l.typeId() == QMetaType::QDate || r.typeId() == QMetaType::QDate) {
    QDate a = l.toDate(), b = r.toDate();
    cmp = a < b ? -1 : (a > b ? 1 : 0);
  } else if (l.typeId() == QMetaType::Bool || r.typeId() == QMetaType::Bool) {
    // false orders before true.
    cmp = int(l.toBool()) - int(r.toBool());
  } else {
    // Numbers compare as doubles, so a field holding 42 equals the literal '42.0'.
    double a = l.toDouble(), b = r.toDouble();
    cmp = a < b ? -1 : (a > b ? 1 : 0);
  }
  if (n.op == "=") return cmp == 0;
  if (n.op == "<>") return cmp != 0;
  if (n.op == "<") return cmp < 0;
  if (n.op == ">") return cmp > 0;
  if (n.op == "<=") return cmp <= 0;
  // The tokenizer yields only six operators, so whatever reaches here is >=.
  return cmp >= 0;
}

}  // namespace

// The parser fills the new expression's columns_ as it goes; when it throws, the half-built
// expression is released with the shared pointer.
std::shared_ptr<FilterExpr> FilterExpr::parse(const QString& text, const Resolver& resolve) {
  auto e = std::make_shared<FilterExpr>();
  Parser p(text, resolve, e->columns_);
  e->root_ = p.parseAll();
  return e;
}

// options is a bit mask of foCaseInsensitive and foNoPartialCompare.
bool FilterExpr::eval(const Reader& read, int options) const { return evalNode(*root_, read, options); }

}  // namespace ds
