/*
 * Reads and patches a table's header bytes directly, without validating the table. The two-byte
 * header length sets how many descriptors are walked, and each walk also stops at a short read or
 * the terminator byte.
 */
#include "headerscan.h"

#include "file.h"
#include "internal/header_codec.h"

namespace dbf {

namespace fmt = format;

namespace {

// Little-endian 16-bit value, so 0 to 65535.
int headerLengthOf(const unsigned char* prefix) {
  return prefix[fmt::kOffHeaderLength] | prefix[fmt::kOffHeaderLength + 1] << 8;
}

// A length of at most the prefix plus one byte gives 0, so a zero or damaged length never turns
// negative; integer division drops a partial trailing descriptor.
int descriptorCount(int headerLength) {
  return headerLength > fmt::kPrefixSize + 1 ? (headerLength - fmt::kPrefixSize - 1) / fmt::kDescriptorSize : 0;
}

}  // namespace

QByteArray readHeaderBytes(const QString& path, int size) {
  QByteArray buffer(size, '\0');
  auto opened = openFile(path, FileMode::ReadOnly);
  if (!opened.ok()) return buffer;
  size_t got = 0;
  // The buffer starts zeroed, so a short read leaves zeros past the file's end; a failed read
  // returns fresh zeros and drops any bytes already read.
  if (!(*opened)->readAt(0, buffer.data(), size_t(size), &got).ok()) return QByteArray(size, '\0');
  return buffer;
}

std::vector<DescriptorInfo> scanFieldDescriptors(const QString& path) {
  std::vector<DescriptorInfo> out;
  auto opened = openFile(path, FileMode::ReadOnly);
  if (!opened.ok()) return out;
  File& f = **opened;
  unsigned char prefix[fmt::kPrefixSize] = {};
  size_t got = 0;
  if (!f.readAt(0, prefix, sizeof prefix, &got).ok() || got < sizeof prefix) return out;
  const int count = descriptorCount(headerLengthOf(prefix));
  for (int k = 0; k < count; ++k) {
    unsigned char d[fmt::kDescriptorSize];
    if (!f.readExact(fmt::kPrefixSize + uint64_t(k) * fmt::kDescriptorSize, d, sizeof d).ok()) break;
    if (d[0] == fmt::kTerminator) break;
    // The name is cut at its first NUL before trimming. A descriptor counts as indexed only when
    // that byte is exactly 1.
    QByteArray name(reinterpret_cast<const char*>(d), fmt::kFieldNameSize);
    const int nul = name.indexOf('\0');
    if (nul >= 0) name.truncate(nul);
    out.push_back({QString::fromLatin1(name).trimmed().toUpper(), char(d[fmt::kFieldOffType]), d[fmt::kFieldOffLength],
                   d[fmt::kFieldOffIndexed] == 1});
  }
  return out;
}

Result<bool> productionIndexFlag(const QString& path) {
  auto opened = openFile(path, FileMode::ReadOnly);
  if (!opened.ok()) return opened.status();
  unsigned char prefix[fmt::kPrefixSize];
  if (Status s = (*opened)->readExact(0, prefix, sizeof prefix); !s.ok()) return s;
  // Any nonzero byte counts as set; a file shorter than the prefix returns readExact's error.
  return prefix[fmt::kOffProductionIndex] != 0;
}

Status clearIndexFlags(const QString& path) {
  auto opened = openFile(path, FileMode::ReadWrite);
  if (!opened.ok()) return opened.status();
  File& f = **opened;
  unsigned char prefix[fmt::kPrefixSize];
  if (Status s = f.readExact(0, prefix, sizeof prefix); !s.ok()) return s;
  prefix[fmt::kOffProductionIndex] = 0;
  // The prefix is written back even when its flag was already clear, and before the descriptors,
  // so a later failure still leaves the table-level flag cleared.
  if (Status s = f.writeAt(0, prefix, sizeof prefix); !s.ok()) return s;
  const int count = descriptorCount(headerLengthOf(prefix));
  for (int k = 0; k < count; ++k) {
    const uint64_t off = fmt::kPrefixSize + uint64_t(k) * fmt::kDescriptorSize;
    unsigned char d[fmt::kDescriptorSize];
    if (!f.readExact(off, d, sizeof d).ok()) break;  // past the end of a short file
    if (d[0] == fmt::kTerminator) break;             // the header ends before its stated length
    if (d[fmt::kFieldOffIndexed] == 1) {
      d[fmt::kFieldOffIndexed] = 0;
      // Only marked descriptors are rewritten; a read failure ends the walk quietly, but a write
      // failure returns at once and skips the sync.
      if (Status s = f.writeAt(off, d, sizeof d); !s.ok()) return s;
    }
  }
  return f.sync();
}

}  // namespace dbf
