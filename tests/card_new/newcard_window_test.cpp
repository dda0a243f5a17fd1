// The new card and the delete through the card editor on the demo folder,
// opened from the main window as the program opens it; the new-patient
// dialog answered by the test.
#include "card/CardKontrol.h"
#include "card/Find_Dialog.h"
#include "common/Kontrol.h"
#include "card/NewCard.h"
#include "card/Stacion.h"
#include "app/Start.h"
#include "card/new_rec.h"
#include "database/BdeConfig.h"
#include "database/DataModul.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/widgets/prompt.h"
#include "tools/fixture/FixtureBuilder.h"
#include "../common/StartedProgram.h"

#include "ui_Stacion.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <map>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QDateEdit>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

class NewCardWindowTest : public ::testing::Test {
 protected:
  // The fixture's order matters. The folder is built first, then the modules, which fill data_.
  // The Card mode factory is set before the main window is made. The dialogs are created after
  // main_ exists so they can take it as parent. Only then is the main window shown and the card
  // editor opened.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path() + QStringLiteral("/data");
    ASSERT_TRUE(fixture::buildDataFolder(folder_).ok());
    // makeModules fills program_.data, which data_ aliases; the factory lambda and the dialogs
    // below all dereference it.
    program_.makeModules(folder_, dir_.path() + QStringLiteral("/store.ini"));
    // The lambda captures this and reads data_ only when a mode window is created, so each Card
    // mode window gets a TStac over the modules made above.
    TOpenForm::SetModeFactory(TOpenForm::Mode::Card, [this](TOpenForm&) { return new TStac(*data_); });
    program_.makeMain();
    kontr_ = std::make_unique<Tkontr>(*data_);
    findDlg_ = std::make_unique<TFind_Dlg>(*data_, main_.get());
    newRec_ = std::make_unique<TNewRec>(*data_, main_.get());
    ASSERT_TRUE(program_.showMain());
    // After this trigger the main window's ModeWindow must be a TStac; dynamic_cast yields null
    // otherwise and the assertion ends the test.
    main_->N6->trigger();
    stac_ = dynamic_cast<TStac*>(main_->ModeWindow());
    ASSERT_TRUE(stac_);
  }
  // The dialogs, made with main_ as parent, are reset before main_ is; program_ is stopped last,
  // after every window that uses its data.
  void TearDown() override {
    newRec_.reset();
    findDlg_.reset();
    main_.reset();
    kontr_.reset();
    program_.stop();
  }

  // Shortcut to a field of the card table Stacion by Latin-1 name.
  ds::Field* f(const char* n) { return data_->Stacion.FieldByName(QString::fromLatin1(n)); }
  // Reads the card counter from Init.dbf on disk, read-only, so it shows what reached the file
  // rather than what the dataset holds. It scans records 1..recordCount for the one whose column 1
  // text is "recno" and returns its column 2. It returns an empty string when no record matches.
  QString counter() {
    dbf::OpenOptions ro;
    ro.readOnly = true;
    auto t = dbf::Table::open(dbf::resolvePath("Init.dbf", folder_), ro);
    EXPECT_TRUE(t.ok());
    dbf::Record rec;
    for (uint32_t n = 1; n <= t.value()->recordCount(); ++n)
      if (t.value()->read(n, rec).ok() && rec.text(1) == QLatin1String("recno")) return rec.text(2);
    return {};
  }
  // The first person of the insured base: (number, family).
  std::pair<QString, QString> person() {
    // Opens polis.dbf read-only and finds its fields by name. It returns NUMBER and FAMILY of the
    // first record with an empty SERIA and a non-empty NUMBER. It returns an empty pair when none
    // matches, which the first test rejects.
    dbf::OpenOptions ro;
    ro.readOnly = true;
    auto t = dbf::Table::open(dbf::resolvePath("Polis/polis.dbf", folder_), ro);
    EXPECT_TRUE(t.ok());
    dbf::Record rec;
    const auto& fl = t.value()->fields();
    const int num = dbf::findField(fl, u"NUMBER"), ser = dbf::findField(fl, u"SERIA"),
              fam = dbf::findField(fl, u"FAMILY");
    for (uint32_t n = 1; n <= t.value()->recordCount(); ++n)
      if (t.value()->read(n, rec).ok() && rec.text(ser).isEmpty() && !rec.text(num).isEmpty())
        return {rec.text(num), rec.text(fam)};
    return {};
  }

  // Declared first, so it is built before and destroyed after every member that uses files in it.
  QTemporaryDir dir_;
  QString folder_;
  harveltest::StartedProgram program_;
  // References into program_, so data_ and main_ name the very unique_ptrs the started program
  // fills and clears; program_ must be declared above them.
  std::unique_ptr<TData>& data_ = program_.data;
  std::unique_ptr<TOpenForm>& main_ = program_.main;
  std::unique_ptr<Tkontr> kontr_;
  std::unique_ptr<TFind_Dlg> findDlg_;
  std::unique_ptr<TNewRec> newRec_;
  // Not owned here: it comes from main_->ModeWindow() and is set to null by the test that closes
  // the editor.
  TStac* stac_ = nullptr;
};

