#include "zipwriter.h"

#include <zip.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <memory>

namespace archive {

namespace {

// What libzip's callbacks share with the writer.
struct Packing {
  const std::function<bool(double)>* progress = nullptr;
  double fraction = 0;
  bool cancelled = false;
};

void onProgress(zip_t*, double fraction, void* ud) {
  auto* p = static_cast<Packing*>(ud);
  p->fraction = fraction;
  if (p->cancelled || !*p->progress) return;
  try {
    if (!(*p->progress)(fraction)) p->cancelled = true;
  } catch (...) {
    p->cancelled = true;
  }
}

int onCancel(zip_t*, void* ud) { return static_cast<Packing*>(ud)->cancelled ? 1 : 0; }

QString libzipError(zip_error_t* e) { return QString::fromLocal8Bit(zip_error_strerror(e)); }

// A name beside the final one that no other run of this process uses.
QString besideName(const QString& path, const QString& tag) {
  return path + QStringLiteral(".%1-%2.writing").arg(tag).arg(QCoreApplication::applicationPid());
}

bool renameOver(const QString& from, const QString& to) {
  return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Cuts the file zip into parts of at most partSize bytes written beside
// their final names; on failure removes what it wrote.
ZipResult cutIntoParts(const QString& zip, const QString& zipPath, qint64 partSize, QStringList& pending) {
  ZipResult r;
  QFile in(zip);
  if (!in.open(QIODevice::ReadOnly)) return {ZipResult::Failed, zip, in.errorString(), {}};
  QByteArray buffer;
  for (int n = 1; !in.atEnd(); ++n) {
    buffer = in.read(partSize);
    if (buffer.isEmpty() && in.error() != QFileDevice::NoError)
      return {ZipResult::Failed, zip, in.errorString(), {}};
    const QString part = ZipWriter::PartName(zipPath, n);
    const QString tmp = besideName(part, QStringLiteral("part"));
    pending << tmp;
    QFile out(tmp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(buffer) != buffer.size() ||
        !out.flush()) {
      const QString why = out.errorString();
      return {ZipResult::Failed, part, why, {}};
    }
    out.close();
    if (out.error() != QFileDevice::NoError) return {ZipResult::Failed, part, out.errorString(), {}};
  }
  return r;
}

void removeAll(const QStringList& files) {
  for (const QString& f : files) QFile::remove(f);
}

}  // namespace

QString ZipWriter::PartName(const QString& zipPath, int n) {
  const QFileInfo fi(zipPath);
  const QString suffix = fi.suffix();
  QString base = zipPath;
  if (!suffix.isEmpty()) base.chop(suffix.size() + 1);
  return base + QStringLiteral(".%1").arg(n, 3, 10, QLatin1Char('0'));
}

QStringList ZipWriter::ExistingParts(const QString& zipPath) {
  QStringList parts;
  for (int n = 1; QFileInfo::exists(PartName(zipPath, n)); ++n) parts << PartName(zipPath, n);
  return parts;
}

ZipResult ZipWriter::write(const QString& zipPath, const QStringList& files) {
  const QString tmpZip = besideName(zipPath, QStringLiteral("zip"));
  QFile::remove(tmpZip);

  int err = 0;
  zip_t* za = zip_open(QFile::encodeName(tmpZip).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, err);
    ZipResult r{ZipResult::Failed, zipPath, libzipError(&e), {}};
    zip_error_fini(&e);
    return r;
  }
  auto failOpen = [&](const QString& file) {
    ZipResult r{ZipResult::Failed, file, libzipError(zip_get_error(za)), {}};
    zip_discard(za);
    QFile::remove(tmpZip);
    return r;
  };

  for (const QString& file : files) {
    const QFileInfo fi(file);
    if (!fi.isFile()) continue;  // a listed file that is missing is left out
    zip_source_t* src = zip_source_file(za, QFile::encodeName(file).constData(), 0, -1);
    if (!src) return failOpen(file);
    const zip_int64_t idx =
        zip_file_add(za, fi.fileName().toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      return failOpen(file);
    }
    if (zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, zip_uint32_t(CompressionLevel)) < 0)
      return failOpen(file);
  }

  Packing packing;
  packing.progress = &Progress;
  zip_register_progress_callback_with_state(za, 0.01, onProgress, nullptr, &packing);
  zip_register_cancel_callback_with_state(za, onCancel, nullptr, &packing);
  if (zip_close(za) < 0) {
    const bool cancelled = packing.cancelled || zip_error_code_zip(zip_get_error(za)) == ZIP_ER_CANCELLED;
    ZipResult r{
        cancelled ? ZipResult::Cancelled : ZipResult::Failed, zipPath, libzipError(zip_get_error(za)), {}};
    zip_discard(za);
    QFile::remove(tmpZip);
    return r;
  }
  if (packing.cancelled) {  // asked at the very end: the archive is not delivered
    QFile::remove(tmpZip);
    return {ZipResult::Cancelled, zipPath, {}, {}};
  }
  if (!QFileInfo::exists(tmpZip)) {
    // libzip writes nothing for an archive without entries; an empty ZIP
    // is the end-of-central-directory record alone.
    QFile empty(tmpZip);
    static const char eocd[22] = {'P', 'K', 5, 6};
    if (!empty.open(QIODevice::WriteOnly) || empty.write(eocd, sizeof eocd) != qint64(sizeof eocd) ||
        !empty.flush())
      return {ZipResult::Failed, zipPath, empty.errorString(), {}};
  }

  const QStringList oldParts = ExistingParts(zipPath);
  const qint64 size = QFileInfo(tmpZip).size();
  ZipResult r;
  if (PartSize <= 0 || size <= PartSize) {
    if (!renameOver(tmpZip, zipPath)) {
      QFile::remove(tmpZip);
      return {
          ZipResult::Failed, zipPath, QStringLiteral("cannot rename the finished archive into place"), {}};
    }
    removeAll(oldParts);
    r.written << zipPath;
    return r;
  }

  QStringList pending;
  ZipResult cut = cutIntoParts(tmpZip, zipPath, PartSize, pending);
  QFile::remove(tmpZip);
  if (!cut.ok()) {
    removeAll(pending);
    return cut;
  }
  // Every part is complete: the earlier run goes, the new parts come in.
  QFile::remove(zipPath);
  removeAll(oldParts);
  for (int i = 0; i < pending.size(); ++i) {
    const QString part = PartName(zipPath, i + 1);
    if (!renameOver(pending[i], part)) {
      removeAll(pending);
      removeAll(r.written);
      return {ZipResult::Failed, part, QStringLiteral("cannot rename the finished part into place"), {}};
    }
    r.written << part;
  }
  return r;
}

}  // namespace archive
