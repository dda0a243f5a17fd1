/*
 * Writes one Sheet into an .xlsx workbook through libxlsxwriter. saveXlsx creates the workbook
 * under a ".part" name and sets the page layout, column widths and row heights. It then writes the
 * merged ranges and every used cell with its value or formula, closes the workbook and renames the
 * file onto the target. Cell formats become library formats once per distinct CellFormat and are
 * reused from a cache. Any failure removes the temporary file and throws SaveError.
 */
#include "xlsxsave.h"

#include <xlsxwriter.h>

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstdio>
#include <map>

#include "sheet.h"

namespace sheet {

namespace {

uint8_t border(LineStyle s) {
  switch (s) {
    case LineStyle::None:
      return LXW_BORDER_NONE;
    case LineStyle::Thin:
      return LXW_BORDER_THIN;
    case LineStyle::Medium:
      return LXW_BORDER_MEDIUM;
    case LineStyle::Thick:
      return LXW_BORDER_THICK;
    case LineStyle::Dashed:
      return LXW_BORDER_DASHED;
    case LineStyle::Dotted:
      return LXW_BORDER_DOTTED;
    case LineStyle::Double:
      return LXW_BORDER_DOUBLE;
  }
  return LXW_BORDER_NONE;
}

// Every format is created in the workbook, so the workbook must still be open. General horizontal
// and bottom vertical alignment set nothing and keep the library defaults. Font name, size and all
// four borders are always set.
lxw_format* makeFormat(lxw_workbook* wb, const CellFormat& f) {
  lxw_format* x = workbook_add_format(wb);
  switch (f.hAlign) {
    case HAlign::General:
      break;
    case HAlign::Left:
      format_set_align(x, LXW_ALIGN_LEFT);
      break;
    case HAlign::Center:
      format_set_align(x, LXW_ALIGN_CENTER);
      break;
    case HAlign::Right:
      format_set_align(x, LXW_ALIGN_RIGHT);
      break;
  }
  switch (f.vAlign) {
    case VAlign::Top:
      format_set_align(x, LXW_ALIGN_VERTICAL_TOP);
      break;
    case VAlign::Center:
      format_set_align(x, LXW_ALIGN_VERTICAL_CENTER);
      break;
    case VAlign::Bottom:
      break;
  }
  if (f.wrap) format_set_text_wrap(x);
  format_set_font_name(x, f.font.name.toUtf8().constData());
  format_set_font_size(x, f.font.size);
  if (f.font.bold) format_set_bold(x);
  if (f.font.italic) format_set_italic(x);
  if (f.font.underline) format_set_underline(x, LXW_UNDERLINE_SINGLE);
  format_set_left(x, border(f.left));
  format_set_right(x, border(f.right));
  format_set_top(x, border(f.top));
  format_set_bottom(x, border(f.bottom));
  if (!f.numberFormat.isEmpty()) format_set_num_format(x, f.numberFormat.toUtf8().constData());
  return x;
}

// Codes as worksheet_set_paper takes them; any paper size not listed here is saved as A4.
uint8_t paperIndex(QPageSize::PageSizeId id) {
  switch (id) {
    case QPageSize::Letter:
      return 1;
    case QPageSize::Legal:
      return 5;
    case QPageSize::A3:
      return 8;
    case QPageSize::A5:
      return 11;
    default:
      return 9;  // A4
  }
}

// Header and footer texts: "&" is a code there, "&P" and "&N" excepted.
QString headerText(QString t) {
  // Doubling every "&" and then undoing it for "&P" and "&N" keeps the page codes working: "A&B
  // &P" becomes "A&&B &P". The "&C" prefix centres the text, and the result is cut to 255
  // characters.
  t.replace(QLatin1String("&"), QLatin1String("&&"));
  t.replace(QLatin1String("&&P"), QLatin1String("&P")).replace(QLatin1String("&&N"), QLatin1String("&N"));
  return (QStringLiteral("&C") + t).left(255);
}

}  // namespace

// Twips become pixels at 15 per pixel. Up to 12 pixels count 12 per character; wider columns count
// 7 per character after 5 pixels. Example: 1440 twips is 96 px, giving (96-5)/7 = 13 characters.
double twipsToCharacters(int twips) {
  const double px = twips / 15.0;
  return px <= 12 ? px / 12 : (px - 5) / 7;
}

// This is the inverse: 13 characters give 96 px, which gives 1440 twips. Below one character the
// width counts 12 px per character.
int charactersToTwips(double characters) {
  const double px = characters < 1 ? characters * 12 : characters * 7 + 5;
  return int(std::lround(px * 15));
}

void saveXlsx(const Sheet& sheet, const QString& path) {
  // Writing beside the target leaves an existing file at path untouched until the final rename.
  const QString temp = path + QStringLiteral(".part");
  QFile::remove(temp);
  const QByteArray tempName = QFile::encodeName(temp);
  lxw_workbook* wb = workbook_new(tempName.constData());
  // fail never returns, because it removes the temporary file and throws.
  auto fail = [&](const QString& reason) {
    QFile::remove(temp);
    throw SaveError(
        QStringLiteral("Файл «%1» не записан: %2. Проверьте, что папка существует и доступна для записи.")
            .arg(path, reason));
  };
  if (!wb) fail(QStringLiteral("не удалось создать книгу"));
  lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name().toUtf8().constData());
  if (!ws) {
    // The workbook is closed before throwing, so it does not outlive the failed save.
    workbook_close(wb);
    fail(QStringLiteral("недопустимое имя листа «%1»").arg(sheet.name()));
  }

