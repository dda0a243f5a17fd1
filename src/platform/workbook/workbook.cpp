/*
 * Fills a workbook package in place of spreadsheet automation. Impl keeps every part as bytes and
 * parses only the active sheet and the styles, which the setters edit as libxml2 trees. load()
 * follows the relationship parts from the package root to the workbook, its active sheet, styles
 * and shared strings. Each setter goes through findCell(), which walks rows and cells in order and
 * inserts a missing one in its sorted place; setStyle() clones cell formats through restyle().
 * save() serializes the edited trees into a copy of the parts, rewrites the workbook, relationship
 * and content-type parts, and writes the package.
 */
#include "workbook.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

#include "package.h"
#include "platform/sheet/cellref.h"
#include "platform/sheet/sheet.h"
#include "platform/sheet/value.h"
#include "platform/sheet/xlsxsave.h"

namespace workbook {

using namespace package;

namespace {

// save() sets one of these two on the workbook part's override in [Content_Types].xml.
const char kWorkbookType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
const char kTemplateType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";

// "worksheets/sheet1.xml" relative to "xl/workbook.xml", or an absolute "/xl/...".
QString resolve(const QString& base, const QString& target) {
  // Example: base "xl/workbook.xml" with "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml",
  // with "../docProps/app.xml" gives "docProps/app.xml"; an empty base keeps the target, and
  // "/xl/workbook.xml" becomes "xl/workbook.xml".
  if (target.startsWith(QLatin1Char('/'))) return target.mid(1);
  const qsizetype slash = base.lastIndexOf(QLatin1Char('/'));
  return QDir::cleanPath((slash < 0 ? QString() : base.left(slash + 1)) + target);
}

QString relsOf(const QString& part) {
  const qsizetype slash = part.lastIndexOf(QLatin1Char('/'));
  // Example: "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; "x.xml", with slash at -1,
  // gives "_rels/x.xml.rels".
  return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

// Column and row of "B12"; nullopt for a malformed reference.
std::optional<sheet::CellRef> cellOf(const QString& r) { return sheet::parseCellName(r); }

// Characters XML cannot hold (control characters but tab and line breaks).
QString xmlSafe(const QString& s) {
  QString out;
  out.reserve(s.size());
  // Example: "A\x07B" becomes "AB"; tab, line feed and carriage return stay.
  for (QChar c : s)
    if (c.unicode() >= 0x20 || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
      out += c;
  return out;
}

}  // namespace

// sheetDoc and stylesDoc are edited in place and turned back into bytes only by save(), which
// works on a copy, so parts keeps the bytes as opened; shared is filled once by load().
struct Workbook::Impl {
  QString path;
  std::vector<Part> parts;
  QString workbookPart, sheetPart, stylesPart, sharedPart;
  QString sheetName;
  Xml sheetDoc, stylesDoc;
  QStringList shared;
  QMap<QString, int> styleCache;  // "old index|change" -> new index

  // Part names are compared without case, here and in save().
  Part* find(const QString& name) {
    for (Part& p : parts)
      if (p.name.compare(name, Qt::CaseInsensitive) == 0) return &p;
    return nullptr;
  }
  [[noreturn]] void fail(const QString& reason) const {
    throw WorkbookError(
        QStringLiteral("Файл «%1» не открыт: %2. Переустановите программу или выберите другой файл.")
            .arg(path, reason));
  }
  // Each call parses the stored bytes anew; a missing part and unreadable XML both end in a
  // failure naming the file.
  Xml parsePart(const QString& name) {
    Part* p = find(name);
    if (!p) fail(QStringLiteral("нет части «%1»").arg(name));
    return parse(p->data, path, name);
  }

  void load();
  xmlNode* sheetData() const;
  xmlNode* findCell(int row, int col, bool create);
  int defaultStyle(xmlNode* rowNode, int col) const;
  QString cellText(xmlNode* c) const;
  void clearCell(xmlNode* c);
  int restyle(int index, const CellStyle& style);
};

void Workbook::Impl::load() {
  // The main part from the package relationships.
  workbookPart = QStringLiteral("xl/workbook.xml");
  // Without "_rels/.rels", or without an officeDocument relationship in it, the main part stays
  // "xl/workbook.xml"; of several such relationships the last one wins.
  if (find(QStringLiteral("_rels/.rels"))) {
    Xml rels = parsePart(QStringLiteral("_rels/.rels"));
    for (xmlNode* r : children(xmlDocGetRootElement(rels.get()), "Relationship"))
      if (attr(r, "Type").endsWith(QLatin1String("/officeDocument")))
        workbookPart = resolve(QString(), attr(r, "Target"));
  }
  if (!find(workbookPart)) fail(QStringLiteral("это не книга Excel (нет части «%1»)").arg(workbookPart));
  Xml book = parsePart(workbookPart);
  xmlNode* root = xmlDocGetRootElement(book.get());
  const std::vector<xmlNode*> sheets = children(child(root, "sheets"), "sheet");
  if (sheets.empty()) fail(QStringLiteral("в книге нет листов"));
  // A missing or unreadable activeTab reads as 0; one outside the list, say 5 in a book of three
  // sheets, also falls back to the first sheet.
  int active = attr(child(child(root, "bookViews"), "workbookView"), "activeTab").toInt();
  if (active < 0 || active >= int(sheets.size())) active = 0;
  sheetName = attr(sheets[size_t(active)], "name");
  // xmlGetProp ignores namespaces, so "id" finds the r:id attribute that names the sheet's
  // relationship.
  const QString rid = attr(sheets[size_t(active)], "id");

  // The workbook's relationship part is required: parsePart fails when it is absent.
  Xml rels = parsePart(relsOf(workbookPart));
  for (xmlNode* r : children(xmlDocGetRootElement(rels.get()), "Relationship")) {
    const QString type = attr(r, "Type"), target = resolve(workbookPart, attr(r, "Target"));
    // The sheet part is chosen by that id, styles and shared strings by the end of the
    // relationship type, the last such relationship winning.
    if (attr(r, "Id") == rid) sheetPart = target;
    if (type.endsWith(QLatin1String("/styles"))) stylesPart = target;
    if (type.endsWith(QLatin1String("/sharedStrings"))) sharedPart = target;
  }
  if (sheetPart.isEmpty() || !find(sheetPart)) fail(QStringLiteral("нет листа «%1»").arg(sheetName));
  sheetDoc = parsePart(sheetPart);
  if (!child(xmlDocGetRootElement(sheetDoc.get()), "sheetData"))
    fail(QStringLiteral("лист «%1» без ячеек").arg(sheetName));
  // Styles are optional here; restyle() fails without them.
  if (!stylesPart.isEmpty() && find(stylesPart)) stylesDoc = parsePart(stylesPart);
  // Without a shared-string part, shared stays empty and any cell with t="s" is refused below.
  if (!sharedPart.isEmpty() && find(sharedPart)) {
    Xml sst = parsePart(sharedPart);
    for (xmlNode* si : children(xmlDocGetRootElement(sst.get()), "si")) {
      // A plain text or rich-text runs; phonetic hints are not text.
      QString t = package::text(child(si, "t"));
      // Example: an <si> with runs "Total" and " for year" gives "Total for year"; phonetic <rPh>
      // text is not read.
      for (xmlNode* r : children(si, "r")) t += package::text(child(r, "t"));
      shared << t;
    }
  }
  // A cell that points at a shared text the workbook lacks would make the
  // saved workbook unreadable to other programs.
  for (xmlNode* r : children(sheetData(), "row"))
    for (xmlNode* c : children(r, "c")) {
      // Example: with 10 shared strings, a t="s" cell holding 10, -1 or "x" makes opening fail.
      if (attr(c, "t") != QLatin1String("s")) continue;
      bool ok = false;
      const int i = package::text(child(c, "v")).trimmed().toInt(&ok);
      if (!ok || i < 0 || i >= shared.size())
        fail(QStringLiteral("ячейка %1 ссылается на общую строку %2, которой в книге нет")
                 .arg(attr(c, "r"), package::text(child(c, "v")).trimmed()));
    }
}

xmlNode* Workbook::Impl::sheetData() const {
  return child(xmlDocGetRootElement(sheetDoc.get()), "sheetData");
}

// Rows are taken as ascending: the walk stops at the row sought or the first later one, before
// which a new row goes; with rows 2 and 5 present, row 4 goes between them and row 7 is appended.
// Cells within a row are found the same way.
xmlNode* Workbook::Impl::findCell(int row, int col, bool create) {
  xmlNode* data = sheetData();
  xmlNode* rowNode = nullptr;
  xmlNode* rowAfter = nullptr;
  int implicitRow = 0;
  for (xmlNode* r : children(data, "row")) {
    const QString rs = attr(r, "r");
    // A row without r takes the number after the previous row's; an r that is not a number reads
    // as 0.
    const int index = rs.isEmpty() ? implicitRow + 1 : rs.toInt();
    implicitRow = index;
    if (index == row) {
      rowNode = r;
      break;
    }
    if (index > row) {
      rowAfter = r;
      break;
    }
  }
  if (!rowNode) {
    if (!create) return nullptr;
    rowNode = xmlNewNode(data->ns, BAD_CAST "row");
    setAttr(rowNode, "r", QString::number(row));
    if (rowAfter)
      xmlAddPrevSibling(rowAfter, rowNode);
    else
      xmlAddChild(data, rowNode);
  }
  xmlNode* cellAfter = nullptr;
  int implicitCol = 0;
  for (xmlNode* c : children(rowNode, "c")) {
    const auto ref = cellOf(attr(c, "r"));
    // A cell whose r is missing or malformed counts as the column after the previous cell.
    const int index = ref ? ref->col : implicitCol + 1;
    implicitCol = index;
    if (index == col) return c;
    if (index > col) {
      cellAfter = c;
      break;
    }
  }
  if (!create) return nullptr;
  xmlNode* c = xmlNewNode(data->ns, BAD_CAST "c");
  setAttr(c, "r", sheet::cellName(row, col));
  // Only a new cell gets a default format; an existing cell keeps its s.
  const int style = defaultStyle(rowNode, col);
  if (style > 0) setAttr(c, "s", QString::number(style));
  if (cellAfter)
    xmlAddPrevSibling(cellAfter, c);
  else
    xmlAddChild(rowNode, c);
  return c;
}

// A new cell takes its row's format, else its column's, as the spreadsheet does.
int Workbook::Impl::defaultStyle(xmlNode* rowNode, int col) const {
  // Example: a row with customFormat="1" and s="4" gives 4; otherwise <col min="2" max="4"
  // style="5"/> gives 5 for column 3, the first range holding the column winning; with neither, 0.
  if (attr(rowNode, "customFormat") == QLatin1String("1")) return attr(rowNode, "s").toInt();
  for (xmlNode* c : children(child(xmlDocGetRootElement(sheetDoc.get()), "cols"), "col"))
    if (attr(c, "min").toInt() <= col && col <= attr(c, "max").toInt()) return attr(c, "style").toInt();
  return 0;
}

// A cell not found reads as empty. A value with no text type that parses as a number, e.g. "3.5",
// goes through sheet::numberText; one that does not is returned as stored.
QString Workbook::Impl::cellText(xmlNode* c) const {
  if (!c) return {};
  const QString t = attr(c, "t");
  const QString v = package::text(child(c, "v"));
  if (t == QLatin1String("s")) {
    bool ok = false;
    const int i = v.toInt(&ok);
    return ok && i >= 0 && i < shared.size() ? shared[i] : QString();
  }
  if (t == QLatin1String("inlineStr")) {
    xmlNode* is = child(c, "is");
    QString s = package::text(child(is, "t"));
    for (xmlNode* r : children(is, "r")) s += package::text(child(r, "t"));
    return s;
  }
  if (t == QLatin1String("b"))
    return v == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
  if (t == QLatin1String("str") || t == QLatin1String("e")) return v;
  if (v.isEmpty()) return {};
  bool ok = false;
  const double d = v.toDouble(&ok);
  return ok ? sheet::numberText(d) : v;
}

// Removes value, formula and inline text with the type, but keeps r and s, so a rewritten cell
// keeps its format.
void Workbook::Impl::clearCell(xmlNode* c) {
  xmlNode* k = c->children;
  while (k) {
    xmlNode* next = k->next;
    xmlUnlinkNode(k);
    xmlFreeNode(k);
    k = next;
  }
  xmlUnsetProp(c, BAD_CAST "t");
}

// The special members are defined here, where Impl is complete, as unique_ptr's deleter needs.
Workbook::Workbook(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

Workbook Workbook::open(const QString& path) {
  auto d = std::make_unique<Impl>();
  d->path = path;
  // read() checks the package and every part's XML before load() looks for the sheet.
  d->parts = package::read(path);
  d->load();
  return Workbook(std::move(d));
}

QString Workbook::sheetName() const { return d_->sheetName; }

QString Workbook::text(int row, int col) const { return d_->cellText(d_->findCell(row, col, false)); }

void Workbook::setText(int row, int col, const QString& value) {
  // A cell below 1 or past the sheet's limits is ignored without error; the other setters do the
  // same.
  if (row < 1 || col < 1 || row > sheet::kMaxRows || col > sheet::kMaxCols) return;
  xmlNode* c = d_->findCell(row, col, true);
  d_->clearCell(c);
  setAttr(c, "t", QStringLiteral("inlineStr"));
  // The text is stored inline in the cell, so the shared-string part never changes.
  xmlNode* is = xmlNewChild(c, c->ns, BAD_CAST "is", nullptr);
  xmlNode* t =
      xmlNewTextChild(is, c->ns, BAD_CAST "t", BAD_CAST xmlSafe(value).left(32767).toUtf8().constData());
  // xml:space="preserve" keeps leading and trailing spaces; xmlSearchNs resolves the reserved xml
  // prefix without a declaration.
  xmlSetNsProp(t, xmlSearchNs(t->doc, t, BAD_CAST "xml"), BAD_CAST "space", BAD_CAST "preserve");
}

void Workbook::setNumber(int row, int col, double value) {
  if (row < 1 || col < 1 || row > sheet::kMaxRows || col > sheet::kMaxCols) return;
  // Infinity and NaN have no cell value, so #NUM! is written as an ordinary text.
  if (!std::isfinite(value)) {
    setText(row, col, QStringLiteral("#NUM!"));
    return;
  }
  xmlNode* c = d_->findCell(row, col, true);
  d_->clearCell(c);
  char buf[40];
  // %.17g gives enough digits to read back the same double, e.g. 0.1 as 0.10000000000000001; with
  // no t attribute the cell is a number.
  std::snprintf(buf, sizeof buf, "%.17g", value);
  xmlNewChild(c, c->ns, BAD_CAST "v", BAD_CAST buf);
}

void Workbook::enter(int row, int col, const QString& text) {
  if (auto n = sheet::parseNumber(text))
    setNumber(row, col, *n);
  else
    setText(row, col, text);
}

void Workbook::setDate(int row, int col, const QDate& date) {
  // An invalid date writes an empty text, removing any previous value but keeping the cell and its
  // format.
  if (!date.isValid()) {
    setText(row, col, QString());
    return;
  }
  setNumber(row, col, sheet::dateSerial(date));
}

int Workbook::Impl::restyle(int index, const CellStyle& style) {
  if (!stylesDoc) fail(QStringLiteral("нет части стилей"));
  // The key holds the source index and each change, -1 or a control character marking a change not
  // asked for, so the same change on the same format reuses one new entry.
  const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                          .arg(index)
                          .arg(style.numberFormat.value_or(QStringLiteral("\x01")))
                          .arg(style.bold ? int(*style.bold) : -1)
                          .arg(style.hAlign ? int(*style.hAlign) : -1)
                          .arg(style.wrap ? int(*style.wrap) : -1);
  if (styleCache.contains(key)) return styleCache.value(key);
  xmlNode* root = xmlDocGetRootElement(stylesDoc.get());
  xmlNode* xfs = child(root, "cellXfs");
  const std::vector<xmlNode*> list = children(xfs, "xf");
  if (list.empty()) fail(QStringLiteral("часть стилей без форматов ячеек"));
  // The source format is copied (an index out of range copies the first), changed and appended;
  // the original is never touched, so other cells using it stay as they were.
  xmlNode* xf = xmlCopyNode(list[size_t(index >= 0 && index < int(list.size()) ? index : 0)], 1);

  if (style.numberFormat) {
    xmlNode* fmts = child(root, "numFmts");
    if (!fmts) {
      fmts = xmlNewNode(root->ns, BAD_CAST "numFmts");
      // numFmts goes first among the stylesheet's elements, as the schema orders them.
      if (root->children)
        xmlAddPrevSibling(xmlFirstElementChild(root), fmts);
      else
        xmlAddChild(root, fmts);
    }
    // Ids up to 163 are built-in formats, so a new code gets the highest id present plus one, at
    // least 164; a code already listed reuses its id.
    int id = -1, maxId = 163;
    for (xmlNode* f : children(fmts, "numFmt")) {
      maxId = std::max(maxId, attr(f, "numFmtId").toInt());
      if (attr(f, "formatCode") == *style.numberFormat) id = attr(f, "numFmtId").toInt();
    }
    if (id < 0) {
      id = maxId + 1;
      xmlNode* f = xmlNewChild(fmts, root->ns, BAD_CAST "numFmt", nullptr);
      setAttr(f, "numFmtId", QString::number(id));
      setAttr(f, "formatCode", *style.numberFormat);
    }
    setAttr(fmts, "count", QString::number(children(fmts, "numFmt").size()));
    setAttr(xf, "numFmtId", QString::number(id));
    setAttr(xf, "applyNumberFormat", QStringLiteral("1"));
  }
  if (style.bold) {
    xmlNode* fonts = child(root, "fonts");
    const std::vector<xmlNode*> fl = children(fonts, "font");
    const int fontId = attr(xf, "fontId").toInt();
    if (!fl.empty()) {
      // The cell's font is copied with bold set or removed, and appended; its id is the old count,
      // e.g. 3 fonts give id 3. With no fonts the bold change is skipped.
      xmlNode* font = xmlCopyNode(fl[size_t(fontId >= 0 && fontId < int(fl.size()) ? fontId : 0)], 1);
      xmlNode* b = child(font, "b");
      if (*style.bold && !b) {
        b = xmlNewNode(font->ns, BAD_CAST "b");
        if (xmlFirstElementChild(font))
          xmlAddPrevSibling(xmlFirstElementChild(font), b);
        else
          xmlAddChild(font, b);
      } else if (!*style.bold && b) {
        xmlUnlinkNode(b);
        xmlFreeNode(b);
      }
      xmlAddChild(fonts, font);
      setAttr(fonts, "count", QString::number(fl.size() + 1));
      setAttr(xf, "fontId", QString::number(fl.size()));
      setAttr(xf, "applyFont", QStringLiteral("1"));
    }
  }
  if (style.hAlign || style.wrap) {
    xmlNode* al = child(xf, "alignment");
    if (!al) {
      al = xmlNewNode(xf->ns, BAD_CAST "alignment");
      if (xmlFirstElementChild(xf))
        xmlAddPrevSibling(xmlFirstElementChild(xf), al);
      else
        xmlAddChild(xf, al);
    }
    if (style.hAlign) {
      // Indexed by the HAlign value.
      static const char* const names[] = {"general", "left", "center", "right"};
      setAttr(al, "horizontal", QLatin1String(names[int(*style.hAlign)]));
    }
    if (style.wrap) setAttr(al, "wrapText", *style.wrap ? QStringLiteral("1") : QStringLiteral("0"));
    setAttr(xf, "applyAlignment", QStringLiteral("1"));
  }
  xmlAddChild(xfs, xf);
  // Example: with 10 formats the new one is index 10 and count becomes 11.
  const int newIndex = int(list.size());
  setAttr(xfs, "count", QString::number(newIndex + 1));
  styleCache.insert(key, newIndex);
  return newIndex;
}

void Workbook::setStyle(int row, int col, const CellStyle& style) {
  if (row < 1 || col < 1 || row > sheet::kMaxRows || col > sheet::kMaxCols) return;
  xmlNode* c = d_->findCell(row, col, true);
  // A cell without s starts from format 0; styling an empty cell creates it.
  setAttr(c, "s", QString::number(d_->restyle(attr(c, "s").toInt(), style)));
}

// The parts are copied, but the formula results below are removed from the parsed sheet itself, so
// text() then reads those cells as empty.
void Workbook::save(const QString& path, FileKind kind) const {
  std::vector<Part> parts = d_->parts;
  auto part = [&](const QString& name) -> Part* {
    for (Part& p : parts)
      if (p.name.compare(name, Qt::CaseInsensitive) == 0) return &p;
    return nullptr;
  };
  // Results the template kept for its formulas are stale once cells are
  // written; without them every program computes the formulas on opening.
  for (xmlNode* row : children(d_->sheetData(), "row"))
    for (xmlNode* c : children(row, "c"))
      if (child(c, "f"))
        if (xmlNode* v = child(c, "v")) {
          xmlUnlinkNode(v);
          xmlFreeNode(v);
          // Without a value the result type no longer applies.
          xmlUnsetProp(c, BAD_CAST "t");
        }
  // Both parts exist: load() found them before parsing.
  part(d_->sheetPart)->data = dump(d_->sheetDoc.get());
  if (d_->stylesDoc) part(d_->stylesPart)->data = dump(d_->stylesDoc.get());

  // The calculation chain lists the formula cells; written cells may no
  // longer be formulas, so it goes, and the formulas are computed on opening.
  const QString chain = resolve(d_->workbookPart, QStringLiteral("calcChain.xml"));
  // Example: for "xl/workbook.xml" the chain is "xl/calcChain.xml"; the part, its relationship and
  // its content-type override are each removed.
  std::erase_if(parts, [&](const Part& p) { return p.name.compare(chain, Qt::CaseInsensitive) == 0; });
  {
    Xml rels = parse(part(relsOf(d_->workbookPart))->data, d_->path, relsOf(d_->workbookPart));
    for (xmlNode* r : children(xmlDocGetRootElement(rels.get()), "Relationship"))
      if (attr(r, "Type").endsWith(QLatin1String("/calcChain"))) {
        xmlUnlinkNode(r);
        xmlFreeNode(r);
      }
    part(relsOf(d_->workbookPart))->data = dump(rels.get());
  }
  {
    Xml book = parse(part(d_->workbookPart)->data, d_->path, d_->workbookPart);
    xmlNode* root = xmlDocGetRootElement(book.get());
    // A new calcPr goes after the last of these elements present, keeping the schema's element
    // order; with none present it is appended.
    xmlNode* calc = child(root, "calcPr");
    if (!calc) {
      calc = xmlNewNode(root->ns, BAD_CAST "calcPr");
      xmlNode* after = nullptr;
      for (const char* name : {"sheets", "functionGroups", "externalReferences", "definedNames"})
        if (xmlNode* n = child(root, name)) after = n;
      if (after)
        xmlAddNextSibling(after, calc);
      else
        xmlAddChild(root, calc);
    }
    // fullCalcOnLoad="1" asks the opening program to recompute every formula.
    setAttr(calc, "fullCalcOnLoad", QStringLiteral("1"));
    part(d_->workbookPart)->data = dump(book.get());
  }
  {
    Part* typesPart = part(QStringLiteral("[Content_Types].xml"));
    if (!typesPart) d_->fail(QStringLiteral("нет части «[Content_Types].xml»"));
    Xml types = parse(typesPart->data, d_->path, typesPart->name);
    xmlNode* root = xmlDocGetRootElement(types.get());
    bool found = false;
    for (xmlNode* o : children(root, "Override")) {
      // PartName starts with "/", e.g. "/xl/workbook.xml", which is dropped to compare with part
      // names.
      const QString name = attr(o, "PartName").mid(1);
      if (name.compare(d_->workbookPart, Qt::CaseInsensitive) == 0) {
        setAttr(o, "ContentType", QLatin1String(kind == FileKind::Template ? kTemplateType : kWorkbookType));
        found = true;
      }
      if (name.compare(chain, Qt::CaseInsensitive) == 0) {
        // children() returned a vector, so unlinking here does not disturb the walk.
        xmlUnlinkNode(o);
        xmlFreeNode(o);
      }
    }
    // Without an override for the workbook part one is added, so its type is stated outright.
    if (!found) {
      xmlNode* o = xmlNewChild(root, root->ns, BAD_CAST "Override", nullptr);
      setAttr(o, "PartName", QLatin1Char('/') + d_->workbookPart);
      setAttr(o, "ContentType", QLatin1String(kind == FileKind::Template ? kTemplateType : kWorkbookType));
    }
    typesPart->data = dump(types.get());
  }
  package::write(parts, path);
}

void saveTemplate(const sheet::Sheet& sheet, const QString& path) {
  QTemporaryDir dir;
  if (!dir.isValid())
    throw WorkbookError(QStringLiteral("Шаблон «%1» не записан: нет временной папки.").arg(path));
  // The sheet is first saved as an ordinary workbook in a temporary folder, removed when dir goes
  // out of scope; reopening and saving it gives the template's content type.
  const QString temp = dir.filePath(QStringLiteral("template.xlsx"));
  try {
    sheet::saveXlsx(sheet, temp);
  } catch (const sheet::SaveError& e) {
    // The save error becomes a WorkbookError with the same message, so callers catch one type.
    throw WorkbookError(e.message());
  }
  Workbook::open(temp).save(path, FileKind::Template);
}

}  // namespace workbook