TEST_F(NewCardWindowTest, NewCardWithOkFillsTheCardAndTakesTheNextNumber) {
  // Collects the texts of message boxes shown while it lives; an empty list at the end means no
  // box appeared.
  ui::ScriptedAnswers answers;
  const auto [number, family] = person();
  ASSERT_FALSE(number.isEmpty());
  const qint64 before = counter().toLongLong();
  QString caption;
  // bInsert->click() does not return until the new-patient dialog is closed. The zero-delay timer
  // fires inside that wait, so the lambda reads the caption, types the number and presses OK.
  QTimer::singleShot(0, [&] {
    caption = newRec_->windowTitle();
    // A polis number with no series, so the new card's FAMILY is expected to come from that
    // insured person.
    data_->Stacion.FieldByName("NUMBER")->SetAsString(number);
    newRec_->setRgIngItemIndex(0);
    newRec_->OKBtn->click();
  });
  stac_->form->bInsert->click();
  EXPECT_EQ(caption, S("Завести нового пациента ..."));
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Insert);
  EXPECT_EQ(f("FAMILY")->AsString(), family);
  EXPECT_EQ(f("OPLAT")->AsInteger(), 1);
  // The new ID and the stored counter both equal the old counter plus one: counter "120" gives ID
  // 121 and counter "121".
  EXPECT_EQ(qint64(f("ID")->AsFloat()), before + 1);
  EXPECT_EQ(counter(), QString::number(before + 1));
  EXPECT_TRUE(stac_->form->bSave->isEnabled());
  EXPECT_EQ(stac_->form->PageControl1->currentIndex(), 0);
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(u'|').toStdString();
}

TEST_F(NewCardWindowTest, NewCardWithCancelLeavesNothing) {
  ui::ScriptedAnswers answers;
  const int cards = data_->Stacion.RecordCount();
  const double current = f("ID")->AsFloat();
  const QString before = counter();
  // Cancel must leave Browse, the same record count, the same current ID and the counter
  // unchanged, so no number is used up.
  QTimer::singleShot(0, [&] { newRec_->CancelBtn->click(); });
  // Here the dialog is reached through N2 instead of bInsert; the timer answers it the same way.
  stac_->N2->trigger();
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Browse);
  EXPECT_EQ(data_->Stacion.RecordCount(), cards);
  EXPECT_EQ(f("ID")->AsFloat(), current);
  EXPECT_EQ(counter(), before);
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(u'|').toStdString();
}

TEST_F(NewCardWindowTest, DeleteAsksAndNoKeepsTheCard) {
  // Answers are taken in order: No for the first delete question, Yes for the second.
  ui::ScriptedAnswers answers({ui::No, ui::Yes});
  const int cards = data_->Stacion.RecordCount();
  ASSERT_GT(cards, 1);
  const double id = f("ID")->AsFloat();
  stac_->form->bDelete->click();
  // Exactly one question after the click, answered No, so the record count stays.
  ASSERT_EQ(answers.texts().size(), 1);
  EXPECT_EQ(answers.texts()[0], S(" Вы действительно хотите удалить текущую запись? "));
  EXPECT_EQ(data_->Stacion.RecordCount(), cards);
  // The queued Yes answers this second delete; the count falls by one and the ID is no longer
  // found.
  stac_->N3->trigger();
  EXPECT_EQ(data_->Stacion.RecordCount(), cards - 1);
  EXPECT_FALSE(data_->Stacion.Locate("ID", id));
  // Operat may be inactive; only when it is active must it have no row of the deleted ID.
  EXPECT_FALSE(data_->Operat.Active() && data_->Operat.Locate("ID", id));
}

