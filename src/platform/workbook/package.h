// The zip package of a workbook and the XML of its parts: reading and
// writing with libzip, parsing and writing with libxml2. Internal to the
// workbook module; every failure raises WorkbookError naming the file.
#pragma once

#include <libxml/tree.h>

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

namespace workbook::package {

struct Part {
  QString name;  // entry name, e.g. "xl/workbook.xml"
  QByteArray data;
};

std::vector<Part> read(const QString& path);
// Writes the parts in order under a temporary name, then renames it to path.
void write(const std::vector<Part>& parts, const QString& path);

struct XmlFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Xml = std::unique_ptr<xmlDoc, XmlFree>;

// Parses a part; no network, no external entities.
Xml parse(const QByteArray& data, const QString& file, const QString& part);
QByteArray dump(xmlDoc* doc);

// Element helpers over local names (namespaces as the document has them).
xmlNode* child(xmlNode* parent, const char* localName);
std::vector<xmlNode*> children(xmlNode* parent, const char* localName);
QString attr(xmlNode* node, const char* name);
void setAttr(xmlNode* node, const char* name, const QString& value);
QString text(xmlNode* node);

}  // namespace workbook::package
