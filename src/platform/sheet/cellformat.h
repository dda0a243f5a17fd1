// The format of a cell: alignment, word wrap, font, the four border lines
// and the number format. A plain value type; the sheet keeps one per
// formatted cell.
#pragma once

#include <QString>

class QFont;

namespace sheet {

enum class HAlign { General, Left, Center, Right };
enum class VAlign { Top, Center, Bottom };
enum class LineStyle { None, Thin, Medium, Thick, Dashed, Dotted, Double };

struct Font {
  QString name = QStringLiteral("Arial");
  double size = 10;  // points
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool operator==(const Font&) const = default;
};

struct CellFormat {
  HAlign hAlign = HAlign::General;
  VAlign vAlign = VAlign::Bottom;
  bool wrap = false;
  Font font;
  LineStyle left = LineStyle::None, right = LineStyle::None, top = LineStyle::None, bottom = LineStyle::None;
  // Spreadsheet number format ("0", "0.00", "#,##0.00", "dd.mm.yyyy");
  // empty: the general format.
  QString numberFormat;
  bool operator==(const CellFormat&) const = default;
};

// The font as Qt draws it.
QFont toQFont(const Font& font);

}  // namespace sheet