// Every file of a folder with its bytes.
std::map<QString, QByteArray> filesOf(const QString& folder) {
  // Maps each file's full path to its bytes; files that fail to open are left out. The sorted map
  // lets before and after be compared by name.
  std::map<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    if (file.open(QIODevice::ReadOnly)) files[file.fileName()] = file.readAll();
  }
  return files;
}

TEST_F(NewCardWindowTest, SaveWritesTheCardAndTurnsSaveOff) {
  ui::ScriptedAnswers answers;
  // A card that passes the checks once its MES code (which the demo cards
  // give for another kind of care) is taken off.
  bool clean = false;
  // Walks the cards from the first, putting each in Edit with KOD_MES cleared and asking
  // KontrolRecFindings. The first card with no findings breaks out before Next, so it stays
  // current and in Edit. Cards with findings are cancelled, which drops the cleared code.
  for (data_->Stacion.First(); !clean && !data_->Stacion.Eof(); data_->Stacion.Next()) {
    data_->Stacion.Edit();
    f("KOD_MES")->SetAsString(QString());
    clean = KontrolRecFindings(*data_).isEmpty();
    if (clean) break;
    data_->Stacion.Cancel();
  }
  ASSERT_TRUE(clean);
  // A changed value that the file check below can find.
  f("HOUSE")->SetAsString("77");
  EXPECT_TRUE(stac_->form->bSave->isEnabled());
  QStringList findings;
  // The check window may appear during the save. Every 50 ms this timer keeps kontr_'s lines and
  // clicks Button1 whenever the window is visible, so the save cannot wait forever and any
  // findings are reported.
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (!kontr_->isVisible()) return;
    findings = kontr_->Lines();
    kontr_->Button1->click();
  });
  guard.start(50);
  stac_->form->bSave->click();
  guard.stop();
  EXPECT_TRUE(findings.isEmpty()) << findings.join(u'|').toStdString();
  EXPECT_FALSE(stac_->form->bSave->isEnabled());
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Browse);
  dbf::OpenOptions ro;
  ro.readOnly = true;
  // Reads the saved row back from the dbf file at the dataset's RecNo, proving HOUSE reached the
  // disk.
  auto t = dbf::Table::open(data_->Stacion.FilePath(), ro);
  ASSERT_TRUE(t.ok());
  dbf::Record rec;
  ASSERT_TRUE(t.value()->read(uint32_t(data_->Stacion.RecNo()), rec).ok());
  EXPECT_EQ(rec.text(dbf::findField(t.value()->fields(), u"HOUSE")), "77");
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(u'|').toStdString();
}

TEST_F(NewCardWindowTest, SaveRefusedByTheValidationWritesNothing) {
  ui::ScriptedAnswers answers;
  data_->Stacion.Edit();
  // Emptying the diagnosis and the family gives findings, asserted before the save is tried.
  f("STAC_DIAG")->SetAsString("");
  f("FAMILY")->SetAsString("");
  ASSERT_FALSE(KontrolRecFindings(*data_).isEmpty());
  const auto before = filesOf(folder_);
  bool shown = false;
  // The timer fires inside N7's trigger. kontr_ must already be visible then, and Button1
  // dismisses it.
  QTimer::singleShot(0, [&] {
    shown = kontr_->isVisible();
    kontr_->Button1->click();
  });
  stac_->N7->trigger();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(stac_->form->bSave->isEnabled());
  EXPECT_NE(data_->Stacion.State(), ds::DataSetState::Browse);
  const auto after = filesOf(folder_);
  // Same file count and, per name, the same bytes; at() throws if a file of the snapshot vanished,
  // which fails the test.
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [name, bytes] : before) EXPECT_TRUE(after.at(name) == bytes) << name.toStdString();
}

// The rows of every table of the folder that carry the card number id.
QStringList rowsOfCard(const QString& folder, double id) {
  // Walks every file ending in ".dbf" in any case, skipping those that fail to open and those with
  // no ID field or an ID that is neither Numeric nor Float. It lists "file#record" for each record
  // not marked deleted whose ID equals id.
  QStringList found;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (!path.endsWith(QLatin1String(".dbf"), Qt::CaseInsensitive)) continue;
    dbf::OpenOptions ro;
    ro.readOnly = true;
    auto t = dbf::Table::open(path, ro);
    if (!t.ok()) continue;
    const int at = dbf::findField(t.value()->fields(), u"ID");
    if (at < 0 || (t.value()->fields()[size_t(at)].type != dbf::FieldType::Numeric && t.value()->fields()[size_t(at)].type != dbf::FieldType::Float)) continue;
    dbf::Record rec;
    for (uint32_t n = 1; n <= t.value()->recordCount(); ++n)
      if (t.value()->read(n, rec).ok() && !rec.deleted() && rec.number(at) == id)
        found << QFileInfo(path).fileName() + u'#' + QString::number(n);
  }
  return found;
}

