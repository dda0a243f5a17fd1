// XmlWriter: a document in the layout of the fund's exchange format.
//
// The bytes are exactly these: the declaration
//   <?xml version="1.0" encoding="Windows-1251"?>
// then, before every start tag, CR LF and one tab per nesting level (none for
// the root); an element with text on one line (start tag, text, end tag); an
// element without content (an empty text included) in the short form
// "<NAME/>"; the end tag of an element with children on a line of its own,
// indented like its start tag; nothing after the root's end tag.
//
// Text: double quote, ampersand, less-than and greater-than become &quot;
// &amp; &lt; &gt; (libxml2's escaping; the apostrophe stays as it is); a
// carriage return becomes &#13; other control characters, which XML cannot
// carry, become blanks. The text is encoded to Windows-1251 by libxml2; a
// character that code page lacks is written as a character reference.
//
// Use: Start(name) ... End() for an element with children, Text(name, value)
// for a leaf; Finish() closes the open elements and gives the bytes.
// Element names are the caller's own constants, written as given.
//
// Errors raise xml::Error with a Russian message naming the document.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <stdexcept>
#include <vector>

namespace xml {

class Error : public std::runtime_error {
 public:
  explicit Error(const QString& message) : std::runtime_error(message.toStdString()), text(message) {}
  QString text;
};

class XmlWriter {
 public:
  // name: what the error messages call the document (its file, usually).
  XmlWriter(const QString& rootName, const QString& name);
  ~XmlWriter();
  XmlWriter(const XmlWriter&) = delete;
  XmlWriter& operator=(const XmlWriter&) = delete;

  void Start(const QString& element);
  void Text(const QString& element, const QString& value);
  void End();
  // Closes every open element and gives the document's bytes.
  QByteArray Finish();

 private:
  void put(const QByteArray& utf8);
  void openChild();
  struct Impl;
  std::unique_ptr<Impl> d;
};

// Puts bytes at path: written to a new file beside it, then renamed over the
// name. A symbolic link planted at path is replaced, its target untouched;
// on failure the file at path stays as it was. Raises xml::Error naming path.
void WriteBeside(const QString& path, const QByteArray& bytes);

// The same in two steps, so that several files are all written before any
// replaces its older copy: Stage writes every file beside its name, Commit
// renames them all. A staging that is destroyed uncommitted removes its
// new files.
class Staging {
 public:
  ~Staging();
  void Stage(const QString& path, const QByteArray& bytes);
  void Commit();

 private:
  struct Item {
    QString temp, path;
  };
  std::vector<Item> items_;
};

}  // namespace xml
