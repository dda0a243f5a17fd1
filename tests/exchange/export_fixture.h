// A built data folder with cards of February 2023 made for the register
// export (the generated cards all lie in 2024), opened in the data module;
// helpers that read an archive back.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <set>

#include "database/DataModul.h"
#include "database/md5hash.h"
#include "exchange/ExportRegister.h"
#include "platform/dataset/table.h"
#include "tools/fixture/FixtureBuilder.h"

namespace exporttest {

inline QString U(const char* s) { return QString::fromUtf8(s); }
inline QString home() { return QStringLiteral(HARVEL_HOME_TERRITORY); }
inline const QString kMcod = QStringLiteral("540101");

// The entries of a ZIP file by name.
inline std::map<QString, QByteArray> readZip(const QString& path) {
  std::map<QString, QByteArray> out;
  int err = 0;
  zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  EXPECT_NE(za, nullptr) << "cannot open " << path.toStdString() << " error " << err;
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, zip_uint64_t(i), 0, &st);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    QByteArray bytes(qsizetype(st.size), '\0');
    zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
    EXPECT_EQ(zip_fread(f, bytes.data(), st.size), zip_int64_t(st.size));
    zip_fclose(f);
    out[QString::fromUtf8(st.name)] = bytes;
  }
  zip_close(za);
  return out;
}

