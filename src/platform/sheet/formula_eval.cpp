// Evaluation of formulas and the functions of the formula language.
//
// The rules are those of the common spreadsheet programs: an empty cell is 0
// in arithmetic and "" in texts; a text that reads as a number can be
// computed with; in comparisons numbers come before texts and texts before
// booleans, and texts compare without regard to case; functions over a range
// skip its texts and booleans, while the same values given directly are
// converted (or are #VALUE!); the first error met is the result.
#include <QDate>
#include <algorithm>
#include <cmath>

#include "formula_impl.h"

namespace sheet {

// Empty becomes 0 and a boolean 1 or 0; a text is a number only when parseNumber reads it, so "12"
// gives 12 and "abc" #VALUE!. Errors pass through unchanged. The return after the switch is
// reached only by a kind outside the listed ones.
Value toNumber(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty:
      return Value::number(0);
    case Value::Kind::Number:
      return v;
    case Value::Kind::Boolean:
      return Value::number(v.asBoolean() ? 1 : 0);
    case Value::Kind::Text:
      if (auto n = parseNumber(v.asText())) return Value::number(*n);
      return Value::error(ErrorCode::Value);
    case Value::Kind::Error:
      return v;
  }
  return Value::error(ErrorCode::Value);
}

// Errors and texts come back as they are; any other kind becomes a text holding the value's own
// text() rendering.
Value toText(const Value& v) {
  if (v.isError() || v.isText()) return v;
  return Value::text(v.text());
}

// A number is TRUE when nonzero, so 0.5 is TRUE. Of texts only "TRUE" and "FALSE" in any case
// convert; "yes" is #VALUE!.
Value toBoolean(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty:
      return Value::boolean(false);
    case Value::Kind::Number:
      return Value::boolean(v.asNumber() != 0);
    case Value::Kind::Boolean:
      return v;
    case Value::Kind::Text:
      if (v.asText().compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0) return Value::boolean(true);
      if (v.asText().compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) return Value::boolean(false);
      return Value::error(ErrorCode::Value);
    case Value::Kind::Error:
      return v;
  }
  return Value::error(ErrorCode::Value);
}

namespace {

// Mixed kinds are ordered by this rank alone, so 5 < "a" and "a" < TRUE hold whatever the
// contents. Errors also get rank 2, but the operators remove them before comparing.
int rank(const Value& v) { return v.isNumber() ? 0 : v.isText() ? 1 : 2; }

// Numbers equal to 15 significant digits compare equal, so that 0.1+0.2=0.3.
int compareNumbers(double a, double b) {
  if (a == b) return 0;
  // The tolerance is relative: 0.1+0.2 is 0.30000000000000004, the gap 5.6e-17 is under 1e-15*0.3,
  // so they are equal. Against 0 the bound is 0, so 0 and 1e-300 differ.
  if (std::fabs(a - b) <= 1e-15 * std::max(std::fabs(a), std::fabs(b))) return 0;
  return a < b ? -1 : 1;
}

}  // namespace

