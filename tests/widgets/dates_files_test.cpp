// Date fields that take a date typed or pasted whole, and the file dialogs'
// service: filter names, the folder kept between runs, scripted answers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "platform/dataset/memtable.h"
#include "platform/widgets/dateedit.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/filechooser.h"
#include "platform/widgets/registry.h"
#include "type_text.h"

using namespace ds;

namespace {

std::unique_ptr<MemTable> dates() {
  auto t = std::make_unique<MemTable>("Dates");
  t->AddFieldDef("DR", FieldType::Date);
  t->Open();
  t->Append();
  t->Post();
  t->First();
  return t;
}

// The edit's cursor where a click in its middle leaves it.
void clickInTheMiddle(QLineEdit* e) {
  QTest::mouseClick(e, Qt::LeftButton, Qt::NoModifier, QPoint(e->width() / 2, e->height() / 2));
}

}  // namespace

TEST(WholeDate, FormsPeopleTypeOrCopy) {
  struct Case {
    const char* text;
    QDate date;
  } cases[] = {{"01.12.2026", {2026, 12, 1}}, {" 1.12.2026 ", {2026, 12, 1}}, {"01122026", {2026, 12, 1}},
               {"01/12/2026", {2026, 12, 1}}, {"2026-12-01", {2026, 12, 1}}, {"01.12.26", {2026, 12, 1}},
               {"31.02.2026", {}},            {"12.2026", {}},               {"вчера", {}}};
  for (const Case& c : cases) EXPECT_EQ(ui::WholeDate(QString::fromUtf8(c.text)), c.date) << c.text;
}

// An empty date mask clicked in its middle fills from its first place, and
// a date pasted replaces the whole text; either way the record takes it.
TEST(DBDateEditTest, DateTypedOrPastedWholeIsTakenWhole) {
  auto t = dates();
  DataSource src(t.get());
  QWidget form;
  auto* layout = new QVBoxLayout(&form);
  auto* dr = new ui::DBDateEdit(&form);
  auto* other = new QLineEdit(&form);
  layout->addWidget(dr);
  layout->addWidget(other);
  dr->setDataSource(&src);
  dr->setDataField("DR");
  form.show();
  QApplication::setActiveWindow(&form);
  dr->setFocus();
  clickInTheMiddle(dr);
  typeText(dr, "01122026");
  ASSERT_TRUE(dr->UpdateRecord());
  EXPECT_EQ(t->FieldByName("DR")->AsDate(), QDate(2026, 12, 1)) << dr->text().toStdString();

  // Typed with its points, into an emptied field.
  dr->selectAll();
  QTest::keyClick(dr, Qt::Key_Delete);
  clickInTheMiddle(dr);
  typeText(dr, "02.11.2025");
  ASSERT_TRUE(dr->UpdateRecord());
  EXPECT_EQ(t->FieldByName("DR")->AsDate(), QDate(2025, 11, 2)) << dr->text().toStdString();

  // Pasted with the cursor anywhere.
  QGuiApplication::clipboard()->setText(QStringLiteral("3.4.2024"));
  dr->setCursorPosition(4);
  QTest::keyClick(dr, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(dr->text(), QStringLiteral("03.04.2024"));
  ASSERT_TRUE(dr->UpdateRecord());
  EXPECT_EQ(t->FieldByName("DR")->AsDate(), QDate(2024, 4, 3));
}

// Qt's date edit with the cursor in any section: a whole date typed or
// pasted becomes the date.
TEST(DateEditTest, DateTypedOrPastedWholeIsTakenWhole) {
  ui::DateEdit edit;
  edit.setDate(QDate(2026, 3, 13));
  edit.show();
  QApplication::setActiveWindow(&edit);
  edit.setFocus();
  for (const char* typed : {"01.12.2026", "01122026", "5.6.2027"}) {
    for (int section : {0, 1, 2}) {
      edit.setDate(QDate(2026, 3, 13));
      edit.setCurrentSectionIndex(section);
      typeText(&edit, QString::fromLatin1(typed));
      const QDate want = ui::WholeDate(QString::fromLatin1(typed));
      EXPECT_EQ(edit.date(), want) << typed << " from section " << section;
    }
  }
  // A slip before the date does not count.
  edit.setDate(QDate(2026, 3, 13));
  typeText(&edit, QStringLiteral("7"));
  typeText(&edit, QStringLiteral("01.12.2026"));
  EXPECT_EQ(edit.date(), QDate(2026, 12, 1));

  QGuiApplication::clipboard()->setText(QStringLiteral("2025-01-31"));
  edit.setCurrentSectionIndex(1);
  QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit.date(), QDate(2025, 1, 31));
  // A section at a time still works as Qt's edit does.
  edit.setSelectedSection(QDateTimeEdit::DaySection);
  typeText(&edit, QStringLiteral("15"));
  EXPECT_EQ(edit.date(), QDate(2025, 1, 15));
}

