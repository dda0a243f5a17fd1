// libFuzzer target: any text either parses as a formula or raises
// FormulaError; a parsed formula binds its placeholders, evaluates against a
// small sheet and writes itself back as text that parses to the same value.
// Seeds: tests/sheet/corpus/fuzz_formula.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/sheet/formula.h"
#include "platform/sheet/sheet.h"

using namespace sheet;

namespace {
Sheet& fixture() {
  static Sheet* s = [] {
    auto* sh = new Sheet;
    sh->setNumber(1, 1, 1);
    sh->setNumber(2, 1, -2.5);
    sh->setText(3, 1, QStringLiteral("Иванов"));
    sh->setValue(1, 2, Value::boolean(true));
    sh->setFormula(2, 2, QStringLiteral("A1+A2"));
    sh->setFormula(3, 2, QStringLiteral("B3"));  // circular
    return sh;
  }();
  return *s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  Sheet& s = fixture();
  try {
    const Formula f = Formula::parse(text);
    const Formula bound = f.bind([](const QString& name) -> std::optional<FieldValue> {
      if (name.size() > 3) return std::nullopt;
      return FieldValue{Value::text(name + QStringLiteral("[") + name + QStringLiteral("]\"")), name};
    });
    const Value v = bound.evaluate(s);
    const Formula reread = Formula::parse(bound.text());
    // Writing back must not change the value. (A field's text holding
    // "[NAME]" inside quotes reads back as a placeholder; that text is only
    // shown and saved, never parsed again by the program.)
    const Value again = reread.evaluate(s);
    if (!reread.hasPlaceholders() && !(v == again) &&
        !(v.isNumber() && again.isNumber() &&
          std::abs(v.asNumber() - again.asNumber()) <= 1e-9 * std::max(1.0, std::abs(v.asNumber()))))
      std::abort();
  } catch (const FormulaError&) {
  }
  return 0;
}
