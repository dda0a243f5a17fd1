// The settings file: record layout, scramble, lookups, rewrites and damage.
#include "database/DataFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An independent writer and reader of the record layout, so that the tests
// check the bytes on disk and not only that the class agrees with itself.
QByteArray scramble(QByteArray block) {
  const QByteArray key(TDataFile::kScrambleKey);
  for (int k = 1; k < block.size(); ++k) block[k] = char(block[k] ^ key[(k - 1) % 29]);
  return block;
}

QByteArray record(const QByteArray& section, const QByteArray& key, const QByteArray& payload,
                  qint32 magic = 274, std::optional<qint32> declaredSize = {}) {
  QByteArray h(80, '\0');
  qToLittleEndian<qint32>(magic, h.data());
  std::memcpy(h.data() + 4, section.constData(), size_t(section.size()));
  std::memcpy(h.data() + 40, key.constData(), size_t(key.size()));
  qToLittleEndian<qint32>(declaredSize.value_or(qint32(payload.size())), h.data() + 76);
  return scramble(h) + scramble(payload);
}

QByteArray textPayload(const QByteArray& text) { return text + '\0'; }

QByteArray doublePayload(double v) {
  QByteArray b(8, '\0');
  qToLittleEndian<double>(v, b.data());
  return b;
}

struct Decoded {
  QByteArray section, key, payload;
};

// Splits a file into unscrambled records; fails the test on bad layout.
QList<Decoded> decodeFile(const QByteArray& bytes) {
  QList<Decoded> out;
  qint64 pos = 0;
  while (pos < bytes.size()) {
    EXPECT_GE(bytes.size() - pos, 80);
    if (bytes.size() - pos < 80) break;
    const QByteArray h = scramble(bytes.mid(pos, 80));
    EXPECT_EQ(qFromLittleEndian<qint32>(h.constData()), 274);
    const qint32 size = qFromLittleEndian<qint32>(h.constData() + 76);
    Decoded d;
    d.section = QByteArray(h.constData() + 4);
    d.key = QByteArray(h.constData() + 40);
    d.payload = scramble(bytes.mid(pos + 80, size));
    out.append(d);
    pos += 80 + size;
  }
  return out;
}

class DataFileTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.filePath("harvel.ini"); }
  QByteArray contents() const {
    QFile f(path());
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }
  void put(const QByteArray& bytes) {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
};

TEST_F(DataFileTest, NewFileIsCreatedEmptyAndReadsGiveDefaults) {
  TDataFile ini(path());
  EXPECT_TRUE(QFile::exists(path()));
  EXPECT_EQ(contents().size(), 0);
  EXPECT_EQ(ini.ReadString("ToDay", "Otdel", "0"), "0");
  EXPECT_EQ(ini.ReadDate("export", "start", QDate(2024, 5, 6)), QDate(2024, 5, 6));
  EXPECT_EQ(ini.ReadFloat("export", "end", 1.5), 1.5);
  ini.WriteString("ToDay", "Otdel", "12");
  EXPECT_EQ(contents().size(), 80 + 3);
}

TEST_F(DataFileTest, RelativeNameResolvesInTheCurrentFolder) {
  const QString old = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  {
    TDataFile ini("harvel.ini");
    ini.WriteString("ToDay", "Otdel", "3");
  }
  QDir::setCurrent(old);
  EXPECT_EQ(TDataFile(path()).ReadString("ToDay", "Otdel", "0"), "3");
}

