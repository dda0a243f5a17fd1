// The program started on the demo folder for the card editor's tests: the
// data modules, the results window and the main window, with the card
// editor opened by the menu "Ввод данных " (StacWindowTest), and a field of
// a card table read from the file itself (fileValue). Included once by each
// test program of the card editor.
#pragma once

#include "../common/StartedProgram.h"
#include "../common/TestApplication.h"
#include "app/Start.h"
#include "card/CardKontrol.h"
#include "card/Stacion.h"
#include "common/Kontrol.h"
#include "database/BdeConfig.h"
#include "database/DataModul.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/widgets/longjob.h"
#include "platform/widgets/prompt.h"
#include "platform/widgets/statusline.h"
#include "tools/fixture/FixtureBuilder.h"
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <limits>
#include <memory>

namespace {


QString S(const char* utf8) { return QString::fromUtf8(utf8); }

const auto* const kEnv = harveltest::registerApplication("card_editor_test");

// A field of the first row of a card table file whose ID is id.
[[maybe_unused]] QString fileValue(const QString& folder, const char* table, double id, const char* field) {
  dbf::OpenOptions readOnly;
  readOnly.readOnly = true;
  auto t = dbf::Table::open(dbf::resolvePath(QString::fromLatin1(table), folder), readOnly);
  EXPECT_TRUE(t.ok());
  if (!t.ok()) return {};
  const auto& fields = t.value()->fields();
  int idCol = -1, col = -1;
  for (int i = 0; i < int(fields.size()); ++i) {
    if (fields[i].name.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0) idCol = i;
    if (fields[i].name.compare(QLatin1String(field), Qt::CaseInsensitive) == 0) col = i;
  }
  dbf::Record rec;
  for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
    EXPECT_TRUE(t.value()->read(n, rec).ok());
    if (!rec.deleted() && rec.text(idCol).toDouble() == id) return rec.text(col).trimmed();
  }
  return QStringLiteral("<no row>");
}

// The program started on the demo folder: data modules, the results window,
// the main window; the card editor is opened by the menu "Ввод данных ".
class StacWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path() + QStringLiteral("/data");
    ASSERT_TRUE(fixture::buildDataFolder(folder_).ok());
    program_.makeModules(folder_, dir_.path() + QStringLiteral("/store.ini"));
    TOpenForm::SetModeFactory(TOpenForm::Mode::Card, [this](TOpenForm&) { return new TStac(*data_); });
    kontr_ = std::make_unique<Tkontr>(*data_);
    // A results window nobody waits for is answered "Вернуться к
    // редактированию", its lines kept: a refused save never hangs a test.
    QObject::connect(&watch_, &QTimer::timeout, [this] {
      if (!kontr_ || !kontr_->isVisible()) return;
      shownLines_ = kontr_->Lines();
      kontr_->Button1->click();
    });
    watch_.start(100);
    ASSERT_TRUE(program_.showMain());
  }
  void TearDown() override {
    watch_.stop();
    main_.reset();
    kontr_.reset();
    program_.stop();
  }

  TStac* open() {
    main_->N6->trigger();
    auto* stac = dynamic_cast<TStac*>(main_->ModeWindow());
    EXPECT_TRUE(stac);
    EXPECT_EQ(stac, Stac);
    return stac;
  }
  void typeOfStay(int t) {
    QAction* items[] = {main_->N3, main_->N4, main_->N8, main_->N16};
    items[t - 1]->trigger();
  }
  double cardId() { return data_->Stacion.FieldByName("ID")->AsFloat(); }
  ds::Field* f(const char* n) { return data_->Stacion.FieldByName(QString::fromLatin1(n)); }
  // Goes to the first card of the range with a condition, through the window.
  bool reach(TStac* stac, const std::function<bool()>& wanted) {
    stac->bTopClick();
    for (;;) {
      if (wanted()) return true;
      if (!stac->form->bNext->isEnabled()) return false;
      const double before = cardId();
      stac->bNextClick();
      if (cardId() == before) return wanted();
    }
  }
  // Mends the current card (put into edit) as a user would so that it passes
  // the validation gate: the demo's MES codes belong to other kinds of care,
  // a dead patient's card wants its outcome once the result changes,
  // accompanying diseases want their actions, a representative the child's
  // region. False, with the findings left, when that is not enough.
  bool mend() {
    ds::Table& c = data_->Stacion;
    if (!c.Editing()) c.Edit();
    f("KOD_MES")->SetAsString(QString());
    if (f("ISHOD_LECE")->AsInteger() < 1) f("ISHOD_LECE")->SetAsInteger(1);
    for (int i = 1; i <= 3; ++i) {
      const QByteArray acc = "ACCOMP" + QByteArray::number(i), flags = "ACCOMP_L" + QByteArray::number(i);
      if (f(acc.constData())->AsString().trimmed().size() > 2 && f(flags.constData())->AsInteger() == 0)
        f(flags.constData())->SetAsInteger(4);
    }
    if (data_->Parents.Active() && !data_->Parents.IsEmpty() &&
        data_->Parents.FieldByName("OBL")->AsString().trimmed() != f("OBL")->AsString().trimmed()) {
      data_->Parents.Edit();
      data_->Parents.FieldByName("OBL")->SetValue(f("OBL")->Value());
    }
    mendFindings_ = KontrolRecFindings(*data_);
    return mendFindings_.isEmpty();
  }
  QStringList mendFindings_;

  // Presses "Вернуться к редактированию" once the results window shows; the
  // lines it showed are kept.
  void returnWhenShown() {
    QTimer::singleShot(0, [this] {
      shownLines_ = kontr_->Lines();
      kontr_->Button1->click();
    });
  }

  QTemporaryDir dir_;
  QString folder_;
  harveltest::StartedProgram program_;
  std::unique_ptr<TData>& data_ = program_.data;
  std::unique_ptr<TDM>& dm_ = program_.dm;
  std::unique_ptr<TDM_ONCO>& onco_ = program_.onco;
  std::unique_ptr<TOpenForm>& main_ = program_.main;
  std::unique_ptr<Tkontr> kontr_;
  QStringList shownLines_;
  QTimer watch_;
};

}  // namespace
