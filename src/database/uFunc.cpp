#include "database/uFunc.h"
#include "platform/widgets/longjob.h"

#include "platform/dbf/headerscan.h"
#include "platform/dbf/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

// --- Dates -------------------------------------------------------------------

int FullYears(const QDate& from, const QDate& to) {
  if (!from.isValid() || !to.isValid()) return 0;
  int years = to.year() - from.year();
  if (to.month() < from.month() || (to.month() == from.month() && to.day() < from.day())) --years;
  return years;
}

int YearsBetween(const QDate& earlier, const QDate& later) { return std::max(0, FullYears(earlier, later)); }

// --- Version information -----------------------------------------------------
//
// A program file carries its version as a fixed file information block: the
// signature FEEF04BD, the structure version 00010000, then the two 32-bit
// file-version words (major<<16|minor, release<<16|build), little-endian.
// Windows programs have it in their version resource; our own programs carry
// the same block in their read-only data (below), so one reader serves both.

namespace {

constexpr quint32 kVersionSignature = 0xFEEF04BDu;
constexpr quint32 kVersionStrucVersion = 0x00010000u;

// The version block of this program, from project() in the top
// CMakeLists.txt. The scanner looks for the signature followed by the
// structure version, which code bytes do not happen to hold.
struct FixedFileInfo {
  quint32 signature, strucVersion, fileVersionMS, fileVersionLS;
};
[[gnu::used]] const volatile FixedFileInfo kOwnVersion = {
    kVersionSignature, kVersionStrucVersion, (quint32(HARVEL_VERSION_MAJOR) << 16) | quint32(HARVEL_VERSION_MINOR),
    quint32(HARVEL_VERSION_RELEASE) << 16};

quint32 le32(const uchar* p) { return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24; }

}  // namespace

QString FileVersionText(const QString& fileName) {
  bool exists = false;
  const QString path = dbf::resolvePath(fileName, QString(), &exists);
  QFile f(exists ? path : fileName);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const qint64 size = f.size();
  if (size < 16) return {};
  const uchar* data = f.map(0, size);
  QByteArray copy;
  if (!data) {  // not mappable (a pipe, a special file): read it
    copy = f.readAll();
    data = reinterpret_cast<const uchar*>(copy.constData());
  }
  const qint64 n = data == reinterpret_cast<const uchar*>(copy.constData()) ? copy.size() : size;
  // The block is 32-bit aligned wherever it is stored.
  for (qint64 i = 0; i + 16 <= n; i += 4) {
    if (le32(data + i) != kVersionSignature || le32(data + i + 4) != kVersionStrucVersion) continue;
    const quint32 ms = le32(data + i + 8);
    const quint32 ls = le32(data + i + 12);
    return QStringLiteral("%1.%2.%3").arg(ms >> 16).arg(ms & 0xFFFF).arg(ls >> 16);
  }
  return {};
}

// --- Hints -------------------------------------------------------------------

namespace {
QPointer<QWidget>& shownHint() {
  static QPointer<QWidget> hint;
  return hint;
}
}  // namespace

QWidget* ShowEditHint(QWidget* edit) {
  if (!edit) return nullptr;
  auto* hint = new QLabel(edit, Qt::ToolTip | Qt::FramelessWindowHint);
  hint->setObjectName(QStringLiteral("EditHint"));
  // The short hint is the text before any "|"; the old work buffer held 255.
  const QString text = edit->toolTip().section(u'|', 0, 0).left(255);
  hint->setTextFormat(Qt::PlainText);
  hint->setText(text);
  hint->setWordWrap(true);
  const QScreen* screen = edit->screen();
  const int screenWidth = screen ? screen->geometry().width() : 1024;
  QRect r = QFontMetrics(hint->font()).boundingRect(QRect(0, 0, screenWidth, 0), Qt::TextWordWrap, text);
  const QPoint origin = edit->mapToGlobal(QPoint(0, 0));
  r.moveTopLeft(QPoint(origin.x(), origin.y() - 25));
  r.setWidth(r.width() + 6);
  r.setHeight(r.height() + 2);
  hint->setGeometry(r);
  hint->show();
  return hint;
}

