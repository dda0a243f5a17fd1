/*
 * Keeps one journal file in a data folder that records which process is importing cards and which
 * card numbers it is in the middle of writing. TryAcquire opens and locks the file, retrying when
 * the name was replaced meanwhile, writes its holder text and carries over any range an
 * interrupted import left. Begin and End write and clear a range, and Release removes the file
 * only when no range remains. The file is one fixed-size CP1251 block of a marker line, the holder
 * and a "card" line. RemoveUnfinishedCard takes the lock when the file exists and deletes the rows
 * of a leftover range from the card tables.
 */
#include "database/LoadJournal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dataset/errors.h"
#include "platform/dbf/codepage.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }
QString native(const QString& path) { return QDir::toNativeSeparators(path); }
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// This is the text shown to a second import that finds the lock busy: the host, the user from USER
// or the password database, the process id and the start time.
QString whoAmI() {
  QString user = qEnvironmentVariable("USER");
  if (user.isEmpty())
    if (const passwd* pw = ::getpwuid(::getuid())) user = QString::fromLocal8Bit(pw->pw_name);
  return S("рабочее место %1, пользователь %2, процесс %3, с %4")
      .arg(QSysInfo::machineHostName(), user)
      .arg(::getpid())
      .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")));
}

struct Contents {
  QString holder;
  TLoadJournal::Cards cards;
};

// Reads the first block; an empty file or a missing marker line gives an empty holder and default
// cards. "card 12-15" gives 12..15 and "card 7" gives 7..7, while a reversed, three-part or
// non-numeric range resets to {}.
Contents readContents(int fd) {
  char block[TLoadJournal::kBlock];
  const ssize_t n = ::pread(fd, block, sizeof block, 0);
  Contents c;
  if (n <= 0) return c;
  const QStringList lines = dbf::decode(dbf::CodePage::Cp1251, QByteArray(block, int(n))).split(u'\n');
  if (lines.value(0) != QLatin1String("HARVEL LOAD")) return c;
  c.holder = lines.value(1).trimmed();
  const QString card = lines.value(2).trimmed();
  if (card.startsWith(QLatin1String("card "))) {
    const QStringList range = card.mid(5).split(u'-');
    bool firstOk = false, lastOk = true;
    c.cards.first = range.value(0).toLongLong(&firstOk);
    c.cards.last = range.size() == 2 ? range.value(1).toLongLong(&lastOk) : c.cards.first;
    if (range.size() > 2 || !firstOk || !lastOk || c.cards.last < c.cards.first) c.cards = {};
  }
  return c;
}

