// The card editor's button "Справка о стоимости мед.помощи" on the demo
// folder, offscreen, as the program binds it: the main window opens the card
// editor, the desktop's opener is replaced. With HARVEL_SCREENSHOTS naming a
// folder, the passport page with the button is saved there as a picture.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <memory>

#include "card/Kontrol.h"
#include "card/Stacion.h"
#include "card/Start.h"
#include "cost_fixture.h"
#include "database/DataModul.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"
#include "platform/widgets/prompt.h"
#include "platform/workbook/opener.h"
#include "platform/workbook/workbook.h"
#include "reports/CostCertificate.h"
#include "tools/fixture/FixtureBuilder.h"
#include "tools/fixture/Form108Template.h"

#include "ui_StacPassport.h"
#include "ui_Stacion.h"

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

class CostButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fdb_ = costtest::demoExpertise();
    ASSERT_FALSE(fdb_.isEmpty());
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.filePath(QStringLiteral("data"));
    fixture::BuildOptions options;
    options.paths.expertiseDb = fdb_;
    ASSERT_TRUE(fixture::buildDataFolder(folder_, options).ok());
    exe_ = dir_.filePath(QStringLiteral("program"));
    QDir().mkpath(exe_ + QStringLiteral("/Sprav"));
    fixture::writeForm108Template(exe_ + QStringLiteral("/Sprav/Form_108.xltx"));
    old_ = QDir::currentPath();
    QDir::setCurrent(folder_);
    data_ = std::make_unique<TData>();
    data_->SetDataFolder(folder_);
    dm_ = std::make_unique<TDM>();
    onco_ = std::make_unique<TDM_ONCO>();
    Data = data_.get();
    DM = dm_.get();
    DM_ONCO = onco_.get();
    TOpenForm::SetModeFactory(TOpenForm::Mode::Card, [this](TOpenForm&) { return new TStac(*data_); });
    reports::InstallCostCertificate(*data_, *dm_, {[this] {
                                      ++fileDialogs_;
                                      return QString();
                                    }});
    previousOpener_ = workbook::setDocumentOpener([this](const QString& path) {
      opened_ << path;
      return true;
    });
    main_ = std::make_unique<TOpenForm>(*data_, dm_.get(), onco_.get());
    OpenForm = main_.get();
    kontr_ = std::make_unique<Tkontr>(*data_);
    main_->show();
    ASSERT_TRUE(main_->DatabaseOpened);
    // The template lies beside this test's "program", not beside the test.
    dm_->ExeFolder = exe_ + QLatin1Char('/');
  }
  void TearDown() override {
    main_.reset();
    kontr_.reset();
    OpenForm = nullptr;
    onco_.reset();
    dm_.reset();
    data_.reset();
    Data = nullptr;
    DM = nullptr;
    DM_ONCO = nullptr;
    QDir::setCurrent(old_);
    TOpenForm::SetModeFactory(TOpenForm::Mode::Card, {});
    TStac::SetCostCertificate({});
    workbook::setDocumentOpener(previousOpener_);
  }

  TStac* openDayHospital() {
    main_->N6->trigger();
    auto* stac = dynamic_cast<TStac*>(main_->ModeWindow());
    EXPECT_TRUE(stac);
    main_->N4->trigger();  // day hospital of a polyclinic
    return stac;
  }
  bool reachCard(TStac* stac, qint64 id) {
    stac->bTopClick();
    for (;;) {
      if (data_->Stacion.FieldByName("ID")->AsInteger() == id) return true;
      if (!stac->form->bNext->isEnabled()) return false;
      stac->bNextClick();
    }
  }

  QTemporaryDir dir_;
  QString fdb_, folder_, exe_, old_;
  std::unique_ptr<TData> data_;
  std::unique_ptr<TDM> dm_;
  std::unique_ptr<TDM_ONCO> onco_;
  std::unique_ptr<TOpenForm> main_;
  std::unique_ptr<Tkontr> kontr_;
  workbook::DocumentOpener previousOpener_;
  QStringList opened_;
  int fileDialogs_ = 0;
};

}  // namespace

TEST_F(CostButtonTest, ButtonMakesTheCertificateOfTheCurrentCard) {
  ui::ScriptedAnswers answers;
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
  workbook::Workbook book = workbook::Workbook::open(opened_[0]);
  EXPECT_EQ(book.text(12, 1), S("Лечение в дневном стационаре"));
  EXPECT_EQ(book.text(12, 2), QStringLiteral("11902"));
  EXPECT_EQ(book.text(9, 1), S("в период с 15.03.2024 г. по 20.03.2024 г."));
  EXPECT_TRUE(dm_->STAC_base.Connected());
  // Nothing of the card changed: it stays current and unedited.
  EXPECT_EQ(data_->Stacion.FieldByName("ID")->AsInteger(), 10);
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Browse);
  EXPECT_FALSE(stac->form->bSave->isEnabled());
  QFile::remove(opened_[0]);

  if (const QString out = qEnvironmentVariable("HARVEL_SCREENSHOTS"); !out.isEmpty()) {
    QDir().mkpath(out);
    main_->resize(1366, 768);
    QCoreApplication::processEvents();
    main_->grab().save(QDir(out).filePath(QStringLiteral("cost-button.png")));
  }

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