TEST_F(DataFileTest, TextsAndDatesRoundTripBySectionAndKey) {
  struct TextCase {
    const char* section;
    const char* key;
    QString value;
  };
  const TextCase texts[] = {
      {"ToDay", "Otdel", "7"},
      {"ToDay", "Name", QStringLiteral("Терапевтическое отделение")},
      {"reestr", "note", ""},
      {"Отчет", "x", "1"},
  };
  struct DateCase {
    const char* section;
    const char* key;
    QDate value;
  };
  const DateCase dates[] = {
      {"export", "start", QDate(2018, 12, 1)},
      {"export", "end", QDate(2018, 12, 31)},
      {"statform", "start", QDate(1899, 12, 30)},
      {"ToDay", "Data", QDate(2024, 2, 29)},
  };
  {
    TDataFile ini(path());
    for (const auto& c : texts) ini.WriteString(QString::fromUtf8(c.section), c.key, c.value);
    for (const auto& c : dates) ini.WriteDate(c.section, c.key, c.value);
  }
  TDataFile ini(path());  // a fresh object reads what the first one wrote
  for (const auto& c : texts)
    EXPECT_EQ(ini.ReadString(QString::fromUtf8(c.section), c.key, "default"), c.value) << c.key;
  for (const auto& c : dates)
    EXPECT_EQ(ini.ReadDate(c.section, c.key, QDate(2000, 1, 1)), c.value) << c.section << c.key;
  EXPECT_EQ(decodeFile(contents()).size(), std::size(texts) + std::size(dates));
}

TEST_F(DataFileTest, DateIsStoredAsDayCountSince30December1899) {
  {
    TDataFile ini(path());
    ini.WriteDate("export", "start", QDate(2000, 1, 1));
  }
  const QByteArray bytes = contents();
  ASSERT_EQ(bytes.size(), 88);
  EXPECT_EQ(uchar(bytes[0]), 0x12);  // the low byte of the magic is stored as it is
  const auto recs = decodeFile(bytes);
  ASSERT_EQ(recs.size(), 1);
  EXPECT_EQ(recs[0].section, "export");
  EXPECT_EQ(recs[0].key, "start");
  EXPECT_EQ(qFromLittleEndian<double>(recs[0].payload.constData()), 36526.0);

  EXPECT_EQ(TDataFile::DateToFloat(QDate(1900, 1, 1)), 2.0);
  // A time of day is a fraction and does not move the date.
  put(record("ToDay", "Data", doublePayload(43435.75)));
  EXPECT_EQ(TDataFile(path()).ReadDate("ToDay", "Data", {}), QDate(2018, 12, 1));
}

TEST_F(DataFileTest, ReadsFilesWrittenByTheLayoutItself) {
  put(record("export", "start", doublePayload(43435)) + record("ToDay", "Otdel", textPayload("4")) +
      record("ToDay", "Empty", QByteArray(1, '\0')));
  EXPECT_EQ(uchar(contents()[80 + 8]), 0x12);  // each header starts with it
  TDataFile ini(path());
  EXPECT_EQ(ini.ReadDate("export", "start", {}), QDate(2018, 12, 1));
  EXPECT_EQ(ini.ReadString("ToDay", "Otdel", "0"), "4");
  // An empty text is a 1-byte payload stored as a zero byte, not the default.
  EXPECT_EQ(contents().back(), '\0');
  EXPECT_EQ(ini.ReadString("ToDay", "Empty", "default"), "");
}

TEST_F(DataFileTest, RewriteKeepsOneRecordAtTheEnd) {
  TDataFile ini(path());
  ini.WriteString("ToDay", "Otdel", "1");
  ini.WriteDate("ToDay", "Data", QDate(2020, 1, 2));
  const qint64 before = contents().size();
  ini.WriteString("today", "OTDEL", "12345");
  EXPECT_EQ(contents().size(), before + 4);
  const auto recs = decodeFile(contents());
  ASSERT_EQ(recs.size(), 2);
  EXPECT_EQ(recs[0].key, "Data");
  EXPECT_EQ(recs[1].key, "OTDEL");
  EXPECT_EQ(ini.ReadString("ToDay", "Otdel", "0"), "12345");
  EXPECT_EQ(ini.ReadDate("ToDay", "Data", {}), QDate(2020, 1, 2));
}

