// Parsing, binding and writing back of formulas. A recursive descent over
// the text, one function per level of the operator table in formula.h.
#include "formula.h"

#include <QDate>
#include <QMetaType>
#include <cmath>
#include <cstdio>

#include "formula_impl.h"

namespace sheet {

namespace {

// Deeper nesting than any rule or layout needs; it keeps a hostile text from
// exhausting the stack of the parser and the evaluator.
constexpr int kMaxDepth = 300;
// The longest formula the spreadsheet programs take; it also bounds the
// length of a chain such as 1+1+...+1.
constexpr qsizetype kMaxLength = 8192;

// A word takes in letters, digits, '_', '$' and '.', so a whole cell name such as $A$1 is read as
// one word before word() decides what it is.
bool isWordChar(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c == QLatin1Char('.');
}

class Parser {
 public:
  // Both strings are held by reference, so the parser must not outlive the text and place it was
  // given; Formula::parse keeps them alive for the whole parse.
  Parser(const QString& text, const QString& where) : s_(text), where_(where) {}

  // After an optional '=', the whole text must be one comparison with nothing left over, so "1 2"
  // fails at the second number.
  NodePtr parseAll() {
    if (s_.size() > kMaxLength) fail(QStringLiteral("формула длиннее %1 знаков").arg(kMaxLength));
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == QLatin1Char('=')) ++pos_;
    skipSpace();
    if (pos_ >= s_.size()) fail(QStringLiteral("формула пуста"));
    NodePtr n = comparison();
    skipSpace();
    if (pos_ < s_.size()) fail(QStringLiteral("лишний символ «%1»").arg(s_[pos_]));
    return n;
  }

 private:
  [[noreturn]] void fail(const QString& reason) const { failAt(pos_, reason); }
  // Every parse error ends here as a thrown FormulaError with the formula, the optional place and
  // a 1-based position: a fault at the first character reports 1.
  [[noreturn]] void failAt(qsizetype at, const QString& reason) const {
    QString place = where_.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(where_);
    throw FormulaError(QStringLiteral("Ошибка в формуле «%1»%2: %3, позиция %4. Исправьте формулу.")
                           .arg(s_, place, reason)
                           .arg(at + 1));
  }