// A filter shows its Russian name and its patterns as written, and finds
// the files in any letter case.
TEST(FileChooserTest, FilterShowsItsNameAndMatchesAnyCase) {
  const QString f = ui::FileFilter(QStringLiteral("Файлы ответов"), QStringLiteral("OUT_*.DBF"));
  QTemporaryDir dir;
  for (const char* name : {"out_0104.dbf", "OUT_0105.DBF", "in_0104.dbf"}) {
    QFile file(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ui::FileRequest r;
  r.title = QStringLiteral("Ответ");
  r.folder = dir.path();
  r.filters = {f};
  QStringList shownFilters;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(d);
    auto* types = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_TRUE(types);
    for (int i = 0; i < types->count(); ++i) shownFilters << types->itemText(i);
    d->reject();
  });
  EXPECT_TRUE(ui::ChooseFile(r).isEmpty());
  EXPECT_EQ(shownFilters, QStringList{QStringLiteral("Файлы ответов (OUT_*.DBF)")});
  // The patterns it matches with: the last group, in any letter case.
  const QString masks = f.mid(f.lastIndexOf('(') + 1).chopped(1);
  QStringList found;
  for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
    for (const QString& m : masks.split(u' '))
      if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(m)).match(name).hasMatch()) found << name;
  found.sort();
  EXPECT_EQ(found, (QStringList{QStringLiteral("OUT_0105.DBF"), QStringLiteral("out_0104.dbf")}));
}

// The dialog's list speaks Russian whatever the desktop's language: the
// kind of a folder and of a file, the date a file was changed.
TEST(FileChooserTest, ListColumnsInRussian) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Образцы")));
  {
    QFile file(dir.filePath(QStringLiteral("out_0104.dbf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2560, 'x'));
  }
  const QDateTime changed = QFileInfo(dir.filePath(QStringLiteral("out_0104.dbf"))).lastModified();
  ui::FileRequest r;
  r.title = QStringLiteral("Ответ");
  r.folder = dir.path();
  r.filters = {ui::FileFilter(QStringLiteral("Файлы ответов"), QStringLiteral("OUT_*.DBF"))};
  QMap<QString, QStringList> rows;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(d);
    auto* list = d->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(list);
    QAbstractItemModel* m = list->model();
    QTest::qWaitFor([&] { return m->rowCount(list->rootIndex()) == 2; }, 5000);
    for (int row = 0; row < m->rowCount(list->rootIndex()); ++row) {
      QStringList cells;
      for (int col = 0; col < m->columnCount(list->rootIndex()); ++col)
        cells << m->index(row, col, list->rootIndex()).data().toString();
      rows[cells.first()] = cells;
    }
    d->reject();
  });
  EXPECT_TRUE(ui::ChooseFile(r).isEmpty());
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[QStringLiteral("Образцы")].value(2), QStringLiteral("Папка"));
  EXPECT_EQ(rows[QStringLiteral("out_0104.dbf")].value(2), QStringLiteral("Файл DBF"));
  EXPECT_EQ(rows[QStringLiteral("out_0104.dbf")].value(3), changed.toString(QStringLiteral("dd.MM.yyyy hh:mm")));
  EXPECT_EQ(rows[QStringLiteral("out_0104.dbf")].value(1), QStringLiteral("2,5 КБ"));
}

