/*
 * Keeps one spreadsheet page as a map of cells keyed row-first, with shared format records, merged
 * ranges and row and column sizes. Each change to values or formulas advances a generation
 * counter. value() evaluates a formula only when read, caches the result under that generation and
 * reuses it until the next change. Formulas read other cells back through the sheet, so nested
 * reads form a chain on the stack; per-cell flags catch circles, and a thread-local depth count
 * cuts long chains into pieces computed from their far end.
 */
#include "sheet.h"

#include <QDate>
#include <algorithm>
#include <cmath>

namespace sheet {

namespace {
// A chain of formulas deeper than this is not followed on the same stack:
// the evaluation starts again from the cell where it stopped (see value()).
constexpr int kMaxChain = 1000;
}  // namespace

struct Sheet::Cell {
  Value value;
  std::shared_ptr<const Formula> formula;
  int format = 0;
  mutable Value cached;
  // Starts at 0 while generation_ starts at 1, so a new formula cell is never taken as already
  // cached.
  mutable std::uint64_t cachedAt = 0;
  mutable bool busy = false;     // being evaluated on the current stack
  mutable bool pending = false;  // a chain through it is being evaluated from a fresh start
  bool hasContent() const { return formula || !value.isEmpty(); }
};

namespace {

// Formula evaluations open on this thread's stack; 0 means the current value() call is the
// outermost one.
thread_local int chainDepth = 0;

// Thrown when a chain of formulas reaches kMaxChain; the outermost value()
// evaluates that cell first, then starts again.
struct TooDeep {
  int row, col;
};

// Resets the flag on every exit from the scope, including unwinding by TooDeep, so no cell stays
// marked busy or pending.
struct Flag {
  bool& flag;
  explicit Flag(bool& f) : flag(f) { flag = true; }
  ~Flag() { flag = false; }
};

struct Depth {
  Depth() { ++chainDepth; }
  ~Depth() { --chainDepth; }
};

}  // namespace

Sheet::Sheet() { formats_.push_back(CellFormat{}); }
Sheet::~Sheet() = default;

Sheet::Cell& Sheet::at(int row, int col) { return cells_[key(row, col)]; }

const Sheet::Cell* Sheet::find(int row, int col) const {
  auto it = cells_.find(key(row, col));
  return it == cells_.end() ? nullptr : &it->second;
}

void Sheet::setNumber(int row, int col, double v) { setValue(row, col, Value::number(v)); }
void Sheet::setText(int row, int col, const QString& text) { setValue(row, col, Value::text(text)); }

// Addresses out of range are ignored. A constant replaces any formula, and the generation bump
// invalidates every cached result in the sheet, not only this cell's.
void Sheet::setValue(int row, int col, const Value& v) {
  if (row < 1 || col < 1 || row > kMaxRows || col > kMaxCols) return;
  Cell& c = at(row, col);
  c.value = v;
  c.formula.reset();
  changed();
}

// Parsing runs before the other overload, so when it fails the cell is left as it was.
void Sheet::setFormula(int row, int col, const QString& text, const QString& rule) {
  setFormula(row, col, Formula::parse(text, cellPlace(row, col, rule)));
}

void Sheet::setFormula(int row, int col, const Formula& formula) {
  if (row < 1 || col < 1 || row > kMaxRows || col > kMaxCols) return;
  Cell& c = at(row, col);
  c.value = Value();
  c.formula = std::make_shared<const Formula>(formula);
  changed();
}

Value Sheet::value(int row, int col) const {
  const Cell* c = find(row, col);
  if (!c) return Value();
  if (!c->formula) return c->value;
  if (c->cachedAt == generation_) return c->cached;
  // A cell met again while its own value is being computed: a circle.
  if (c->busy || c->pending) return Value::error(ErrorCode::Ref);
  // This cell is not evaluated here: TooDeep unwinds every Flag and Depth up to the outermost
  // value(), which evaluates this cell on an empty stack and then retries.
  if (chainDepth >= kMaxChain) throw TooDeep{row, col};
  auto evaluate = [&] {
    Flag busy(c->busy);
    Depth depth;
    Value v = c->formula->evaluate(*this);
    c->cached = v;
    c->cachedAt = generation_;
    return v;
  };
  if (chainDepth > 0) return evaluate();
  // The outermost evaluation: a long chain is computed from its far end in
  // pieces of kMaxChain cells, each on a fresh stack.
  Flag pending(c->pending);
  // Example: A1 to A2500, each reading the next. A1 reaches A1001 at depth 1000 and throws; A1001
  // then throws at A2001; A2001 evaluates to the end. The retries stop at the cached A2001 and
  // then at A1001.
  for (;;) {
    try {
      return evaluate();
    } catch (const TooDeep& deep) {
      // The nested call is outermost itself and runs its own retry loop; only the cache entry it
      // leaves matters.
      value(deep.row, deep.col);
    }
  }
}

QString Sheet::text(int row, int col) const { return value(row, col).text(); }

QString Sheet::displayText(int row, int col) const {
  return formatValue(value(row, col), format(row, col).numberFormat);
}

std::optional<Formula> Sheet::formula(int row, int col) const {
  const Cell* c = find(row, col);
  if (!c || !c->formula) return std::nullopt;
  return *c->formula;
}

// Starts at the first key of row1, because keys sort by row first, and stops past row2; columns
// outside the range are skipped.
void Sheet::clear(const Range& range, Clear what) {
  for (auto it = cells_.lower_bound(key(range.row1, 1)); it != cells_.end();) {
    const int row = int(it->first >> 20), col = int(it->first & 0xFFFFF);
    if (row > range.row2) break;
    if (col < range.col1 || col > range.col2) {
      ++it;
      continue;
    }
    Cell& c = it->second;
    if (what != Clear::Formats) {
      c.value = Value();
      c.formula.reset();
    }
    if (what != Clear::Contents) c.format = 0;
    // A cell left with no content and the default format is erased, so lastRow() and forEachCell()
    // no longer see it.
    it = (!c.hasContent() && c.format == 0) ? cells_.erase(it) : std::next(it);
  }
  if (what != Clear::Contents)
    merges_.erase(
        std::remove_if(merges_.begin(), merges_.end(), [&](const Range& m) { return m.intersects(range); }),
        merges_.end());
  changed();
}

const CellFormat& Sheet::format(int row, int col) const {
  const Cell* c = find(row, col);
  return formats_[c ? c->format : 0];
}

// An equal record already stored is reused, otherwise the format is appended; formats_ only grows,
// so stored indices stay valid.
int Sheet::formatIndex(const CellFormat& f) {
  for (size_t i = 0; i < formats_.size(); ++i)
    if (formats_[i] == f) return int(i);
  formats_.push_back(f);
  return int(formats_.size() - 1);
}

void Sheet::setFormat(int row, int col, const CellFormat& f) {
  if (row < 1 || col < 1 || row > kMaxRows || col > kMaxCols) return;
  at(row, col).format = formatIndex(f);
}

void Sheet::formatRange(const Range& range, const std::function<void(CellFormat&)>& change) {
  for (int r = range.row1; r <= range.row2; ++r)
    for (int c = range.col1; c <= range.col2; ++c) {
      CellFormat f = format(r, c);
      change(f);
      setFormat(r, c, f);
    }
}

void Sheet::setBorders(const Range& range, LineStyle style) {
  formatRange(range, [style](CellFormat& f) { f.left = f.right = f.top = f.bottom = style; });
}

void Sheet::setAlignment(const Range& range, HAlign h, VAlign v) {
  formatRange(range, [h, v](CellFormat& f) {
    f.hAlign = h;
    f.vAlign = v;
  });
}

void Sheet::setWrap(const Range& range, bool on) {
  formatRange(range, [on](CellFormat& f) { f.wrap = on; });
}

void Sheet::setFont(const Range& range, const Font& font) {
  formatRange(range, [&font](CellFormat& f) { f.font = font; });
}

void Sheet::setNumberFormat(const Range& range, const QString& numberFormat) {
  formatRange(range, [&numberFormat](CellFormat& f) { f.numberFormat = numberFormat; });
}

void Sheet::merge(const Range& range) {
  unmerge(range);
  if (range.rows() > 1 || range.cols() > 1) merges_.push_back(range);
}

void Sheet::unmerge(const Range& range) {
  merges_.erase(
      std::remove_if(merges_.begin(), merges_.end(), [&](const Range& m) { return m.intersects(range); }),
      merges_.end());
}

std::optional<Range> Sheet::mergeAt(int row, int col) const {
  for (const Range& m : merges_)
    if (m.contains(row, col)) return m;
  return std::nullopt;
}

// Negative widths become 0 and stay set; nothing removes a width once it is set.
void Sheet::setColumnWidth(int col, int twips) { colWidths_[col] = std::max(0, twips); }

int Sheet::columnWidth(int col) const {
  auto it = colWidths_.find(col);
  return it == colWidths_.end() ? kDefaultColumnWidth : it->second;
}

void Sheet::setRowHeight(int row, int twips) {
  if (twips <= 0)
    rowHeights_.erase(row);
  else
    rowHeights_[row] = twips;
}

int Sheet::rowHeight(int row) const {
  auto it = rowHeights_.find(row);
  return it == rowHeights_.end() ? kDefaultRowHeight : it->second;
}

int Sheet::lastRow() const {
  int last = cells_.empty() ? 0 : int(cells_.rbegin()->first >> 20);
  for (const Range& m : merges_) last = std::max(last, m.row2);
  return last;
}

int Sheet::lastCol() const {
  int last = 0;
  for (const auto& [k, c] : cells_) last = std::max(last, int(k & 0xFFFFF));
  for (const Range& m : merges_) last = std::max(last, m.col2);
  return last;
}

void Sheet::forEachCell(const std::function<void(const CellInfo&)>& fn) const {
  for (const auto& [k, c] : cells_) fn({int(k >> 20), int(k & 0xFFFFF), c.hasContent(), bool(c.formula)});
}

QString formatValue(const Value& v, const QString& fmt) {
  if (fmt.isEmpty() || !v.isNumber()) return v.text();
  const double x = v.asNumber();
  if (fmt.contains(QLatin1Char('y'), Qt::CaseInsensitive) ||
      fmt.contains(QLatin1Char('d'), Qt::CaseInsensitive)) {
    QString q = fmt;
    q.replace(QLatin1String("mm"), QLatin1String("MM"));
    return serialDate(x).toString(q);
  }
  const bool percent = fmt.contains(QLatin1Char('%'));
  const qsizetype point = fmt.indexOf(QLatin1Char('.'));
  // Counts the 0 or # signs right after the point, up to the first other sign: "0.00%" gives 2,
  // "#,##0" gives 0.
  int decimals = 0;
  if (point >= 0)
    for (qsizetype i = point + 1;
         i < fmt.size() && (fmt[i] == QLatin1Char('0') || fmt[i] == QLatin1Char('#')); ++i)
      ++decimals;
  const double shown = percent ? x * 100 : x;
  QString s = QString::number(shown, 'f', decimals);
  if (fmt.contains(QLatin1Char(','))) {
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    qsizetype end = dot < 0 ? s.size() : dot;
    const qsizetype begin = s.startsWith(QLatin1Char('-')) ? 1 : 0;
    // Inserts a space before every third digit left of the point, never before the first digit or
    // the minus sign: -1234567.891 under "#,##0.00" gives "-1 234 567.89".
    for (qsizetype i = end - 3; i > begin; i -= 3) s.insert(i, QLatin1Char(' '));
  }
  return percent ? s + QLatin1Char('%') : s;
}

}  // namespace sheet
