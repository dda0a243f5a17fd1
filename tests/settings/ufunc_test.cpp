// Helper routines of the table and form layer: years between dates, the
// version text of a program file, the flashing hint over an edit.
#include "database/uFunc.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

TEST(YearsBetween, WholeYearsNeverNegative) {
  struct Case {
    QDate from, to;
    int expect;
  };
  const Case cases[] = {
      {QDate(2000, 2, 29), QDate(2001, 2, 28), 0},
      {QDate(2000, 2, 29), QDate(2001, 3, 1), 1},
      {QDate(1950, 6, 15), QDate(2018, 6, 14), 67},
      {QDate(1950, 6, 15), QDate(2018, 6, 15), 68},
      {QDate(2018, 6, 15), QDate(2018, 6, 15), 0},
      {QDate(2018, 6, 15), QDate(2000, 1, 1), 0},  // later date before the earlier one
      {QDate(), QDate(2000, 1, 1), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(YearsBetween(c.from, c.to), c.expect)
        << c.from.toString(Qt::ISODate).toStdString() << " " << c.to.toString(Qt::ISODate).toStdString();
}

// A file with a fixed file information block somewhere inside, as a Windows
// program carries it in its version resource.
QByteArray versionBlock(quint16 major, quint16 minor, quint16 release, quint16 build) {
  QByteArray b(52, '\0');
  qToLittleEndian<quint32>(0xFEEF04BDu, b.data());
  qToLittleEndian<quint32>(0x00010000u, b.data() + 4);
  qToLittleEndian<quint32>(quint32(major) << 16 | minor, b.data() + 8);
  qToLittleEndian<quint32>(quint32(release) << 16 | build, b.data() + 12);
  return b;
}

TEST(FileVersionText, ReadsMajorMinorRelease) {
  QTemporaryDir dir;
  auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return dir.filePath(name);
  };
  const QByteArray filler(4096, 'M');
  EXPECT_EQ(FileVersionText(write("a.exe", filler + versionBlock(5, 2, 17, 300) + filler)), "5.2.17");
  EXPECT_EQ(FileVersionText(write("b.exe", filler)), "");
  // The signature alone, without the structure version after it, is no block.
  QByteArray fake = versionBlock(9, 9, 9, 9);
  fake[4] = 7;
  EXPECT_EQ(FileVersionText(write("c.exe", filler + fake + versionBlock(1, 0, 3, 0))), "1.0.3");
  EXPECT_EQ(FileVersionText(write("d.exe", QByteArray("\xBD\x04\xEF\xFE", 4))), "");
  EXPECT_EQ(FileVersionText(dir.filePath("missing.exe")), "");
  // Our own programs carry the block too (the version of project() in CMakeLists.txt).
  EXPECT_EQ(FileVersionText("/proc/self/exe"), "0.1.0");
}

class FlashHintTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char arg0[] = "ufunc_test";
    static char* argv[] = {arg0, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  static int hintsOf(QWidget* w) {
    int shown = 0;
    for (QLabel* l : w->findChildren<QLabel*>("EditHint"))
      if (l->isVisible()) ++shown;
    return shown;
  }
};

TEST_F(FlashHintTest, ShowsTheShortHintAboveTheEdit) {
  QLineEdit edit;
  edit.setToolTip("Создана промежуточная карта|long help");
  edit.move(200, 300);
  edit.show();
  QWidget* hint = ShowEditHint(&edit);
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(qobject_cast<QLabel*>(hint)->text(), "Создана промежуточная карта");
  EXPECT_EQ(hint->geometry().top(), edit.mapToGlobal(QPoint(0, 0)).y() - 25);
  EXPECT_EQ(hint->geometry().left(), edit.mapToGlobal(QPoint(0, 0)).x());
  EXPECT_TRUE(hint->isVisible());
  HideEditHint(hint);
  EXPECT_EQ(hint, nullptr);
  EXPECT_EQ(hintsOf(&edit), 0);
}

TEST_F(FlashHintTest, WithMinusOneNoMessageIsProcessed) {
  QLineEdit edit;
  edit.setToolTip("hint");
  edit.show();
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  FlashHint(&edit, -1);
  EXPECT_FALSE(ran);
  EXPECT_EQ(hintsOf(&edit), 0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(ran);
}

TEST_F(FlashHintTest, TheHintStaysWhileMessagesRunAndASecondFlashDoesNothing) {
  QLineEdit edit;
  edit.setToolTip("hint");
  edit.show();
  int seenDuring = -1;
  bool nestedReturned = false;
  QTimer::singleShot(0, [&] {
    seenDuring = hintsOf(&edit);
    FlashHint(&edit, 1000000);  // would run a long time if it were not refused
    nestedReturned = true;
  });
  FlashHint(&edit, 50);
  EXPECT_EQ(seenDuring, 1);
  EXPECT_TRUE(nestedReturned);
  EXPECT_EQ(hintsOf(&edit), 0);
}

}  // namespace
