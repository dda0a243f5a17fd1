// The filter language of the table driver, as the forms write it:
//   SELECT=1    DETECT='True'    (tip='1' or tip='3')    id = 42
//   ((pol_obl='5400') and ((hash='') or (tip_stac>1 and mcod=''))) or (hash='X')
// Grammar: expr := term {OR term}; term := factor {AND factor};
//   factor := NOT factor | '(' expr ')' | operand op operand
//   op := = | <> | < | > | <= | >=;  operand := field name | 'text' | "text" | number | NULL
// Comparison follows the field's type: a quoted literal against a number field
// is read as a number, against a date field as dd.mm.yyyy, against a logical
// field as True/False. Text compares without trailing blanks, case-sensitive
// unless foCaseInsensitive; a literal ending in '*' matches as a prefix unless
// foNoPartialCompare. A null field equals '' and NULL and nothing else.
// parse() raises EDatabaseError naming the filter text on a syntax error or an
// unknown field.
#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "field.h"

namespace ds {

class FilterExpr {
 public:
  struct Column {
    int index;
    FieldType type;
  };
  using Resolver = std::function<std::optional<Column>(const QString& name)>;
  using Reader = std::function<QVariant(int index)>;

  static std::shared_ptr<FilterExpr> parse(const QString& text, const Resolver& resolve);
  bool eval(const Reader& read, int options) const;
  // Columns the expression reads.
  const std::vector<int>& columns() const { return columns_; }

  struct Node;
  ~FilterExpr();

 private:
  std::unique_ptr<Node> root_;
  std::vector<int> columns_;
};

}  // namespace ds
