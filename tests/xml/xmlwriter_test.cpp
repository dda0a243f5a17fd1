// The exchange layout byte for byte, escaping, Windows-1251, and the writing
// of files beside their names.
#include "platform/xml/xmlwriter.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file fails the comparison
// instead of crashing the test.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

TEST(XmlWriter, LayoutByteForByte) {
  xml::XmlWriter w(QStringLiteral("ZL_LIST"), QStringLiteral("HM.XML"));
  w.Start(QStringLiteral("ZGLV"));
  w.Text(QStringLiteral("VERSION"), QStringLiteral("1.0"));
  w.Text(QStringLiteral("EMPTY"), QString());
  w.End();
  w.Start(QStringLiteral("ZAP"));
  w.Start(QStringLiteral("PACIENT"));
  w.Text(QStringLiteral("FAM"), QStringLiteral("Ёж \"&<>' Я"));
  w.End();
  w.Start(QStringLiteral("NOCHILD"));
  w.End();
  w.End();
  // The expected bytes fix the rules: CRLF between lines, one tab per nesting level, a
  // self-closing tag for an empty text or a childless element, no line break after the closing
  // root tag, and escaping of &, <, > and " but not of the apostrophe.
  const QByteArray got = w.Finish();
  // Written by hand: Ё = A8, ж = E6, Я = DF in Windows-1251.
  const QByteArray want =
      "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n"
      "<ZL_LIST>\r\n"
      "\t<ZGLV>\r\n"
      "\t\t<VERSION>1.0</VERSION>\r\n"
      "\t\t<EMPTY/>\r\n"
      "\t</ZGLV>\r\n"
      "\t<ZAP>\r\n"
      "\t\t<PACIENT>\r\n"
      "\t\t\t<FAM>\xA8\xE6 &quot;&amp;&lt;&gt;' \xDF</FAM>\r\n"
      "\t\t</PACIENT>\r\n"
      "\t\t<NOCHILD/>\r\n"
      "\t</ZAP>\r\n"
      "</ZL_LIST>";
  EXPECT_EQ(got, want);

  // libxml2 reads it back with the same text.
  xmlDocPtr doc = xmlReadMemory(got.constData(), int(got.size()), "HM.XML", nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  xmlNodePtr root = xmlDocGetRootElement(doc);
  ASSERT_STREQ(reinterpret_cast<const char*>(root->name), "ZL_LIST");
  // xmlNodeGetContent joins the text of every descendant, so the FAM text can be found within the
  // whole document.
  xmlChar* all = xmlNodeGetContent(root);
  EXPECT_NE(QString::fromUtf8(reinterpret_cast<const char*>(all)).indexOf(QStringLiteral("Ёж \"&<>' Я")), -1);
  xmlFree(all);
  xmlFreeDoc(doc);
}

TEST(XmlWriter, EmptyRootIsShortAndControlCharactersStaySafe) {
  struct Case {
    const char* value;
    QByteArray body;
  } cases[] = {
      {"", "\r\n<R>\r\n\t<T/>\r\n</R>"},
      {"a\x01z", "\r\n<R>\r\n\t<T>a z</T>\r\n</R>"},
      {"a\rb", "\r\n<R>\r\n\t<T>a&#13;b</T>\r\n</R>"},
  };
  for (const Case& c : cases) {
    xml::XmlWriter w(QStringLiteral("R"), QStringLiteral("x"));
    w.Text(QStringLiteral("T"), QString::fromUtf8(c.value));
    const QByteArray got = w.Finish();
    EXPECT_EQ(got, "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>" + c.body) << c.value;
    xmlDocPtr doc = xmlReadMemory(got.constData(), int(got.size()), "x", nullptr, XML_PARSE_NONET);
    EXPECT_NE(doc, nullptr) << c.value;
    xmlFreeDoc(doc);
  }
  // A root with no children collapses to <R/> right after the declaration.
  xml::XmlWriter w(QStringLiteral("R"), QStringLiteral("x"));
  EXPECT_EQ(w.Finish(), "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<R/>");
}

TEST(XmlWriter, CharacterOutsideTheCodePageIsAReference) {
  xml::XmlWriter w(QStringLiteral("R"), QStringLiteral("x"));
  w.Text(QStringLiteral("T"), QStringLiteral("\u4E2D"));
  // U+4E2D has no Windows-1251 byte, so it is written as a decimal character reference: 0x4E2D is
  // 20013.
  EXPECT_EQ(w.Finish(), "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<R>\r\n\t<T>&#20013;</T>\r\n</R>");
}

TEST(XmlWriter, PlantedLinkIsReplacedNotFollowed) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("victim.txt"));
  {
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
  }
  const QString name = dir.filePath(QStringLiteral("HM.XML"));
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()), 0);
  // WriteBeside must replace the link at HM.XML with a regular file and leave the link's target
  // untouched.
  xml::WriteBeside(name, "new");
  EXPECT_EQ(ReadAll(target), "keep");
  EXPECT_FALSE(QFileInfo(name).isSymLink());
  EXPECT_EQ(ReadAll(name), "new");
  // Two files remain, victim.txt and HM.XML, so no temporary file is left behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);  // no leftovers
}

TEST(XmlWriter, StagingIsAllOrNothing) {
  QTemporaryDir dir;
  const QString a = dir.filePath(QStringLiteral("HM.XML")), b = dir.filePath(QStringLiteral("LM.XML"));
  xml::WriteBeside(a, "old a");
  xml::WriteBeside(b, "old b");
  {
    xml::Staging s;
    s.Stage(a, "new a");
    // Staging to a folder that does not exist throws, and the Staging object is then destroyed
    // without Commit, so neither file may change and no staged copy may remain.
    EXPECT_THROW(s.Stage(dir.filePath(QStringLiteral("no/such/LM.XML")), "x"), xml::Error);
  }  // dropped uncommitted
  EXPECT_EQ(ReadAll(a), "old a");
  EXPECT_EQ(ReadAll(b), "old b");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
  xml::Staging s;
  s.Stage(a, "new a");
  s.Stage(b, "new b");
  // Only Commit puts the staged contents in place, for both files together.
  s.Commit();
  EXPECT_EQ(ReadAll(a), "new a");
  EXPECT_EQ(ReadAll(b), "new b");
}

}  // namespace
