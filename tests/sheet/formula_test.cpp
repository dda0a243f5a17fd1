// The formula language: a table of formulas with their values and errors,
// the operator precedence, the comparison rules, ranges, the text functions
// on Cyrillic, parse errors that name the cell and the rule, and typed
// placeholders.
#include "platform/sheet/formula.h"

#include <gtest/gtest.h>

#include "platform/sheet/sheet.h"

using namespace sheet;

namespace {

// A small sheet: A1..A4 = 1, 2, 3, "текст"; B1 = TRUE; B2 empty; C1 = 0.5;
// D1 = "Иванов"; D2 = " 12 " (a number as text).
struct Fixture {
  Sheet s;
  Fixture() {
    s.setNumber(1, 1, 1);
    s.setNumber(2, 1, 2);
    s.setNumber(3, 1, 3);
    s.setText(4, 1, QStringLiteral("текст"));
    s.setValue(1, 2, Value::boolean(true));
    s.setNumber(1, 3, 0.5);
    s.setText(1, 4, QStringLiteral("Иванов"));
    s.setText(2, 4, QStringLiteral(" 12 "));
  }
  QString eval(const QString& f) { return Formula::parse(f).evaluate(s).text(); }
};

struct Case {
  const char* formula;
  const char* text;  // the cell's text of the result
};

}  // namespace

TEST(Formula, TableOfValuesAndErrors) {
  static const Case cases[] = {
      // arithmetic and precedence
      {"1+2*3", "7"},
      {"(1+2)*3", "9"},
      {"2^3^2", "64"},  // left to right
      {"-2^2", "4"},    // the sign binds before the power
      {"2^-1", "0.5"},
      {"10-4-3", "3"},
      {"12/4/3", "1"},
      {"50%", "0.5"},
      {"200%*3", "6"},
      {"1+2&3", "33"},    // & after +
      {"1+2=3", "TRUE"},  // comparison last
      {"\"a\"&1=\"a1\"", "TRUE"},
      {"1/3", "0.333333333333333"},
      {"0.1+0.2=0.3", "TRUE"},
      {"7/2", "3.5"},
      {"=5", "5"},
      // errors
      {"1/0", "#DIV/0!"},
      {"A4+1", "#VALUE!"},
      {"\"x\"*2", "#VALUE!"},
      {"0^0", "#NUM!"},
      {"(-8)^0.5", "#NUM!"},
      {"SQRT(-1)", "#NUM!"},
      {"MOD(5,0)", "#DIV/0!"},
      {"1/0+\"x\"", "#DIV/0!"},  // the first error met
      {"IF(1/0,1,2)", "#DIV/0!"},
      {"A1:A3+1", "#VALUE!"},  // a range where one value is wanted
      {"AVERAGE(B2)", "#DIV/0!"},
      {"#N/A", "#N/A"},
      {"ISERROR(1/0)", "TRUE"},
      {"IFERROR(1/0,7)", "7"},
      // cells: an empty cell is 0 and "", a numeric text computes
      {"B2+1", "1"},
      {"B2&\"x\"", "x"},
      {"D2*2", "24"},
      {"B1+1", "2"},
      {"A1", "1"},
      {"B2", "0"},  // a formula showing an empty cell shows 0
      // logic
      {"IF(A1>0,\"да\",\"нет\")", "да"},
      {"IF(A1>5,\"да\")", "FALSE"},
      {"IF(A1>5,1,)", "0"},
      {"AND(A1=1,A2=2)", "TRUE"},
      {"AND(A1=1,A2=3)", "FALSE"},
      {"OR(A1=5,A2=2)", "TRUE"},
      {"NOT(A1=1)", "FALSE"},
      {"AND(A1:A4)", "TRUE"},  // the text in the range is skipped
      {"AND(\"x\")", "#VALUE!"},
      {"AND(\"true\",1)", "TRUE"},
      {"TRUE()", "TRUE"},
      {"true", "TRUE"},
      // ranges
      {"SUM(A1:A4)", "6"},  // the text in the range is skipped
      {"SUM(A1:A3,10)", "16"},
      {"SUM(A3:A1)", "6"},          // corners in any order
      {"SUM(\"5\",1)", "6"},        // a direct numeric text counts
      {"SUM(\"x\",1)", "#VALUE!"},  // a direct other text does not
      {"sum(a1:a2)", "3"},
      {"MIN(A1:A3)", "1"},
      {"MAX(A1:A3,C1)", "3"},
      {"AVERAGE(A1:A4)", "2"},
      {"COUNT(A1:D4)", "4"},
      {"COUNTA(A1:A4)", "4"},
      {"PRODUCT(A1:A3)", "6"},
      {"$A$1+A$2+$A3", "6"},
      // arithmetic functions
      {"ROUND(2.675,2)", "2.68"},
      {"ROUND(-2.5,0)", "-3"},
      {"ROUND(1234,-2)", "1200"},
      {"ROUNDUP(1.21,1)", "1.3"},
      {"ROUNDDOWN(-1.29,1)", "-1.2"},
      {"INT(-1.5)", "-2"},
      {"TRUNC(-1.9)", "-1"},
      {"TRUNC(1.99,1)", "1.9"},
      {"MOD(-7,3)", "2"},  // the sign of the divisor
      {"MOD(7,-3)", "-2"},
      {"ABS(-4)", "4"},
      {"SIGN(-4)", "-1"},
      {"POWER(2,10)", "1024"},
      {"VALUE(\" 1,5 \")", "1.5"},
      {"VALUE(\"abc\")", "#VALUE!"},
      // dates are day numbers
      {"DATE(2024,3,1)-DATE(2024,2,1)", "29"},
      {"YEAR(DATE(2023,12,31)+1)", "2024"},
      {"MONTH(DATE(2024,14,1))", "2"},
      {"DAY(DATE(2024,3,0))", "29"},
  };
  Fixture fx;
  for (const Case& c : cases)
    EXPECT_EQ(fx.eval(QString::fromUtf8(c.formula)), QString::fromUtf8(c.text)) << c.formula;
}

