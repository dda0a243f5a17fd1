/*
 * Builds an XML document in memory, encoded to Windows-1251, and puts finished bytes into files by
 * writing a new file beside each name and renaming it over that name. The writer hands UTF-8 text
 * to a libxml2 output buffer, which converts it and passes the result to a callback that appends
 * it to one byte array. A stack of open element names and a flag for a start tag still missing its
 * ">" let End choose between "/>" and a separate end tag. Calls must nest Start/Text/End and end
 * with Finish, which closes what is left, flushes the converter and returns the bytes; after
 * Finish, Start, Text and End throw.
 */
#include "platform/xml/xmlwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <libxml/encoding.h>
#include <libxml/entities.h>
#include <libxml/xmlIO.h>

namespace xml {

namespace {
QString S(const char* s) { return QString::fromUtf8(s); }

// libxml2's write callback: appends the converted bytes to the QByteArray given as context and
// returns len, so the buffer counts the whole write as done.
int collect(void* context, const char* buffer, int len) {
  static_cast<QByteArray*>(context)->append(buffer, len);
  return len;
}
// Returns 0 because there is nothing to release: the bytes stay in Impl.
int noClose(void*) { return 0; }

// Characters XML 1.0 cannot carry become blanks; tab and line feed stay.
QString cleaned(const QString& value) {
  QString out = value;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    // A carriage return passes through here, and the escaping in Text turns it into a reference;
    // for example U+0001 becomes a blank.
    if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF) c = QChar(' ');
  }
  return out;
}
}  // namespace

struct XmlWriter::Impl {
  QString name;
  QByteArray bytes;
  xmlOutputBufferPtr out = nullptr;
  std::vector<QByteArray> open;  // names of the open elements
  bool startPending = false;     // the last start tag still lacks its ">"
  bool finished = false;
};

XmlWriter::XmlWriter(const QString& rootName, const QString& name) : d(std::make_unique<Impl>()) {
  d->name = name;
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler("Windows-1251");
  if (!handler) throw Error(S("Не найдена кодировка Windows-1251 для файла %1.").arg(name));
  // Every write through out goes through the handler from UTF-8 to Windows-1251 before collect
  // sees it.
  d->out = xmlOutputBufferCreateIO(collect, noClose, &d->bytes, handler);
  if (!d->out) throw Error(S("Не удается начать файл %1.").arg(name));
  put("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>");
  Start(rootName);
}

XmlWriter::~XmlWriter() {
  if (d->out) xmlOutputBufferClose(d->out);
}

void XmlWriter::put(const QByteArray& utf8) {
  if (xmlOutputBufferWrite(d->out, int(utf8.size()), utf8.constData()) < 0)
    throw Error(S("Не удается перевести текст файла %1 в кодировку Windows-1251.").arg(d->name));
}

void XmlWriter::openChild() {
  if (d->finished) throw Error(S("Файл %1 уже закончен.").arg(d->name));
  if (d->startPending) {
    put(">");
    d->startPending = false;
  }
  // One tab per open element: a child of the root, with one name on the stack, gets one tab.
  put("\r\n" + QByteArray(qsizetype(d->open.size()), '\t'));
}

void XmlWriter::Start(const QString& element) {
  // The root stands right after the declaration's line end like any other.
  openChild();
  const QByteArray tag = element.toUtf8();
  put("<" + tag);
  d->open.push_back(tag);
  // The ">" is held back so that End can close an element that has no children with "/>".
  d->startPending = true;
}

void XmlWriter::Text(const QString& element, const QString& value) {
  openChild();
  const QByteArray tag = element.toUtf8();
  if (value.isEmpty()) {
    put("<" + tag + "/>");
    return;
  }
  const QByteArray raw = cleaned(value).toUtf8();
  // Returns a new string freed with xmlFree; null means allocation failed.
  xmlChar* escaped = xmlEncodeSpecialChars(nullptr, reinterpret_cast<const xmlChar*>(raw.constData()));
  if (!escaped) throw Error(S("Не хватает памяти для файла %1.").arg(d->name));
  const QByteArray text(reinterpret_cast<const char*>(escaped));
  xmlFree(escaped);
  put("<" + tag + ">" + text + "</" + tag + ">");
}

void XmlWriter::End() {
  if (d->open.empty() || d->finished) throw Error(S("Лишний конец элемента в файле %1.").arg(d->name));
  // The name is copied before pop_back drops it.
  const QByteArray tag = d->open.back();
  d->open.pop_back();
  if (d->startPending) {
    put("/>");
    d->startPending = false;
  } else {
    // After the pop, the stack depth is the element's own depth, so the end tag lines up with its
    // start tag.
    put("\r\n" + QByteArray(qsizetype(d->open.size()), '\t') + "</" + tag + ">");
  }
}

QByteArray XmlWriter::Finish() {
  while (!d->open.empty()) End();
  // Set only after the loop, because End throws once the writer is finished.
  d->finished = true;
  // Pushes the bytes still held in the converter through collect into d->bytes.
  if (xmlOutputBufferFlush(d->out) < 0)
    throw Error(S("Не удается перевести текст файла %1 в кодировку Windows-1251.").arg(d->name));
  return d->bytes;
}

namespace {
QString reason() { return QString::fromLocal8Bit(std::strerror(errno)); }
}  // namespace

Staging::~Staging() {
  // After Commit the list is empty; otherwise each new file is removed.
  for (const Item& i : items_) QFile::remove(i.temp);
}

void Staging::Stage(const QString& path, const QByteArray& bytes) {
  const QFileInfo fi(path);
  // A new file of our own (created exclusively, so nothing planted beside is
  // written through), renamed over the name later.
  QTemporaryFile f(fi.absoluteDir().filePath(fi.fileName() + QStringLiteral(".XXXXXX")));
  // Keeps the file after f is destroyed so that Commit can rename it.
  f.setAutoRemove(false);
  if (!f.open()) throw Error(S("Не удается создать файл рядом с %1: %2").arg(path, f.errorString()));
  // Recorded before writing so that a failed write still leaves the file to the destructor to
  // remove.
  items_.push_back({f.fileName(), path});
  if (f.write(bytes) != bytes.size() || !f.flush())
    throw Error(S("Не удается записать файл %1: %2").arg(path, f.errorString()));
  f.close();
}

void Staging::Commit() {
  // Files are renamed in the order they were staged; if one rename fails, earlier ones stay
  // renamed.
  for (const Item& i : items_) {
    // rename() replaces a link at the name itself, never its target.
    if (std::rename(QFile::encodeName(i.temp).constData(), QFile::encodeName(i.path).constData()) != 0)
      throw Error(S("Не удается сохранить файл %1: %2").arg(i.path, reason()));
  }
  // Cleared so the destructor leaves the renamed files alone.
  items_.clear();
}

void WriteBeside(const QString& path, const QByteArray& bytes) {
  Staging s;
  s.Stage(path, bytes);
  s.Commit();
}

}  // namespace xml
