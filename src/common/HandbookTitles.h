// Russian column titles for the handbooks that grids show whole (the
// oncology handbooks in the value picker and in the handbooks window).
//
// Their tables come from the fund with column names like ID_U_TYPE,
// NAME_U_T, DATEBEG; the grids show each field's display label, which these
// routines set from a table of known names. A name not in the table gets a
// title by its kind (ID_... "Код", NAME_... "Наименование"); any other keeps
// its own name, so nothing is ever shown without a title.
#pragma once

#include <QString>

namespace ds {
class Dataset;
}

namespace handbook {

QString ColumnTitle(const QString& fieldName);
// Gives every field of the open dataset its title as display label.
void SetColumnTitles(ds::Dataset& dataset);

}  // namespace handbook