// A zero start and length cover the whole file, however long it grows. An open-file-description
// lock fails at once when busy and also conflicts with another descriptor of this same process.
bool lockWhole(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

// These are the dBASE tables whose rows carry the card number in field ID.
const QStringList& TLoadJournal::CardTables() {
  static const QStringList names = {"stacion.dbf", "mtl.dbf",    "operat.dbf", "mtlusl.dbf",
                                    "parents.dbf", "otpusk.dbf", "death.dbf"};
  return names;
}

TLoadJournal::TLoadJournal(const QString& dataFolder)
    : folder_(dataFolder), path_(QDir(dataFolder).filePath(FileName())) {}

TLoadJournal::~TLoadJournal() { Release(); }

bool TLoadJournal::TryAcquire(QString* holder) {
  if (Held()) return true;
  const QByteArray name = QFile::encodeName(path_);
  // Who we are is made before the lock is taken, so that the name is in
  // the file a moment after the lock (another import waits for it).
  const QString me = whoAmI();
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
      ds::DatabaseError(S("Не удается открыть файл %1: %2. Загрузка не начата; проверьте права на запись в "
                          "каталог базы данных.")
                            .arg(native(path_), errnoText()));
    // When busy, the holder's name is polled up to 300 times 10 ms apart, about three seconds;
    // with a null holder nothing is read and the call fails at once.
    if (!lockWhole(fd)) {
      // The holder writes its name just after it locks: give it a moment,
      // also on a machine so busy that the holder waits for the processor.
      for (int wait = 0; holder && wait < 300; ++wait) {
        *holder = readContents(fd).holder;
        if (!holder->isEmpty()) break;
        ::usleep(10000);
      }
      ::close(fd);
      return false;
    }
    // The import before ours may have removed the file after we opened it:
    // the lock counts only on the file that has the name now.
    struct stat mine {}, named {};
    // lstat checks the name itself. A mismatch closes this descriptor and retries with a fresh
    // open, up to 20 times.
    if (::fstat(fd, &mine) == 0 && ::lstat(name.constData(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino) {
      fd_ = fd;
      // A range left by an interrupted import is read before the block is rewritten, so the file
      // keeps it under the new holder's name.
      unfinished_ = readContents(fd).cards;
      holder_ = me;
      write(unfinished_);
      return true;
    }
    ::close(fd);
  }
  if (holder) holder->clear();
  return false;
}

// Rewrites the whole block at offset 0. The holder is cut to leave room for the other lines, and
// leftJustified pads or truncates to kBlock - 1 bytes before the final newline, so no text of a
// longer earlier block survives. A range with last <= first is written as the single number first.
void TLoadJournal::write(Cards cards) {
  const QString numbers = cards.last > cards.first ? QStringLiteral("%1-%2").arg(cards.first).arg(cards.last)
                                                   : QString::number(cards.first);
  QByteArray block = dbf::encode(dbf::CodePage::Cp1251, QStringLiteral("HARVEL LOAD\n%1\ncard %2\n")
                                                            .arg(holder_.left(kBlock - 60))
                                                            .arg(numbers));
  block = block.leftJustified(kBlock - 1, ' ', true) + '\n';
  if (::pwrite(fd_, block.constData(), size_t(block.size()), 0) != block.size())
    ds::DatabaseError(S("Не удается записать файл %1: %2. Загрузка остановлена; освободите место на диске и "
                        "запустите загрузку еще раз.")
                          .arg(native(path_), errnoText()));
}

void TLoadJournal::Begin(qint64 first, qint64 last) {
  write({first, last});
  unfinished_ = {first, last};
}

void TLoadJournal::End() {
  write({});
  unfinished_ = {};
}

// The file is kept while first is nonzero, so RemoveUnfinishedCard can still find the range after
// this process ends.
void TLoadJournal::Release() {
  if (fd_ < 0) return;
  // Removed under the lock: whoever locks the old file next sees it gone.
  if (unfinished_.first == 0) ::unlink(QFile::encodeName(path_).constData());
  ::close(fd_);
  fd_ = -1;
}

// Marks deleted every live record, in each card table present in the folder, whose ID rounds into
// first..last; a table without ID is an error. refresh() precedes the scan and flush() follows it.
void TLoadJournal::RemoveCards(const QString& folder, Cards cards) {
  for (const QString& name : CardTables()) {
    bool exists = false;
    const QString path = dbf::resolvePath(name, folder, &exists);
    if (!exists) continue;
    auto opened = dbf::openShared(path);
    ds::check(opened.status());
    dbf::Table& t = *opened.value();
    const int id = dbf::findField(t.fields(), u"ID");
    if (id < 0) ds::DatabaseError(S("%1: нет поля ID").arg(native(path)));
    ds::check(t.refresh());
    dbf::Record rec;
    for (uint32_t n = 1; n <= t.recordCount(); ++n) {
      ds::check(t.read(n, rec));
      if (rec.deleted()) continue;
      const std::optional<double> v = rec.number(id);
      if (v && std::llround(*v) >= cards.first && std::llround(*v) <= cards.last) ds::check(t.setDeleted(n, true));
    }
    ds::check(t.flush());
  }
}

QString TLoadJournal::RemoveUnfinishedCard(const QString& folder) {
  TLoadJournal journal(folder);
  struct stat sb {};
  // The lstat check comes first because TryAcquire creates the file, so a folder without a journal
  // would otherwise get one. A journal held by a running import is left alone.
  if (::lstat(QFile::encodeName(journal.path_).constData(), &sb) != 0) return {};
  if (!journal.TryAcquire(nullptr)) return {};  // an import runs: it is its own business
  const std::optional<Cards> cards = journal.Unfinished();
  if (!cards) return {};
  RemoveCards(folder, *cards);
  // The range is cleared before the destructor's Release() runs.
  journal.End();
  // {12, 15} gives the range message; {7, 7} gives the single-card one.
  if (cards->last > cards->first)
    return S("Загрузка карт в эту базу была прервана, когда карты № %1–%2 были записаны не полностью. Их строки "
             "удалены из базы. Загрузите тот же каталог еще раз: эти карты будут добавлены целиком, а уже "
             "загруженные будут пропущены.")
        .arg(cards->first)
        .arg(cards->last);
  return S("Загрузка карт в эту базу была прервана, когда карта № %1 была записана не полностью. Ее строки "
           "удалены из базы. Загрузите тот же каталог еще раз: эта карта будет добавлена целиком, а уже "
           "загруженные будут пропущены.")
      .arg(cards->first);
}
