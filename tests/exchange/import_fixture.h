// A data folder to import into, and an unpacked export of another folder's
// cards (its own people, numbers that overlap the target's) made by the
// register export itself: the archive written, then unpacked by the fixture
// builder.
#pragma once

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>

#include "database/DataModul.h"
#include "exchange/ExportRegister.h"
#include "exchange/LoadImport.h"
#include "platform/dbf/table.h"
#include "platform/widgets/longjob.h"
#include "tools/fixture/FixtureBuilder.h"
#include "tools/fixture/ImportFolder.h"

namespace importtest {

inline QString U(const char* s) { return QString::fromUtf8(s); }

// The register export of the cards of data's folder between two dates,
// its copies made in work.
inline TRegisterExport::Outcome exportCards(TData& data, const QString& folder, const QString& work,
                                            const QDate& start, const QDate& end) {
  TRegisterExport exporter(data, folder, QStringLiteral(HARVEL_HOME_TERRITORY));
  exporter.WorkFolder = work;
  ExportRequest r;
  r.start = start;
  r.end = end;
  ui::LongJob job;
  return exporter.Run(r, job);
}

// Unpacks a fresh export of a built folder's cards into folder (built once
// per process into a cache folder, then copied).
inline void makeUnpackedExport(const QString& folder) {
  static QTemporaryDir cache;
  static bool made = false;
  const QString unpacked = QDir(cache.path()).filePath(QStringLiteral("unpacked"));
  if (!made) {
    const QString src = QDir(cache.path()).filePath(QStringLiteral("source"));
    ASSERT_TRUE(fixture::buildDataFolder(src).ok());
    {
      TData data;
      OpenDataFolder(data, src);
      const QString work = QDir(cache.path()).filePath(QStringLiteral("work"));
      QDir().mkpath(work);
      const TRegisterExport::Outcome out = exportCards(data, src, work, QDate(2023, 1, 1), QDate(2024, 12, 31));
      ASSERT_TRUE(out.exported);
      ASSERT_EQ(out.written.size(), 1);
      ASSERT_TRUE(fixture::unpackArchive(out.written.front(), unpacked).ok());
      data.CloseTables();
    }
    made = true;
  }
  QDir().mkpath(folder);
  for (const QString& f : QDir(unpacked).entryList(QDir::Files))
    ASSERT_TRUE(QFile::copy(QDir(unpacked).filePath(f), QDir(folder).filePath(f)));
}

// The bytes of every file of a folder (its top level), by name.
inline std::map<QString, QByteArray> digests(const QString& folder) {
  std::map<QString, QByteArray> out;
  for (const QString& f : QDir(folder).entryList(QDir::Files)) {
    QFile file(QDir(folder).filePath(f));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    out[f] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
  }
  return out;
}

// The files whose bytes differ between two digests (or that came or went).
inline QStringList changedFiles(const std::map<QString, QByteArray>& a, const std::map<QString, QByteArray>& b) {
  QStringList out;
  for (const auto& [k, v] : a)
    if (!b.count(k) || b.at(k) != v) out << k;
  for (const auto& [k, v] : b)
    if (!a.count(k)) out << k;
  return out;
}

// Rows of a dBASE file (not deleted) as texts by field name.
using Row = std::map<QString, QString>;
inline std::vector<Row> rowsOf(const QString& path) {
  std::vector<Row> rows;
  dbf::OpenOptions o;
  o.readOnly = true;
  o.skipProductionIndex = true;
  auto t = dbf::Table::open(path, o);
  EXPECT_TRUE(t.ok()) << t.status().message().toStdString();
  if (!t.ok()) return rows;
  dbf::Record rec;
  for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
    EXPECT_TRUE(t.value()->read(n, rec).ok());
    if (rec.deleted()) continue;
    Row r;
    for (int i = 0; i < rec.fieldCount(); ++i) r[rec.fields()[size_t(i)].name.toUpper()] = rec.text(i);
    rows.push_back(std::move(r));
  }
  return rows;
}

class ImportFolder : public ::testing::Test {
 public:
  void SetUp() override {
    // The target: its own people, numbered from 1 like the source's cards.
    fixture::BuildOptions o;
    o.content.cards = 6;
    o.content.seed = 777;
    ASSERT_TRUE(fixture::buildDataFolder(target.path(), o).ok());
    makeUnpackedExport(folder());
    OpenDataFolder(data, target.path());
  }
  QString folder() const { return QDir(dir.path()).filePath(QStringLiteral("unpacked")); }
  QString live(const QString& name) const { return fixture::importFile(target.path(), name); }
  qint64 counter() const {
    for (const Row& r : rowsOf(live(QStringLiteral("Init.dbf"))))
      if (r.at("ID") == QLatin1String("recno")) return r.at("PATH").toLongLong();
    return -1;
  }

  QTemporaryDir dir, target;
  TData data;
};

}  // namespace importtest
