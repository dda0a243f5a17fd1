// The card editor's button "Справка о стоимости мед.помощи" on the demo
// folder, offscreen, as the program binds it: the main window opens the card
// editor, the desktop's opener is replaced. With HARVEL_SCREENSHOTS naming a
// folder, the passport page with the button is saved there as a picture.
// The fixture reaches the window's controls through the forms' classes.
#include "ui_StacPassport.h"
#include "ui_Stacion.h"

#include "../card_editor/StacWindowFixture.h"
#include "cost_fixture.h"
#include "card/CardReports.h"
#include "platform/widgets/filechooser.h"
#include "platform/workbook/opener.h"
#include "platform/workbook/workbook.h"
#include "reports/CostCertificate.h"
#include "tools/fixture/Form108Template.h"

namespace {

// The program on the demo folder, its settings naming the demo expertise
// database, the certificate bound as the program binds it.
class CostButtonTest : public StacWindowTest {
 protected:
  void SetUp() override {
    fdb_ = costtest::demoExpertise();
    ASSERT_FALSE(fdb_.isEmpty());
    StacWindowTest::SetUp();
    if (HasFatalFailure()) return;
    // The folder's row "stac_base" names the demo base, as make_demo writes it.
    ds::Table& init = data_->Init;
    ASSERT_TRUE(init.Locate(QStringLiteral("ID"), QStringLiteral("stac_base"), ds::loCaseInsensitive));
    init.Edit();
    init.FieldByName("PATH")->SetAsString(fdb_);
    init.PostAndFlush();
    dm_->ExpertBasePath = TDM::ExpertBasePathFor(fdb_, folder_);
    exe_ = dir_.path() + QStringLiteral("/program");
    QDir().mkpath(exe_ + QStringLiteral("/Sprav"));
    fixture::writeForm108Template(exe_ + QStringLiteral("/Sprav/Form_108.xltx"));
    // The template lies beside this test's "program", not beside the test.
    dm_->ExeFolder = exe_ + QLatin1Char('/');
    InstallCostCertificate(*data_, *dm_, {[this] {
                                      ++fileDialogs_;
                                      return QString();
                                    }});
    previousOpener_ = workbook::setDocumentOpener([this](const QString& path) {
      opened_ << path;
      return true;
    });
  }
  void TearDown() override {
    TStac::SetCostCertificate({});
    workbook::setDocumentOpener(previousOpener_);
    StacWindowTest::TearDown();
  }

  TStac* openDayHospital() {
    TStac* stac = open();
    typeOfStay(2);  // day hospital of a polyclinic
    return stac;
  }
  bool reachCard(TStac* stac, qint64 id) {
    return reach(stac, [this, id] { return qint64(cardId()) == id; });
  }

  QString fdb_, exe_;
  workbook::DocumentOpener previousOpener_;
  QStringList opened_;
  int fileDialogs_ = 0;
};

}  // namespace

TEST_F(CostButtonTest, ButtonMakesTheCertificateOfTheCurrentCard) {
  ui::ScriptedAnswers answers;
  const QString chosen = dir_.filePath(QStringLiteral("Справка Петрова.xlsx"));
  ui::ScriptedFiles files({chosen});
  TStac* stac = openDayHospital();
  ASSERT_TRUE(stac);
  // The start read the folder's settings: the demo base, hospital 101, the
  // connection kept.
  EXPECT_EQ(dm_->ExpertBasePath, fdb_);
  EXPECT_EQ(dm_->LpuCode, 101);
  EXPECT_TRUE(dm_->AutoConnect);
  ASSERT_TRUE(reachCard(stac, 10));
  QPushButton* button = stac->page1->SpravBtn;
  EXPECT_EQ(button->text(), S("Справка о стоимости мед.помощи"));
  EXPECT_TRUE(button->isVisible());
  button->click();
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
  ASSERT_EQ(opened_.size(), 1);
  // Saved where the save dialog was answered, then opened from there.
  EXPECT_EQ(opened_[0], chosen);
  ASSERT_EQ(files.asked().size(), 1u);
  EXPECT_EQ(files.asked()[0].proposedName, QStringLiteral("Form_108.xlsx"));
  workbook::Workbook book = workbook::Workbook::open(opened_[0]);
  // The hospital that gives it, from the hospital handbook.
  EXPECT_EQ(book.text(1, 1), S("Медицинская организация: ГБУЗ НСО \"Городская клиническая больница № 1\""));
  EXPECT_EQ(book.text(12, 1), S("Лечение в дневном стационаре"));
  EXPECT_EQ(book.text(12, 2), QStringLiteral("11902"));
  EXPECT_EQ(book.text(9, 1), S("в период с 15.03.2024 г. по 20.03.2024 г."));
  EXPECT_TRUE(dm_->STAC_base.Connected());
  // Nothing of the card changed: it stays current and unedited, its file as it was.
  EXPECT_EQ(data_->Stacion.FieldByName("ID")->AsInteger(), 10);
  EXPECT_EQ(fileValue(folder_, "MTL.DBF", 10, "KOD_MES"), QStringLiteral("20101"));
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Browse);
  EXPECT_FALSE(stac->form->bSave->isEnabled());
  if (const QString out = qEnvironmentVariable("HARVEL_SCREENSHOTS"); !out.isEmpty()) {
    QDir().mkpath(out);
    // The certificate itself, for a look in a spreadsheet program.
    QFile::remove(QDir(out).filePath(QStringLiteral("cost-certificate.xlsx")));
    QFile::copy(opened_[0], QDir(out).filePath(QStringLiteral("cost-certificate.xlsx")));
    main_->resize(1366, 768);
    QCoreApplication::processEvents();
    main_->grab().save(QDir(out).filePath(QStringLiteral("cost-button.png")));
  }
  QFile::remove(opened_[0]);

  // Closing the card editor drops the kept connection.
  stac->close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(dm_->STAC_base.Connected());
}

TEST_F(CostButtonTest, FailedConnectionSaysSoAndOffersTheFile) {
  ui::ScriptedAnswers answers;
  TStac* stac = openDayHospital();
  ASSERT_TRUE(stac);
  ASSERT_TRUE(reachCard(stac, 10));
  const QString missing = dir_.filePath(QStringLiteral("moved/stac_base.fdb"));
  dm_->ExpertBasePath = missing;
  dm_->AutoConnect = false;
  stac->page1->SpravBtn->click();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].caption, QDir::toNativeSeparators(missing));
  EXPECT_EQ(fileDialogs_, 1);
  EXPECT_TRUE(opened_.isEmpty());
}
