// Small data folders for the update: a "TransFiles" folder of new
// structures and a data folder of old tables, written by the fixture
// builder, and readers of what the update left.
#pragma once

#include "database/Schema.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/table.h"
#include "tools/fixture/FixtureBuilder.h"

#include <QCryptographicHash>
#include <ostream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Readable QString in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tablorn_test {

inline schema::TableDef tableDef(const QString& file, dbf::FieldList fields, std::vector<schema::IndexTag> tags = {}) {
  schema::TableDef t;
  t.fileName = file;
  t.fields = std::move(fields);
  t.tags = std::move(tags);
  if (!t.tags.empty()) t.indexFile = QFileInfo(file).completeBaseName() + QStringLiteral(".mdx");
  return t;
}

inline dbf::FieldDef memo(const QString& name) { return {name, dbf::FieldType::Memo, 10, 0}; }

struct Folders {
  QTemporaryDir dir;
  QString trans() const { return dir.path() + QStringLiteral("/TransFiles"); }
  QString data() const { return dir.path() + QStringLiteral("/data"); }
  QString inData(const QString& name) const { return data() + u'/' + name; }

  Folders() {
    QDir().mkpath(trans());
    QDir().mkpath(data());
  }
  // The shipped structure, with no rows.
  void ship(const QString& file, const dbf::FieldList& fields) const {
    ASSERT_TRUE(fixture::writeTable(trans() + u'/' + file, tableDef(file, fields), nullptr, false).ok());
  }
  // An old table of the data folder with its rows (and production index).
  void old(const QString& file, const dbf::FieldList& fields, const fixture::TableRows& rows,
           std::vector<schema::IndexTag> tags = {}) const {
    auto s = fixture::writeTable(inData(file), tableDef(file, fields, tags), &rows, true);
    ASSERT_TRUE(s.ok()) << s.message().toStdString();
  }
};

inline QByteArray digest(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
}

// Every file of a folder with the digest of its bytes.
inline std::map<QString, QByteArray> snapshot(const QString& folder) {
  std::map<QString, QByteArray> m;
  for (const QString& n : QDir(folder).entryList(QDir::Files | QDir::Hidden)) m[n] = digest(folder + u'/' + n);
  return m;
}

// Rows of a table as texts of the named fields ("|" between fields); memo
// fields give their text. Deleted rows are marked with a leading "*".
inline QStringList rowsOf(const QString& path, const QStringList& fields) {
  dbf::OpenOptions o;
  o.readOnly = true;
  o.skipProductionIndex = true;
  auto t = dbf::Table::open(path, o);
  EXPECT_TRUE(t.ok()) << t.status().message().toStdString();
  if (!t.ok()) return {};
  QStringList out;
  dbf::Record r;
  for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
    EXPECT_TRUE(t.value()->read(n, r).ok());
    QStringList vals;
    for (const QString& f : fields) {
      const int i = r.indexOf(f);
      if (i < 0) {
        vals << QStringLiteral("<no field>");
      } else if (r.fields()[size_t(i)].type == dbf::FieldType::Memo) {
        auto m = t.value()->memo(r, i);
        vals << (m.ok() ? m.value() : QStringLiteral("<memo error>"));
      } else {
        vals << r.text(i);
      }
    }
    out << (r.deleted() ? QStringLiteral("*") : QString()) + vals.join(u'|');
  }
  return out;
}

inline QStringList fieldNames(const QString& path) {
  auto h = dbf::readHeader(path);
  QStringList out;
  if (h.ok())
    for (const auto& f : h.value().second) out << f.name;
  return out;
}

inline QStringList filesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
}

}  // namespace tablorn_test