// A save dialog proposes the name as given, with its own extension (not the
// letter classes that find a file in any case), shows the filter's name,
// and has room for the date of change.
TEST(FileChooserTest, SaveDialogProposesTheNameWhole) {
  QTemporaryDir dir;
  {
    QFile file(dir.filePath(QStringLiteral("F14_old.xlsx")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(123456, 'x'));
  }
  ui::FileRequest r;
  r.kind = ui::FileRequest::Save;
  r.title = QStringLiteral("Сохранение справки о стоимости");
  r.folder = dir.path();
  r.proposedName = QStringLiteral("Form_108.xlsx");
  r.defaultSuffix = QStringLiteral("xlsx");
  r.filters = {ui::FileFilter(QStringLiteral("Книги Excel"), QStringLiteral("*.xlsx"))};
  QString proposed, shownFilter;
  bool dateWhole = false;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(d);
    auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* types = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    auto* list = d->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(name && types && list);
    proposed = name->text();
    shownFilter = types->currentText();
    QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 1; }, 5000);
    // The size, the kind and the date of change read whole.
    dateWhole = true;
    for (int column = 1; column <= 3; ++column) {
      const QString text = list->model()->index(0, column, list->rootIndex()).data().toString();
      dateWhole = dateWhole && !text.isEmpty() &&
                  list->columnWidth(column) >= list->fontMetrics().horizontalAdvance(text);
    }
    d->reject();
  });
  EXPECT_TRUE(ui::ChooseFile(r).isEmpty());
  EXPECT_EQ(proposed, QStringLiteral("Form_108.xlsx"));
  EXPECT_EQ(shownFilter, QStringLiteral("Книги Excel (*.xlsx)"));
  EXPECT_TRUE(dateWhole);
  EXPECT_EQ(ui::SaveFilter(r.filters.first()), QStringLiteral("Книги Excel (*.xlsx) (*.xlsx)"));
}

// The folder a file was chosen in is where the next request of that place
// starts, also in a later run (the settings store); a cancelled request
// keeps what was kept.
TEST(FileChooserTest, FolderOfTheLastChoiceIsKeptPerPlace) {
  QTemporaryDir dir;
  ui::Registry::SetStoreFile(dir.filePath(QStringLiteral("store.ini")));
  const QString first = dir.filePath(QStringLiteral("first")), second = dir.filePath(QStringLiteral("second"));
  QDir().mkpath(first);
  QDir().mkpath(second);
  ui::FileRequest r;
  r.kind = ui::FileRequest::Save;
  r.place = QStringLiteral("Form14");
  r.folder = first;
  EXPECT_EQ(ui::StartFolder(r), first);
  {
    ui::ScriptedFiles files({second + QStringLiteral("/F14.xlsx"), QString()});
    EXPECT_EQ(ui::ChooseFile(r), second + QStringLiteral("/F14.xlsx"));
    EXPECT_EQ(ui::StartFolder(r), second);
    EXPECT_TRUE(ui::ChooseFile(r).isEmpty());
    EXPECT_EQ(ui::StartFolder(r), second);
    ASSERT_EQ(files.asked().size(), 2u);
  }
  // Another place keeps its own; a kept folder that is gone falls back.
  ui::FileRequest other = r;
  other.place = QStringLiteral("CostCertificate");
  EXPECT_EQ(ui::StartFolder(other), first);
  QDir(second).removeRecursively();
  EXPECT_EQ(ui::StartFolder(r), first);
  ui::Registry::SetStoreFile(QString());
}
