// The certificate of the cost of care on a fixture data folder and the demo
// expertise database: the stages of a card, the workbook read back, the
// connection kept or dropped, a failed connection, and the card editor's
// button offscreen.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

#include "card/Stacion.h"
#include "cost_fixture.h"
#include "database/DataModul.h"
#include "database/uDM.h"
#include "database/uFunc.h"
#include "database/BdeConfig.h"
#include "platform/widgets/filechooser.h"
#include "platform/widgets/prompt.h"
#include "platform/workbook/opener.h"
#include "platform/workbook/package.h"
#include "platform/workbook/workbook.h"
#include "reports/CostCertificate.h"
#include "reports/ExpertTariffs.h"
#include "tools/fixture/Form108Template.h"
#include "tools/fixture/FixtureBuilder.h"

using namespace reports;

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

QByteArray digest(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A cell of the first sheet as the saved file holds it: its type attribute,
// its value and the number format of its style, read with libzip and libxml2.
struct SavedCell {
  QString type, value, numberFormat;
};
SavedCell savedCell(const QString& path, const QString& ref) {
  using namespace workbook::package;
  SavedCell out;
  QByteArray sheetXml, stylesXml;
  for (const Part& p : read(path)) {
    if (p.name == QLatin1String("xl/worksheets/sheet1.xml")) sheetXml = p.data;
    if (p.name == QLatin1String("xl/styles.xml")) stylesXml = p.data;
  }
  Xml sheet = parse(sheetXml, path, QStringLiteral("sheet1"));
  Xml styles = parse(stylesXml, path, QStringLiteral("styles"));
  int style = 0;
  for (xmlNode* row : children(child(xmlDocGetRootElement(sheet.get()), "sheetData"), "row"))
    for (xmlNode* c : children(row, "c"))
      if (attr(c, "r") == ref) {
        out.type = attr(c, "t");
        out.value = text(child(c, "v"));
        style = attr(c, "s").toInt();
      }
  xmlNode* root = xmlDocGetRootElement(styles.get());
  const std::vector<xmlNode*> xfs = children(child(root, "cellXfs"), "xf");
  if (style < int(xfs.size())) {
    const QString id = attr(xfs[size_t(style)], "numFmtId");
    for (xmlNode* f : children(child(root, "numFmts"), "numFmt"))
      if (attr(f, "numFmtId") == id) out.numberFormat = attr(f, "formatCode");
  }
  return out;
}

class CertificateTest : public ::testing::Test {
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
    data_ = std::make_unique<TData>();
    opening_ = OpenDataFolder(*data_, folder_);
    dm_ = std::make_unique<TDM>();
    dm_->ExpertBasePath = fdb_;
    dm_->LpuCode = 101;
    dm_->ExeFolder = exe_ + QLatin1Char('/');
    previousOpener_ = workbook::setDocumentOpener([this](const QString& path) {
      opened_ << path;
      return openerFound_;
    });
    // The save dialog answers with a new name in the folder "saved" each
    // time; the folder used last is kept in this test's own store.
    setSettingsStoreFile(dir_.filePath(QStringLiteral("store.ini")));
    QDir().mkpath(dir_.filePath(QStringLiteral("saved")));
    ui::SetFileAnswerer([this](const ui::FileRequest& r) {
      saveRequests_.push_back(r);
      startedIn_ << ui::StartFolder(r);
      return dir_.filePath(QStringLiteral("saved/Справка %1.xlsx").arg(saveRequests_.size()));
    });
  }
  void TearDown() override {
    ui::SetFileAnswerer({});
    setSettingsStoreFile(QString());
    workbook::setDocumentOpener(previousOpener_);
  }

  bool card(double id) { return data_->Stacion.Locate(QStringLiteral("ID"), id); }
  QString run(TCostCertificate::Dialogs dialogs = {}) {
    if (!dialogs.openFile) dialogs.openFile = [this] {
      ++fileDialogs_;
      return chosenFile_;
    };
    return TCostCertificate(*data_, *dm_, dialogs).Run();
  }

  QTemporaryDir dir_;
  QString fdb_, folder_, exe_;
  std::unique_ptr<TData> data_;
  std::unique_ptr<TDataOpening> opening_;
  std::unique_ptr<TDM> dm_;
  workbook::DocumentOpener previousOpener_;
  QStringList opened_;
  bool openerFound_ = true;  // the desktop has a program for .xlsx
  std::vector<ui::FileRequest> saveRequests_;
  QStringList startedIn_;  // where each save dialog started
  QString chosenFile_;
  int fileDialogs_ = 0;
};

}  // namespace

