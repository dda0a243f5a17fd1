// BindDataControls: binds the data-aware controls that a Designer form lays
// out to the data sources of a data module.
//
// A form names each control's field with the control's own setter
// (dataField, keyField, listField, dataReadOnly); what a setter of one value
// cannot carry travels as dynamic properties, read here:
//   dataSourceName   the data source of the field (default: the form's own)
//   listSourceName   a lookup combo's list
//   items, values    the entries of a radio group or combo, and what each stores
//   valueChecked, valueUnchecked   what a check box stores
//   columns, titles  the fields of a grid and their column titles
// The resolver turns a source name into the module's data source; a name it
// does not know is a fault of the form and raises std::logic_error naming the
// control, so that a misspelt name shows the first time the window is made.
#pragma once

#include <QString>

#include <functional>

class QWidget;
namespace ds {
class DataSource;
}

namespace ui {

using DataSourceResolver = std::function<ds::DataSource*(const QString& name)>;

// Binds every data-aware control under root; controls without a source
// name get defaultSource. Returns how many controls were bound.
int BindDataControls(QWidget* root, const DataSourceResolver& resolve, ds::DataSource* defaultSource);

}  // namespace ui