  void skipSpace() {
    while (pos_ < s_.size() && s_[pos_].isSpace()) ++pos_;
  }
  bool eat(QChar c) {
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  QChar peek() {
    skipSpace();
    return pos_ < s_.size() ? s_[pos_] : QChar();
  }

  static NodePtr make(NodeOp op, std::vector<NodePtr> kids = {}) {
    auto n = std::make_shared<FormulaNode>();
    n->op = op;
    n->kids = std::move(kids);
    return n;
  }

  // comparison(), unary() and call() each add a level while they run and the destructor removes
  // it, so parentheses, chained signs and nested calls all count towards kMaxDepth.
  struct Depth {
    Parser& p;
    explicit Depth(Parser& parser) : p(parser) {
      if (++p.depth_ > kMaxDepth) p.fail(QStringLiteral("слишком глубокая вложенность"));
    }
    ~Depth() { --p.depth_; }
  };

  // Levels run from lowest precedence: comparisons, then &, + and -, * and /, ^, then signs and %.
  // Each level is a left-associative loop, so 1<2<3 groups as (1<2)<3 and 2^3^2 as (2^3)^2.
  NodePtr comparison() {
    Depth d(*this);
    NodePtr left = concat();
    for (;;) {
      skipSpace();
      NodeOp op;
      // Two-character operators are tested before '=', '<' and '>' so that "<=" is not read as '<'
      // followed by '='.
      if (s_.mid(pos_, 2) == QLatin1String("<>"))
        op = NodeOp::Ne, pos_ += 2;
      else if (s_.mid(pos_, 2) == QLatin1String("<="))
        op = NodeOp::Le, pos_ += 2;
      else if (s_.mid(pos_, 2) == QLatin1String(">="))
        op = NodeOp::Ge, pos_ += 2;
      else if (eat(QLatin1Char('=')))
        op = NodeOp::Eq;
      else if (eat(QLatin1Char('<')))
        op = NodeOp::Lt;
      else if (eat(QLatin1Char('>')))
        op = NodeOp::Gt;
      else
        return left;
      left = make(op, {left, concat()});
    }
  }

  NodePtr concat() {
    NodePtr left = additive();
    while (eat(QLatin1Char('&'))) left = make(NodeOp::Concat, {left, additive()});
    return left;
  }

  NodePtr additive() {
    NodePtr left = multiplicative();
    for (;;) {
      if (eat(QLatin1Char('+')))
        left = make(NodeOp::Add, {left, multiplicative()});
      else if (eat(QLatin1Char('-')))
        left = make(NodeOp::Sub, {left, multiplicative()});
      else
        return left;
    }
  }

  NodePtr multiplicative() {
    NodePtr left = power();
    for (;;) {
      if (eat(QLatin1Char('*')))
        left = make(NodeOp::Mul, {left, power()});
      else if (eat(QLatin1Char('/')))
        left = make(NodeOp::Div, {left, power()});
      else
        return left;
    }
  }

  NodePtr power() {
    NodePtr left = unary();
    while (eat(QLatin1Char('^'))) left = make(NodeOp::Pow, {left, unary()});
    return left;
  }

  // A sign binds tighter than ^, so -2^2 parses as Pow(Neg 2, 2); trailing '%' signs wrap the
  // primary one by one, so 50%% nests two Percent nodes.
  NodePtr unary() {
    Depth d(*this);
    if (eat(QLatin1Char('-'))) return make(NodeOp::Neg, {unary()});
    if (eat(QLatin1Char('+'))) return make(NodeOp::Plus, {unary()});
    NodePtr n = primary();
    while (eat(QLatin1Char('%'))) n = make(NodeOp::Percent, {n});
    return n;
  }

  NodePtr primary() {
    skipSpace();
    // Reached when an operator ends the text, as in "1+".
    if (pos_ >= s_.size()) fail(QStringLiteral("формула оборвана"));
    const QChar c = s_[pos_];
    if (c == QLatin1Char('(')) {
      ++pos_;
      NodePtr inner = comparison();
      if (!eat(QLatin1Char(')'))) fail(QStringLiteral("нет закрывающей скобки"));
      return make(NodeOp::Paren, {inner});
    }
    if (c == QLatin1Char('"')) return quoted();
    if (c == QLatin1Char('[')) return placeholder();
    if (c == QLatin1Char('#')) return errorLiteral();
    // A number may start with '.', as in .5, but only when a digit follows; otherwise the '.' goes
    // to word().
    if (c.isDigit() || (c == QLatin1Char('.') && pos_ + 1 < s_.size() && s_[pos_ + 1].isDigit()))
      return number();
    if (isWordChar(c)) return word();
    fail(QStringLiteral("неожиданный символ «%1»").arg(c));
  }

  NodePtr number() {
    const qsizetype start = pos_;
    while (pos_ < s_.size() && (s_[pos_].isDigit() || s_[pos_] == QLatin1Char('.'))) ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == QLatin1Char('e') || s_[pos_] == QLatin1Char('E'))) {
      qsizetype p = pos_ + 1;
      if (p < s_.size() && (s_[p] == QLatin1Char('+') || s_[p] == QLatin1Char('-'))) ++p;
      if (p < s_.size() && s_[p].isDigit()) {
        pos_ = p;
        while (pos_ < s_.size() && s_[pos_].isDigit()) ++pos_;
      }
    }
    bool ok = false;
    const double v = s_.mid(start, pos_ - start).toDouble(&ok);
    if (!ok) failAt(start, QStringLiteral("неверное число «%1»").arg(s_.mid(start, pos_ - start)));
    auto n = std::make_shared<FormulaNode>();
    n->value = Value::number(v);
    return n;
  }