// Card 2 of the fixture: a polyclinic's day hospital from 4 to 9 January
// 2024 (6 days less the holiday of 8 January), hypertension at level "Г";
// its stage 1 shares its first day with stage 2 of services, so it is priced
// at the bed rate (5 x 700.00), with the surcharge of 5 x 150.25; the
// services of stage 2 have no tariff in the base.
TEST_F(CertificateTest, DemoCardReadBackFromTheWorkbook) {
  ui::ScriptedAnswers answers;
  ASSERT_TRUE(card(2));
  const QString patient = data_->Stacion.FieldByName("FAMILY")->AsString().trimmed() + ' ' +
                          data_->Stacion.FieldByName("NAME")->AsString().trimmed() + ' ' +
                          data_->Stacion.FieldByName("FATHER")->AsString().trimmed();
  data_->MTL.Last();
  const ds::Bookmark stage = data_->MTL.GetBookmark();

  const QString path = run();
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
  ASSERT_FALSE(path.isEmpty());
  EXPECT_EQ(opened_, QStringList{path});
  // Saved where the user chose, under the name the dialog proposed first.
  EXPECT_EQ(path, dir_.filePath(QStringLiteral("saved/Справка 1.xlsx")));
  ASSERT_EQ(saveRequests_.size(), 1u);
  EXPECT_EQ(saveRequests_[0].kind, ui::FileRequest::Save);
  EXPECT_EQ(saveRequests_[0].proposedName, QStringLiteral("Form_108.xlsx"));
  EXPECT_EQ(startedIn_[0], folder_);

  workbook::Workbook book = workbook::Workbook::open(path);
  EXPECT_EQ(book.text(6, 1), QDate::currentDate().toString("dd.MM.yyyy"));
  EXPECT_EQ(book.text(8, 1), patient);
  EXPECT_EQ(book.text(9, 1), S("в период с 04.01.2024 г. по 09.01.2024 г."));
  EXPECT_EQ(book.text(12, 1), S("Лечение в дневном стационаре"));
  const SavedCell total = savedCell(path, QStringLiteral("B12"));
  EXPECT_EQ(total.type, "");  // a number, not a text
  EXPECT_EQ(total.value, "5791.75");
  EXPECT_EQ(total.numberFormat, "#,##0.00");
  // The template's own text stays.
  EXPECT_EQ(book.text(3, 1), S("СПРАВКА"));

  // The card and its current stage stay where they were.
  EXPECT_EQ(data_->Stacion.FieldByName("ID")->AsInteger(), 2);
  EXPECT_TRUE(data_->MTL.GetBookmark() == stage);
  QFile::remove(path);
}

// The second certificate's dialog starts in the folder the first was saved
// to (kept in the settings store, so across runs too); a cancelled dialog
// writes and opens nothing.
TEST_F(CertificateTest, SaveDialogStartsWhereTheLastWasSavedAndCancelWritesNothing) {
  ui::ScriptedAnswers answers;
  ASSERT_TRUE(card(10));
  const QString first = run();
  EXPECT_EQ(first, dir_.filePath(QStringLiteral("saved/Справка 1.xlsx")));
  const QString second = run();
  EXPECT_EQ(second, dir_.filePath(QStringLiteral("saved/Справка 2.xlsx")));
  ASSERT_EQ(saveRequests_.size(), 2u);
  EXPECT_EQ(startedIn_[1], dir_.filePath(QStringLiteral("saved")));
  EXPECT_EQ(opened_, (QStringList{first, second}));
  EXPECT_TRUE(QFileInfo(first).isFile() && QFileInfo(second).isFile());

  ui::ScriptedFiles cancel({QString()});
  EXPECT_TRUE(run().isEmpty());
  EXPECT_EQ(cancel.asked().size(), 1u);
  EXPECT_EQ(opened_.size(), 2);
  EXPECT_EQ(QDir(dir_.filePath(QStringLiteral("saved"))).entryList(QDir::Files).size(), 2);
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
}

TEST_F(CertificateTest, StagesOfADemoCard) {
  ASSERT_TRUE(card(2));
  const std::vector<StageInput> stages = CardStages(*data_);
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[0].stage.nomMtl, 1);
  EXPECT_TRUE(stages[0].sharedDay);
  EXPECT_EQ(stages[0].omsProfile, QVariant(97));
  EXPECT_EQ(stages[1].stage.vidMtl, 1);
  ASSERT_EQ(stages[1].services.size(), 3u);
  EXPECT_EQ(stages[1].lastNomMtl, 2);
  ASSERT_TRUE(dm_->StacConnect(fdb_));
  ExpertTariffs tariffs(*dm_);
  const CertificateTotal t = PriceStages(tariffs, 101, stages);
  ASSERT_EQ(t.stages.size(), 2u);
  EXPECT_EQ(t.stages[0].cost, 35000000);
  EXPECT_EQ(t.stages[0].days, 5);
  EXPECT_EQ(t.stages[0].surcharge, 7512500);
  // The services of the stage for a service, by the tariff base's service
  // tariffs: 480.00 + 310.50 + 5 x 150.00.
  EXPECT_EQ(t.stages[1].cost, 15405000);
  EXPECT_EQ(t.total, 57917500);
}