TEST(Formula, ComparisonRules) {
  static const Case cases[] = {
      {"\"абв\"=\"АБВ\"", "TRUE"},  // texts without regard to case, Cyrillic too
      {"\"ёж\"=\"ЁЖ\"", "TRUE"},
      {"\"а\"<\"б\"", "TRUE"},
      {"\"Я\">\"а\"", "TRUE"},
      {"\"B\"<\"a\"", "FALSE"},
      {"1<\"0\"", "TRUE"},     // any number before any text
      {"\"z\"<TRUE", "TRUE"},  // any text before a boolean
      {"FALSE>1000", "TRUE"},
      {"B2=0", "TRUE"},  // the empty cell takes the other side's type
      {"B2=\"\"", "TRUE"},
      {"B2=FALSE", "TRUE"},
      {"B2<1", "TRUE"},
      {"A1=\"1\"", "FALSE"},  // a number is not a text
      {"1<>1", "FALSE"},
      {"2>=2", "TRUE"},
      {"2<=1", "FALSE"},
      {"\"abc\"<\"abd\"", "TRUE"},
      {"\"ab\"<\"abc\"", "TRUE"},
      {"1/0=1", "#DIV/0!"},  // an error wins over the comparison
      {"EXACT(\"Абв\",\"абв\")", "FALSE"},
  };
  Fixture fx;
  for (const Case& c : cases)
    EXPECT_EQ(fx.eval(QString::fromUtf8(c.formula)), QString::fromUtf8(c.text)) << c.formula;
}

TEST(Formula, TextFunctionsOnCyrillic) {
  static const Case cases[] = {
      {"LEN(D1)", "6"},  // characters, not bytes
      {"LEFT(D1,3)", "Ива"},
      {"LEFT(D1)", "И"},
      {"RIGHT(D1,2)", "ов"},
      {"MID(D1,2,3)", "ван"},
      {"MID(D1,10,3)", ""},
      {"UPPER(D1)", "ИВАНОВ"},
      {"LOWER(\"ЁЛКА Z\")", "ёлка z"},
      {"TRIM(\"  Петров   Пётр  \")", "Петров Пётр"},
      {"CONCATENATE(D1,\" \",\"И.\",1)", "Иванов И.1"},
      {"D1&\"а\"", "Иванова"},
      {"FIND(\"нов\",D1)", "4"},
      {"FIND(\"НОВ\",D1)", "#VALUE!"},  // FIND minds case
      {"SEARCH(\"НОВ\",D1)", "4"},      // SEARCH does not
      {"SUBSTITUTE(\"а-б-в\",\"-\",\"+\")", "а+б+в"},
      {"SUBSTITUTE(\"а-б-в\",\"-\",\"+\",2)", "а-б+в"},
      {"REPT(\"ж\",3)", "жжж"},
      {"LEFT(\"I21.0\",3)=\"I21\"", "TRUE"},
      {"LEN(\"\")", "0"},
      {"LEFT(D1,-1)", "#VALUE!"},
      {"\"Число: \"&A2", "Число: 2"},
  };
  Fixture fx;
  for (const Case& c : cases) {
    EXPECT_EQ(fx.eval(QString::fromUtf8(c.formula)), QString::fromUtf8(c.text)) << c.formula;
  }
}

