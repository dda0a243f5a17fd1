// The table driver's configuration in the settings store.
#include "database/BdeConfig.h"
#include "platform/dbf/codepage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "platform/widgets/registry.h"

namespace {

// Each test gets its own settings file inside a fresh temporary folder. TearDown passes an empty
// path so the next test does not inherit a store that points into a deleted folder.
class BdeConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The file sits in a "config" subfolder that does not exist yet, so a successful Apply has to
    // create it; EmptyListWritesNothing relies on the file being absent at the start.
    file_ = dir_.filePath("config/harvel.ini");
    setSettingsStoreFile(file_);
  }
  void TearDown() override { setSettingsStoreFile({}); }
  // Reads a key through a separate QSettings on the same INI file, independently of TBdeConfig; a
  // key that was never written reads as an empty string.
  QString stored(const QString& key) { return QSettings(file_, QSettings::IniFormat).value(key).toString(); }

  QTemporaryDir dir_;
  QString file_;
};

// Apply turns each backslash path into a slash group under "BDE", so "\\DRIVERS\\DBASE\\INIT\\"
// with name LANGDRIVER becomes "BDE/DRIVERS/DBASE/INIT/LANGDRIVER". Value takes the backslash form
// and reads the same entry.
TEST_F(BdeConfigTest, StartValuesLandInTheDriverSection) {
  TBdeConfig c;
  c.Params = defaultBdeConfigParams();
  ASSERT_EQ(c.Params.size(), 3);
  EXPECT_TRUE(c.Apply());
  EXPECT_EQ(stored("BDE/DRIVERS/DBASE/INIT/LANGDRIVER"), "db866ru0");
  EXPECT_EQ(stored("BDE/DRIVERS/PARADOX/INIT/LANGDRIVER"), "ancyrr");
  EXPECT_EQ(stored("BDE/System/INIT/MAXFILEHANDLES"), "100");
  EXPECT_EQ(TBdeConfig::Value("\\DRIVERS\\DBASE\\INIT\\", "LANGDRIVER"), "db866ru0");
  // Applied at every start: a changed value is put back.
  QSettings(file_, QSettings::IniFormat).setValue("BDE/DRIVERS/DBASE/INIT/LANGDRIVER", "ascii");
  // The temporary QSettings above is destroyed at the end of its statement, which writes "ascii"
  // before this Apply runs and overwrites it again.
  EXPECT_TRUE(c.Apply());
  EXPECT_EQ(stored("BDE/DRIVERS/DBASE/INIT/LANGDRIVER"), "db866ru0");
}

TEST_F(BdeConfigTest, TheConfiguredLanguageDriverReadsTablesWithoutALanguageByte) {
  // One case per driver name: the name written to the store, whether ApplyLanguageDriver accepts
  // it, and the code page a table with language byte 0 gets afterwards. A rejected name ("ascii")
  // leaves the default at Cp866.
  struct Case {
    const char* driver;
    bool taken;
    dbf::CodePage cp;
  } cases[] = {
      {"db866ru0", true, dbf::CodePage::Cp866},
      {"ancyrr", true, dbf::CodePage::Cp1251},
      {"DB1251RU0", true, dbf::CodePage::Cp1251},
      {"ascii", false, dbf::CodePage::Cp866},
  };
  for (const Case& c : cases) {
    // The default code page persists between calls, so it is reset before each case; otherwise a
    // rejected driver could pass on the previous case's result.
    dbf::setDefaultCodePage(dbf::CodePage::Cp866);
    QSettings(file_, QSettings::IniFormat).setValue("BDE/DRIVERS/DBASE/INIT/LANGDRIVER", c.driver);
    EXPECT_EQ(TBdeConfig::ApplyLanguageDriver(), c.taken) << c.driver;
    EXPECT_EQ(dbf::codePageForLanguageByte(0), c.cp) << c.driver;
    // A table that names its code page keeps it whatever the driver says.
    EXPECT_EQ(dbf::codePageForLanguageByte(0x65), dbf::CodePage::Cp866) << c.driver;
    // Non-zero language bytes are checked for every driver, including the rejected one, to show
    // the driver only changes the fallback for byte 0.
    EXPECT_EQ(dbf::codePageForLanguageByte(0xC9), dbf::CodePage::Cp1251) << c.driver;
  }
  // Puts the default back after the loop so later tests see Cp866 again.
  dbf::setDefaultCodePage(dbf::CodePage::Cp866);
}

