// ZipWriter: entries by bare name with deflate, parts that join into the
// ZIP, and failures or a cancel that leave the earlier archive alone.
#include "platform/archive/zipwriter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString put(const QString& folder, const QString& name, const QByteArray& bytes) {
  QDir().mkpath(folder);
  QFile f(QDir(folder).filePath(name));
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return f.fileName();
}

QByteArray noise(int n, quint32 seed) {
  QRandomGenerator g(seed);
  QByteArray b(n, '\0');
  for (char& c : b) c = char(g.bounded(256));
  return b;
}

QStringList entryNames(const QString& zip) {
  int err = 0;
  zip_t* za = zip_open(QFile::encodeName(zip).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  EXPECT_NE(za, nullptr) << err;
  QStringList names;
  if (!za) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
    names << QString::fromUtf8(zip_get_name(za, zip_uint64_t(i), 0));
  zip_close(za);
  return names;
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(ZipWriter, BareNamesMissingFilesLeftOut) {
  QTemporaryDir d;
  const QString a = put(d.filePath("in/sub"), "a.dbf", QByteArray(5000, 'a'));
  const QString b = put(d.filePath("in"), "B.MDX", "bb");
  archive::ZipWriter w;
  const auto r = w.write(d.filePath("out.zip"), {a, d.filePath("in/missing.dbf"), b});
  ASSERT_TRUE(r.ok()) << r.reason.toStdString();
  EXPECT_EQ(r.written, QStringList{d.filePath("out.zip")});
  EXPECT_EQ(entryNames(d.filePath("out.zip")), (QStringList{"a.dbf", "B.MDX"}));
  EXPECT_LT(QFileInfo(d.filePath("out.zip")).size(), 1000);  // deflated
}

TEST(ZipWriter, PartsAtTheLimitJoinIntoTheZip) {
  QTemporaryDir d;
  // Noise does not compress: the archive is a little over 3 x 100,000 bytes.
  const QString big = put(d.filePath("in"), "big.dbf", noise(300000, 7));
  archive::ZipWriter w;
  w.PartSize = 100000;
  const QString zip = d.filePath("st_1010101.zip");
  // Stale parts of an earlier, larger run go.
  for (int n = 1; n <= 6; ++n)
    put(d.path(), QFileInfo(archive::ZipWriter::PartName(zip, n)).fileName(), "old");
  const auto r = w.write(zip, {big});
  ASSERT_TRUE(r.ok()) << r.reason.toStdString();
  ASSERT_EQ(r.written.size(), 4);
  EXPECT_EQ(r.written, archive::ZipWriter::ExistingParts(zip));
  EXPECT_EQ(QFileInfo(r.written[0]).fileName(), "st_1010101.001");
  EXPECT_EQ(QFileInfo(r.written[3]).fileName(), "st_1010101.004");
  QByteArray joined;
  for (const QString& p : r.written) {
    const QByteArray part = readAll(p);
    EXPECT_LE(part.size(), 100000);
    joined += part;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(readAll(r.written[i]).size(), 100000);
  const QString whole = put(d.filePath("check"), "whole.zip", joined);
  EXPECT_EQ(entryNames(whole), QStringList{"big.dbf"});
  EXPECT_FALSE(QFile::exists(zip));

  // The next, small run replaces the parts by one file.
  const auto small = w.write(zip, {put(d.filePath("in"), "small.dbf", "x")});
  ASSERT_TRUE(small.ok());
  EXPECT_TRUE(archive::ZipWriter::ExistingParts(zip).isEmpty());
  EXPECT_EQ(entryNames(zip), QStringList{"small.dbf"});
}

TEST(ZipWriter, CancelAndWriteFailureKeepTheEarlierArchive) {
  QTemporaryDir d;
  const QString zip = d.filePath("st.zip");
  put(d.path(), "st.zip", "earlier");
  const QString big = put(d.filePath("in"), "big.dbf", noise(400000, 3));
  const QStringList before = QDir(d.path()).entryList(QDir::Files | QDir::Hidden);

  archive::ZipWriter w;
  int reports = 0;
  w.Progress = [&](double f) {
    EXPECT_GE(f, 0.0);
    EXPECT_LE(f, 1.0);
    return ++reports < 2;
  };
  const auto cancelled = w.write(zip, {big});
  EXPECT_EQ(cancelled.kind, archive::ZipResult::Cancelled);
  EXPECT_EQ(readAll(zip), "earlier");
  EXPECT_EQ(QDir(d.path()).entryList(QDir::Files | QDir::Hidden), before);

  // A full disk: the process may not write past 100,000 bytes of a file.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto* handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit l = saved;
  l.rlim_cur = 100000;
  setrlimit(RLIMIT_FSIZE, &l);
  archive::ZipWriter w2;
  const auto failed = w2.write(zip, {big});
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, handler);
  EXPECT_EQ(failed.kind, archive::ZipResult::Failed);
  EXPECT_FALSE(failed.reason.isEmpty());
  EXPECT_EQ(failed.file, zip);
  EXPECT_EQ(readAll(zip), "earlier");
  EXPECT_EQ(QDir(d.path()).entryList(QDir::Files | QDir::Hidden), before);
}

namespace {

QStringList leftovers(const QString& folder) {
  QStringList out;
  for (const QString& n : QDir(folder).entryList(QDir::Files | QDir::Hidden))
    if (n.contains(QStringLiteral(".writing"))) out << n;
  return out;
}

}  // namespace

// An export killed while it packs (a power cut, a crash): what it leaves
// beside the archive is readable by its owner alone, and the next write
// takes it away; the earlier archive stays whole until a new one replaces it.
TEST(ZipWriter, AKilledWriteLeavesNothingOthersCanReadAndTheNextWriteCleansUp) {
  QTemporaryDir d;
  const QString zip = d.filePath("st_1010101.zip");
  const QString big = put(d.filePath("in"), "big.dbf", noise(3000000, 5));
  int leftBehind = 0;
  for (int run = 0; run < 30; ++run) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      archive::ZipWriter w;
      w.CompressionLevel = 0;
      w.PartSize = (run % 2) ? 1000000 : 0;
      for (;;) w.write(zip, {big});
    }
    usleep(useconds_t(20000 + (run * 7919) % 150000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    for (const QString& n : leftovers(d.path())) {
      ++leftBehind;
      const QFile::Permissions p = QFile::permissions(d.filePath(n));
      EXPECT_FALSE(p & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) << n.toStdString();
    }
  }
  archive::ZipWriter w;
  w.PartSize = 0;
  ASSERT_TRUE(w.write(zip, {big}).ok());
  EXPECT_EQ(leftovers(d.path()), QStringList());
  EXPECT_EQ(entryNames(zip), QStringList{"big.dbf"});
  RecordProperty("runs_that_left_a_partial_file", leftBehind);
}

// The cleanup leaves alone a partial file that a running write holds (an
// export on another workstation), takes it once nobody does, and takes the
// scratch files an earlier version's packing left.
TEST(ZipWriter, LeftoversGoUnlessAWriteHoldsThem) {
  QTemporaryDir d;
  const QString held = put(d.path(), "st.zip.zip-4242.writing", "partial");
  const QString old = put(d.path(), "st.zip.zip-4243.writing.Ab12Cd", "partial");
  const QString part = put(d.path(), "st.001.part-4244.writing", "partial");
  const QString other = put(d.path(), "st.zip", "archive");
  const int fd = ::open(QFile::encodeName(held).constData(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  archive::ZipWriter::RemoveLeftovers(d.path());
  EXPECT_TRUE(QFile::exists(held));
  EXPECT_FALSE(QFile::exists(old));
  EXPECT_FALSE(QFile::exists(part));
  EXPECT_TRUE(QFile::exists(other));
  ::close(fd);
  archive::ZipWriter::RemoveLeftovers(d.path());
  EXPECT_FALSE(QFile::exists(held));
  EXPECT_TRUE(QFile::exists(other));
}