TEST(Formula, TextThatIsNotAFormulaIsAnErrorNamingTheCellAndTheRule) {
  struct Bad {
    const char* formula;
    const char* reason;
  } bad[] = {
      {"1+", "формула оборвана"},
      {"(1+2", "нет закрывающей скобки"},
      {"1+2)", "лишний символ «)»"},
      {"\"abc", "текст в кавычках не закрыт"},
      {"FOO(1)", "неизвестная функция «FOO»"},
      {"abc+1", "неизвестное имя «abc»"},
      {"Иванов", "неизвестное имя «Иванов»"},
      {"IF()", "функции IF передано аргументов: 0"},
      {"LEN(1,2)", "функции LEN передано аргументов: 2"},
      {"[N4", "нет закрывающей квадратной скобки"},
      {"[N 4]>1", "«[N 4]» не имя поля"},
      {"", "формула пуста"},
      {"1 2", "лишний символ «2»"},
      {"A1:", "после «:» нужна ссылка на ячейку"},
      {"#BAD!", "неизвестное значение ошибки"},
  };
  for (const Bad& b : bad) {
    Sheet s;
    s.setNumber(1, 1, 42);
    try {
      s.setFormula(1, 1, QString::fromUtf8(b.formula), QStringLiteral("правило 7 таблицы zapoln.dbf"));
      ADD_FAILURE() << b.formula << " parsed";
    } catch (const FormulaError& e) {
      EXPECT_TRUE(e.message().contains(QStringLiteral("ячейка A1, правило 7 таблицы zapoln.dbf")))
          << e.message().toStdString();
      EXPECT_TRUE(e.message().contains(QString::fromUtf8(b.reason))) << e.message().toStdString();
      EXPECT_TRUE(e.message().contains(QStringLiteral("«%1»").arg(QString::fromUtf8(b.formula))))
          << e.message().toStdString();
    }
    // The cell keeps what it held.
    EXPECT_EQ(s.text(1, 1), QStringLiteral("42")) << b.formula;
  }
}

TEST(Formula, PositionOfTheFaultIsGiven) {
  try {
    Formula::parse(QStringLiteral("IF(A1>0;1;2)"));
    FAIL();
  } catch (const FormulaError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("позиция 8"))) << e.message().toStdString();
  }
}

TEST(Formula, DeepNestingIsRefusedNotACrash) {
  const QString deep = QString(5000, QLatin1Char('(')) + QLatin1Char('1') + QString(5000, QLatin1Char(')'));
  EXPECT_THROW(Formula::parse(deep), FormulaError);
  const QString minus = QString(5000, QLatin1Char('-')) + QLatin1Char('1');
  EXPECT_THROW(Formula::parse(minus), FormulaError);
  const QString ok = QString(50, QLatin1Char('(')) + QLatin1Char('1') + QString(50, QLatin1Char(')'));
  Sheet s;
  EXPECT_EQ(Formula::parse(ok).evaluate(s).text(), QStringLiteral("1"));
}

namespace {

// Fields of a record as the rule engine gives them.
FieldLookup record(std::map<QString, FieldValue> fields) {
  return [fields](const QString& name) -> std::optional<FieldValue> {
    for (const auto& [k, v] : fields)
      if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return std::nullopt;
  };
}

}  // namespace