TEST_F(DataFileTest, NamesMatchWithoutRegardToCaseCyrillicIncluded) {
  TDataFile ini(path());
  ini.WriteString("export", "start", "a");
  ini.WriteString(QStringLiteral("Отчет"), QStringLiteral("Ключ"), "b");
  EXPECT_EQ(ini.ReadString("EXPORT", "START", "-"), "a");
  EXPECT_EQ(ini.ReadString(QStringLiteral("ОТЧЕТ"), QStringLiteral("ключ"), "-"), "b");
  EXPECT_EQ(ini.ReadString("export", "star", "-"), "-");
}

TEST_F(DataFileTest, TestKeyFindsTheFirstRecordOfTheSection) {
  put(record("ToDay", "Otdel", textPayload("first")) + record("export", "start", textPayload("x")) +
      record("ToDay", "Data", textPayload("second")));
  TDataFile ini(path());
  EXPECT_EQ(ini.ReadString("today", "$test", "-"), "first");
  EXPECT_EQ(ini.ReadString("today", "$TEST", "-"), "-");  // only the exact text is special
  TDataFileHeader h;
  EXPECT_TRUE(ini.FindRecord("export", "$test", h));
  EXPECT_EQ(h.Key, "start");
  EXPECT_EQ(h.Size, 2);
}

TEST_F(DataFileTest, FloatPayloadsOfOtherLengths) {
  QByteArray longer = doublePayload(44000.0) + QByteArray(1016, 'z');  // 1,024 bytes in all
  put(record("s", "short", QByteArray(7, '\1')) + record("s", "long", longer) +
      record("s", "huge", QByteArray(1025, '\0')));
  TDataFile ini(path());
  EXPECT_EQ(ini.ReadFloat("s", "short", -1.0), -1.0);
  EXPECT_EQ(ini.ReadFloat("s", "long", -1.0), 44000.0);
  EXPECT_EQ(ini.ReadFloat("s", "huge", -1.0), -1.0);  // damaged: the default
}

TEST_F(DataFileTest, ReadBufferRefusesAPayloadLongerThanTheBuffer) {
  TDataFile ini(path());
  ini.WriteString("s", "k", "0123456789");
  char buf[11];
  EXPECT_EQ(ini.ReadBuffer("s", "k", buf, sizeof buf), 11);
  EXPECT_STREQ(buf, "0123456789");
  EXPECT_THROW(ini.ReadBuffer("s", "k", buf, 5), EDataFileError);
  EXPECT_EQ(ini.ReadBuffer("s", "absent", buf, 5), -1);
  QByteArray stream("old");
  EXPECT_EQ(ini.ReadStream("s", "k", stream), 11);
  EXPECT_EQ(stream, QByteArray("0123456789", 11));
}

TEST_F(DataFileTest, DeletingAMiddleRecordMovesTheRestUnchanged) {
  const QByteArray a = record("a", "1", textPayload("one"));
  const QByteArray b = record("b", "2", textPayload("two"));
  // A name field with bytes after its NUL: they carry no meaning and are
  // copied as they stand.
  QByteArray cHeader(80, '\0');
  qToLittleEndian<qint32>(274, cHeader.data());
  std::memcpy(cHeader.data() + 4, "c\0garbage", 9);
  std::memcpy(cHeader.data() + 40, "3", 1);
  qToLittleEndian<qint32>(4, cHeader.data() + 76);
  const QByteArray c = scramble(cHeader) + scramble(textPayload("thr"));
  put(a + b + c);
  TDataFile ini(path());
  ini.DeleteRecord("B", "2");
  EXPECT_EQ(contents(), a + c);
  EXPECT_EQ(ini.ReadString("c", "3", "-"), "thr");
  ini.DeleteRecord("b", "2");  // absent: nothing happens
  EXPECT_EQ(contents(), a + c);
}

