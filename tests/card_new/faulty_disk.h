// A disk that refuses writes, for the tests of a save that fails part way:
// installed as the table layer's file opener for the object's life (before
// the folder is opened), it fails, once armed, the write numbered failAt
// (from 1, counted over every file), or the first write to the file named
// failFile, with "no space left on device"; with full, the disk stays full:
// every later write that would make a file longer fails too (a write inside
// a file needs no new space).
#pragma once

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "platform/dbf/file.h"
#include "../dbf/fail_one_write.h"

namespace cardtest {

struct FaultyDisk {
  static inline int failAt = 0, written = 0;
  static inline bool full = false;
  static inline QString failedFile, failFile;
  static inline QStringList names;  // of the files written, in order
  class File : public dbf::ForwardingFile {
   public:
    using dbf::ForwardingFile::ForwardingFile;
    dbf::Status writeAt(uint64_t o, const void* b, size_t n) override {
      const QString name = QFileInfo(path()).fileName();
      if (failAt > 0) names << name;
      const auto grows = [&] {
        const auto size = this->size();
        return !size.ok() || o + n > size.value();
      };
      if (!failFile.isEmpty() && name.compare(failFile, Qt::CaseInsensitive) == 0) {
        failFile.clear();
        failAt = written + 1;
      }
      if (failAt > 0 && (++written == failAt || (full && written > failAt && grows()))) {
        failedFile = name;
        return dbf::Status::IOError(path(), QStringLiteral("no space left on device"));
      }
      return dbf::ForwardingFile::writeAt(o, b, n);
    }
  };
  FaultyDisk() {
    disarm();
    dbftest::wrapEveryFile<File>();
  }
  ~FaultyDisk() {
    dbf::setFileOpenerForTesting({});
    disarm();
  }
  static void arm(int at, bool keep) {
    failAt = at;
    written = 0;
    names.clear();
    full = keep;
    failedFile.clear();
  }
  static void armAt(const QString& file) {
    arm(1 << 30, false);
    failFile = file;
  }
  static void disarm() {
    failAt = 0;
    failFile.clear();
  }
};

}  // namespace cardtest
