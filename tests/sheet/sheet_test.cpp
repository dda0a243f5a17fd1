// The sheet model: formulas over cells, recalculation, circular references,
// clearing, formats and merges; the rule cells of the statistical forms.
#include "platform/sheet/sheet.h"

#include <gtest/gtest.h>

#include "platform/sheet/rulecells.h"

using namespace sheet;

TEST(Sheet, FormulasFollowTheCellsTheyRead) {
  Sheet s;
  // The arguments are row, then column, counted from 1, so (11, 6) is F11 and (14, 6) below is
  // F14.
  s.setNumber(11, 6, 3);
  s.setNumber(12, 6, 4);
  s.setFormula(14, 6, QStringLiteral("sum(F11:F12)"));
  EXPECT_EQ(s.text(14, 6), QStringLiteral("7"));
  // Changing a cell the formula reads recalculates it: 3 + 10 = 13.
  s.setNumber(12, 6, 10);
  EXPECT_EQ(s.text(14, 6), QStringLiteral("13"));
  // A leading "=" is accepted but not kept in the stored formula text.
  s.setFormula(15, 6, QStringLiteral("=F14*2"));
  EXPECT_EQ(s.text(15, 6), QStringLiteral("26"));
  // ASSERT stops the test before the formula pointer is dereferenced if it is null.
  ASSERT_TRUE(s.formula(15, 6));
  EXPECT_EQ(s.formula(15, 6)->text(), QStringLiteral("F14*2"));
  s.setNumber(15, 6, 1);  // a constant replaces the formula
  EXPECT_FALSE(s.formula(15, 6));
}

TEST(Sheet, CircularReferencesAreErrors) {
  Sheet s;
  // A1 and B1 read each other, so both fall into a circle of two cells.
  s.setFormula(1, 1, QStringLiteral("B1+1"));
  s.setFormula(1, 2, QStringLiteral("A1+1"));
  EXPECT_EQ(s.text(1, 1), QStringLiteral("#REF!"));
  // A cell that reads itself is a circle of one.
  s.setFormula(2, 1, QStringLiteral("A2"));
  EXPECT_EQ(s.text(2, 1), QStringLiteral("#REF!"));
  // Breaking the circle mends both.
  s.setNumber(1, 2, 5);
  // With B1 a constant, A1 = 5 + 1.
  EXPECT_EQ(s.text(1, 1), QStringLiteral("6"));
}

TEST(Sheet, LongChainsOfFormulasEvaluate) {
  Sheet s;
  s.setNumber(1, 1, 1);
  // Each row adds 1 to the row above, so row 20000 holds 1 + 19999 = 20000. After A1 becomes 101,
  // it holds 20100.
  for (int r = 2; r <= 20000; ++r) s.setFormula(r, 1, QStringLiteral("A%1+1").arg(r - 1));
  EXPECT_EQ(s.text(20000, 1), QStringLiteral("20000"));
  // Changed at its start, the whole chain follows.
  s.setNumber(1, 1, 101);
  EXPECT_EQ(s.text(20000, 1), QStringLiteral("20100"));
  // A chain running upwards, read from its top.
  for (int r = 1; r < 5000; ++r) s.setFormula(r, 2, QStringLiteral("B%1*1+1").arg(r + 1));
  s.setNumber(5000, 2, 0);
  EXPECT_EQ(s.text(1, 2), QStringLiteral("4999"));
}

TEST(Sheet, LongCirclesAreErrorsToo) {
  Sheet s;
  const int n = 3500;  // longer than one piece of a chain
  // Row r reads row r + 1, and row n reads row n % n + 1 = 1, which closes the circle.
  for (int r = 1; r <= n; ++r) s.setFormula(r, 1, QStringLiteral("A%1+1").arg(r % n + 1));
  EXPECT_EQ(s.text(1, 1), QStringLiteral("#REF!"));
  EXPECT_EQ(s.text(n, 1), QStringLiteral("#REF!"));
}

TEST(Sheet, ClearContentsFormatsOrBoth) {
  Sheet s;
  for (int r = 11; r <= 13; ++r) {
    s.setNumber(r, 1, r);
    s.setText(r, 2, QStringLiteral("x"));
  }
  s.setBorders(Range{11, 1, 13, 2}, LineStyle::Thin);
  s.merge(Range{12, 1, 12, 2});
  s.setText(1, 1, QStringLiteral("заголовок"));

  // Contents clears only values: the borders and the merge over row 12 stay.
  s.clear(Range{11, 1, 12, 2}, Clear::Contents);
  EXPECT_EQ(s.text(11, 1), QString());
  EXPECT_EQ(s.format(11, 1).left, LineStyle::Thin);
  EXPECT_EQ(s.merges().size(), 1u);

  // The range runs far past the data, but row 1 lies outside it, so the heading survives.
  // Afterwards it is the only used row, which makes lastRow 1.
  s.clear(Range{11, 1, 65536, 19}, Clear::All);
  EXPECT_EQ(s.text(13, 1), QString());
  EXPECT_EQ(s.format(13, 1).left, LineStyle::None);
  EXPECT_TRUE(s.merges().empty());
  EXPECT_EQ(s.text(1, 1), QStringLiteral("заголовок"));
  EXPECT_EQ(s.lastRow(), 1);
}

