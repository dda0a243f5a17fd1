// Stand-alone helper routines of the table and form layer.
//
// - FullYears: full years from one date to another (one less while the later
//   year's day and month have not come; negative when the second date lies
//   before the first; 0 when either is empty); YearsBetween: the same, never
//   negative.
// - FileVersionText: "major.minor.release" of a program file's version
//   information, empty when the file carries none.
// - ShowEditHint / HideEditHint / FlashHint: a hint that shows over an edit
//   for a number of turns of the message loop, then goes away.
// - ClearMdxFlags and RebuildIndexes: the repair of a lost production index
//   (.mdx) of a dBASE table: the header's index flags are cleared, the old
//   index file deleted and the tags created anew.
//
// The repair shows its step as a long job (ui::LongJob): on the splash window
// while the database opens at start, on the main window's status line
// afterwards.
#pragma once

#include "platform/dataset/errors.h"
#include "platform/dbf/status.h"

#include <QDate>
#include <QList>
#include <QString>

#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

int FullYears(const QDate& from, const QDate& to);
int YearsBetween(const QDate& earlier, const QDate& later);

// The program's private temporary folder: a folder of this user only (mode
// 0700) in the system's temporary folder, shared by the user's programs.
// Raises ds::EDatabaseError when it cannot be made private.
QString ProgramTempFolder();

QString FileVersionText(const QString& fileName);

QWidget* ShowEditHint(QWidget* edit);
void HideEditHint(QWidget*& hint);
void FlashHint(QWidget* edit, int n);

// --- Index repair ------------------------------------------------------------
enum class IndexOption { None, Unique };

struct FieldIndex {
  QString IndexName;
  QString Fields;  // key fields, e.g. "ID" or "id"
  IndexOption Options = IndexOption::None;
};

// Clears the production-index flag (header byte 28) and the index flag of
// every field descriptor (byte 31) of a .dbf, in place. A file that cannot
// be opened, or a header that is too short, is left untouched; nothing is
// reported. Descriptors are read only up to the header's terminator byte and
// never past the end of the file.
void ClearMdxFlags(const QString& dbfPath);

// What the index repair needs of the production-index layer. The index
// layer's adapter is installed at start (SetIndexService); tests may install
// their own.
class IndexService {
 public:
  virtual ~IndexService() = default;
  // Creates a new production index for the table with these tags, in order,
  // the table opened exclusively; the header's index flags are set for the
  // tagged fields.
  virtual dbf::Status createTags(const QString& dbfPath, const QList<FieldIndex>& indexes) = 0;
  // Names of the tags of the table's production index.
  virtual dbf::Result<QStringList> tagNames(const QString& dbfPath) = 0;
  virtual dbf::Status dropTag(const QString& dbfPath, const QString& tag) = 0;
};
void SetIndexService(std::shared_ptr<IndexService> service);
// The installed service, or the production index of the table layer.
IndexService& GetIndexService();
// The service over the table layer's production index (.mdx).
std::shared_ptr<IndexService> MakeMdxIndexService();

// Rebuilds the production index of folder/dbfName: clears the header flags;
// when the flag still reads non-zero afterwards does nothing more; otherwise
// shows "Восстановление индексов " + dbfName as its step, deletes
// folder/mdxName and creates the given tags in order.
// Raises ds::EDatabaseError naming the file when the tags cannot be created.
void RebuildIndexes(const QString& dbfName, const QString& mdxName, const QString& folder,
                    IndexOption options, const QString& indexName, const QString& fields);
void RebuildIndexes(const QString& dbfName, const QString& mdxName, const QString& folder,
                    const QList<FieldIndex>& indexes);