// A damaged or foreign file reads as the defaults; a write keeps the damaged
// bytes in a copy beside it (never over an earlier copy or through a link)
// and writes the file anew from the sound records before the damage; a
// delete that removes nothing leaves it as it is.
TEST_F(DataFileTest, DamagedFilesReadAsDefaultsAndAreWrittenAnewKeepingACopy) {
  const QByteArray good = record("ToDay", "Otdel", textPayload("5"));
  const QByteArray truncatedPayload = record("ToDay", "Data", doublePayload(1.0)).left(84);
  struct Case {
    const char* what;
    QByteArray bytes;
    QByteArray sound;  // the records before the damage
  };
  const Case cases[] = {
      {"a text INI file from elsewhere",
       "[export]\r\nstart=01.12.2018\r\nend=31.12.2018\r\n; long enough for a header, and then some\r\n", {}},
      {"file cut inside the first header", good.left(50), {}},
      {"file cut inside a later header", good + good.left(79), good},
      {"payload runs past the end", good + truncatedPayload, good},
      {"negative payload size", good + record("ToDay", "Data", {}, 274, -5), good},
      {"huge payload size", record("ToDay", "Data", {}, 274, 0x7fffffff), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const QString& f : QDir(dir.path()).entryList(QDir::Files | QDir::System)) QFile::remove(dir.filePath(f));
    put(c.bytes);
    TDataFile ini(path());
    EXPECT_EQ(ini.ReadString("ToDay", "absent", "def"), "def");
    EXPECT_EQ(ini.ReadFloat("ToDay", "Data", -1.0), -1.0);
    EXPECT_EQ(ini.ReadString("ToDay", "Otdel", "0"), c.sound.isEmpty() ? "0" : "5");
    ini.DeleteRecord("ToDay", "absent");
    EXPECT_EQ(contents(), c.bytes);  // nothing removed, nothing written
    EXPECT_TRUE(ini.DamagedCopy().isEmpty());

    // An earlier copy and a planted link under the next name are passed by.
    {
      QFile earlier(path() + ".damaged");
      ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
      earlier.write("earlier");
    }
    ASSERT_TRUE(QFile::link(dir.filePath("target"), path() + ".damaged.2"));
    ini.WriteString("ToDay", "Nomer", "7");
    EXPECT_EQ(ini.DamagedCopy(), path() + ".damaged.3");
    QFile copy(ini.DamagedCopy());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), c.bytes);
    EXPECT_FALSE(QFile::exists(dir.filePath("target")));
    QFile earlier(path() + ".damaged");
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), QByteArray("earlier"));
    EXPECT_EQ(contents(), c.sound + record("ToDay", "Nomer", textPayload("7")));
    EXPECT_EQ(ini.ReadString("ToDay", "Nomer", ""), "7");
  }
}

// A delete that removes a sound record of a damaged file writes it anew and
// keeps the copy.
TEST_F(DataFileTest, ADeleteFromADamagedFileKeepsACopy) {
  const QByteArray a = record("a", "1", textPayload("one"));
  const QByteArray b = record("b", "2", textPayload("two"));
  put(a + b + QByteArray(20, 'x'));
  TDataFile ini(path());
  ini.DeleteRecord("a", "1");
  EXPECT_EQ(contents(), b);
  EXPECT_EQ(ini.DamagedCopy(), path() + ".damaged");
}

TEST_F(DataFileTest, RecordsBeforeTheDamageStillRead) {
  // Lookups stop at the first match, as the program always read the file.
  put(record("ToDay", "Otdel", textPayload("5")) + QByteArray(20, 'x'));
  TDataFile ini(path());
  EXPECT_EQ(ini.ReadString("ToDay", "Otdel", "0"), "5");
}

TEST_F(DataFileTest, OverlongNamesAreRefused) {
  TDataFile ini(path());
  ini.WriteString("s", "k", "v");
  const QByteArray before = contents();
  const QString name35(35, u'N');
  ini.WriteString(name35, name35, "ok");
  EXPECT_EQ(ini.ReadString(name35, name35, "-"), "ok");
  EXPECT_THROW(ini.WriteString(QString(36, u'N'), "k", "x"), EDataFileError);
  EXPECT_THROW(ini.WriteString("s", QString(36, QChar(0x0416)), "x"), EDataFileError);
  EXPECT_EQ(decodeFile(contents()).size(), 2);
}

