// The card editor's print on the demo folder, offscreen, as the program binds
// it: "Печать" and Ctrl+P with the printer replaced by a PDF file (the file
// appears with the current card), the same on a machine without a printer
// (the preview opens), an operation being edited printed as it stands, and
// the coded lists of the report equal to the editor's radio groups. With
// HARVEL_SCREENSHOTS naming a folder, the preview and the printed page
// (rendered with pdftoppm) are saved there as pictures.
// The forms' classes first: the start of the program reaches the window's controls.
#include "../common/PdfText.h"
#include "ui_StacAdmission.h"
#include "ui_StacResults.h"
#include "ui_Stacion.h"

#include "../card_editor/StacWindowFixture.h"
#include "card/CardReports.h"
#include "platform/print/printjob.h"
#include "reports/Stat_Print.h"

#include <QPrintPreviewDialog>
#include <QPrinterInfo>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>

namespace {

using harveltest::pdfText;

class StatKartaWindowTest : public StacWindowTest {
 protected:
  void SetUp() override {
    StacWindowTest::SetUp();
    if (HasFatalFailure()) return;
    StatKarta = &report_;
    InstallStatKarta(report_);
  }
  void TearDown() override {
    TStac::SetCardPrint(nullptr);
    StatKarta = nullptr;
    StacWindowTest::TearDown();
  }
  // The card editor on the first card with operations.
  TStac* openOnCardWithOperations() {
    TStac* stac = open();
    if (!stac) return nullptr;
    EXPECT_TRUE(reach(stac, [this] { return !data_->Operat.IsEmpty(); }));
    return stac;
  }
  QString family() { return f("FAMILY")->AsString().trimmed(); }
  void pressCtrlP() {
    main_->activateWindow();
    QApplication::setActiveWindow(main_.get());
    QTest::keyClick(main_.get(), Qt::Key_P, Qt::ControlModifier);
  }
  QString pdfPath(const char* name) {
    const QString keep = qEnvironmentVariable("KEEP_PDF");
    return (keep.isEmpty() ? dir_.path() : keep) + u'/' + QString::fromLatin1(name);
  }