// Worked split of "\\DRIVERS\\DBASE\\INIT\\FILTER=A=B\\C": the first '=' gives the key
// "\\DRIVERS\\DBASE\\INIT\\FILTER" and the value "A=B\\C". The last backslash of the key then
// gives section "\\DRIVERS\\DBASE\\INIT\\" and name "FILTER". The '=' and backslash inside the
// value are kept.
TEST_F(BdeConfigTest, LineIsSplitAtTheFirstEqualsAndTheLastBackslash) {
  TBdeConfig c;
  c.Params = {"\\DRIVERS\\DBASE\\INIT\\FILTER=A=B\\C"};
  EXPECT_TRUE(c.Apply());
  EXPECT_EQ(TBdeConfig::StoreKey("\\DRIVERS\\DBASE\\INIT\\", "FILTER"), "BDE/DRIVERS/DBASE/INIT/FILTER");
  EXPECT_EQ(stored("BDE/DRIVERS/DBASE/INIT/FILTER"), "A=B\\C");
}

// The second line has nothing between its last backslash and '=', so it cannot be written. The
// first line stays stored, the third is never reached and reads as empty, and Apply reports false.
TEST_F(BdeConfigTest, StopsAtTheFirstLineThatCannotBeWritten) {
  TBdeConfig c;
  c.Params = {"\\System\\INIT\\ONE=1", "\\System\\INIT\\=no name", "\\System\\INIT\\THREE=3"};
  EXPECT_FALSE(c.Apply());
  EXPECT_EQ(stored("BDE/System/INIT/ONE"), "1");
  EXPECT_EQ(stored("BDE/System/INIT/THREE"), "");
}

TEST_F(BdeConfigTest, UnwritableStoreGivesFalse) {
  // A file where the store's folder should be: nothing can be saved there,
  // whoever runs the test.
  QFile blocker(dir_.filePath("blocked"));
  // A plain file named "blocked" makes "blocked/harvel.ini" impossible to create, whatever the
  // permissions.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  setSettingsStoreFile(dir_.filePath("blocked/harvel.ini"));
  TBdeConfig c;
  c.Params = defaultBdeConfigParams();
  EXPECT_FALSE(c.Apply());
}

// The registry values and the driver settings use one file. Apply must leave a key written by
// ui::Registry readable and unchanged.
TEST_F(BdeConfigTest, SharesTheFileOfTheRegistryValues) {
  EXPECT_EQ(ui::Registry::StoreFile(), file_);
  ui::Registry reg;
  ASSERT_TRUE(reg.OpenKey("\\Control Panel\\International\\", true));
  ASSERT_TRUE(reg.WriteString("sShortDate", "dd.MM.yyyy"));
  TBdeConfig c;
  c.Params = defaultBdeConfigParams();
  EXPECT_TRUE(c.Apply());
  EXPECT_EQ(reg.ReadString("sShortDate"), "dd.MM.yyyy");
  EXPECT_EQ(stored("BDE/DRIVERS/DBASE/INIT/LANGDRIVER"), "db866ru0");
}

// With no Params, Apply succeeds without creating the store file at all.
TEST_F(BdeConfigTest, EmptyListWritesNothing) {
  TBdeConfig c;
  EXPECT_TRUE(c.Apply());
  EXPECT_FALSE(QFile::exists(file_));
}

}  // namespace
