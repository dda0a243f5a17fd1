// readZip: the file entries of a ZIP archive, read whole into memory.
//
// Folder entries are left out; an entry's name is as the archive stores it
// (UTF-8). A failure says what went wrong and, for an entry, which one; the
// caller words the message. maxEntry (bytes, 0: no limit) refuses an entry
// larger than a file of its kind could be (damage, or a compressed bomb);
// checkConsistency has libzip check the archive's directory as it opens;
// admit, when given, is called with each file entry's name before the entry
// is read, and may raise to refuse the archive (nothing is left open).
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

namespace archive {

struct ZipEntry {
  QString name;
  QByteArray data;
};

struct ZipRead {
  enum Error { None, NotZip, BadDirectory, TooLarge, Damaged };
  Error error = None;
  int zipError = 0;   // NotZip: libzip's error code
  QString entry;      // TooLarge, Damaged: the entry at fault
  std::vector<ZipEntry> entries;
  bool ok() const { return error == None; }
};

ZipRead readZip(const QString& path, qint64 maxEntry = 0, bool checkConsistency = false,
                const std::function<void(const QString& name)>& admit = {});

}  // namespace archive
