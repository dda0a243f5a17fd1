// The filter language, case by case, against one record.
#include "platform/dataset/filter.h"

#include <gtest/gtest.h>

#include "platform/dataset/dataset.h"
#include "platform/dataset/errors.h"

using namespace ds;

namespace {

// One column of the test record: its name as filters spell it, its field type, and its value. An
// invalid QVariant means a null value.
struct Rec {
  QString name;
  FieldType type;
  QVariant value;
};

// The single record every case runs against. HASH and NOM are null, MCOD is an empty string, and
// FAMILY carries trailing blanks.
const std::vector<Rec> kRecord = {
    {"SELECT", FieldType::Smallint, qint64(1)},   {"TIP", FieldType::Smallint, qint64(3)},
    {"DETECT", FieldType::Boolean, true},         {"POL_OBL", FieldType::String, QString("5400")},
    {"HASH", FieldType::String, QVariant()},      {"MCOD", FieldType::String, QString("")},
    {"TIP_STAC", FieldType::Smallint, qint64(2)}, {"FAMILY", FieldType::String, QString("Иванов  ")},
    {"DR", FieldType::Date, QDate(2000, 6, 15)},  {"ID", FieldType::Float, 42.0},
    {"NOM", FieldType::Integer, QVariant()},
};

// Parses the text with a resolver that matches names case-insensitively to their position in
// kRecord and answers nullopt for any other name. It then evaluates once against kRecord with the
// given options.
bool matches(const QString& text, int options = 0) {
  auto expr = FilterExpr::parse(text, [](const QString& n) -> std::optional<FilterExpr::Column> {
    for (size_t i = 0; i < kRecord.size(); ++i)
      if (kRecord[i].name.compare(n, Qt::CaseInsensitive) == 0)
        return FilterExpr::Column{int(i), kRecord[i].type};
    return std::nullopt;
  });
  return expr->eval([](int i) { return kRecord[size_t(i)].value; }, options);
}

}  // namespace

TEST(Filter, Cases) {
  struct Case {
    const char* text;
    bool expected;
    int options;
  };
  // Quoted values compare against typed columns: a boolean against 'True', a date against
  // 'dd.mm.yyyy'. A null column equals NULL and '' but not 0, and fails any ordering test. A
  // trailing * asks for a prefix match unless foNoPartialCompare is given.
  const Case cases[] = {
      {"SELECT=1", true, 0},
      {"select = 2", false, 0},
      {"DETECT='True'", true, 0},
      {"DETECT='False'", false, 0},
      {"(tip='1' or tip='3')", true, 0},
      {"(tip='1' or tip='2')", false, 0},
      {"id = 42", true, 0},
      {"id <> 42", false, 0},
      {"ID>=42 and ID<43", true, 0},
      {"((pol_obl='5400') and ((hash='') or (tip_stac>1 and mcod=''))) or (hash='X')", true, 0},
      {"((pol_obl='5401') and ((hash='') or (tip_stac>1 and mcod=''))) or (hash='X')", false, 0},
      {"FAMILY='Иванов'", true, 0},  // trailing blanks do not count
      {"FAMILY='иванов'", false, 0},
      {"FAMILY='иванов'", true, foCaseInsensitive},
      {"FAMILY='Ива*'", true, 0},
      {"FAMILY='Ива*'", false, foNoPartialCompare},
      {"DR='15.06.2000'", true, 0},
      {"DR>'01.01.2001'", false, 0},
      {"NOM=NULL", true, 0},
      {"NOM=''", true, 0},
      {"NOM=0", false, 0},
      {"NOM>0", false, 0},
      {"not (TIP=3)", false, 0},
      {"HASH<>'X'", true, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.text, c.options), c.expected) << c.text;
}

TEST(Filter, ErrorsNameTheFilter) {
  // The two deep inputs nest 5000 parentheses or chain 5000 nots around one comparison. Both are
  // expected to raise EDatabaseError like the short malformed texts.
  const std::string deep = std::string(5000, '(') + "TIP=1" + std::string(5000, ')');
  const std::string nots = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "not ";
    return s + "TIP=1";
  }();
  const char* bad[] = {"TIP=",      "TIP='1", "(TIP=1",     "NOSUCH=1",  "TIP 1",
                       "TIP=1 and", "TIP=#",  deep.c_str(), nots.c_str()};
  for (const char* b : bad) {
    try {
      matches(b);
      ADD_FAILURE() << "accepted: " << b;
    } catch (const EDatabaseError& e) {
      // Only the first 200 characters of the filter are looked for in the message, so the
      // 10005-character nesting case need not appear whole.
      EXPECT_TRUE(e.message().contains(QString::fromUtf8(b).left(200)))
          << e.message().left(300).toStdString();
    }
  }
}