TEST(Sheet, FormatsApplyToEveryCellOfARange) {
  Sheet s;
  // Range fields are first row, first column, last row, last column, so this covers rows 2–3 and
  // columns 2–4, six cells.
  s.setBorders(Range{2, 2, 3, 4}, LineStyle::Thin);
  s.setAlignment(Range{2, 2, 3, 4}, HAlign::Center, VAlign::Center);
  s.setWrap(Range{2, 2, 2, 2}, true);
  for (int r = 2; r <= 3; ++r)
    for (int c = 2; c <= 4; ++c) {
      const CellFormat& f = s.format(r, c);
      // Inner lines too: every side of every cell.
      EXPECT_EQ(f.left, LineStyle::Thin);
      EXPECT_EQ(f.right, LineStyle::Thin);
      EXPECT_EQ(f.top, LineStyle::Thin);
      EXPECT_EQ(f.bottom, LineStyle::Thin);
      EXPECT_EQ(f.hAlign, HAlign::Center);
      EXPECT_EQ(f.wrap, r == 2 && c == 2);
    }
  EXPECT_EQ(s.format(1, 1), CellFormat{});
  // Formatted cells without values still count toward the last row and column.
  EXPECT_EQ(s.lastRow(), 3);
  EXPECT_EQ(s.lastCol(), 4);
}

TEST(Sheet, MergesReplaceTheMergesTheyOverlap) {
  Sheet s;
  s.merge(Range{8, 4, 8, 10});
  s.merge(Range{8, 11, 8, 13});
  // The new merge overlaps both earlier ones, and both are dropped. That is why (8, 4), which lies
  // outside the new merge, no longer belongs to any merge.
  s.merge(Range{8, 9, 9, 12});  // overlaps both
  ASSERT_EQ(s.merges().size(), 1u);
  EXPECT_EQ(s.mergeAt(9, 10), (Range{8, 9, 9, 12}));
  EXPECT_FALSE(s.mergeAt(8, 4));
  s.merge(Range{1, 1, 1, 1});  // a single cell is no merge
  EXPECT_EQ(s.merges().size(), 1u);
}

TEST(Sheet, NumberFormatsShapeTheDisplayText) {
  // The expected text groups thousands with a space and keeps a point as the decimal mark.
  EXPECT_EQ(formatValue(Value::number(1234.5), QStringLiteral("#,##0.00")), QStringLiteral("1 234.50"));
  EXPECT_EQ(formatValue(Value::number(-1234567), QStringLiteral("#,##0")), QStringLiteral("-1 234 567"));
  EXPECT_EQ(formatValue(Value::number(0.256), QStringLiteral("0.0%")), QStringLiteral("25.6%"));
  EXPECT_EQ(formatValue(Value::date(QDate(2024, 3, 1)), QStringLiteral("dd.mm.yyyy")),
            QStringLiteral("01.03.2024"));
  // A numeric format leaves text values as they are.
  EXPECT_EQ(formatValue(Value::text(QStringLiteral("а")), QStringLiteral("0.00")), QStringLiteral("а"));
  Sheet s;
  s.setNumber(1, 1, 2.5);
  s.setNumberFormat(Range{1, 1, 1, 1}, QStringLiteral("0.0000"));
  EXPECT_EQ(s.displayText(1, 1), QStringLiteral("2.5000"));
  EXPECT_EQ(s.text(1, 1), QStringLiteral("2.5"));  // what the program reads back
}

namespace {

FieldLookup fields(std::map<QString, FieldValue> f) {
  return [f](const QString& name) -> std::optional<FieldValue> {
    // The name is upper-cased before the lookup, so the map keys must be written in upper case.
    auto it = f.find(name.toUpper());
    if (it == f.end()) return std::nullopt;
    return it->second;
  };
}

// The census record of the rule engine: empty fields read "-1" in a
// condition and "0" in an increment.
FieldLookup census(std::optional<double> n4, bool increment) {
  std::map<QString, FieldValue> f;
  f["N3"] = fieldValueOf(10.0, "10");
  // An empty N4 carries no value and takes the text the engine uses for the context: "0" in an
  // increment and "-1" in a condition.
  f["N4"] = n4 ? fieldValueOf(*n4, QString::number(*n4)) : fieldValueOf(QVariant(), increment ? "0" : "-1");
  f["KOIKI"] = fieldValueOf(5, "5");
  return fields(f);
}

}  // namespace

