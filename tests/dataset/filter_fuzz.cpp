// libFuzzer target: any filter text either parses or raises EDatabaseError;
// a parsed filter evaluates against a record without crashing. Any field name
// stands for one of five columns of the kinds the program filters on, so the
// program's own filter texts (the seeds) parse and evaluate.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "platform/dataset/errors.h"
#include "platform/dataset/filter.h"

using namespace ds;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  static const struct {
    const char* name;
    FieldType type;
  } cols[] = {{"ID", FieldType::Float},
              {"TIP", FieldType::Smallint},
              {"NAME", FieldType::String},
              {"DR", FieldType::Date},
              {"OK", FieldType::Boolean}};
  try {
    auto expr = FilterExpr::parse(text, [](const QString& n) -> std::optional<FilterExpr::Column> {
      for (int i = 0; i < 5; ++i)
        if (n.compare(QLatin1String(cols[i].name), Qt::CaseInsensitive) == 0)
          return FilterExpr::Column{i, cols[i].type};
      // "NOSUCH" stays unknown, so the error of an unknown field is reached too.
      if (n.compare(QLatin1String("NOSUCH"), Qt::CaseInsensitive) == 0) return std::nullopt;
      const int i = int(qHash(n.toUpper()) % 5);
      return FilterExpr::Column{i, cols[i].type};
    });
    const QVariant values[] = {42.0, qint64(3), QStringLiteral("Иванов"), QDate(2000, 6, 15), true};
    for (int options = 0; options < 4; ++options) expr->eval([&](int i) { return values[i]; }, options);
  } catch (const EDatabaseError&) {
  }
  return 0;
}
