#include "cellformat.h"

#include <QFont>

namespace sheet {

QFont toQFont(const Font& f) {
  QFont q(f.name);
  q.setPointSizeF(f.size);
  q.setBold(f.bold);
  q.setItalic(f.italic);
  q.setUnderline(f.underline);
  return q;
}

}  // namespace sheet
