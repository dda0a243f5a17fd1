// TDM against a Firebird server ("host:path"): the login is checked there, so
// a wrong password is refused with the server's message.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "database/BdeConfig.h"
#include "database/ExpertiseDemo.h"
#include "database/uDM.h"
#include "private_server.h"

namespace {

// Each test gets a scratch folder with its own settings file and the demo expert.fdb, plus a
// private server whose SYSDBA password is server-pass-1.
class ExpertiseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creates one QCoreApplication if none exists yet; argc and argv are static because Qt keeps
    // referring to them for the application's lifetime.
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "server_test";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
    // Every test of the fixture is skipped when no server program is found.
    if (PrivateFirebirdServer::serverProgram().isEmpty())
      GTEST_SKIP() << "firebird3.0-server is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(scratch_.isValid());
    // Settings are redirected into the scratch folder and reset to the default in TearDown.
    setSettingsStoreFile(scratch_.filePath("settings/harvel.ini"));
    QString error;
    ASSERT_TRUE(createExpertiseDemo(scratch_.filePath("expert.fdb"), &error)) << error.toStdString();
    ASSERT_TRUE(server_.start("SYSDBA", "server-pass-1", &error)) << error.toStdString();
  }
  void TearDown() override { setSettingsStoreFile({}); }

  // Writes the credentials into the settings store, and the tests vary only the password to make
  // the login right or wrong.
  void setPassword(const QString& password) {
    auto store = openSettingsStore();
    store->setValue("ExpertBase/user_name", "SYSDBA");
    store->setValue("ExpertBase/password", password);
  }

  QTemporaryDir scratch_;
  PrivateFirebirdServer server_;
};

TEST_F(ExpertiseServer, RightPasswordConnectsAndQueriesRun) {
  setPassword("server-pass-1");
  TDM dm;
  const QString name = server_.databaseName(scratch_.filePath("expert.fdb"));
  ASSERT_TRUE(dm.StacConnect(name)) << dm.LastConnectError().toStdString();
  EXPECT_EQ(dm.STAC_base.DatabaseName, name);
  dm.q_onech.ParamByName("lpu", 101);
  dm.q_onech.ParamByName("ts", 1);
  dm.q_onech.ParamByName("dbeg", QDate(2024, 3, 1));
  dm.q_onech.Open();
  // Currency is read in ten-thousandths, so 12345600 is 1234.56.
  EXPECT_EQ(dm.q_onech.AsCurrency("cost"), 12345600);
  dm.dq1.SetSQL({"select l.name from lpu l where l.id=:lpu"});
  dm.dq1.ParamByName("lpu", 101);
  dm.dq1.Open();
  EXPECT_EQ(dm.dq1.AsString("name"), "ГБУЗ Демонстрационная больница");
}

TEST_F(ExpertiseServer, WrongPasswordIsRefused) {
  setPassword("not-the-password");
  TDM dm;
  EXPECT_FALSE(dm.StacConnect(server_.databaseName(scratch_.filePath("expert.fdb"))));
  EXPECT_FALSE(dm.STAC_base.Connected());
  // The server's refusal mentions "password", but the test requires that the attempted password
  // itself does not appear in the message.
  EXPECT_TRUE(dm.LastConnectError().contains("password", Qt::CaseInsensitive))
      << dm.LastConnectError().toStdString();
  // The password is not part of what is reported.
  EXPECT_FALSE(dm.LastConnectError().contains("not-the-password"));
}

TEST_F(ExpertiseServer, MissingFileOnTheServer) {
  setPassword("server-pass-1");
  TDM dm;
  EXPECT_FALSE(dm.StacConnect(server_.databaseName(scratch_.filePath("absent.fdb"))));
  // Connecting to a file the server cannot find fails, and the error names that file.
  EXPECT_TRUE(dm.LastConnectError().contains("absent.fdb")) << dm.LastConnectError().toStdString();
}

}  // namespace
