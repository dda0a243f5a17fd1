// TDataFile: the settings file "harvel.ini" of the data folder.
//
// Despite its name the file is no text INI file. It is zero or more records
// laid end to end, each an 80-byte header followed at once by its payload:
//
//   offset  size  content
//        0     4  magic 274, signed 32-bit little-endian
//        4    36  section name (Windows-1251), ended by a NUL byte
//       40    36  key name (Windows-1251), ended by a NUL byte
//       76     4  payload size, signed 32-bit little-endian
//       80     n  payload: a text plus one NUL byte, or an 8-byte date
//                 (IEEE double, days since 30.12.1899, time as fraction)
//
// Header and payload are scrambled as two separate blocks: in each block
// byte 0 is stored as it is and byte k (k >= 1) is XORed with character
// (k - 1) mod 29 of Key. The scramble is its own inverse.
//
// Promise:
// - Lookups compare section and key names case-insensitively (Cyrillic
//   included). The key "$test" (exactly so) matches any key of the section.
//   The first matching record wins.
// - A damaged file (a record whose magic is not 274, a record cut short by
//   the end of the file, a payload size that is negative or runs past the end
//   of the file, a date record longer than kFloatBufferSize) reads as if the
//   damaged record and everything after it were absent, so the dialogs start
//   with their defaults. The records before the damage still read. Nothing is
//   ever read past the bytes that are really there.
// - A write or delete reads the whole file, builds the new contents in memory
//   and replaces the file whole (written beside under a name of its own,
//   created exclusively, then renamed over it), so a crash leaves either the
//   old or the new file, never half of one. A link under the name is
//   replaced, never written through (its target stays as it is; a dangling
//   one makes no file at its target). When the
//   file is damaged, the damaged bytes are first kept in a copy beside it
//   ("harvel.ini.damaged", or ".damaged.2" and on when that exists, never
//   through an existing name or link) and the file is written anew from its
//   sound records before the damage.
// - Each (section, key) pair occurs at most once; a rewritten value moves to
//   the end of the file. Records that are not touched are copied byte for byte.
// - Names longer than 35 bytes (in Windows-1251) are refused with an error;
//   the program's own names are short.
//
// Used from the GUI thread only. Another running copy of the program may use
// the same file; each write is a read, a change and a replacement of the file.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <optional>

#include <stdexcept>

// Error of the settings file. message() is the text for the user; fileName()
// the file it is about (for "Invalid file format." the message itself stays
// as it is and the caller names the file).
class EDataFileError : public std::runtime_error {
 public:
  EDataFileError(const QString& message, const QString& fileName);
  const QString& message() const { return message_; }
  const QString& fileName() const { return fileName_; }

 private:
  QString message_;
  QString fileName_;
};

// The damage found in the file's records (kept inside the class: reads take
// it as the end of the records, writes keep a copy and start anew).
class EDataFileDamaged : public EDataFileError {
 public:
  EDataFileDamaged(const QString& message, const QString& fileName, qint64 offset)
      : EDataFileError(message, fileName), offset(offset) {}
  const qint64 offset;  // first byte of the damaged record
};

// The unscrambled header of one record.
struct TDataFileHeader {
  qint32 Magic = 0;
  QByteArray Section;  // Windows-1251 bytes up to the first NUL (at most 36)
  QByteArray Key;
  qint32 Size = 0;     // payload size in bytes
};

class TDataFile {
 public:
  static constexpr qint32 kMagic = 274;
  static constexpr int kHeaderSize = 80;
  static constexpr int kNameFieldSize = 36;
  static constexpr int kMaxNameLength = kNameFieldSize - 1;
  static constexpr int kFloatBufferSize = 1024;  // a date record longer than this is damaged
  // The scramble key. It only keeps the file from being read as text; it is
  // no secret. Files written with one key cannot be read with another.
  static constexpr char kScrambleKey[] = "ZorvHarvelStacionarSettings01";
  static constexpr int kKeyLength = 29;
  static_assert(sizeof(kScrambleKey) - 1 == kKeyLength, "the scramble key is 29 characters");

