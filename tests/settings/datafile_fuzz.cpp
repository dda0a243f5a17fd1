// Any bytes as the settings file: reads and writes either work or raise
// EDataFileError; never a crash or a read past the data.
//
// Half of the inputs are taken as plain records and scrambled block by block
// first (header, then payload of the size the header states, clamped to what
// is left), so that the search reaches past the magic check.
#include "database/DataFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

QByteArray scrambleRecords(QByteArray bytes, TDataFile& ini) {
  qint64 pos = 0;
  while (pos + TDataFile::kHeaderSize <= bytes.size()) {
    qint32 size;
    std::memcpy(&size, bytes.constData() + pos + 76, 4);
    ini.Encode(bytes.data() + pos, TDataFile::kHeaderSize);
    pos += TDataFile::kHeaderSize;
    const qint64 n = std::clamp<qint64>(size, 0, bytes.size() - pos);
    ini.Encode(bytes.data() + pos, int(n));
    pos += n;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  const QString path = dir.filePath("harvel.ini");
  if (size == 0) return 0;
  QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
  try {
    {
      QFile f(path);
      if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    }
    TDataFile ini(path);
    if (data[0] & 1) bytes = scrambleRecords(bytes, ini);
    {
      QFile f(path);
      if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
      f.write(bytes);
    }
    ini.ReadString("ToDay", "Otdel", "0");
    ini.ReadFloat("export", "$test", 0.0);
    ini.ReadDate("statform", "start", {});
    char buffer[16];
    ini.ReadBuffer("reestr", "end", buffer, sizeof buffer);
    ini.WriteString("ToDay", "Otdel", "1");
    ini.DeleteRecord("export", "start");
  } catch (const EDataFileError&) {
  }
  return 0;
}