// A new card abandoned ("Нет" at the close question, or "Не сохранять
// внесенные изменения" in the results window) leaves no row of its number in
// any table: its stage, the stage's service and leave, its representative.
TEST_F(NewCardWindowTest, AbandonedNewCardLeavesNoRowOfItsNumber) {
  // Two passes: first the editor is closed and answered No, then the results window's Button2 is
  // used. The close pass destroys the editor, so the second pass opens it again.
  for (const bool atClose : {true, false}) {
    SCOPED_TRACE(atClose ? "close" : "results window");
    ui::ScriptedAnswers answers;
    if (!stac_) {
      main_->N6->trigger();
      stac_ = dynamic_cast<TStac*>(main_->ModeWindow());
      ASSERT_TRUE(stac_);
    }
    QTimer::singleShot(0, [&] {
      // Item 1 this time, and no number typed, unlike the first test.
      newRec_->setRgIngItemIndex(1);
      newRec_->OKBtn->click();
    });
    stac_->form->bInsert->click();
    ASSERT_EQ(data_->Stacion.State(), ds::DataSetState::Insert);
    const double id = f("ID")->AsFloat();
    ASSERT_GT(id, 0);
    // Handbooks whose own numbering meets the card's number are no card rows.
    const QStringList handbooks = rowsOfCard(folder_, id);
    // What the stage editors and the representative dialog have written for
    // it meanwhile: a stage, its service and leave, a representative.
    const QDate day = QDate::currentDate().addDays(-3);
    for (const char* sql : {"insert into mtl (ID, NOM_MTL, START, END) values (:id, 1, :d, :d)",
                            "insert into mtlusl (ID, NOM_MTL, DOKAZ, USLUG, KOLVO) values (:id, 1, :d, 'A05.10.06', 1)",
                            "insert into otpusk (ID, NOM_MTL) values (:id, 1)",
                            "insert into parents (ID, FAMILY) values (:id, 'X')"}) {
      // Each statement runs as a query on the folder; only those with ":d" bind the day.
      ds::Query q("write");
      q.DatabaseName = folder_;
      q.SetSQL(QString::fromLatin1(sql));
      q.ParamByName("id")->SetValue(id);
      if (QByteArray(sql).contains(":d")) q.ParamByName("d")->SetValue(day);
      q.ExecSQL();
    }
    // One more row per statement, four in all, on top of the baseline.
    ASSERT_EQ(rowsOfCard(folder_, id).size(), handbooks.size() + 4) << rowsOfCard(folder_, id).join(u' ').toStdString();

    if (atClose) {
      // Queued just before close, so the No answers the close question.
      answers.push(ui::No);
      stac_->close();
      // Deferred deletes are flushed so the editor is really gone before the check; the pointer is
      // then cleared.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      stac_ = nullptr;
    } else {
      // While bSave->click() waits, the timer clicks Button2 of the check window.
      QTimer::singleShot(0, [&] { kontr_->Button2->click(); });
      stac_->form->bSave->click();
      EXPECT_FALSE(stac_->form->bSave->isEnabled());
    }
    // Only the baseline remains: all four written rows are gone.
    EXPECT_EQ(rowsOfCard(folder_, id), handbooks);
  }
}

// --- The search --------------------------------------------------------------------

class FindWindowTest : public NewCardWindowTest {
 protected:
  // IDs of the cards of the current type of stay in table order.
  QList<double> cardIds() {
    // Remembers the current card by bookmark, reads every ID from First to Eof and goes back. The
    // caller's current card is therefore unchanged.
    QList<double> ids;
    ds::Table& card = data_->Stacion;
    const ds::Bookmark at = card.GetBookmark();
    for (card.First(); !card.Eof(); card.Next()) ids << f("ID")->AsFloat();
    card.GotoBookmark(at);
    return ids;
  }
  double current() { return f("ID")->AsFloat(); }
};

