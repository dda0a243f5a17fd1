/*
 * Opens a ZIP read-only with libzip and reads each non-folder entry whole into memory, in
 * directory order. The first entry that cannot be stat'ed, exceeds maxEntry or reads short ends
 * the loop, returning that error along with the entries gathered so far.
 */
#include "platform/archive/zipreader.h"

#include <zip.h>

#include <QFile>

namespace archive {

ZipRead readZip(const QString& path, qint64 maxEntry, bool checkConsistency,
                const std::function<void(const QString& name)>& admit) {
  ZipRead r;
  int err = 0;
  zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | (checkConsistency ? ZIP_CHECKCONS : 0), &err);
  if (!z) {
    r.error = ZipRead::NotZip;
    r.zipError = err;
    return r;
  }
  // Discards the archive on every return, including when admit throws.
  struct Discard {
    zip_t* z;
    ~Discard() { zip_discard(z); }
  } discard{z};
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        !(st.valid & ZIP_STAT_NAME)) {
      r.error = ZipRead::BadDirectory;
      return r;
    }
    const QString name = QString::fromUtf8(st.name);
    if (name.endsWith(QLatin1Char('/'))) continue;  // a folder entry
    if (admit) admit(name);
    // Checked before the buffer is allocated; a maxEntry of 0 turns the check off.
    if (maxEntry > 0 && st.size > zip_uint64_t(maxEntry)) {
      r.error = ZipRead::TooLarge;
      r.entry = name;
      return r;
    }
    QByteArray data(qsizetype(st.size), Qt::Uninitialized);
    zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
    // Reading fewer bytes than the directory states, say 90 of 100, counts as Damaged.
    const bool ok = f && zip_fread(f, data.data(), st.size) == zip_int64_t(st.size);
    if (f) zip_fclose(f);
    if (!ok) {
      r.error = ZipRead::Damaged;
      r.entry = name;
      return r;
    }
    r.entries.push_back({name, std::move(data)});
  }
  return r;
}

}  // namespace archive
