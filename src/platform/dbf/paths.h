// The one resolver of file names as the card database writes them.
//
// Names arrive from Init.dbf rows, SQL texts and constants in any letter case,
// with Windows separators and sometimes a drive letter ("C:\HARVEL\sprav\",
// "sprav\Nastr.DBF", "STACION.DBF"). resolvePath() turns such a name into the
// path of the existing file or folder: backslashes become slashes, a drive
// letter is replaced by the folder configured for it, and every component is
// matched without regard to case. Nothing else in the program opens a file by
// such a name directly.
#pragma once

#include <QString>

namespace dbf {

// Resolves name (absolute, or relative to baseDir; an empty baseDir is the
// process's current folder, the one place that reads it) against the disk. When a
// component does not exist, the rest of the path is kept as written (with
// slashes), so the result can be used to create the file; existsOut tells
// whether the whole path was found.
QString resolvePath(const QString& name, const QString& baseDir, bool* existsOut = nullptr);

// Folder that stands for a drive letter ("C" -> "/srv/harvel"); an unmapped
// letter resolves against "/". Kept in process memory; the settings store
// fills it at start.
void setDriveFolder(QChar letter, const QString& folder);
QString driveFolder(QChar letter);

}  // namespace dbf