TEST_F(FindWindowTest, SearchButtonShowsTheDialogWithItsCriteria) {
  ui::ScriptedAnswers answers;
  stac_->form->FounRec->click();
  ASSERT_TRUE(findDlg_->isVisible());
  // Non-modal, so click() returned at once and the dialog can be inspected.
  EXPECT_FALSE(findDlg_->isModal());
  QStringList names;
  for (int r = 0; r < TFind_Dlg::RowCount; ++r) names << findDlg_->FinParam->item(r, 0)->text();
  EXPECT_EQ(names, QStringList({S("Фамилия"), S("Имя"), S("Отчество"), S("Номер истории болезни"),
                                S("Дата поступления от"), S("Дата поступления до")}));
  EXPECT_TRUE(findDlg_->OKBtn->isVisible());
  EXPECT_FALSE(findDlg_->FindNext->isVisible());
  EXPECT_FALSE(findDlg_->FindNew->isEnabled());
  findDlg_->close();
  // After closing, N4 shows the dialog again.
  stac_->N4->trigger();
  EXPECT_TRUE(findDlg_->isVisible());
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(u'|').toStdString();
}

TEST_F(FindWindowTest, AllBlankStepsThroughEveryCardThenSaysDone) {
  ui::ScriptedAnswers answers;
  const QList<double> ids = cardIds();
  ASSERT_GT(ids.size(), 2);
  stac_->form->bBottom->click();
  stac_->FounRecClick();
  // Kept to prove the search leaves the work query's SQL as it was.
  const QString sql = data_->Query_Stac.SQLText();
  findDlg_->OKBtn->click();
  EXPECT_EQ(current(), ids[0]);
  EXPECT_FALSE(findDlg_->OKBtn->isVisible());
  EXPECT_TRUE(findDlg_->FindNext->isVisible());
  EXPECT_TRUE(findDlg_->FindNew->isEnabled());
  // Positions count from 1: after OK with blank criteria it reads "Запись № 1 из N".
  EXPECT_EQ(findDlg_->FindRes->text(), S("Запись № 1 из %1").arg(ids.size()));
  // Each FindNext moves one card in table order; with 5 cards, i runs 1..4 and ends at "Запись № 5
  // из 5".
  for (int i = 1; i < ids.size(); ++i) {
    findDlg_->FindNext->click();
    EXPECT_EQ(current(), ids[i]);
    EXPECT_EQ(findDlg_->FindRes->text(), S("Запись № %1 из %2").arg(i + 1).arg(ids.size()));
  }
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(u'|').toStdString();
  // One FindNext past the last card brings the closing message and stays on it.
  findDlg_->FindNext->click();
  EXPECT_EQ(answers.texts(), QStringList{S("Поиск завершен")});
  EXPECT_EQ(current(), ids.last());
  // The card table stays in the current type's range; the work query is
  // left as it was.
  EXPECT_EQ(cardIds(), ids);
  EXPECT_EQ(data_->Query_Stac.SQLText(), sql);
  // "Новый поиск" clears the values and brings "Найти" back.
  findDlg_->SetValue(TFind_Dlg::Family, "X");
  findDlg_->FindNew->click();
  EXPECT_TRUE(findDlg_->Value(TFind_Dlg::Family).isEmpty());
  EXPECT_TRUE(findDlg_->OKBtn->isVisible());
  EXPECT_FALSE(findDlg_->FindNext->isVisible());
  EXPECT_TRUE(findDlg_->FindRes->text().isEmpty());
}

TEST_F(FindWindowTest, SurnameTypedInLowerCaseFindsItsCard) {
  ui::ScriptedAnswers answers;
  const QList<double> ids = cardIds();
  data_->Stacion.Last();
  const double id = current();
  // Trimmed so the typed name carries no trailing spaces.
  const QString family = f("FAMILY")->AsString().trimmed();
  const qint64 nomib = f("NOMIB")->AsInteger();
  data_->Stacion.First();
  stac_->FounRecClick();
  // Typed in lower case together with NOMIB; starting from the first card, the search must reach
  // the last.
  findDlg_->SetValue(TFind_Dlg::Family, family.toLower());
  findDlg_->SetValue(TFind_Dlg::Nomib, QString::number(nomib));
  findDlg_->OKBtn->click();
  EXPECT_EQ(current(), id);
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(u'|').toStdString();
  EXPECT_EQ(cardIds(), ids);
  // Nobody of that name: the card stays.
  findDlg_->SetValue(TFind_Dlg::Family, S("Несуществующая"));
  findDlg_->OKBtn->click();
  EXPECT_EQ(answers.texts(), QStringList{S("Больной с заданными параметрами не найден")});
  EXPECT_EQ(current(), id);
}

