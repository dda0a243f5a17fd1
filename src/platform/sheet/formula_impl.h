// The parsed form of a formula, shared by the parser (formula.cpp) and the
// evaluator (formula_eval.cpp). Not part of the module's interface.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "platform/sheet/formula.h"

namespace sheet {

enum class NodeOp : unsigned char {
  Constant,     // value
  Cell,         // ref
  RangeRef,     // range
  Placeholder,  // name
  Template,     // a quoted text with placeholders: parts
  Missing,      // an omitted function argument
  Neg,
  Plus,
  Percent,
  Paren,
  Add,
  Sub,
  Mul,
  Div,
  Pow,
  Concat,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Call  // function, kids are the arguments
};

struct Function;

struct TemplatePart {
  bool placeholder = false;
  QString text;  // literal text, or the placeholder's name
};

struct FormulaNode {
  NodeOp op = NodeOp::Constant;
  Value value;                 // Constant
  bool textLiteral = false;    // Constant written as "..." (a text)
  QString name;                // Placeholder name; Call name as written
  CellRef ref;                 // Cell
  Range range;                 // RangeRef
  unsigned char absolute = 0;  // $ flags for writing the reference back: 1 col, 2 row (4, 8 second corner)
  const Function* function = nullptr;
  std::vector<TemplatePart> parts;
  std::vector<std::shared_ptr<const FormulaNode>> kids;
};

using NodePtr = std::shared_ptr<const FormulaNode>;

class Evaluator;

// A function of the formula language; eval gets the unevaluated arguments so
// that IF evaluates one branch only and SUM can walk a range.
struct Function {
  const char* name;
  int minArgs;
  int maxArgs;  // -1: any number
  Value (*eval)(const Evaluator& ev, const std::vector<NodePtr>& args);
};

// Looks a function up by name (any case); nullptr when there is none.
const Function* findFunction(const QString& name);

class Evaluator {
 public:
  explicit Evaluator(const CellSource& cells) : cells_(cells) {}
  Value eval(const FormulaNode& n) const;
  // Calls fn for each value an argument gives: the cells of a range (with
  // inRange true) or the argument's single value. Stops when fn returns false.
  template <class Fn>
  void each(const FormulaNode& n, Fn&& fn) const {
    if (n.op == NodeOp::RangeRef) {
      for (int r = n.range.row1; r <= n.range.row2; ++r)
        for (int c = n.range.col1; c <= n.range.col2; ++c)
          if (!fn(cells_.cell(r, c), true)) return;
      return;
    }
    if (n.op == NodeOp::Cell) {
      fn(cells_.cell(n.ref.row, n.ref.col), true);
      return;
    }
    fn(eval(n), false);
  }

 private:
  const CellSource& cells_;
};

// Conversions with spreadsheet rules; an error value passes through.
Value toNumber(const Value& v);   // number, or an error
Value toText(const Value& v);     // text, or an error
Value toBoolean(const Value& v);  // boolean, or an error
// -1, 0, 1; for the comparison operators (errors are handled by the caller).
int compareValues(const Value& a, const Value& b);

}  // namespace sheet