  TStatKarta report_;
};

TEST_F(StatKartaWindowTest, PrintButtonPrintsTheCurrentCardAtOnce) {
  ui::ScriptedAnswers answers;
  TStac* stac = openOnCardWithOperations();
  ASSERT_TRUE(stac);
  ASSERT_TRUE(stac->form->bPrint->isEnabled());
  const QString pdf = pdfPath("button.pdf");
  {
    print::PdfRedirect redirect(pdf);
    stac->form->bPrint->click();
    ASSERT_EQ(redirect.files().size(), 1) << "one job, without a dialog";
  }
  ASSERT_TRUE(QFileInfo::exists(pdf));
  const QString text = pdfText(pdf);
  EXPECT_TRUE(text.contains(S("СТАТИСТИЧЕСКАЯ КАРТА ВЫБЫВШЕГО ИЗ СТАЦИОНАРА"))) << text.toStdString();
  EXPECT_TRUE(text.contains(family())) << text.toStdString();
  const QString uslug = data_->Operat.FieldByName("USLUG")->AsString().trimmed();
  EXPECT_TRUE(text.contains(uslug)) << uslug.toStdString() << "\n" << text.toStdString();
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(u'|').toStdString();
}

TEST_F(StatKartaWindowTest, CtrlPPrintsTheCardOfTheMoment) {
  ui::ScriptedAnswers answers;
  TStac* stac = openOnCardWithOperations();
  ASSERT_TRUE(stac);
  EXPECT_EQ(stac->N9->text(), S("Печать выписки"));
  EXPECT_EQ(stac->N9->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
  const QString first = family();
  const QString pdf = pdfPath("keys.pdf");
  print::PdfRedirect redirect(pdf);
  pressCtrlP();
  ASSERT_EQ(redirect.files().size(), 1);
  // The next card, printed in its turn, shows nothing of the first.
  stac->bNextClick();
  const QString second = family();
  ASSERT_NE(first, second);
  pressCtrlP();
  ASSERT_EQ(redirect.files().size(), 2);
  const QString a = pdfText(redirect.files()[0]), b = pdfText(redirect.files()[1]);
  EXPECT_TRUE(a.contains(first));
  EXPECT_TRUE(b.contains(second));
  EXPECT_FALSE(b.contains(first)) << b.toStdString();
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(u'|').toStdString();
}

TEST_F(StatKartaWindowTest, AnOperationBeingEditedIsPostedAndPrintedAsItStands) {
  ui::ScriptedAnswers answers;
  TStac* stac = openOnCardWithOperations();
  ASSERT_TRUE(stac);
  ds::Table& oper = data_->Operat;
  oper.Edit();
  oper.FieldByName("USLUG")->SetAsString(QStringLiteral("A16.14.020"));
  const QString pdf = pdfPath("edited.pdf");
  {
    print::PdfRedirect redirect(pdf);
    stac->form->bPrint->click();
  }
  EXPECT_EQ(oper.State(), ds::DataSetState::Browse);
  EXPECT_EQ(fileValue(folder_, "OPERAT.DBF", cardId(), "USLUG"), QStringLiteral("A16.14.020"))
      << "flushed to the file";
  const QString text = pdfText(pdf);
  EXPECT_TRUE(text.contains(S("A16.14.020 Наложение гепатикодуоденоанастомоза"))) << text.toStdString();
}

TEST_F(StatKartaWindowTest, WithoutAPrinterThePreviewOpens) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "this machine has a printer";
  ui::ScriptedAnswers answers;
  TStac* stac = openOnCardWithOperations();
  ASSERT_TRUE(stac);
  const QString shots = qEnvironmentVariable("HARVEL_SCREENSHOTS");
  int previews = 0;
  QString title;
  // Looks for the preview until it shows (the print may pump events before
  // the preview's own loop), then closes it.
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
    if (!preview || !preview->isVisible()) return;
    poll.stop();
    ++previews;
    title = preview->windowTitle();
    if (!shots.isEmpty()) {
      QDir().mkpath(shots);
      preview->resize(1000, 740);
      QApplication::processEvents();
      preview->grab().save(shots + QStringLiteral("/statkarta_preview.png"));
    }
    preview->reject();
  });
  auto closePreview = [&] { poll.start(); };
  closePreview();
  stac->form->bPrint->click();
  EXPECT_EQ(previews, 1);
  EXPECT_EQ(title, S("Статистическая карта выбывшего из стационара"));
  closePreview();
  pressCtrlP();
  EXPECT_EQ(previews, 2);
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(u'|').toStdString();
}

// The coded lists the report prints are the captions the editor shows.
TEST_F(StatKartaWindowTest, CodedListsAreTheRadioGroupsCaptions) {
  TStac* stac = open();
  ASSERT_TRUE(stac);
  auto captions = [](QWidget* group) {
    QStringList out;
    for (QRadioButton* b : group->findChildren<QRadioButton*>()) out << b->text();
    return out;
  };
  EXPECT_EQ(captions(stac->page2->DBRadioGroup5), DiseTimeItems());
  EXPECT_EQ(captions(stac->page6->DBRadioGroup11), ResLecenItems());
  EXPECT_EQ(captions(stac->page6->DBRadioGroup10), IshodLeceItems());
}

// The printed page as a picture, for a look by eye.
TEST_F(StatKartaWindowTest, PictureOfThePage) {
  const QString shots = qEnvironmentVariable("HARVEL_SCREENSHOTS");
  if (shots.isEmpty()) GTEST_SKIP() << "HARVEL_SCREENSHOTS names no folder";
  ui::ScriptedAnswers answers;
  TStac* stac = openOnCardWithOperations();
  ASSERT_TRUE(stac);
  QDir().mkpath(shots);
  const QString pdf = shots + QStringLiteral("/statkarta.pdf");
  {
    print::PdfRedirect redirect(pdf);
    stac->form->bPrint->click();
  }
  QProcess p;
  p.start(QStandardPaths::findExecutable(QStringLiteral("pdftoppm")),
          {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-singlefile"), pdf,
           shots + QStringLiteral("/statkarta_page")});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_TRUE(QFileInfo::exists(shots + QStringLiteral("/statkarta_page.png")));
}

}  // namespace