void HideEditHint(QWidget*& hint) {
  if (!hint) return;
  hint->hide();
  delete hint;
  hint = nullptr;
}

void FlashHint(QWidget* edit, int n) {
  if (shownHint()) return;
  QPointer<QWidget> guardEdit(edit);
  QWidget* hint = ShowEditHint(edit);
  if (!hint) return;
  shownHint() = hint;
  QPointer<QWidget> guardHint(hint);
  // The hint stays for n + 1 turns of the message loop; other events of the
  // program are handled meanwhile. Stop early when the edit went away with it.
  for (int i = 0; i <= n && guardHint; ++i) QCoreApplication::processEvents();
  QWidget* h = guardHint.data();
  HideEditHint(h);
  shownHint() = nullptr;
}

// --- Index repair ------------------------------------------------------------

namespace {

std::shared_ptr<IndexService>& indexService() {
  static std::shared_ptr<IndexService> service;
  return service;
}

QString joinPath(const QString& folder, const QString& name) {
  if (folder.isEmpty()) return name;
  const bool sep = folder.endsWith(u'/') || folder.endsWith(u'\\');
  return folder + (sep ? QString() : QStringLiteral("/")) + name;
}

QString resolved(const QString& name) { return dbf::resolvePath(name, QString()); }

}  // namespace

void ClearMdxFlags(const QString& dbfPath) { dbf::clearIndexFlags(resolved(dbfPath)); }

void SetIndexService(std::shared_ptr<IndexService> service) { indexService() = std::move(service); }

IndexService& GetIndexService() {
  if (!indexService()) indexService() = MakeMdxIndexService();
  return *indexService();
}

void RebuildIndexes(const QString& dbfName, const QString& mdxName, const QString& folder,
                    IndexOption options, const QString& indexName, const QString& fields) {
  RebuildIndexes(dbfName, mdxName, folder, QList<FieldIndex>{{indexName, fields, options}});
}

void RebuildIndexes(const QString& dbfName, const QString& mdxName, const QString& folder,
                    const QList<FieldIndex>& indexes) {
  const QString dbfPath = resolved(joinPath(folder, dbfName));
  ClearMdxFlags(dbfPath);
  // When the flag could not be cleared the table and its index are left alone.
  {
    const dbf::Result<bool> flagged = dbf::productionIndexFlag(dbfPath);
    if (!flagged.ok() || flagged.value()) return;
  }
  ui::LongJob job;
  job.step(QStringLiteral("Восстановление индексов ") + dbfName);
  bool mdxExists = false;
  const QString mdxPath = dbf::resolvePath(joinPath(folder, mdxName), QString(), &mdxExists);
  if (mdxExists && !QFile::remove(mdxPath))
    ds::DatabaseError(QStringLiteral("%1: не удается удалить индексный файл").arg(QDir::toNativeSeparators(mdxPath)));
  ds::check(GetIndexService().createTags(dbfPath, indexes));
}

QString ProgramTempFolder() {
  // One private parent per user; the programs make their own folders inside.
  const QString parent = QDir(QDir::tempPath()).filePath(QStringLiteral("harvel-%1").arg(::getuid()));
  const QByteArray p = QFile::encodeName(parent);
  if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
    ds::DatabaseError(
        QStringLiteral("Не удается создать временную папку %1: %2").arg(parent, QString::fromLocal8Bit(strerror(errno))));
  struct stat st {};
  if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    ds::DatabaseError(QStringLiteral("Временная папка %1 принадлежит другому пользователю или не является папкой. "
                        "Удалите её и повторите действие.")
                          .arg(parent));
  if ((st.st_mode & 0777) != 0700 && ::chmod(p.constData(), 0700) != 0)
    ds::DatabaseError(QStringLiteral("Не удается закрыть доступ к временной папке %1.").arg(parent));
  return parent;
}