  // A doubled quote inside stands for one quote character, so "a""b" yields a"b; the
  // unclosed-quote error points at the opening quote.
  NodePtr quoted() {
    const qsizetype start = pos_++;
    QString text;
    for (;;) {
      if (pos_ >= s_.size()) failAt(start, QStringLiteral("текст в кавычках не закрыт"));
      if (s_[pos_] == QLatin1Char('"')) {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == QLatin1Char('"')) {
          text += QLatin1Char('"');
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      text += s_[pos_++];
    }
    auto n = std::make_shared<FormulaNode>();
    n->parts = splitTemplate(text);
    // Text without placeholders stays a plain text constant; only text with at least one [field]
    // becomes a Template node, filled in at bind time.
    if (n->parts.size() == 1 && !n->parts[0].placeholder) n->parts.clear();
    if (n->parts.empty()) {
      n->value = Value::text(text);
      n->textLiteral = true;
    } else {
      n->op = NodeOp::Template;
    }
    return n;
  }

  // Inside quotes a placeholder is "[" + a field name + "]"; any other "["
  // is an ordinary character.
  static std::vector<TemplatePart> splitTemplate(const QString& text) {
    std::vector<TemplatePart> parts;
    QString literal;
    qsizetype i = 0;
    while (i < text.size()) {
      if (text[i] == QLatin1Char('[')) {
        const qsizetype close = text.indexOf(QLatin1Char(']'), i + 1);
        // close > i + 1 skips an empty "[]"; a bracket whose contents are not a field name, such
        // as "[a b]", stays literal text together with those contents.
        if (close > i + 1) {
          const QString name = text.mid(i + 1, close - i - 1).trimmed();
          if (isFieldName(name)) {
            if (!literal.isEmpty()) parts.push_back({false, literal});
            literal.clear();
            parts.push_back({true, name});
            i = close + 1;
            continue;
          }
        }
      }
      literal += text[i++];
    }
    // An empty text still yields one empty literal part, so the part list is never empty.
    if (!literal.isEmpty() || parts.empty()) parts.push_back({false, literal});
    return parts;
  }

  // Only letters, digits and '_' pass; callers trim first, so "[ Name ]" is accepted as Name.
  static bool isFieldName(const QString& name) {
    if (name.isEmpty()) return false;
    for (QChar c : name)
      if (!c.isLetterOrNumber() && c != QLatin1Char('_')) return false;
    return true;
  }

  // Outside quotes a bracket must hold a field name; unlike inside quotes, anything else is an
  // error.
  NodePtr placeholder() {
    const qsizetype start = pos_;
    const qsizetype close = s_.indexOf(QLatin1Char(']'), pos_ + 1);
    if (close < 0) fail(QStringLiteral("нет закрывающей квадратной скобки"));
    const QString name = s_.mid(pos_ + 1, close - pos_ - 1).trimmed();
    if (!isFieldName(name)) failAt(start, QStringLiteral("«[%1]» не имя поля").arg(name));
    pos_ = close + 1;
    auto n = std::make_shared<FormulaNode>();
    n->op = NodeOp::Placeholder;
    n->name = name;
    return n;
  }

  NodePtr errorLiteral() {
    static const ErrorCode codes[] = {ErrorCode::Null, ErrorCode::Div0, ErrorCode::Value, ErrorCode::Ref,
                                      ErrorCode::Name, ErrorCode::Num,  ErrorCode::NA};
    // Each name is compared case-insensitively with the text at the current position, in the order
    // of the table, and the first match wins.
    for (ErrorCode code : codes) {
      const QString name = errorName(code);
      if (s_.mid(pos_, name.size()).compare(name, Qt::CaseInsensitive) == 0) {
        pos_ += name.size();
        auto n = std::make_shared<FormulaNode>();
        n->value = Value::error(code);
        return n;
      }
    }
    fail(QStringLiteral("неизвестное значение ошибки"));
  }

  NodePtr word() {
    const qsizetype start = pos_;
    while (pos_ < s_.size() && isWordChar(s_[pos_])) ++pos_;
    const QString w = s_.mid(start, pos_ - start);
    // A word followed by '(' is tried as a function before TRUE/FALSE and cell names, so AB12(...)
    // is looked up as a function, not a cell.
    if (peek() == QLatin1Char('(')) return call(w, start);
    if (w.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 ||
        w.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) {
      auto n = std::make_shared<FormulaNode>();
      // TRUE and FALSE differ in length, so four letters means true.
      n->value = Value::boolean(w.size() == 4);
      return n;
    }
    const auto ref = parseCellName(w);
    if (!ref) failAt(start, QStringLiteral("неизвестное имя «%1»").arg(w));
    // Absolute flags are bits: 1 for '$' before the column, 2 for '$' before the row; the second
    // corner's bits move up by 2, so $A1:B$2 gives 1 | (2 << 2) = 9.
    const unsigned char abs1 = absoluteFlags(w);
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == QLatin1Char(':')) {
      ++pos_;
      skipSpace();
      const qsizetype start2 = pos_;
      while (pos_ < s_.size() && isWordChar(s_[pos_])) ++pos_;
      const QString w2 = s_.mid(start2, pos_ - start2);
      const auto ref2 = parseCellName(w2);
      if (!ref2) failAt(start2, QStringLiteral("после «:» нужна ссылка на ячейку"));
      auto n = std::make_shared<FormulaNode>();
      n->op = NodeOp::RangeRef;
      // Range::span normalises the corners, so B2:A1 is stored as A1:B2.
      n->range = Range::span(ref->row, ref->col, ref2->row, ref2->col);
      n->absolute = abs1 | (absoluteFlags(w2) << 2);
      return n;
    }
    auto n = std::make_shared<FormulaNode>();
    n->op = NodeOp::Cell;
    n->ref = *ref;
    n->absolute = abs1;
    return n;
  }