TEST_F(CertificateTest, CardWithoutStagesGivesZero) {
  ui::ScriptedAnswers answers;
  ASSERT_TRUE(card(10));
  while (!data_->MTL.IsEmpty()) data_->MTL.Delete();
  const QString path = run();
  ASSERT_FALSE(path.isEmpty());
  EXPECT_TRUE(answers.texts().isEmpty());
  EXPECT_EQ(savedCell(path, QStringLiteral("B12")).value, "0");
  workbook::Workbook book = workbook::Workbook::open(path);
  EXPECT_EQ(book.text(9, 1), S("в период с 15.03.2024 г. по 20.03.2024 г."));
  QFile::remove(path);
}

TEST_F(CertificateTest, ConnectionKeptOnlyWhenTheSettingsSaySo) {
  ui::ScriptedAnswers answers;
  ASSERT_TRUE(card(10));
  // Off: each certificate connects and disconnects.
  dm_->AutoConnect = false;
  for (int i = 0; i < 2; ++i) {
    const QString path = run();
    ASSERT_FALSE(path.isEmpty());
    // 6 days at group 5, level "Г" (1 100.05), and 6 days of surcharge.
    EXPECT_EQ(savedCell(path, QStringLiteral("B12")).value, "11902");
    EXPECT_FALSE(dm_->STAC_base.Connected());
    QFile::remove(path);
  }
  // On: the connection stays and the next certificate uses it, even when the
  // stored path no longer names the database.
  dm_->AutoConnect = true;
  QString path = run();
  ASSERT_FALSE(path.isEmpty());
  EXPECT_TRUE(dm_->STAC_base.Connected());
  QFile::remove(path);
  dm_->ExpertBasePath = dir_.filePath(QStringLiteral("gone.fdb"));
  path = run();
  ASSERT_FALSE(path.isEmpty());
  EXPECT_TRUE(dm_->STAC_base.Connected());
  EXPECT_EQ(fileDialogs_, 0);
  EXPECT_TRUE(answers.texts().isEmpty());
  QFile::remove(path);
}

// A desktop without a program for .xlsx: the certificate stays where it
// was saved, and the user is told so as information, in Russian, whole.
TEST_F(CertificateTest, SavedWithoutAProgramToOpenIt) {
  ui::ScriptedAnswers answers;
  ASSERT_TRUE(card(2));
  openerFound_ = false;
  const QString path = run();
  ASSERT_FALSE(path.isEmpty());
  EXPECT_TRUE(QFileInfo::exists(path));
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].icon, ui::Icon::Information);
  EXPECT_EQ(answers.texts()[0],
            QStringLiteral("Файл сохранен: %1.\nПрограммы для открытия файлов .xlsx на компьютере нет: откройте его "
                           "в программе электронных таблиц (например, в LibreOffice).")
                .arg(QDir::toNativeSeparators(path)));
  QFile::remove(path);
}

TEST_F(CertificateTest, FailedConnectionThenCancelLeavesInitAsItWas) {
  ui::ScriptedAnswers answers;
  ASSERT_TRUE(card(10));
  const QString init = QDir(folder_).filePath(QStringLiteral("Init.dbf"));
  const QByteArray before = digest(init);
  ASSERT_FALSE(before.isEmpty());
  const QString missing = dir_.filePath(QStringLiteral("nowhere/expert.fdb"));
  dm_->ExpertBasePath = missing;
  EXPECT_TRUE(run().isEmpty());
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_TRUE(answers.shown()[0].text.startsWith(S("Не удалось подлкючиться к базе ")));
  EXPECT_EQ(answers.shown()[0].caption, QDir::toNativeSeparators(missing));
  EXPECT_EQ(answers.shown()[0].icon, ui::Icon::Warning);
  EXPECT_EQ(fileDialogs_, 1);
  EXPECT_TRUE(opened_.isEmpty());
  EXPECT_EQ(dm_->ExpertBasePath, missing);
  EXPECT_EQ(digest(init), before);
}