  // Remembers the file (a relative name resolves in the current folder, which
  // is the data folder at start). An existing file must be readable (one
  // this user may not write is read, and its writes are refused naming it);
  // a missing one is created empty, as a write makes it. Raises
  // EDataFileError naming the file when neither works.
  explicit TDataFile(const QString& fileName);
  virtual ~TDataFile();
  TDataFile(const TDataFile&) = delete;
  TDataFile& operator=(const TDataFile&) = delete;

  // Searches from the start of the file; on success header holds the record's
  // unscrambled header and *payloadOffset (when given) its first payload byte.
  bool FindRecord(const QString& section, const QString& key, TDataFileHeader& header,
                  qint64* payloadOffset = nullptr);

  // -1 when absent; otherwise the unscrambled payload goes into buffer and its
  // size is returned. A payload longer than bufferSize raises EDataFileError
  // (the caller's buffer is too small; the file is not at fault).
  int ReadBuffer(const QString& section, const QString& key, char* buffer, int bufferSize);
  // -1 when absent; otherwise stream holds the unscrambled payload.
  int ReadStream(const QString& section, const QString& key, QByteArray& stream);
  // The text up to the first NUL of the payload, or def when absent.
  QString ReadString(const QString& section, const QString& key, const QString& def);
  // The first 8 payload bytes as a double; def when absent, shorter than 8
  // bytes or over kFloatBufferSize bytes (a damaged record).
  double ReadFloat(const QString& section, const QString& key, double def);
  // A date record as a date (the time part dropped); def when absent, short,
  // or not a date.
  QDate ReadDate(const QString& section, const QString& key, const QDate& def);

  // Replaces the record of section and key by one with this payload, at the
  // end of the file. Returns the number of payload bytes written.
  int WriteBuffer(const QString& section, const QString& key, int size, const char* data);
  void WriteString(const QString& section, const QString& key, const QString& value);
  void WriteFloat(const QString& section, const QString& key, double value);
  void WriteDate(const QString& section, const QString& key, const QDate& value);
  // Removes the first record of section and key, if there is one.
  void DeleteRecord(const QString& section, const QString& key);

  // The copy of the damaged file the last write kept, or empty.
  QString DamagedCopy() const { return damagedCopy_; }

  // The scramble of one block in place (Encode only calls Decode). Nothing
  // happens when Key is empty.
  virtual void Encode(char* block, int size);
  virtual void Decode(char* block, int size);

  // Dates as the file stores them.
  static double DateToFloat(const QDate& date);
  static QDate FloatToDate(double value);  // invalid when value is no date

  const QString FileName;  // absolute path, fixed at creation
  const QByteArray Key;

 private:
  struct Entry;
  QByteArray readAll();
  // Reads the record header at pos of contents; raises on damage.
  Entry parseAt(const QByteArray& contents, qint64 pos);
  bool matches(const Entry& e, const QByteArray& section, const QByteArray& key, bool anyKey) const;
  QByteArray encodeName(const QString& name) const;
  // The first record of contents for section and key, as a lookup finds it;
  // the records after it are not read.
  std::optional<Entry> firstMatch(const QByteArray& contents, const QString& section, const QString& key);
  // contents without the first record that matches, with room for extra
  // bytes more; *removed tells whether one did. Every record is checked,
  // so a damaged file raises before anything is written.
  QByteArray withoutFirstMatch(const QByteArray& contents, const QByteArray& section, const QByteArray& key,
                               bool anyKey, qsizetype extra, bool* removed);
  // The sound records of contents before damage at offset, after the whole
  // of contents went into a new copy beside the file.
  QByteArray salvage(const QByteArray& contents, qint64 offset);
  void replaceFile(const QByteArray& contents);

  QString damagedCopy_;
};