  static unsigned char absoluteFlags(const QString& w) {
    unsigned char f = 0;
    if (w.startsWith(QLatin1Char('$'))) f |= 1;
    // Searching from index 1 skips a leading '$', so only a '$' before the row sets bit 2: A$1
    // gives 2 and $A$1 gives 3.
    if (w.indexOf(QLatin1Char('$'), 1) > 0) f |= 2;
    return f;
  }

  // An unknown name fails before the argument list is read. The argument count is checked against
  // minArgs and maxArgs; a negative maxArgs means no upper limit.
  NodePtr call(const QString& name, qsizetype start) {
    Depth d(*this);
    const Function* fn = findFunction(name);
    if (!fn) failAt(start, QStringLiteral("неизвестная функция «%1»").arg(name));
    eat(QLatin1Char('('));
    auto n = std::make_shared<FormulaNode>();
    n->op = NodeOp::Call;
    n->name = name;
    n->function = fn;
    if (!eat(QLatin1Char(')'))) {
      for (;;) {
        // An empty argument, as in F(1,,2) or a trailing comma in F(1,), becomes a Missing node
        // and counts as an argument: F(1,) has two.
        const QChar c = peek();
        if (c == QLatin1Char(',') || c == QLatin1Char(')'))
          n->kids.push_back(make(NodeOp::Missing));
        else
          n->kids.push_back(comparison());
        if (eat(QLatin1Char(','))) {
          if (peek() == QLatin1Char(')')) {
            n->kids.push_back(make(NodeOp::Missing));
            eat(QLatin1Char(')'));
            break;
          }
          continue;
        }
        if (eat(QLatin1Char(')'))) break;
        fail(QStringLiteral("в вызове %1 ожидалась «,» или «)»").arg(fn->name));
      }
    }
    const int count = int(n->kids.size());
    if (count < fn->minArgs || (fn->maxArgs >= 0 && count > fn->maxArgs))
      failAt(start,
             QStringLiteral("функции %1 передано аргументов: %2").arg(QLatin1String(fn->name)).arg(count));
    return n;
  }

  const QString& s_;
  const QString& where_;
  qsizetype pos_ = 0;
  int depth_ = 0;
};

// Names come in tree order; a name repeated in another case keeps only its first spelling.
void collectPlaceholders(const FormulaNode& n, QStringList& out) {
  if (n.op == NodeOp::Placeholder && !out.contains(n.name, Qt::CaseInsensitive)) out << n.name;
  for (const auto& p : n.parts)
    if (p.placeholder && !out.contains(p.text, Qt::CaseInsensitive)) out << p.text;
  for (const auto& k : n.kids) collectPlaceholders(*k, out);
}

// Doubles embedded quotes, the reverse of quoted(), so the text reads back unchanged.
QString quote(const QString& text) {
  QString t = text;
  t.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + t + QLatin1Char('"');
}

