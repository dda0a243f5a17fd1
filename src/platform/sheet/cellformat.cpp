#include "cellformat.h"

#include <QFont>

#include "platform/print/formfont.h"

namespace sheet {

QFont toQFont(const Font& f) {
  // A sheet keeps the family it was made with ("Arial" in the files it
  // saves); it is shown and printed in the family the forms are laid out in.
  QFont q(print::formFamilyOf(f.name));
  q.setPointSizeF(f.size);
  q.setBold(f.bold);
  q.setItalic(f.italic);
  q.setUnderline(f.underline);
  return q;
}

}  // namespace sheet
