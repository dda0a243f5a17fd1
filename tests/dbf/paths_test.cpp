/*
 * Maps DOS-style names (backslashes, any letter case, a leading ".\", a drive letter) onto paths
 * that exist under a base folder, using the spelling found on disk. resolvePath reports through
 * its optional flag whether the whole path was found. setDriveFolder assigns a drive letter to a
 * folder that later lookups go through. The fixture gives each test a fresh folder holding
 * Sprav/Nastr.DBF, an empty sprav_OMS and STACION.DBF, all spelled in mixed case.
 */
#include "platform/dbf/paths.h"

#include "test_util.h"

#include <QDir>

using namespace dbf;

namespace {

// Runs before each test, so every test starts from the same three entries and can add its own
// without affecting the others.
class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = dir.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("Sprav")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("sprav_OMS")));
    dbftest::writeAll(root + QStringLiteral("/Sprav/Nastr.DBF"), "x");
    dbftest::writeAll(root + QStringLiteral("/STACION.DBF"), "x");
  }
  QTemporaryDir dir;
  QString root;
};

}  // namespace

// A trailing backslash keeps a trailing slash on the folder found. Each name here exists, so the
// flag must be set.
TEST_F(Paths, FindsExistingFilesWhateverTheCase) {
  struct Case {
    const char* name;
    const char* found;
  } cases[] = {
      {"stacion.dbf", "/STACION.DBF"},
      {"STACION.DBF", "/STACION.DBF"},
      {"sprav\\nastr.dbf", "/Sprav/Nastr.DBF"},
      {"SPRAV/NASTR.DBF", "/Sprav/Nastr.DBF"},
      {".\\Sprav\\Nastr.DBF", "/Sprav/Nastr.DBF"},
      {"Sprav_oms\\", "/sprav_OMS/"},
  };
  for (const auto& c : cases) {
    bool exists = false;
    EXPECT_EQ(resolvePath(QString::fromUtf8(c.name), root, &exists), root + QString::fromUtf8(c.found)) << c.name;
    EXPECT_TRUE(exists) << c.name;
  }
}

TEST_F(Paths, MissingPartsKeepTheirSpellingAndReportAbsence) {
  // The flag starts true so the test shows that resolvePath clears it.
  bool exists = true;
  EXPECT_EQ(resolvePath(QStringLiteral("SPRAV\\New\\polis.dbf"), root, &exists), root + QStringLiteral("/Sprav/New/polis.dbf"));
  EXPECT_FALSE(exists);
}

// The drive is set as lower-case 'c' and read back as 'C', so letters match in either case; a
// letter never set gives "/".
TEST_F(Paths, DriveLettersGoThroughTheirFolder) {
  setDriveFolder(u'c', root);
  bool exists = false;
  EXPECT_EQ(resolvePath(QStringLiteral("C:\\sprav\\NASTR.dbf"), QStringLiteral("/nowhere"), &exists),
            root + QStringLiteral("/Sprav/Nastr.DBF"));
  EXPECT_TRUE(exists);
  EXPECT_EQ(driveFolder(u'C'), root);
  EXPECT_EQ(driveFolder(u'q'), QStringLiteral("/"));
}

TEST_F(Paths, AbsolutePathsIgnoreTheBase) {
  bool exists = false;
  EXPECT_EQ(resolvePath(root + QStringLiteral("/sprav/nastr.dbf"), QStringLiteral("/elsewhere"), &exists),
            root + QStringLiteral("/Sprav/Nastr.DBF"));
  EXPECT_TRUE(exists);
}

// With both STACION.DBF and stacion.dbf present, each spelling resolves to itself rather than to
// the other.
TEST_F(Paths, AnExactMatchWinsOverAnotherCase) {
  dbftest::writeAll(root + QStringLiteral("/stacion.dbf"), "y");
  EXPECT_EQ(resolvePath(QStringLiteral("stacion.dbf"), root), root + QStringLiteral("/stacion.dbf"));
  EXPECT_EQ(resolvePath(QStringLiteral("STACION.DBF"), root), root + QStringLiteral("/STACION.DBF"));
}