// A constant as formula text that reads back as the same value.
QString literal(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty:
      // Empty is written as an empty text literal.
      return QStringLiteral("\"\"");
    case Value::Kind::Number: {
      const double d = v.asNumber();
      // Whole numbers below 1e15 in magnitude print without a decimal point; others use 17
      // significant digits, enough to read back the same double: 0.1 becomes 0.10000000000000001.
      if (d == std::trunc(d) && std::fabs(d) < 1e15) return QString::number(qint64(d));
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", d);
      return QString::fromLatin1(buf);
    }
    case Value::Kind::Text:
      return quote(v.asText());
    case Value::Kind::Boolean:
    case Value::Kind::Error:
      return v.text();
  }
  return QString();
}

// Bit 1 puts '$' before the column letters and bit 2 before the row number, matching
// absoluteFlags().
QString refText(const CellRef& r, unsigned char abs) {
  return (abs & 1 ? QStringLiteral("$") : QString()) + columnName(r.col) +
         (abs & 2 ? QStringLiteral("$") : QString()) + QString::number(r.row);
}

void write(const FormulaNode& n, QString& out) {
  // The table must list the binary operators in the same order as the binary NodeOp values from
  // Add on, because the default case indexes it by op - Add.
  static const char* const binary[] = {"+", "-", "*", "/", "^", "&", "=", "<>", "<", "<=", ">", ">="};
  switch (n.op) {
    case NodeOp::Constant:
      out += literal(n.value);
      return;
    case NodeOp::Cell:
      out += refText(n.ref, n.absolute);
      return;
    case NodeOp::RangeRef:
      out += refText({n.range.row1, n.range.col1}, n.absolute & 3) + QLatin1Char(':') +
             refText({n.range.row2, n.range.col2}, n.absolute >> 2);
      return;
    case NodeOp::Placeholder:
      out += QLatin1Char('[') + n.name + QLatin1Char(']');
      return;
    case NodeOp::Template: {
      QString t;
      for (const auto& p : n.parts)
        t += p.placeholder ? QLatin1Char('[') + p.text + QLatin1Char(']') : p.text;
      out += quote(t);
      return;
    }
    // An omitted argument writes nothing, so F(1,,2) comes back with its empty slot between the
    // commas.
    case NodeOp::Missing:
      return;
    case NodeOp::Neg:
      out += QLatin1Char('-');
      write(*n.kids[0], out);
      return;
    case NodeOp::Plus:
      out += QLatin1Char('+');
      write(*n.kids[0], out);
      return;
    case NodeOp::Percent:
      write(*n.kids[0], out);
      out += QLatin1Char('%');
      return;
    // Paren nodes keep the typed parentheses in the written text; binary operators add none of
    // their own.
    case NodeOp::Paren:
      out += QLatin1Char('(');
      write(*n.kids[0], out);
      out += QLatin1Char(')');
      return;
    case NodeOp::Call:
      // The function table's name is written, not the spelling typed, and no spaces are added.
      out += QLatin1String(n.function->name) + QLatin1Char('(');
      for (size_t i = 0; i < n.kids.size(); ++i) {
        if (i) out += QLatin1Char(',');
        write(*n.kids[i], out);
      }
      out += QLatin1Char(')');
      return;
    default: {
      const int k = int(n.op) - int(NodeOp::Add);
      write(*n.kids[0], out);
      out += QLatin1String(binary[k]);
      write(*n.kids[1], out);
    }
  }
}

