/*
 * Reads a workbook package into named byte parts and writes parts back as a zip, with libxml2
 * helpers for the parts' XML. read() hands a name check to readZip, turns each zip error into a
 * Russian message through fail(), then parses every part once, so damage or a DOCTYPE is refused
 * at opening rather than at saving. write() builds the archive beside the target and renames it
 * over the target only after libzip has closed it. child, children, attr and text return nothing
 * for a null node, so lookups can be chained.
 */
#include "package.h"

#include <libxml/parser.h>
#include <zip.h>

#include <QFile>
#include <cstdio>

#include "platform/archive/zipreader.h"
#include "workbook.h"

namespace workbook::package {

namespace {

// Larger parts than a form's template could hold are taken for damage (or a
// compressed bomb), not read.
constexpr qint64 kMaxPart = 64 << 20;

// Each failure of read() and parse() ends here, with a message naming the file and the reason.
[[noreturn]] void fail(const QString& path, const QString& reason) {
  throw WorkbookError(
      QStringLiteral("Файл «%1» не открыт: %2. Переустановите программу или выберите другой файл.")
          .arg(path, reason));
}

}  // namespace

std::vector<Part> read(const QString& path) {
  if (!QFile::exists(path)) fail(path, QStringLiteral("файл не найден"));
  // Only parts a workbook of ours holds go on into a saved workbook: XML
  // under a plain relative name (no "..", no absolute or Windows path).
  auto admit = [&path](const QString& name) {
    // Example: "xl/workbook.xml" passes; "/xl/a.xml", "C:x.xml", "xl\a.xml" are refused here, and
    // "xl/../a.xml", "xl//a.xml", "xl/./a.xml" by the step check below.
    bool plain = !name.isEmpty() && !name.startsWith(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
                 !name.contains(QLatin1Char(':'));
    for (const QString& step : name.split(QLatin1Char('/')))
      plain = plain && !step.isEmpty() && step != QLatin1String("..") && step != QLatin1String(".");
    // A control character (below 0x20) anywhere in a name refuses it too.
    for (QChar c : name) plain = plain && c.unicode() >= 0x20;
    if (!plain) fail(path, QStringLiteral("недопустимое имя части «%1»").arg(name));
    // A part of any other type, such as a .png image, refuses the whole file.
    if (!name.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) &&
        !name.endsWith(QLatin1String(".rels"), Qt::CaseInsensitive))
      fail(path, QStringLiteral("часть «%1» не входит в книгу Excel этой программы").arg(name));
  };
  // kMaxPart is 64 << 20 = 67 108 864 bytes.
  archive::ZipRead zip = archive::readZip(path, kMaxPart, false, admit);
  // fail() never returns, so no case falls through into the next.
  switch (zip.error) {
    case archive::ZipRead::None:
      break;
    case archive::ZipRead::NotZip:
      fail(path, QStringLiteral("это не книга Excel (не zip-архив)"));
    case archive::ZipRead::BadDirectory:
      fail(path, QStringLiteral("повреждён список частей архива"));
    case archive::ZipRead::TooLarge:
      fail(path, QStringLiteral("часть «%1» слишком велика").arg(zip.entry));
    case archive::ZipRead::Damaged:
      fail(path, QStringLiteral("часть «%1» повреждена").arg(zip.entry));
  }
  std::vector<Part> parts;
  parts.reserve(zip.entries.size());
  for (archive::ZipEntry& e : zip.entries) parts.push_back({std::move(e.name), std::move(e.data)});
  // Every part is XML that reads, without a document type (whose entities
  // other programs would expand) or anything our parser would drop.
  for (const Part& p : parts) parse(p.data, path, p.name);
  return parts;
}

void write(const std::vector<Part>& parts, const QString& path) {
  // The temporary file sits beside the target, so the rename at the end stays within one folder.
  const QString temp = path + QStringLiteral(".part");
  auto failWrite = [&](const QString& reason) {
    QFile::remove(temp);
    throw WorkbookError(
        QStringLiteral("Книга «%1» не записана: %2. Проверьте, что папка существует и доступна для "
                       "записи и что файл не открыт в другой программе.")
            .arg(path, reason));
  };
  int err = 0;
  // ZIP_TRUNCATE empties a ".part" file left by an earlier failed save.
  zip_t* z = zip_open(QFile::encodeName(temp).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) failWrite(QStringLiteral("файл не создаётся"));
  for (const Part& p : parts) {
    // With a free flag of 0, libzip neither copies nor frees these bytes; it reads them at
    // zip_close, inside this call, while parts still lives.
    zip_source_t* src = zip_source_buffer(z, p.data.constData(), zip_uint64_t(p.data.size()), 0);
    if (!src || zip_file_add(z, p.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      // A source that zip_file_add refused stays the caller's to free.
      if (src) zip_source_free(src);
      zip_discard(z);
      failWrite(QStringLiteral("часть «%1» не добавлена").arg(p.name));
    }
  }
  if (zip_close(z) != 0) {
    zip_discard(z);
    failWrite(QStringLiteral("ошибка записи"));
  }
  // Only this rename replaces the target, so every earlier failure leaves an existing file as it
  // was.
  if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
    failWrite(QStringLiteral("не удалось заменить файл"));
}

Xml parse(const QByteArray& data, const QString& file, const QString& part) {
  // NONET forbids network access; NOERROR and NOWARNING keep libxml2 from printing, as the failure
  // is reported through fail().
  xmlDoc* doc = xmlReadMemory(data.constData(), int(data.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc || !xmlDocGetRootElement(doc)) {
    if (doc) xmlFreeDoc(doc);
    fail(file, QStringLiteral("часть «%1» повреждена (XML не читается)").arg(part));
  }
  // An internal or external DOCTYPE is refused, so no entity declarations reach a saved workbook.
  if (doc->intSubset || doc->extSubset) {
    xmlFreeDoc(doc);
    fail(file, QStringLiteral("часть «%1» объявляет тип документа (DOCTYPE), которого в книге Excel не бывает")
                   .arg(part));
  }
  return Xml(doc);
}

QByteArray dump(xmlDoc* doc) {
  xmlChar* buf = nullptr;
  int size = 0;
  // libxml2 allocates the buffer, so it is copied into the QByteArray and released with xmlFree.
  xmlDocDumpMemoryEnc(doc, &buf, &size, "UTF-8");
  QByteArray out(reinterpret_cast<const char*>(buf), size);
  xmlFree(buf);
  return out;
}

xmlNode* child(xmlNode* parent, const char* localName) {
  // libxml2 keeps an element's name without its prefix, so this matches local names; only the
  // first match is returned.
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST localName) == 0) return c;
  return nullptr;
}

std::vector<xmlNode*> children(xmlNode* parent, const char* localName) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST localName) == 0) out.push_back(c);
  return out;
}

QString attr(xmlNode* node, const char* name) {
  if (!node) return {};
  // A missing attribute gives an empty string.
  xmlChar* v = xmlGetProp(node, BAD_CAST name);
  if (!v) return {};
  QString s = QString::fromUtf8(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

void setAttr(xmlNode* node, const char* name, const QString& value) {
  xmlSetProp(node, BAD_CAST name, BAD_CAST value.toUtf8().constData());
}

QString text(xmlNode* node) {
  if (!node) return {};
  // All text below the node is joined, so an element with nested runs reads as one string.
  xmlChar* v = xmlNodeGetContent(node);
  QString s = QString::fromUtf8(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

}  // namespace workbook::package
