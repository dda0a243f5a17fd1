// Any bytes as the settings file: reads and writes either work or raise
// EDataFileError; never a crash or a read past the data.
#include "database/DataFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  const QString path = dir.filePath("harvel.ini");
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  try {
    TDataFile ini(path);
    ini.ReadString("ToDay", "Otdel", "0");
    ini.ReadFloat("export", "$test", 0.0);
    ini.ReadDate("statform", "start", {});
    ini.WriteString("ToDay", "Otdel", "1");
    ini.DeleteRecord("export", "start");
  } catch (const EDataFileError&) {
  }
  return 0;
}