TEST(Formula, PlaceholdersAreTypedValuesNotFormulaText) {
  Sheet s;
  s.setNumber(1, 1, 1000);  // A1: a cell a pasted text could have reached
  auto fields = record({
      {"N4", fieldValueOf(5.0, "5")},
      {"DIAG", fieldValueOf(QStringLiteral("I21.0"), "I21.0")},
      {"REF", fieldValueOf(QStringLiteral("A1"), "A1")},
      {"EVIL", fieldValueOf(QStringLiteral("1)+SUM(A1:A9"), "1)+SUM(A1:A9")},
      {"QUOTE", fieldValueOf(QStringLiteral("a\"&A1&\""), "a\"&A1&\"")},
      {"DR", fieldValueOf(QDate(2000, 1, 1), "01.01.2000")},
      {"NUMTEXT", fieldValueOf(QStringLiteral(" 7 "), " 7 ")},
      {"EMPTY", fieldValueOf(QVariant(), "-1")},
  });
  struct P {
    const char* formula;
    const char* text;
  } cases[] = {
      {"[N4]*2", "10"},
      {"[n4]>4", "TRUE"},   // field names without regard to case
      {"[DIAG]", "I21.0"},  // a text is one value, not a syntax error
      {"LEFT([DIAG],3)=\"I21\"", "TRUE"},
      {"LEFT(\"[DIAG]\",3)=\"I21\"", "TRUE"},  // inside quotes: the field's text
      {"[REF]", "A1"},                         // not the cell A1
      {"[EVIL]", "1)+SUM(A1:A9"},              // cannot change the formula
      {"LEN(\"[QUOTE]\")", "7"},               // cannot close the quotes
      {"[DR]=DATE(2000,1,1)", "TRUE"},         // a date is a day number
      {"\"[DR]\"", "01.01.2000"},
      {"[NUMTEXT]+1", "8"},                // a text that reads as a number is that number
      {"[EMPTY]", "-1"},                   // the caller's value for an empty field
      {"\"[ N4 ]\"&\"[x y]\"", "5[x y]"},  // only a field name makes a placeholder
  };
  for (const P& c : cases) {
    const Formula f = Formula::parse(QString::fromUtf8(c.formula)).bind(fields);
    EXPECT_EQ(f.evaluate(s).text(), QString::fromUtf8(c.text)) << c.formula;
    EXPECT_FALSE(f.hasPlaceholders()) << c.formula;
    // The bound formula written back reads as the same formula.
    EXPECT_EQ(Formula::parse(f.text()).evaluate(s).text(), QString::fromUtf8(c.text))
        << f.text().toStdString();
  }
}

TEST(Formula, AValueHoldingItsOwnPlaceholderCannotLoop) {
  Sheet s;
  auto fields = record({{"N4", fieldValueOf(QStringLiteral("[N4]"), "[N4]")},
                        {"A", fieldValueOf(QStringLiteral("[B]"), "[B]")},
                        {"B", fieldValueOf(QStringLiteral("[A]"), "[A]")}});
  EXPECT_EQ(Formula::parse(QStringLiteral("[N4]")).bind(fields).evaluate(s).text(), QStringLiteral("[N4]"));
  EXPECT_EQ(Formula::parse(QStringLiteral("\"[A]-[B]\"")).bind(fields).evaluate(s).text(),
            QStringLiteral("[B]-[A]"));
}

TEST(Formula, UnknownFieldIsAnErrorNamingTheFieldAndTheRule) {
  auto fields = record({{"N4", fieldValueOf(1, "1")}});
  try {
    Formula::parse(QStringLiteral("[N4]+[N99]")).bind(fields, QStringLiteral("ячейка A1, правило 3"));
    FAIL();
  } catch (const FormulaError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("[N99]")));
    EXPECT_TRUE(e.message().contains(QStringLiteral("ячейка A1, правило 3")));
  }
  // An unbound placeholder never reads as a silent zero.
  Sheet s;
  EXPECT_EQ(Formula::parse(QStringLiteral("[N4]")).evaluate(s).text(), QStringLiteral("#NAME?"));
  EXPECT_EQ(Formula::parse(QStringLiteral("[N4]+[n4]")).placeholders(), QStringList{QStringLiteral("N4")});
}

TEST(Formula, TextWrittenBackKeepsReferencesAndGrouping) {
  const char* texts[] = {"SUM($A$1:B$2)*(1+2)", "-A1^2%", "IF(A1>=1,\"a\"\"b\",FALSE)", "1-(2-3)"};
  for (const char* t : texts) {
    auto fields = record({});
    // A formula without placeholders keeps its source.
    EXPECT_EQ(Formula::parse(QString::fromUtf8(t)).text(), QString::fromUtf8(t));
  }
  auto fields = record({{"X", fieldValueOf(-3.0, "-3")}});
  const Formula f = Formula::parse(QStringLiteral("SUM($A$1:B$2)*([X]-(1-2))")).bind(fields);
  EXPECT_EQ(f.text(), QStringLiteral("SUM($A$1:B$2)*(-3-(1-2))"));
  EXPECT_EQ(f.references().size(), 1u);
}
