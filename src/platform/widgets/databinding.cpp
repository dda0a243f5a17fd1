/*
 * Walks every widget under a form and binds each data-aware control to a data source, after first
 * applying the items, check values or grid columns carried in its dynamic properties. sourceOf
 * turns a property's source name into a data source through the resolver; it falls back when the
 * name is blank and throws std::logic_error naming the control when the name does not resolve.
 * Widgets that are not data-aware are skipped, and only bound controls are counted.
 */
#include "databinding.h"

#include "dbchoice.h"
#include "dbctrlgrid.h"
#include "dbedit.h"
#include "dbgrid.h"

#include <QVariant>

#include <stdexcept>

namespace ui {

namespace {

ds::DataSource* sourceOf(QWidget* w, const char* property, const DataSourceResolver& resolve,
                         ds::DataSource* fallback) {
  const QString name = w->property(property).toString();
  if (name.isEmpty()) return fallback;
  // Without a resolver every named source counts as unknown and throws.
  ds::DataSource* s = resolve ? resolve(name) : nullptr;
  if (!s)
    throw std::logic_error(QStringLiteral("%1: no data source \"%2\"").arg(w->objectName(), name).toStdString());
  return s;
}

QStringList list(QWidget* w, const char* property) { return w->property(property).toStringList(); }

}  // namespace

int BindDataControls(QWidget* root, const DataSourceResolver& resolve, ds::DataSource* defaultSource) {
  int bound = 0;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    // Resolved lazily, so a control's source name is checked only when that control is bound.
    auto source = [&] { return sourceOf(w, "dataSourceName", resolve, defaultSource); };
    if (auto* e = qobject_cast<DBEdit*>(w)) {
      e->setDataSource(source());
    } else if (auto* t = qobject_cast<DBText*>(w)) {
      t->setDataSource(source());
    } else if (auto* c = qobject_cast<DBLookupComboBox*>(w)) {
      // A lookup combo's list gets no fallback: a blank listSourceName sets a null list source.
      c->setListSource(sourceOf(w, "listSourceName", resolve, nullptr));
      c->setDataSource(source());
    } else if (auto* c = qobject_cast<DBComboBox*>(w)) {
      // Items and values are given only when the property lists any, and always before the data
      // source is set.
      if (!list(w, "items").isEmpty()) c->setItems(list(w, "items"), list(w, "values"));
      c->setDataSource(source());
    } else if (auto* r = qobject_cast<DBRadioGroup*>(w)) {
      // Columns changes only when the form set columnCount.
      if (w->property("columnCount").isValid()) r->Columns = w->property("columnCount").toInt();
      r->setItems(list(w, "items"), list(w, "values"));
      r->setDataSource(source());
    } else if (auto* k = qobject_cast<DBCheckBox*>(w)) {
      if (w->property("valueChecked").isValid()) k->ValueChecked = w->property("valueChecked").toString();
      if (w->property("valueUnchecked").isValid()) k->ValueUnchecked = w->property("valueUnchecked").toString();
      k->setDataSource(source());
    } else if (auto* s = qobject_cast<DBSpinEdit*>(w)) {
      s->setDataSource(source());
    } else if (auto* g = qobject_cast<DBCtrlGrid*>(w)) {
      g->setDataSource(source());
    } else if (auto* g = qobject_cast<DBGrid*>(w)) {
      // Grid columns are applied only when the form names any.
      if (!list(w, "columns").isEmpty()) g->setColumns(list(w, "columns"), list(w, "titles"));
      g->setDataSource(source());
    } else {
      // Widgets that are not data-aware are not counted.
      continue;
    }
    ++bound;
  }
  return bound;
}

}  // namespace ui