// Works on copies so that empties can be replaced. Two empties both become number 0 and are equal;
// an empty cell against "" becomes "" and so compares equal to it. The case-insensitive compare
// result is folded to -1, 0 or 1.
int compareValues(const Value& a0, const Value& b0) {
  Value a = a0, b = b0;
  // An empty cell takes the type of the other side.
  auto blankLike = [](const Value& other) {
    if (other.isText()) return Value::text(QString());
    if (other.isBoolean()) return Value::boolean(false);
    return Value::number(0);
  };
  if (a.isEmpty()) a = blankLike(b);
  if (b.isEmpty()) b = blankLike(a);
  if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
  if (a.isText()) {
    const int c = a.asText().compare(b.asText(), Qt::CaseInsensitive);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  return compareNumbers(a.asNumber(), b.asNumber());
}

// Evaluates a node recursively. Leaves and unary operators return from the first switch; every
// other op falls through to the binary code below, which reads kids[0] and kids[1]. A Call hands
// its unevaluated kids to the function, which decides what to evaluate.
Value Evaluator::eval(const FormulaNode& n) const {
  switch (n.op) {
    case NodeOp::Constant:
      return n.value;
    case NodeOp::Cell:
      return cells_.cell(n.ref.row, n.ref.col);
    case NodeOp::RangeRef:
      // A range where one value is wanted: only a single cell will do.
      if (n.range.row1 == n.range.row2 && n.range.col1 == n.range.col2)
        return cells_.cell(n.range.row1, n.range.col1);
      return Value::error(ErrorCode::Value);
    case NodeOp::Placeholder:
    case NodeOp::Template:
      // Reached only by a formula evaluated without bind(), which replaces these nodes.
      return Value::error(ErrorCode::Name);
    case NodeOp::Missing:
      return Value::number(0);
    case NodeOp::Paren:
      return eval(*n.kids[0]);
    case NodeOp::Call:
      return n.function->eval(*this, n.kids);
    case NodeOp::Neg:
    case NodeOp::Plus:
    case NodeOp::Percent: {
      Value v = toNumber(eval(*n.kids[0]));
      if (v.isError()) return v;
      if (n.op == NodeOp::Neg) return Value::number(-v.asNumber());
      if (n.op == NodeOp::Percent) return Value::number(v.asNumber() / 100);
      return v;
    }
    default:
      break;
  }
  // Both operands are evaluated before errors are checked, and the left error wins: #DIV/0! & #N/A
  // gives #DIV/0!. Errors must be removed here because compareValues does not handle them.
  const Value a = eval(*n.kids[0]);
  const Value b = eval(*n.kids[1]);
  if (a.isError()) return a;
  if (b.isError()) return b;
  switch (n.op) {
    case NodeOp::Concat:
      return Value::text(toText(a).asText() + toText(b).asText());
    case NodeOp::Eq:
      return Value::boolean(compareValues(a, b) == 0);
    case NodeOp::Ne:
      return Value::boolean(compareValues(a, b) != 0);
    case NodeOp::Lt:
      return Value::boolean(compareValues(a, b) < 0);
    case NodeOp::Le:
      return Value::boolean(compareValues(a, b) <= 0);
    case NodeOp::Gt:
      return Value::boolean(compareValues(a, b) > 0);
    case NodeOp::Ge:
      return Value::boolean(compareValues(a, b) >= 0);
    default:
      break;
  }
  // Arithmetic converts the left operand first, so "3"+1 is 4 and "a"+1 is #VALUE!.
  const Value x = toNumber(a);
  if (x.isError()) return x;
  const Value y = toNumber(b);
  if (y.isError()) return y;
  const double p = x.asNumber(), q = y.asNumber();
  switch (n.op) {
    case NodeOp::Add:
      return Value::number(p + q);
    case NodeOp::Sub:
      return Value::number(p - q);
    case NodeOp::Mul:
      return Value::number(p * q);
    case NodeOp::Div:
      return q == 0 ? Value::error(ErrorCode::Div0) : Value::number(p / q);
    case NodeOp::Pow:
      // 0^0 is #NUM! and 0^-1 is #DIV/0!, the same rules fnPower applies.
      if (p == 0 && q == 0) return Value::error(ErrorCode::Num);
      if (p == 0 && q < 0) return Value::error(ErrorCode::Div0);
      return Value::number(std::pow(p, q));  // NaN (negative base, fraction) becomes #NUM!
    default:
      // Any op not handled above yields #VALUE!.
      return Value::error(ErrorCode::Value);
  }
}

namespace {

using Args = std::vector<NodePtr>;

// False both past the end and for an omitted argument: in IF(A1,,2), kids[1] is Missing, so
// given(a, 1) is false.
bool given(const Args& a, size_t i) { return i < a.size() && a[i]->op != NodeOp::Missing; }

// Number of argument i, or its error.
Value num(const Evaluator& ev, const Args& a, size_t i, double fallback = 0) {
  if (!given(a, i)) return Value::number(fallback);
  return toNumber(ev.eval(*a[i]));
}

// An omitted argument reads as "".
Value str(const Evaluator& ev, const Args& a, size_t i) {
  if (!given(a, i)) return Value::text(QString());
  return toText(ev.eval(*a[i]));
}

// Walks the numbers of the arguments as SUM does: values of ranges that are
// not numbers are skipped, direct values are converted.
template <class Fn>
Value eachNumber(const Evaluator& ev, const Args& args, Fn&& fn) {
  // err starts as a non-error Value, and the walk returns it when no error is met. The callback
  // returns false at the first error to stop the walk, and the check after each argument keeps
  // later arguments from being evaluated. A plain cell reference counts as a range too, since
  // each() passes inRange true for it: SUM(A1) with A1 holding "5" is 0, while SUM("5") is 5.
  Value err;
  for (const auto& a : args) {
    // An omitted argument adds nothing: SUM(1,,2) is 3.
    if (a->op == NodeOp::Missing) continue;
    ev.each(*a, [&](const Value& v, bool inRange) {
      if (v.isError()) {
        err = v;
        return false;
      }
      if (inRange) {
        if (v.isNumber()) fn(v.asNumber());
        return true;
      }
      Value n = toNumber(v);
      if (n.isError()) {
        err = n;
        return false;
      }
      fn(n.asNumber());
      return true;
    });
    if (err.isError()) return err;
  }
  return Value();
}

Value fnSum(const Evaluator& ev, const Args& a) {
  double s = 0;
  Value e = eachNumber(ev, a, [&](double v) { s += v; });
  return e.isError() ? e : Value::number(s);
}

Value fnProduct(const Evaluator& ev, const Args& a) {
  // Starts at 1, so arguments holding no number give 1.
  double s = 1;
  Value e = eachNumber(ev, a, [&](double v) { s *= v; });
  return e.isError() ? e : Value::number(s);
}

// MIN and MAX: 0 when the arguments hold no number.
template <bool Min>
Value fnExtreme(const Evaluator& ev, const Args& a) {
  double m = 0;
  bool any = false;
  Value e = eachNumber(ev, a, [&](double v) {
    // any makes the first number replace the initial 0, so MIN(5,7) is 5 rather than 0.
    m = !any ? v : Min ? std::min(m, v) : std::max(m, v);
    any = true;
  });
  return e.isError() ? e : Value::number(m);
}

Value fnAverage(const Evaluator& ev, const Args& a) {
  double s = 0;
  int n = 0;
  Value e = eachNumber(ev, a, [&](double v) {
    s += v;
    ++n;
  });
  if (e.isError()) return e;
  // No number at all, say a range of blanks, gives #DIV/0!.
  return n ? Value::number(s / n) : Value::error(ErrorCode::Div0);
}

// Unlike SUM, errors are not counted and do not stop the walk. A direct value counts when it
// converts to a number and is not empty, so COUNT("5","x",TRUE) is 2, while "5" in a range is not
// counted.
Value fnCount(const Evaluator& ev, const Args& a) {
  int n = 0;
  for (const auto& x : a)
    ev.each(*x, [&](const Value& v, bool inRange) {
      if (v.isNumber() || (!inRange && !v.isError() && toNumber(v).isNumber() && !v.isEmpty())) ++n;
      return true;
    });
  return Value::number(n);
}

// Every non-empty value counts, errors and texts included, in a range or given directly.
Value fnCountA(const Evaluator& ev, const Args& a) {
  int n = 0;
  for (const auto& x : a)
    ev.each(*x, [&](const Value& v, bool) {
      if (!v.isEmpty()) ++n;
      return true;
    });
  return Value::number(n);
}

// Only the chosen branch is evaluated, so IF(TRUE,1,1/0) is 1. An omitted branch gives 0, while a
// false condition with no third argument gives FALSE: IF(A1>0,"x") is FALSE but IF(A1>0,"x",) is
// 0.
Value fnIf(const Evaluator& ev, const Args& a) {
  Value c = toBoolean(ev.eval(*a[0]));
  if (c.isError()) return c;
  if (c.asBoolean()) return given(a, 1) ? ev.eval(*a[1]) : Value::number(0);
  if (a.size() < 3) return Value::boolean(false);
  return given(a, 2) ? ev.eval(*a[2]) : Value::number(0);
}

template <bool IsAnd>
Value fnLogic(const Evaluator& ev, const Args& args) {
  // result starts at the operation's neutral value. Every argument is walked even once the answer
  // is known, so OR(TRUE,1/0) is #DIV/0!. With no boolean found at all, as over a range of texts,
  // the result is #VALUE!.
  bool result = IsAnd, any = false;
  Value err;
  for (const auto& a : args) {
    ev.each(*a, [&](const Value& v, bool inRange) {
      if (v.isError()) {
        err = v;
        return false;
      }
      // Texts and empties in a range or a referenced cell are skipped, so AND(A1) with A1 empty is
      // #VALUE!, while a direct text must read TRUE or FALSE.
      if (inRange && (v.isText() || v.isEmpty())) return true;
      Value b = toBoolean(v);
      if (b.isError()) {
        err = b;
        return false;
      }
      any = true;
      if (IsAnd)
        result = result && b.asBoolean();
      else
        result = result || b.asBoolean();
      return true;
    });
    if (err.isError()) return err;
  }
  return any ? Value::boolean(result) : Value::error(ErrorCode::Value);
}

Value fnNot(const Evaluator& ev, const Args& a) {
  Value b = toBoolean(ev.eval(*a[0]));
  return b.isError() ? b : Value::boolean(!b.asBoolean());
}

Value fnTrue(const Evaluator&, const Args&) { return Value::boolean(true); }
Value fnFalse(const Evaluator&, const Args&) { return Value::boolean(false); }

// Tests the kind without any conversion: ISNUMBER("5") is FALSE, and ISERROR(1/0) is TRUE because
// errors are ordinary values.
template <Value::Kind K>
Value fnIs(const Evaluator& ev, const Args& a) {
  return Value::boolean(ev.eval(*a[0]).kind() == K);
}

// The second argument is evaluated only when the first is an error; an omitted one gives 0.
Value fnIfError(const Evaluator& ev, const Args& a) {
  Value v = ev.eval(*a[0]);
  return v.isError() ? (given(a, 1) ? ev.eval(*a[1]) : Value::number(0)) : v;
}

// One numeric argument through F; INT uses floor, so INT(-2.5) is -3.
template <double (*F)(double)>
Value fnMath(const Evaluator& ev, const Args& a) {
  Value x = num(ev, a, 0);
  return x.isError() ? x : Value::number(F(x.asNumber()));
}

double signOf(double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }
double absOf(double x) { return std::fabs(x); }
double floorOf(double x) { return std::floor(x); }

Value fnSqrt(const Evaluator& ev, const Args& a) {
  Value x = num(ev, a, 0);
  if (x.isError()) return x;
  // A negative argument gives #NUM!.
  return x.asNumber() < 0 ? Value::error(ErrorCode::Num) : Value::number(std::sqrt(x.asNumber()));
}

// Rounding to digits after the point (negative: before it). mode 0 half away
// from zero, 1 away from zero, -1 towards zero.
double roundTo(double x, double digits, int mode) {
  // Digits are truncated, so 1.9 digits means 1. Beyond 300 digits either way x comes back
  // unchanged, which keeps the power of ten finite.
  const double d = std::trunc(digits);
  if (std::fabs(d) > 300) return x;
  // Scaling by a power of ten and back; for digits before the point the
  // division comes first so that 1234 to -2 digits is exactly 1200.
  const double f = std::pow(10.0, std::fabs(d));
  // The nudge keeps 2.675 (stored as 2.67499999...) rounding as it is written.
  const double y = (d >= 0 ? std::fabs(x) * f : std::fabs(x) / f) * (1 + 1e-15);
  // The work is on |x|. ROUND(2.5,0): y is a hair above 2.5 and floor(y+0.5) is 3. The 1e-9 slack
  // undoes the nudge for whole values: ROUNDUP(3,0) has y = 3.0000000000000033, where a bare ceil
  // would give 4.
  const double r = mode == 0 ? std::floor(y + 0.5) : mode > 0 ? std::ceil(y - 1e-9) : std::floor(y + 1e-9);
  // The sign comes back at the end: ROUND(-1234.5,-2) has y = 12.345, r = 12, and the result is
  // -1200.
  return signOf(x) * (d >= 0 ? r / f : r * f);
}

template <int Mode>
Value fnRound(const Evaluator& ev, const Args& a) {
  // Both arguments are evaluated first; an error in x is reported before one in the digits.
  Value x = num(ev, a, 0), d = num(ev, a, 1);
  if (x.isError()) return x;
  if (d.isError()) return d;
  return Value::number(roundTo(x.asNumber(), d.asNumber(), Mode));
}

// Rounds towards zero with 0 digits by default, so TRUNC(-2.7) is -2 where INT gives -3.
Value fnTrunc(const Evaluator& ev, const Args& a) {
  Value x = num(ev, a, 0), d = num(ev, a, 1);
  if (x.isError()) return x;
  if (d.isError()) return d;
  return Value::number(roundTo(x.asNumber(), d.asNumber(), -1));
}

Value fnMod(const Evaluator& ev, const Args& a) {
  Value x = num(ev, a, 0), y = num(ev, a, 1);
  if (x.isError()) return x;
  if (y.isError()) return y;
  const double d = y.asNumber();
  if (d == 0) return Value::error(ErrorCode::Div0);
  // The result takes the sign of the divisor.
  return Value::number(x.asNumber() - d * std::floor(x.asNumber() / d));
}

Value fnPower(const Evaluator& ev, const Args& a) {
  Value x = num(ev, a, 0), y = num(ev, a, 1);
  if (x.isError()) return x;
  if (y.isError()) return y;
  // The same zero-base rules as the ^ operator: 0 to a power of 0 is #NUM!, to a negative power
  // #DIV/0!.
  if (x.asNumber() == 0 && y.asNumber() <= 0)
    return Value::error(y.asNumber() == 0 ? ErrorCode::Num : ErrorCode::Div0);
  return Value::number(std::pow(x.asNumber(), y.asNumber()));
}

// A count of characters from argument i (default fallback); #VALUE! when
// negative.
Value countArg(const Evaluator& ev, const Args& a, size_t i, double fallback) {
  // Truncated and capped at 1e9 before it is used as a length: LEFT("abc",2.9) takes 2 characters.
  Value n = num(ev, a, i, fallback);
  if (n.isError()) return n;
  if (n.asNumber() < 0) return Value::error(ErrorCode::Value);
  return Value::number(std::min(std::trunc(n.asNumber()), 1e9));
}

Value fnLen(const Evaluator& ev, const Args& a) {
  Value t = str(ev, a, 0);
  // The count is of UTF-16 units, so each Cyrillic letter counts one and a character outside the
  // basic plane counts two.
  return t.isError() ? t : Value::number(double(t.asText().size()));
}

template <bool Left>
Value fnSide(const Evaluator& ev, const Args& a) {
  Value t = str(ev, a, 0);
  if (t.isError()) return t;
  Value n = countArg(ev, a, 1, 1);
  if (n.isError()) return n;
  const qsizetype k = qsizetype(n.asNumber());
  // A count past the length yields the whole text: LEFT("ab",5) is "ab".
  return Value::text(Left ? t.asText().left(k) : t.asText().right(k));
}

Value fnMid(const Evaluator& ev, const Args& a) {
  Value t = str(ev, a, 0);
  if (t.isError()) return t;
  Value s = num(ev, a, 1), n = countArg(ev, a, 2, 0);
  if (s.isError()) return s;
  if (n.isError()) return n;
  // A start below 1 is #VALUE!. MID("hello",2,3) takes mid(1,3), giving "ell"; a start past the
  // end gives an empty text.
  if (s.asNumber() < 1) return Value::error(ErrorCode::Value);
  const double start = std::min(std::trunc(s.asNumber()), 1e9);
  return Value::text(t.asText().mid(qsizetype(start) - 1, qsizetype(n.asNumber())));
}

template <bool Upper>
Value fnCase(const Evaluator& ev, const Args& a) {
  Value t = str(ev, a, 0);
  if (t.isError()) return t;
  return Value::text(Upper ? t.asText().toUpper() : t.asText().toLower());
}

Value fnTrim(const Evaluator& ev, const Args& a) {
  Value t = str(ev, a, 0);
  if (t.isError()) return t;
  // Blanks at both ends go, runs of blanks inside become one.
  QString out;
  bool blank = false;
  // Only the space character counts as a blank; tabs stay. blank is set only once out has content
  // and is written only before a following character, so "  a  b " becomes "a b".
  for (QChar c : t.asText()) {
    if (c == QLatin1Char(' ')) {
      blank = !out.isEmpty();
      continue;
    }
    if (blank) out += QLatin1Char(' ');
    blank = false;
    out += c;
  }
  return Value::text(out);
}

// Each argument goes through str(), so a range of several cells is #VALUE!, as eval gives for such
// a range.
Value fnConcatenate(const Evaluator& ev, const Args& a) {
  QString out;
  for (size_t i = 0; i < a.size(); ++i) {
    Value t = str(ev, a, i);
    if (t.isError()) return t;
    out += t.asText();
  }
  return Value::text(out);
}

// Stricter than toNumber: VALUE(TRUE) is #VALUE!, while an empty cell is 0.
Value fnValue(const Evaluator& ev, const Args& a) {
  Value v = ev.eval(*a[0]);
  if (v.isError() || v.isNumber()) return v;
  if (v.isText()) {
    if (auto n = parseNumber(v.asText())) return Value::number(*n);
    return Value::error(ErrorCode::Value);
  }
  return v.isEmpty() ? Value::number(0) : Value::error(ErrorCode::Value);
}

Value fnExact(const Evaluator& ev, const Args& a) {
  Value x = str(ev, a, 0), y = str(ev, a, 1);
  if (x.isError()) return x;
  if (y.isError()) return y;
  // Compares with case, unlike the = operator: EXACT("a","A") is FALSE while "a"="A" is TRUE.
  return Value::boolean(x.asText() == y.asText());
}

template <bool CaseSensitive>
Value fnFind(const Evaluator& ev, const Args& a) {
  Value what = str(ev, a, 0), in = str(ev, a, 1), from = num(ev, a, 2, 1);
  if (what.isError()) return what;
  if (in.isError()) return in;
  if (from.isError()) return from;
  const double f = from.asNumber();
  // The start may be 1 to length+1. The search is for the literal text, with case for FIND and
  // without for SEARCH: FIND("b","abc") finds index 1 and returns 2.
  if (f < 1 || f > double(in.asText().size()) + 1) return Value::error(ErrorCode::Value);
  const qsizetype at = in.asText().indexOf(what.asText(), qsizetype(f) - 1,
                                           CaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
  return at < 0 ? Value::error(ErrorCode::Value) : Value::number(double(at + 1));
}

Value fnSubstitute(const Evaluator& ev, const Args& a) {
  Value t = str(ev, a, 0), from = str(ev, a, 1), to = str(ev, a, 2);
  for (const Value* v : {&t, &from, &to})
    if (v->isError()) return *v;
  QString text = t.asText();
  // An empty search text leaves the text as it was.
  if (from.asText().isEmpty()) return t;
  if (!given(a, 3)) return Value::text(text.replace(from.asText(), to.asText()));
  Value k = num(ev, a, 3);
  if (k.isError()) return k;
  if (k.asNumber() < 1) return Value::error(ErrorCode::Value);
  qsizetype at = -1;
  // Each search starts one past the previous hit, so overlapping hits count:
  // SUBSTITUTE("aaa","aa","b",2) finds index 0, then 1, and gives "ab". With fewer than k hits the
  // text comes back unchanged.
  for (double i = 0; i < std::trunc(k.asNumber()); ++i) {
    at = text.indexOf(from.asText(), at + 1);
    if (at < 0) return t;
  }
  return Value::text(text.replace(at, from.asText().size(), to.asText()));
}

Value fnRept(const Evaluator& ev, const Args& a) {
  Value t = str(ev, a, 0);
  if (t.isError()) return t;
  Value n = countArg(ev, a, 1, 0);
  if (n.isError()) return n;
  // Spreadsheet cells hold at most 32767 characters.
  if (double(t.asText().size()) * n.asNumber() > 32767) return Value::error(ErrorCode::Value);
  return Value::text(t.asText().repeated(qsizetype(n.asNumber())));
}

Value fnDate(const Evaluator& ev, const Args& a) {
  Value y = num(ev, a, 0), m = num(ev, a, 1), d = num(ev, a, 2);
  for (const Value* v : {&y, &m, &d})
    if (v->isError()) return *v;
  // A year from 0 to 1899 is taken as 1900 plus it, so 24 means 1924.
  double year = std::trunc(y.asNumber());
  if (year < 0 || year > 9999) return Value::error(ErrorCode::Num);
  if (year < 1900) year += 1900;
  const double month = std::trunc(m.asNumber()), day = std::trunc(d.asNumber());
  // These bounds keep the int and qint64 conversions below in range.
  if (std::fabs(month) > 120000 || std::fabs(day) > 4e6) return Value::error(ErrorCode::Num);
  // Months and days beyond their range carry over, as in the spreadsheets.
  const QDate first = QDate(int(year), 1, 1).addMonths(int(month) - 1);
  const QDate date = first.addDays(qint64(day) - 1);
  // An invalid result, or one before the first day of 1900, is #NUM!.
  if (!date.isValid() || date < QDate(1900, 1, 1)) return Value::error(ErrorCode::Num);
  return Value::date(date);
}

template <int Part>
Value fnDatePart(const Evaluator& ev, const Args& a) {
  Value x = num(ev, a, 0);
  if (x.isError()) return x;
  // Part 0 picks the year, 1 the month, 2 the day. A serial number outside 0 to 2958465 is #NUM!;
  // any other goes through serialDate.
  if (x.asNumber() < 0 || x.asNumber() > 2958465) return Value::error(ErrorCode::Num);
  const QDate d = serialDate(x.asNumber());
  return Value::number(Part == 0 ? d.year() : Part == 1 ? d.month() : d.day());
}

// Each entry holds the name, the least and greatest argument count (-1 for any) and the function;
// TRUE and FALSE take none.
const Function kFunctions[] = {
    {"ABS", 1, 1, fnMath<absOf>},
    {"AND", 1, -1, fnLogic<true>},
    {"AVERAGE", 1, -1, fnAverage},
    {"CONCATENATE", 1, -1, fnConcatenate},
    {"COUNT", 1, -1, fnCount},
    {"COUNTA", 1, -1, fnCountA},
    {"DATE", 3, 3, fnDate},
    {"DAY", 1, 1, fnDatePart<2>},
    {"EXACT", 2, 2, fnExact},
    {"FALSE", 0, 0, fnFalse},
    {"FIND", 2, 3, fnFind<true>},
    {"IF", 1, 3, fnIf},
    {"IFERROR", 2, 2, fnIfError},
    {"INT", 1, 1, fnMath<floorOf>},
    {"ISBLANK", 1, 1, fnIs<Value::Kind::Empty>},
    {"ISERROR", 1, 1, fnIs<Value::Kind::Error>},
    {"ISLOGICAL", 1, 1, fnIs<Value::Kind::Boolean>},
    {"ISNUMBER", 1, 1, fnIs<Value::Kind::Number>},
    {"ISTEXT", 1, 1, fnIs<Value::Kind::Text>},
    {"LEFT", 1, 2, fnSide<true>},
    {"LEN", 1, 1, fnLen},
    {"LOWER", 1, 1, fnCase<false>},
    {"MAX", 1, -1, fnExtreme<false>},
    {"MID", 3, 3, fnMid},
    {"MIN", 1, -1, fnExtreme<true>},
    {"MOD", 2, 2, fnMod},
    {"MONTH", 1, 1, fnDatePart<1>},
    {"NOT", 1, 1, fnNot},
    {"OR", 1, -1, fnLogic<false>},
    {"POWER", 2, 2, fnPower},
    {"PRODUCT", 1, -1, fnProduct},
    {"REPT", 2, 2, fnRept},
    {"RIGHT", 1, 2, fnSide<false>},
    {"ROUND", 2, 2, fnRound<0>},
    {"ROUNDDOWN", 2, 2, fnRound<-1>},
    {"ROUNDUP", 2, 2, fnRound<1>},
    {"SEARCH", 2, 3, fnFind<false>},
    {"SIGN", 1, 1, fnMath<signOf>},
    {"SQRT", 1, 1, fnSqrt},
    {"SUBSTITUTE", 3, 4, fnSubstitute},
    {"SUM", 1, -1, fnSum},
    {"TRIM", 1, 1, fnTrim},
    {"TRUE", 0, 0, fnTrue},
    {"TRUNC", 1, 2, fnTrunc},
    {"UPPER", 1, 1, fnCase<true>},
    {"VALUE", 1, 1, fnValue},
    {"YEAR", 1, 1, fnDatePart<0>},
};

}  // namespace

// A linear scan that ignores case, returning the first matching entry; the table's alphabetical
// order is not relied on.
const Function* findFunction(const QString& name) {
  for (const Function& f : kFunctions)
    if (name.compare(QLatin1String(f.name), Qt::CaseInsensitive) == 0) return &f;
  return nullptr;
}

}  // namespace sheet