TEST(RuleCells, ConditionsAndIncrementsAsTheFormsCountThem) {
  Sheet s;
  RuleCells rules(s);
  const QString rule = QStringLiteral("правило 4 таблицы zapoln.dbf");
  // The empty condition here, and the empty increment below, fill no scratch cell. The formula
  // read back from A1 is therefore the last non-empty condition.
  EXPECT_TRUE(rules.condition(QString(), rule, census(3, false)));  // empty: always
  EXPECT_TRUE(rules.condition(QStringLiteral("[N4]>0"), rule, census(3, false)));
  EXPECT_FALSE(rules.condition(QStringLiteral("[N4]>0"), rule, census(std::nullopt, false)));
  EXPECT_TRUE(rules.condition(QStringLiteral("[N4]=-1"), rule, census(std::nullopt, false)));
  EXPECT_TRUE(rules.condition(QStringLiteral("AND([KOIKI]>=1,[KOIKI]<=10)"), rule, census(3, false)));
  // The scratch cell keeps the last condition with the record's values.
  ASSERT_TRUE(s.formula(1, 1));
  EXPECT_EQ(s.formula(1, 1)->text(), QStringLiteral("AND(5>=1,5<=10)"));
  EXPECT_EQ(s.text(1, 1), QStringLiteral("TRUE"));

  EXPECT_EQ(rules.increment(QString(), rule, census(3, true)), 1);  // empty: 1
  // N3 + N4 = 10 + 3 = 13. With N4 empty it reads 0 and gives 10.
  EXPECT_EQ(rules.increment(QStringLiteral("[N3]+[N4]"), rule, census(3, true)), 13);
  EXPECT_EQ(rules.increment(QStringLiteral("[N3]+[N4]"), rule, census(std::nullopt, true)), 10);
  // The result is cut toward zero, not rounded: 1.9 gives 1 and -3/2 = -1.5 gives -1.
  EXPECT_EQ(rules.increment(QStringLiteral("1.9"), rule, census(3, true)), 1);       // truncated
  EXPECT_EQ(rules.increment(QStringLiteral("-[N4]/2"), rule, census(3, true)), -1);  // towards zero
  // Increments go to the scratch cell B1 and conditions to A1. Here the bound placeholders show
  // the values, with -[N4] as -3.
  EXPECT_EQ(s.formula(1, 2)->text(), QStringLiteral("-3/2"));
  // A condition that is a number or a text is not "TRUE".
  EXPECT_FALSE(rules.condition(QStringLiteral("1"), rule, census(3, false)));
  EXPECT_TRUE(rules.condition(QStringLiteral("\"TRUE\""), rule, census(3, false)));
  EXPECT_FALSE(
      rules.condition(QStringLiteral("\"true\""), rule, census(3, false)));  // Latin letters keep their case
}

TEST(RuleCells, FaultsNameTheCellAndTheRule) {
  Sheet s;
  RuleCells rules(s);
  const QString rule = QStringLiteral("правило 9 таблицы zapoln.dbf");
  struct Fault {
    std::function<void()> run;
    QString expected;
  } faults[] = {
      {[&] { rules.condition(QStringLiteral("[N4]>>0"), rule, census(3, false)); },
       QStringLiteral("ячейка A1, правило 9")},
      {[&] { rules.increment(QStringLiteral("[N4]+"), rule, census(3, true)); },
       QStringLiteral("ячейка B1, правило 9")},
      {[&] { rules.condition(QStringLiteral("[N44]>0"), rule, census(3, false)); }, QStringLiteral("[N44]")},
      {[&] { rules.increment(QStringLiteral("[N4]/0"), rule, census(3, true)); }, QStringLiteral("#DIV/0!")},
      {[&] { rules.increment(QStringLiteral("\"много\""), rule, census(3, true)); },
       QStringLiteral("«много» вместо числа")},
      {[&] { rules.increment(QStringLiteral("[N4]>0"), rule, census(3, true)); },
       QStringLiteral("«TRUE» вместо числа")},
  };
  // Every fault, whether a parse error, an unknown field, an error value or a non-number result,
  // raises FormulaError. Its message names the scratch cell that was used (A1 for a condition, B1
  // for an increment) and the rule.
  for (auto& f : faults) {
    try {
      f.run();
      ADD_FAILURE() << f.expected.toStdString();
    } catch (const FormulaError& e) {
      EXPECT_TRUE(e.message().contains(f.expected)) << e.message().toStdString();
      EXPECT_TRUE(e.message().contains(QStringLiteral("правило 9"))) << e.message().toStdString();
    }
  }
}

TEST(Sheet, TheMaximumRowBoundsWhatIsShownPrintedAndSaved) {
  Sheet s;
  for (int r = 1; r <= 12; ++r) s.setNumber(r, 1, r);
  // With no maximum row set yet, used rows are the rows that hold values.
  EXPECT_EQ(s.usedRows(), 12);
  s.setMaxRow(65536);  // as the register sets it while filling
  EXPECT_EQ(s.maxRow(), 65536);
  // used rows are the smaller of the filled rows and the maximum, so min(12, 65536) = 12 here and
  // min(12, 10) = 10 below.
  EXPECT_EQ(s.usedRows(), 12);
  s.setMaxRow(10);
  EXPECT_EQ(s.usedRows(), 10);
}