TEST_F(FindWindowTest, CardWithFindingsIsNotLeft) {
  ui::ScriptedAnswers answers;
  data_->Stacion.Last();
  data_->Stacion.Edit();
  f("FAMILY")->SetAsString(QString());
  const double id = current();
  stac_->FounRecClick();
  QStringList findings;
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (!kontr_->isVisible()) return;
    findings = kontr_->Lines();
    kontr_->Button1->click();
  });
  // Emptying FAMILY gives findings. This 20 ms timer records kontr_'s lines and dismisses it while
  // OK waits.
  guard.start(20);
  findDlg_->OKBtn->click();
  guard.stop();
  EXPECT_FALSE(findings.isEmpty());
  // The search does not move off a card with findings: same ID, still in Edit, and the dialog back
  // at "Найти".
  EXPECT_EQ(current(), id);
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Edit);
  EXPECT_TRUE(findDlg_->OKBtn->isVisible());
  EXPECT_TRUE(findDlg_->FindRes->text().isEmpty());
}

TEST_F(FindWindowTest, DatesComeFromTheCalendarAndNomibTakesDigits) {
  ui::ScriptedAnswers answers;
  stac_->FounRecClick();
  QTableWidget* grid = findDlg_->FinParam;
  // Typing does not edit a date row.
  grid->setCurrentCell(TFind_Dlg::InFrom, 1);
  // The date cell is not editable by typing; F2 opens the date picker instead.
  EXPECT_FALSE(grid->item(TFind_Dlg::InFrom, 1)->flags() & Qt::ItemIsEditable);
  QTest::keyClick(grid, Qt::Key_F2);
  ASSERT_TRUE(findDlg_->DateTimePicker1->isVisible());
  EXPECT_EQ(findDlg_->Label1->text(), "*");
  findDlg_->DateTimePicker1->setDate(QDate(2024, 3, 5));
  // Return writes the picked date as day.month.year: 5 March 2024 gives "05.03.2024".
  QTest::keyClick(findDlg_->DateTimePicker1, Qt::Key_Return);
  EXPECT_FALSE(findDlg_->DateTimePicker1->isVisible());
  EXPECT_EQ(findDlg_->Value(TFind_Dlg::InFrom), "05.03.2024");
  QTest::keyClick(grid, Qt::Key_Delete);
  EXPECT_TRUE(findDlg_->Value(TFind_Dlg::InFrom).isEmpty());
  // The case-history number: digits only, at most 12.
  grid->setCurrentCell(TFind_Dlg::Nomib, 1);
  grid->editItem(grid->item(TFind_Dlg::Nomib, 1));
  auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
  ASSERT_TRUE(editor);
  // Letters are dropped and at most 12 digits kept: the digits 123456789012345 shrink to
  // "123456789012".
  QTest::keyClicks(editor, "12ab3456789012345");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();  // the grid takes the value after the key
  EXPECT_EQ(findDlg_->Value(TFind_Dlg::Nomib), "123456789012");
}

TEST_F(FindWindowTest, TheDialogClosesWithTheCardEditor) {
  ui::ScriptedAnswers answers;
  stac_->FounRecClick();
  ASSERT_TRUE(findDlg_->isVisible());
  stac_->close();
  // Lets the close take effect before the dialog's visibility is read.
  QApplication::processEvents();
  EXPECT_FALSE(findDlg_->isVisible());
}

TEST_F(FindWindowTest, Picture) {
  const QString out = qEnvironmentVariable("HARVEL_SCREENSHOTS");
  // Runs only when HARVEL_SCREENSHOTS names a folder.
  if (out.isEmpty()) GTEST_SKIP() << "HARVEL_SCREENSHOTS names no folder";
  ui::ScriptedAnswers answers;
  QDir().mkpath(out);
  stac_->FounRecClick();
  findDlg_->SetValue(TFind_Dlg::InFrom, "01.01.2000");
  findDlg_->OKBtn->click();
  // Lets pending events run before the dialog is grabbed.
  for (int k = 0; k < 5; ++k) QApplication::processEvents();
  EXPECT_TRUE(findDlg_->grab().save(out + "/find_dialog.png"));
}

}  // namespace
