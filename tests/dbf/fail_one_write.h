// A disk that fails one write: once armed, the next write to the file of the
// given name (any letter case) fails with "no space left on device"; every
// other write, and every later one, lands. Installed for the object's life.
#pragma once

#include <QFileInfo>
#include <QString>

#include "platform/dbf/file.h"

namespace dbftest {

// Every file the table layer opens from now on is a File wrapping the real
// one (a ForwardingFile that fails what the test wants failed); an empty
// opener (setFileOpenerForTesting({})) puts the real files back.
template <class File>
void wrapEveryFile() {
  dbf::setFileOpenerForTesting([](const QString& path, dbf::FileMode mode) -> dbf::Result<std::unique_ptr<dbf::File>> {
    auto f = dbf::openPosixFile(path, mode);
    if (!f.ok()) return f;
    return std::unique_ptr<dbf::File>(new File(std::move(f.value())));
  });
}

struct FailOneWrite {
  static inline QString name;
  static inline bool armed = false;
  class Faulty : public dbf::ForwardingFile {
   public:
    using dbf::ForwardingFile::ForwardingFile;
    dbf::Status writeAt(uint64_t o, const void* b, size_t n) override {
      if (armed && QFileInfo(path()).fileName().compare(name, Qt::CaseInsensitive) == 0) {
        armed = false;
        return dbf::Status::IOError(path(), QStringLiteral("no space left on device"));
      }
      return dbf::ForwardingFile::writeAt(o, b, n);
    }
  };
  explicit FailOneWrite(const char* file) {
    name = QString::fromLatin1(file);
    armed = false;
    wrapEveryFile<Faulty>();
  }
  ~FailOneWrite() {
    dbf::setFileOpenerForTesting({});
    armed = false;
  }
};

}  // namespace dbftest
