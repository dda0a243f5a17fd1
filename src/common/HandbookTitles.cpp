/*
 * Maps handbook field names to Russian column titles in three steps. An exact lookup in a table
 * built once comes first, then title rules by name prefix, then the name itself. SetColumnTitles
 * passes every field of a dataset through ColumnTitle and stores the result as that field's
 * display label.
 */
#include "common/HandbookTitles.h"

#include <QHash>

#include "platform/dataset/dataset.h"

namespace handbook {

namespace {

const QHash<QString, QString>& known() {
  // The function-local static builds the table on first use, only once; C++ makes that first
  // initialisation thread-safe.
  static const QHash<QString, QString> titles = [] {
    QHash<QString, QString> t;
    // Keys are Latin-1 uppercase field names. Titles are read as UTF-8 so that the Cyrillic
    // literals convert correctly.
    auto add = [&t](const char* name, const char* title) { t.insert(QString::fromLatin1(name), QString::fromUtf8(title)); };
    add("DATEBEG", "Действует с");
    add("DATEEND", "Действует по");
    add("VERSION", "Версия");
    add("CODE", "Код");
    add("CODE_DIAG", "Диагноз (МКБ-10)");
    add("DS", "Диагноз (МКБ-10)");
    add("KOD_ST", "Стадия");
    add("KOD_T", "Опухоль (T)");
    add("KOD_N", "Лимфоузлы (N)");
    add("KOD_M", "Метастазы (M)");
    add("ID_ST", "Код стадии");
    add("ID_T", "Код T");
    add("ID_N", "Код N");
    add("ID_M", "Код M");
    add("ID_GR", "Код сочетания");
    add("ID_G_S", "Код гист. признака");
    add("ID_G_T", "Код результата гистологии");
    add("ID_MARK", "Код маркёра");
    add("CODE_MARK", "Обозначение маркёра");
    add("ID_M_R", "Код результата маркёра");
    add("CODE_M_R", "Обозначение результата");
    add("ID_DEC", "Код отказа");
    add("ID_U_TYPE", "Код типа услуги");
    add("ID_SURGERY", "Код типа операции");
    add("ID_T_LINE", "Код линии терапии");
    add("ID_T_CYCLE", "Код цикла терапии");
    add("ID_R_TYPE", "Код типа лучевой терапии");
    add("ID_CAUSE", "Код повода обращения");
    add("ID_CONS", "Код консилиума");
    add("ID_CHAR", "Код характера заболевания");
    add("ID_TLEKP", "Код вида лекарственной терапии");
    add("ID_LEK_PR", "Код препарата");
    add("MNN", "Международное наименование");
    add("REGNUM", "Регистрационный номер");
    add("ID", "Код");
    add("KOD", "Код");
    add("NAME", "Наименование");
    add("NAIM", "Наименование");
    return t;
  }();
  return titles;
}

}  // namespace

QString ColumnTitle(const QString& fieldName) {
  // Trimming and uppercasing make " id_u_type " find the same entry as ID_U_TYPE.
  const QString name = fieldName.trimmed().toUpper();
  // The exact table wins over the prefix rules: ID_U_TYPE gives "Код типа услуги", not the "Код"
  // of its ID_ prefix.
  if (auto it = known().constFind(name); it != known().constEnd()) return *it;
  // NAME_U_T is not in the table, so its prefix gives "Наименование". The NAME/NAIM rule is
  // checked before the code rule.
  if (name.startsWith(QLatin1String("NAME")) || name.startsWith(QLatin1String("NAIM"))) return QStringLiteral("Наименование");
  if (name.startsWith(QLatin1String("ID_")) || name.startsWith(QLatin1String("KOD_")) || name.startsWith(QLatin1String("CODE_")))
    return QStringLiteral("Код");
  // A name such as DATE_IN that is missing from the table gets "Дата".
  if (name.startsWith(QLatin1String("DATE"))) return QStringLiteral("Дата");
  // The fallback returns the field name as passed, with its own case and blanks.
  return fieldName;
}

void SetColumnTitles(ds::Dataset& dataset) {
  for (int i = 0; i < dataset.FieldCount(); ++i) {
    ds::Field* f = dataset.Fields(i);
    // Every field gets a label, because ColumnTitle always returns a text.
    f->DisplayLabel = ColumnTitle(f->FieldName());
  }
}

}  // namespace handbook