class ExportFolder : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    // The insurers of the home territory, as the handbook has them.
    {
      ds::Table company;
      company.DatabaseName = dir.path();
      company.TableName = QStringLiteral("TFOMS\\COMPANY.DBF");
      company.Open();
      for (company.First(); !company.Eof(); company.Next())
        if (company.FieldByName("TERR")->AsString().trimmed() == home()) {
          insurerName = company.FieldByName("COMPANY")->AsString().trimmed();
          insurerCode = company.FieldByName("SHCOMPANY")->AsString().trimmed();
          break;
        }
    }
    ASSERT_FALSE(insurerCode.isEmpty());

    fixture::TableRows cards;
    cards.columns = {"ID", "TIP_STAC", "FAMILY", "IN_STAC", "OUT_STAC", "RES_LECEN",
                     "DZ", "POL_OBL",  "POLIS",  "MCOD",    "HASH",     "REPEAT_UPL"};
    auto card = [&](int id, QDate out, int res, QDate dz, const QString& obl, const QString& polis,
                    const QString& hash, int repeat) {
      cards.add({id, 1, U("Выгрузкин"), out.addDays(-7), out, res, dz, obl, polis, kMcod, hash, repeat});
    };
    const QString id = QStringLiteral("%1");
    // 9001: local, identified by the export's rule (ID + MCOD + POLIS).
    card(9001, {2023, 2, 15}, 2, {2023, 2, 15}, home(), insurerCode,
         MD5String(id.arg(9001) + kMcod + insurerCode), 0);
    // 9002: local with the digest of ID + MCOD alone: not identified.
    card(9002, {2023, 2, 16}, 2, {2023, 2, 16}, home(), insurerCode, MD5String(id.arg(9002) + kMcod), 0);
    // 9003: another territory, digest of ID + MCOD: identified.
    card(9003, {2023, 2, 17}, 1, {2023, 2, 17}, QStringLiteral("2200"), QStringLiteral("2201"),
         MD5String(id.arg(9003) + kMcod), 0);
    // 9004: died in the period, discharge entered later: by its date of death.
    card(9004, {2023, 3, 5}, 6, {2023, 2, 20}, home(), insurerCode, {}, 0);
    // 9005: discharged in the period, but died later: not in the period.
    card(9005, {2023, 2, 10}, 6, {2023, 3, 10}, home(), insurerCode, {}, 0);
    // 9006: an older card marked for repeated upload, sanction of January.
    card(9006, {2022, 12, 10}, 2, {2022, 12, 10}, home(), insurerCode, {}, 1);
    // 9007: the same sanction, not marked.
    card(9007, {2022, 12, 11}, 2, {2022, 12, 11}, home(), insurerCode, {}, 0);
    // 9008: marked, sanction of December 2022 (the window of January 2023).
    card(9008, {2022, 10, 1}, 2, {2022, 10, 1}, home(), insurerCode, {}, 1);
    ASSERT_TRUE(fixture::appendRows(file("STACION.DBF"), cards).ok());

    fixture::TableRows sank;
    sank.columns = {"ID", "S_CODE", "DATEREP"};
    sank.add({9006, 1, QDate(2023, 1, 15)});
    sank.add({9007, 1, QDate(2023, 1, 15)});
    sank.add({9008, 1, QDate(2022, 12, 20)});
    ASSERT_TRUE(fixture::appendRows(file("SANK.DBF"), sank).ok());

    fixture::TableRows oper;
    oper.columns = {"ID", "DATA_OPER"};
    oper.add({9001, QDate(2023, 2, 12)});
    oper.add({9001, QDate(2023, 2, 13)});
    oper.add({9005, QDate(2023, 2, 8)});
    ASSERT_TRUE(fixture::appendRows(file("OPERAT.DBF"), oper).ok());
    fixture::TableRows mtl;
    mtl.columns = {"ID", "NOM_MTL", "START", "END"};
    mtl.add({9001, 1, QDate(2023, 2, 8), QDate(2023, 2, 15)});
    mtl.add({9003, 1, QDate(2023, 2, 10), QDate(2023, 2, 17)});
    ASSERT_TRUE(fixture::appendRows(file("MTL.DBF"), mtl).ok());
    fixture::TableRows onco;
    onco.columns = {"ID_ONCO", "ID", "NOM_MTL"};
    onco.add({5001, 9001, 1});
    onco.add({0, 9003, 1});  // no case number: contributes nothing
    ASSERT_TRUE(fixture::appendRows(file("ONCOLOGY.DBF"), onco).ok());
    fixture::TableRows diag;
    diag.columns = {"ID_ONCO", "DIAG_TYPE"};
    diag.add({5001, 1});
    diag.add({5002, 1});
    ASSERT_TRUE(fixture::appendRows(file("ONCO_DIAGNOSTIC.DBF"), diag).ok());
    fixture::TableRows census;
    census.columns = {"T_DAY", "OTDELENIE", "TIP_STAC", "KOIKI"};
    census.add({QDate(2023, 2, 1), 1, 1, 30});
    census.add({QDate(2023, 2, 28), 1, 1, 30});
    census.add({QDate(2023, 3, 1), 1, 1, 30});
    ASSERT_TRUE(fixture::appendRows(file("TODAY.DBF"), census).ok());

    OpenDataFolder(data, dir.path());
    exporter = std::make_unique<TRegisterExport>(data, dir.path(), home());
    exporter->WorkFolder = work.path();
  }

  QString file(const QString& name) const {
    const QString exact = QDir(dir.path()).filePath(name);
    if (QFile::exists(exact)) return exact;
    for (const QString& f : QDir(dir.path()).entryList(QDir::Files))
      if (f.compare(name, Qt::CaseInsensitive) == 0) return QDir(dir.path()).filePath(f);
    return exact;
  }
  QString archivePath(const ExportRequest& r) const {
    return QDir(dir.path())
        .filePath(ExportArchiveName(ExportHospitalCode(fixture::BuildOptions::defaultContent().lpuCode),
                                    r.start, r.end));
  }

  static ExportRequest february() {
    ExportRequest r;
    r.start = QDate(2023, 2, 1);
    r.end = QDate(2023, 2, 28);
    return r;
  }

  // The values of a field of an exported table, read back from the archive.
  std::multiset<qint64> idsIn(const std::map<QString, QByteArray>& entries, const QString& table,
                              const char* field = "ID") {
    std::multiset<qint64> ids;
    auto it = entries.find(table);
    EXPECT_NE(it, entries.end()) << table.toStdString();
    if (it == entries.end()) return ids;
    QTemporaryDir out;
    QFile f(QDir(out.path()).filePath(table));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(it->second);
    f.close();
    ds::Table t;
    t.DatabaseName = out.path();
    t.TableName = table;
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) ids.insert(t.FieldByName(QString::fromLatin1(field))->AsInteger());
    t.Close();
    return ids;
  }

  QTemporaryDir dir, work;
  TData data;
  std::unique_ptr<TRegisterExport> exporter;
  QString insurerName, insurerCode;
};

}  // namespace exporttest
