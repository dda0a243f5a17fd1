// The text of a printed PDF as poppler's pdftotext lays it out, for the
// tests of printouts.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <vector>

namespace harveltest {

// One page (from 1), or all with page 0; blanks and line breaks squeezed
// to single blanks.
inline QString pdfText(const QString& path, int page = 0) {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  if (tool.isEmpty()) {
    ADD_FAILURE() << "pdftotext is missing: scripts/install-deps installs poppler-utils";
    return {};
  }
  QStringList args{QStringLiteral("-layout")};
  if (page > 0)
    args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
  args << path << QStringLiteral("-");
  QProcess p;
  p.start(tool, args);
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

// The words of page 1 with their boxes in points (pdftotext -bbox), in
// the order pdftotext reads them.
struct PdfWord {
  QString text;
  double left, top, right, bottom;
};
inline std::vector<PdfWord> pdfWords(const QString& path) {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  if (tool.isEmpty()) {
    ADD_FAILURE() << "pdftotext is missing: scripts/install-deps installs poppler-utils";
    return {};
  }
  QProcess p;
  p.start(tool, {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                 QStringLiteral("1"), path, QStringLiteral("-")});
  p.waitForFinished(60000);
  static const QRegularExpression w(QStringLiteral(
      "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
  std::vector<PdfWord> out;
  for (auto it = w.globalMatch(QString::fromUtf8(p.readAllStandardOutput())); it.hasNext();) {
    const auto m = it.next();
    out.push_back({m.captured(5), m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                   m.captured(4).toDouble()});
  }
  return out;
}

// The font names pdffonts lists for a file.
inline QString pdfFonts(const QString& path) {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdffonts"));
  if (tool.isEmpty()) {
    ADD_FAILURE() << "pdffonts is missing: scripts/install-deps installs poppler-utils";
    return {};
  }
  QProcess p;
  p.start(tool, {path});
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace harveltest