// Returns the same node when nothing below it holds a placeholder, and copies only the nodes on
// the path to a replaced child, so unchanged subtrees stay shared with the unbound formula.
NodePtr bindNode(const NodePtr& n, const FieldLookup& lookup, const QString& where, const QString& source) {
  auto missing = [&](const QString& name) -> FieldValue {
    auto v = lookup(name);
    if (!v) {
      const QString place = where.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(where);
      throw FormulaError(
          QStringLiteral("Формула «%1»%2 ссылается на поле [%3], которого нет в наборе данных. "
                         "Исправьте формулу.")
              .arg(source, place, name));
    }
    return *v;
  };
  // A placeholder becomes a constant holding the field's value; a field the lookup lacks throws
  // with the formula's source text.
  if (n->op == NodeOp::Placeholder) {
    auto c = std::make_shared<FormulaNode>();
    FieldValue v = missing(n->name);
    c->value = v.value;
    c->textLiteral = v.value.isText();
    return c;
  }
  if (n->op == NodeOp::Template) {
    QString t;
    // A template uses each field's display text, not its value, so "No [n]" with n shown as 5
    // becomes the text No 5.
    for (const auto& p : n->parts) t += p.placeholder ? missing(p.text).text : p.text;
    auto c = std::make_shared<FormulaNode>();
    c->value = Value::text(t);
    c->textLiteral = true;
    return c;
  }
  if (n->kids.empty()) return n;
  std::shared_ptr<FormulaNode> copy;
  for (size_t i = 0; i < n->kids.size(); ++i) {
    NodePtr k = bindNode(n->kids[i], lookup, where, source);
    if (k != n->kids[i]) {
      // The copy is made at the first changed child and shares its other children with the
      // original.
      if (!copy) copy = std::make_shared<FormulaNode>(*n);
      copy->kids[i] = k;
    }
  }
  return copy ? NodePtr(copy) : n;
}

void collectRanges(const FormulaNode& n, std::vector<Range>& out) {
  // A single cell is reported as a one-cell range; duplicates are kept.
  if (n.op == NodeOp::Cell) out.push_back(Range::cell(n.ref.row, n.ref.col));
  if (n.op == NodeOp::RangeRef) out.push_back(n.range);
  for (const auto& k : n.kids) collectRanges(*k, out);
}

}  // namespace

Formula::Formula() : root_(std::make_shared<FormulaNode>()) {}

Formula::Formula(std::shared_ptr<const FormulaNode> root, QString text)
    : root_(std::move(root)), text_(std::move(text)) {}

Formula Formula::parse(const QString& text, const QString& where) {
  Parser p(text, where);
  NodePtr root = p.parseAll();
  // The stored source drops surrounding spaces and one leading '=', so " =A1+1 " keeps A1+1.
  QString source = text.trimmed();
  if (source.startsWith(QLatin1Char('='))) source = source.mid(1).trimmed();
  return Formula(root, source);
}

QStringList Formula::placeholders() const {
  QStringList out;
  collectPlaceholders(*root_, out);
  return out;
}

bool Formula::hasPlaceholders() const { return !placeholders().isEmpty(); }

Formula Formula::bind(const FieldLookup& lookup, const QString& where) const {
  NodePtr bound = bindNode(root_, lookup, where, text_);
  // Without placeholders the formula itself is returned with its text; a bound formula drops the
  // text, so text() writes it from the tree with field values as literals.
  if (bound == root_) return *this;
  return Formula(bound, QString());
}

QString Formula::text() const {
  // Only formulas without stored text, such as bound ones, are written back from the tree.
  if (!text_.isEmpty()) return text_;
  QString out;
  write(*root_, out);
  return out;
}

std::vector<Range> Formula::references() const {
  std::vector<Range> out;
  collectRanges(*root_, out);
  return out;
}

Value Formula::evaluate(const CellSource& cells) const {
  Value v = Evaluator(cells).eval(*root_);
  // An empty result is returned as the number 0.
  return v.isEmpty() ? Value::number(0) : v;
}

FieldValue fieldValueOf(const QVariant& value, const QString& text) {
  FieldValue f;
  f.text = text;
  // With no usable value the display text decides: text that parseNumber() accepts becomes a
  // number, any other stays text.
  if (value.isNull() || !value.isValid()) {
    f.value = Value::text(text);
    if (auto n = parseNumber(text)) f.value = Value::number(*n);
    return f;
  }
  // Integer and floating types become numbers, dates and date-times a date with the time dropped;
  // other types go through their string form, which becomes a number when parseNumber() accepts
  // it.
  switch (value.typeId()) {
    case QMetaType::Bool:
      f.value = Value::boolean(value.toBool());
      break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
      f.value = Value::number(value.toDouble());
      break;
    case QMetaType::QDate:
      f.value = Value::date(value.toDate());
      break;
    case QMetaType::QDateTime:
      f.value = Value::date(value.toDateTime().date());
      break;
    default: {
      const QString t = value.toString();
      if (auto n = parseNumber(t))
        f.value = Value::number(*n);
      else
        f.value = Value::text(t);
    }
  }
  return f;
}

}  // namespace sheet