  const print::PageSetup& page = sheet.pageSetup();
  worksheet_set_paper(ws, paperIndex(page.paper));
  if (page.orientation == print::Orientation::Landscape) worksheet_set_landscape(ws);
  if (page.fitToWidth) worksheet_fit_to_pages(ws, 1, 0);
  // The page margins are kept in millimetres, and the library takes inches.
  worksheet_set_margins(ws, page.marginsMm.left() / 25.4, page.marginsMm.right() / 25.4,
                        page.marginsMm.top() / 25.4, page.marginsMm.bottom() / 25.4);
  if (!sheet.printHeader().isEmpty())
    worksheet_set_header(ws, headerText(sheet.printHeader()).toUtf8().constData());
  if (!sheet.printFooter().isEmpty())
    worksheet_set_footer(ws, headerText(sheet.printFooter()).toUtf8().constData());

  const int lastCol = sheet.maxCol();
  // Sheet columns and rows count from 1 and the library counts from 0. Only columns with a width
  // of their own are written.
  for (int c = 1; c <= lastCol; ++c)
    if (sheet.hasColumnWidth(c))
      worksheet_set_column(ws, lxw_col_t(c - 1), lxw_col_t(c - 1), twipsToCharacters(sheet.columnWidth(c)),
                           nullptr);
  const int lastRow = sheet.usedRows();
  for (int r = 1; r <= lastRow; ++r)
    if (sheet.hasRowHeight(r)) worksheet_set_row(ws, lxw_row_t(r - 1), sheet.rowHeight(r) / 20.0, nullptr);

  std::vector<std::pair<CellFormat, lxw_format*>> formats;
  // The default format maps to nullptr, meaning no format. Other formats are matched by a linear
  // search over the ones already made.
  auto formatOf = [&](int row, int col) -> lxw_format* {
    const CellFormat& f = sheet.format(row, col);
    if (f == CellFormat{}) return nullptr;
    for (auto& [k, x] : formats)
      if (k == f) return x;
    formats.emplace_back(f, makeFormat(wb, f));
    return formats.back().second;
  };

  for (const Range& m : sheet.merges()) {
    // A merge reaching below the last used row is skipped, as the cells below it are.
    if (m.row2 > lastRow) continue;
    worksheet_merge_range(ws, lxw_row_t(m.row1 - 1), lxw_col_t(m.col1 - 1), lxw_row_t(m.row2 - 1),
                          lxw_col_t(m.col2 - 1), "", formatOf(m.row1, m.col1));
    // The cells the merge covers keep their own borders.
    for (int r = m.row1; r <= m.row2; ++r)
      for (int c = m.col1; c <= m.col2; ++c)
        if (r != m.row1 || c != m.col1)
          worksheet_write_blank(ws, lxw_row_t(r - 1), lxw_col_t(c - 1), formatOf(r, c));
  }

  // Only the first write error is kept, and after it every remaining cell is skipped.
  lxw_error err = LXW_NO_ERROR;
  sheet.forEachCell([&](const Sheet::CellInfo& info) {
    if (info.row > lastRow || err != LXW_NO_ERROR) return;
    const lxw_row_t r = lxw_row_t(info.row - 1);
    const lxw_col_t c = lxw_col_t(info.col - 1);
    lxw_format* fmt = formatOf(info.row, info.col);
    const Value v = sheet.value(info.row, info.col);
    if (info.hasFormula) {
      const Formula f = *sheet.formula(info.row, info.col);
      // A formula still holding placeholders falls through and is written as its current value.
      if (!f.hasPlaceholders()) {
        const QByteArray text = (QStringLiteral("=") + f.text()).toUtf8();
        // The cached result goes with the formula, and a boolean passes its 1 or 0.
        if (v.isText())
          err = worksheet_write_formula_str(ws, r, c, text.constData(), fmt, v.asText().toUtf8().constData());
        else if (v.isNumber() || v.isBoolean())
          err = worksheet_write_formula_num(ws, r, c, text.constData(), fmt, v.asNumber());
        else
          err = worksheet_write_formula(ws, r, c, text.constData(), fmt);
        return;
      }
    }
    switch (v.kind()) {
      case Value::Kind::Empty:
        err = worksheet_write_blank(ws, r, c, fmt);
        break;
      case Value::Kind::Number:
        err = worksheet_write_number(ws, r, c, v.asNumber(), fmt);
        break;
      case Value::Kind::Boolean:
        err = worksheet_write_boolean(ws, r, c, v.asBoolean(), fmt);
        break;
      case Value::Kind::Text:
      // An error value is written as the text of its name, e.g. "#DIV/0!".
      case Value::Kind::Error:
        err = worksheet_write_string(ws, r, c, v.text().toUtf8().constData(), fmt);
        break;
    }
  });
  // The workbook is closed even after a write error, and a write error is reported ahead of a
  // close error.
  const lxw_error closeErr = workbook_close(wb);
  if (err != LXW_NO_ERROR) fail(QString::fromUtf8(lxw_strerror(err)));
  if (closeErr != LXW_NO_ERROR) fail(QString::fromUtf8(lxw_strerror(closeErr)));
  // The rename is reached only when both writing and closing succeeded.
  if (std::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0)
    fail(QStringLiteral("не удалось заменить файл"));
}

}  // namespace sheet
