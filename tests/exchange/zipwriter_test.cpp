// ZipWriter: entries by bare name with deflate, parts that join into the
// ZIP, and failures or a cancel that leave the earlier archive alone.
#include "platform/archive/zipwriter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/fixture/FixtureBuilder.h"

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

namespace {

// The archive libzip makes of the files when it packs them itself, one
// entry after another with its own deflate: the archive the export has
// always written, which a faster packing must give byte for byte.
QByteArray packedByLibzip(const QStringList& files, int level) {
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &e);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &e);
  EXPECT_NE(za, nullptr);
  zip_error_fini(&e);
  if (!za) return {};
  zip_source_keep(buffer);
  for (const QString& file : files) {
    const QFileInfo fi(file);
    if (!fi.isFile()) continue;
    zip_source_t* src = zip_source_file(za, QFile::encodeName(file).constData(), 0, -1);
    const zip_int64_t idx =
        zip_file_add(za, fi.fileName().toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    EXPECT_GE(idx, 0);
    zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, zip_uint32_t(level));
  }
  EXPECT_EQ(zip_close(za), 0);
  QByteArray out;
  EXPECT_EQ(zip_source_open(buffer), 0);
  zip_source_seek(buffer, 0, SEEK_END);
  out.resize(qsizetype(zip_source_tell(buffer)));
  zip_source_seek(buffer, 0, SEEK_SET);
  EXPECT_EQ(zip_source_read(buffer, out.data(), zip_uint64_t(out.size())), zip_int64_t(out.size()));
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

}  // namespace

// The archive of a data folder's files and of the awkward ones (empty, small
// and large noise that does not compress, a Cyrillic name, a name given
// twice, a missing file) is byte for byte the one libzip makes packing the
// entries one after another, at every level, whole and joined from parts.
TEST(ZipWriter, ArchiveIsByteForByteLibzipsOwn) {
  QTemporaryDir d;
  ASSERT_TRUE(fixture::buildDataFolder(d.filePath("data")).ok());
  QStringList files;
  QDirIterator it(d.filePath("data"), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  files.sort();
  ASSERT_GT(files.size(), 20);
  files << put(d.filePath("odd"), "empty.dbf", {}) << put(d.filePath("odd"), "small.dbf", noise(3000, 1))
        << put(d.filePath("odd"), "noise.dbf", noise(700000, 2))
        << put(d.filePath("odd"), QString::fromUtf8("Отчёт.dbf"), QByteArray(2000000, 'x') + noise(5000, 3))
        << d.filePath("odd/missing.dbf") << put(d.filePath("odd/again"), "small.dbf", "the later one");
  for (const int level : {6, 1, 9, 0}) {
    SCOPED_TRACE(level);
    const QByteArray expected = packedByLibzip(files, level);
    ASSERT_GT(expected.size(), 700000);
    archive::ZipWriter w;
    w.CompressionLevel = level;
    w.PartSize = 0;
    const QString zip = d.filePath(QStringLiteral("whole%1.zip").arg(level));
    const auto r = w.write(zip, files);
    ASSERT_TRUE(r.ok()) << r.reason.toStdString();
    EXPECT_TRUE(readAll(zip) == expected);

    w.PartSize = 300000;
    const auto parts = w.write(d.filePath(QStringLiteral("parts%1.zip").arg(level)), files);
    ASSERT_TRUE(parts.ok()) << parts.reason.toStdString();
    QByteArray joined;
    for (const QString& p : parts.written) joined += readAll(p);
    EXPECT_TRUE(joined == expected);
  }

  // Files handed over early: the ones changed since (in size, or in bytes
  // and time) are deflated again.
  archive::ZipWriter w;
  w.PartSize = 0;
  for (const QString& f : files) w.Prepare(f);
  put(d.filePath("odd"), "small.dbf", noise(4000, 9));
  const QString same = put(d.filePath("odd"), "noise.dbf", noise(700000, 10));
  QFile touched(same);
  ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
  ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
  touched.close();
  const QByteArray expected = packedByLibzip(files, 6);
  ASSERT_TRUE(w.write(d.filePath("prepared.zip"), files).ok());
  EXPECT_TRUE(readAll(d.filePath("prepared.zip")) == expected);
}

// Copies handed over in memory: the archive is the one libzip makes of
// files of those bytes and times made by this program (their mode what the
// umask leaves of 0666), whether such files are there or not; an empty one
// included, and bytes handed over again count as the later ones.
TEST(ZipWriter, BytesInMemoryArePackedAsTheFilesTheyWouldBe) {
  QTemporaryDir d;
  const QByteArray cards = QByteArray(900000, 'c') + noise(60000, 4), stages = noise(3000, 5);
  const QDateTime when(QDate(2024, 3, 28), QTime(14, 30, 17));
  for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(0222)}) {
    SCOPED_TRACE(mask);
    const mode_t saved = ::umask(mask);
    QDir(d.filePath("work")).removeRecursively();
    const QStringList files = {put(d.filePath("work"), "Stacion.dbf", cards),
                               put(d.filePath("work"), "Mtl.dbf", stages), put(d.filePath("work"), "Death.dbf", {}),
                               put(d.filePath("data"), "init.dbf", "the settings")};
    for (int i = 0; i < 3; ++i) {
      QFile f(files[i]);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    const QByteArray expected = packedByLibzip(files, 6);
    for (const bool there : {true, false}) {
      SCOPED_TRACE(there);
      if (!there)
        for (int i = 0; i < 3; ++i) QFile::remove(files[i]);
      archive::ZipWriter w;
      w.PartSize = 0;
      const time_t t = when.toSecsSinceEpoch();
      w.Prepare(files[0], QByteArray("an earlier copy"), t - 60);
      w.Prepare(files[0], cards, t);
      w.Prepare(files[1], stages, t);
      w.Prepare(files[2], {}, t);
      w.Prepare(files[3]);
      const QString zip = d.filePath(QStringLiteral("st%1.zip").arg(there));
      const archive::ZipResult r = w.write(zip, files);
      ASSERT_TRUE(r.ok()) << r.reason.toStdString();
      EXPECT_TRUE(readAll(zip) == expected);
    }
    ::umask(saved);
  }
}