TEST_F(DataFileTest, AWriteReplacesTheFileWholeAndLeavesNothingBeside) {
  TDataFile ini(path());
  for (int i = 0; i < 20; ++i) ini.WriteString("s", QString::number(i % 5), QString(i, u'x'));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"harvel.ini"});
  EXPECT_EQ(decodeFile(contents()).size(), 5);
}

// A link planted as harvel.ini in the shared folder: the settings are
// read through it, but a write replaces the link by a file of its own and
// never touches what the link points at; a dangling link makes no file at
// its target.
TEST_F(DataFileTest, ALinkUnderTheNameIsReplacedNeverWrittenThrough) {
  QTemporaryDir elsewhere;
  const QString target = elsewhere.filePath("secret.ini");
  const QByteArray targetBytes = record("ToDay", "Otdel", textPayload("7"));
  {
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(targetBytes);
  }
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    QFile::remove(path());
    const QString to = dangling ? elsewhere.filePath("missing.ini") : target;
    ASSERT_TRUE(QFile::link(to, path()));
    {
      TDataFile ini(path());
      if (!dangling) EXPECT_EQ(ini.ReadString("ToDay", "Otdel", "-"), "7");
      ini.WriteString("ToDay", "Otdel", "12");
      EXPECT_EQ(ini.ReadString("ToDay", "Otdel", "-"), "12");
    }
    EXPECT_FALSE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(decodeFile(contents()).size(), 1);
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), targetBytes) << "the link's target was written";
    EXPECT_FALSE(QFile::exists(elsewhere.filePath("missing.ini")));
  }
}

// A harvel.ini the user may not write is read all the same; a write is
// refused naming it, and the file stays as it was.
TEST_F(DataFileTest, AReadOnlyFileIsReadAndItsWritesRefused) {
  put(record("ToDay", "Otdel", textPayload("5")));
  // Read-only for whoever runs the test: the superuser writes a file of any
  // mode, not an immutable one ("Operation not permitted").
  struct ReadOnly {
    QByteArray name;
    bool immutable = false;
    explicit ReadOnly(const QString& path) : name(QFile::encodeName(path)) {
      if (::geteuid() != 0) {
        ::chmod(name.constData(), 0444);
        return;
      }
      const int fd = ::open(name.constData(), O_RDONLY);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      }
      if (fd >= 0) ::close(fd);
    }
    ~ReadOnly() {
      const int fd = ::open(name.constData(), O_RDONLY);
      int flags = 0;
      if (immutable && fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
      ::chmod(name.constData(), 0644);
    }
  } readOnly(path());
  if (::geteuid() == 0 && !readOnly.immutable) GTEST_SKIP() << "this file system cannot make a file immutable";
  TDataFile ini(path());
  EXPECT_EQ(ini.ReadString("ToDay", "Otdel", "-"), "5");
  try {
    ini.WriteString("ToDay", "Otdel", "6");
    FAIL() << "the write went through";
  } catch (const EDataFileError& e) {
    EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(path()))) << e.what();
  }
  EXPECT_EQ(ini.ReadString("ToDay", "Otdel", "-"), "5");
}

TEST_F(DataFileTest, AFileThatCannotBeCreatedIsAnErrorNamingIt) {
  const QString bad = dir.filePath("no/such/folder/harvel.ini");
  try {
    TDataFile ini(bad);
    FAIL();
  } catch (const EDataFileError& e) {
    EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(bad))) << e.what();
  }
}

TEST_F(DataFileTest, AnOverriddenScrambleIsUsedForEveryBlock) {
  struct Plain : TDataFile {
    using TDataFile::TDataFile;
    void Decode(char*, int) override {}
  };
  {
    Plain ini(path());
    ini.WriteString("s", "k", "visible");
  }
  EXPECT_TRUE(contents().contains("visible"));
  EXPECT_EQ(TDataFile(path()).ReadString("s", "k", "other key"), "other key");
}

}  // namespace