TEST_F(CertificateTest, FailedConnectionThenAChosenFile) {
  ui::ScriptedAnswers answers;
  ASSERT_TRUE(card(10));
  dm_->ExpertBasePath = dir_.filePath(QStringLiteral("nowhere/expert.fdb"));
  // A name with a quote is stored as chosen.
  const QString chosen = dir_.filePath(QStringLiteral("it's.fdb"));
  ASSERT_TRUE(QFile::copy(fdb_, chosen));
  chosenFile_ = chosen;
  EXPECT_TRUE(run().isEmpty());  // this press only stores the file
  EXPECT_EQ(dm_->ExpertBasePath, chosen);
  ds::Table& initTable = data_->Init;
  ASSERT_TRUE(initTable.Locate(QStringLiteral("ID"), QStringLiteral("stac_base"), ds::loCaseInsensitive));
  EXPECT_EQ(initTable.FieldByName("PATH")->AsString().trimmed(), chosen);
  EXPECT_FALSE(dm_->STAC_base.Connected());
  // The next press connects to it.
  const QString path = run();
  ASSERT_FALSE(path.isEmpty());
  EXPECT_EQ(answers.shown().size(), 1u);
  QFile::remove(path);
}

TEST_F(CertificateTest, UnsplitMesCodeEndsWithItsMessage) {
  ui::ScriptedAnswers answers;
  ASSERT_TRUE(card(10));
  data_->MTL.First();
  data_->MTL.Edit();
  data_->MTL.FieldByName("KOD_MES")->SetAsString(QStringLiteral("2X101"));
  data_->MTL.Post();
  for (bool keep : {false, true}) {
    dm_->AutoConnect = keep;
    EXPECT_TRUE(run().isEmpty());
    EXPECT_TRUE(opened_.isEmpty());
    EXPECT_EQ(dm_->STAC_base.Connected(), keep);
  }
  ASSERT_EQ(answers.shown().size(), 2u);
  const ui::PromptRequest& r = answers.shown()[0];
  EXPECT_EQ(r.icon, ui::Icon::Information);
  EXPECT_TRUE(r.text.startsWith(S("Не указан код МЭС ") + data_->Stacion.FieldByName("FAMILY")->AsString().trimmed()))
      << r.text.toStdString();
  EXPECT_TRUE(r.text.endsWith(QStringLiteral("\r2X101")));
}

TEST_F(CertificateTest, StageWithoutALevelEndsNamingTheStage) {
  ui::ScriptedAnswers answers;
  // Card 5: 24-hour care with MES 10202, whose first digit gives no level.
  ASSERT_TRUE(card(5));
  dm_->AutoConnect = false;
  EXPECT_TRUE(run().isEmpty());
  EXPECT_TRUE(opened_.isEmpty());
  EXPECT_FALSE(dm_->STAC_base.Connected());
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_TRUE(answers.shown()[0].text.contains(S("для этапа лечения №1 (МЭС 10202")))
      << answers.shown()[0].text.toStdString();
}

TEST_F(CertificateTest, MissingTemplateIsNamed) {
  ui::ScriptedAnswers answers;
  ASSERT_TRUE(card(10));
  ASSERT_TRUE(QFile::remove(exe_ + QStringLiteral("/Sprav/Form_108.xltx")));
  dm_->AutoConnect = false;
  EXPECT_TRUE(run().isEmpty());
  EXPECT_TRUE(opened_.isEmpty());
  EXPECT_FALSE(dm_->STAC_base.Connected());
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_TRUE(answers.shown()[0].text.contains(QStringLiteral("Form_108.xltx"))) << answers.shown()[0].text.toStdString();
}

TEST_F(CertificateTest, ChosenNameTooLongForInitIsNotStored) {
  ui::ScriptedAnswers answers;
  ASSERT_TRUE(card(10));
  const QString init = QDir(folder_).filePath(QStringLiteral("Init.dbf"));
  const QByteArray before = digest(init);
  dm_->ExpertBasePath = dir_.filePath(QStringLiteral("nowhere/expert.fdb"));
  const int width = data_->Init.FieldByName("PATH")->Size();
  chosenFile_ = QStringLiteral("/srv/") + QString(width, u'x') + QStringLiteral(".fdb");
  EXPECT_TRUE(run().isEmpty());
  ASSERT_EQ(answers.shown().size(), 2u);
  EXPECT_TRUE(answers.shown()[1].text.contains(QStringLiteral("PATH"))) << answers.shown()[1].text.toStdString();
  EXPECT_EQ(digest(init), before);
  EXPECT_NE(dm_->ExpertBasePath, chosenFile_);
}
