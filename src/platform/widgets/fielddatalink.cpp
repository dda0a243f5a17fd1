/*
 * Binds one field of a data source to a control and converts the class library's edit masks for
 * Qt. The modified_ flag marks a user change that the field does not hold yet. reset() clears it
 * and calls onDataChange to show the field's value again. updateRecord() writes the change through
 * onUpdateData, putting the dataset into edit state first when it must. The dataset's
 * notifications reach the overrides: most of them show the value again, and updateData() writes a
 * pending change before a post.
 */
#include "fielddatalink.h"

namespace ui {

void FieldDataLink::setFieldName(const QString& name) {
  fieldName_ = name;
  reset();
}

ds::Field* FieldDataLink::field() const {
  // Null while the dataset is closed or no field name is set; otherwise whatever FindField returns
  // for the name.
  if (!active() || fieldName_.isEmpty()) return nullptr;
  return dataSet()->FindField(fieldName_);
}

bool FieldDataLink::editing() const {
  if (!active()) return false;
  return dataSet()->Editing();
}

bool FieldDataLink::canModify() const {
  ds::Field* f = field();
  // All of these must hold: the link is not read-only, the field exists and is not read-only, the
  // dataset can be modified, and the field is not a calculated one.
  return !ReadOnly && f && !f->ReadOnly && dataSet()->CanModify() && f->Kind() != ds::FieldKind::Calculated;
}

bool FieldDataLink::edit() {
  if (!canModify()) return false;
  if (!editing()) {
    // Without AutoEdit the link never starts edit state itself; the user must do it, for example
    // with the navigator's Edit button.
    if (!dataSource()->AutoEdit) return false;
    dataSet()->Edit();
  }
  // The state is read again after Edit(), so a dataset that stays in browse state gives false.
  return editing();
}

void FieldDataLink::reset() {
  modified_ = false;
  if (onDataChange) onDataChange();
}

void FieldDataLink::updateRecord() {
  if (!modified_ || !field()) return;
  // A change that cannot be written is dropped, and the control shows the stored value again.
  if (!editing() && !edit()) {
    reset();
    return;
  }
  if (onUpdateData) onUpdateData();  // may raise: stays modified
  // This is reached only when onUpdateData returns normally.
  modified_ = false;
}

void FieldDataLink::activeChanged() {
  if (onActiveChange) onActiveChange();
  reset();
}

void FieldDataLink::recordChanged(ds::Field* f) {
  // A null field means the whole record changed. A field that is not a data field (a calculated
  // one, for example) is also shown again when any data field changes.
  if (!f || f == field())
    reset();
  else if (f->Kind() == ds::FieldKind::Data && field() && field()->Kind() != ds::FieldKind::Data)
    reset();
}

void FieldDataLink::editingChanged() {
  if (onEditingChange) onEditingChange();
}

void FieldDataLink::updateData() {
  // A post is under way: the text being typed goes in first.
  if (modified_) updateRecord();
}

QString qtInputMask(const QString& editMask) {
  if (editMask.isEmpty()) return {};
  const QStringList parts = editMask.split(';');
  const QString mask = parts[0];
  // The blank is the first character of the third part, or '_' when that part is missing or empty.
  QChar blank = parts.size() > 2 && !parts[2].isEmpty() ? parts[2][0] : QChar('_');
  QString out;
  for (qsizetype i = 0; i < mask.size(); ++i) {
    const QChar c = mask[i];
    auto literal = [&](QChar l) {
      // A character that has a meaning in a Qt mask is escaped so that it stays a literal.
      if (QStringLiteral("AaNnXx90Dd#HhBb<>!{}[]\\").contains(l)) out += '\\';
      out += l;
    };
    switch (c.unicode()) {
      case '!':
        break;  // keep-blanks flag of the class library: no Qt meaning
      case '>':
        // The pair "><" becomes Qt's '!', which turns case conversion off.
        if (i + 1 < mask.size() && mask[i + 1] == '<') {
          out += '!';
          ++i;
        } else {
          out += '>';
        }
        break;
      case '<':
        out += '<';
        break;
      case '\\':
        if (i + 1 < mask.size()) literal(mask[++i]);
        break;
      case '0':
        out += '9';
        break;  // required digit
      case '9':
        out += '0';
        break;  // optional digit
      case '#':
        out += '#';
        break;
      case 'L':
        out += 'A';
        break;
      case 'l':
        out += 'a';
        break;
      case 'A':
        out += 'N';
        break;
      case 'a':
        out += 'n';
        break;
      case 'C':
        out += 'X';
        break;
      case 'c':
        out += 'x';
        break;
      case '/':
        out += '.';
        break;  // the date separator of the workstation
      case '_':
        literal(' ');
        break;
      default:
        literal(c);
    }
  }
  // Qt reads the blank character after the ';'.
  return out + ';' + blank;
}

QString maskedValue(const QString& editMask, const QString& displayed) {
  const QStringList parts = editMask.split(';');
  // Only a mask whose second part is "0" strips its literals; any other value returns the text
  // unchanged.
  if (parts.size() < 2 || parts[1].trimmed() != QLatin1String("0")) return displayed;
  const QChar blank = parts.size() > 2 && !parts[2].isEmpty() ? parts[2][0] : QChar('_');
  const QString mask = parts[0];
  QString out;
  qsizetype pos = 0;  // position in the displayed text
  for (qsizetype i = 0; i < mask.size() && pos < displayed.size(); ++i) {
    const QChar c = mask[i];
    // Case flags have no place in the displayed text, so pos does not move.
    if (c == '!' || c == '>' || c == '<') continue;
    if (c == '\\') {
      ++i;
      ++pos;
      continue;
    }
    // Example: mask "99/99;0;_" with the text "12/3_" gives "123 ". The '/' is skipped and the
    // blank becomes a space, which the loop below trims to "123".
    if (QStringLiteral("09#LlAaCc").contains(c)) out += displayed[pos] == blank ? QChar(' ') : displayed[pos];
    ++pos;
  }
  while (out.endsWith(' ')) out.chop(1);
  return out;
}

}  // namespace ui
