// make_demo FOLDER: writes the demo data folder (card tables, Init.dbf, every
// handbook in its folder, the demo expertise database, the splash picture,
// the periods of the reports and registers in harvel.ini, and the sample
// inputs of the exchange commands in the sub-folder "Образцы") into FOLDER.
//
// A folder made by make_demo carries the mark file ".harvel-demo" and is
// wiped and made anew on the next run; any other non-empty folder is refused,
// so a real data folder is never overwritten by mistake.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>
#include <cstdio>

#include "database/DataFile.h"
#include "database/ExpertiseDemo.h"
#include "tools/fixture/DemoInputs.h"
#include "tools/fixture/FixtureBuilder.h"

namespace {

const char* kMark = ".harvel-demo";

void say(const QString& text) { QTextStream(stderr) << "make_demo: " << text << Qt::endl; }

}  // namespace

int main(int argc, char** argv) {
  // The splash picture is drawn with fonts: a GUI application, with no
  // display needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 2) {
    say(QStringLiteral("usage: make_demo FOLDER"));
    return 2;
  }
  QDir dir(args[1]);
  if (dir.exists() && !dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (!QFile::exists(dir.filePath(kMark))) {
      say(QStringLiteral("%1 is not empty and was not made by make_demo; nothing written")
              .arg(dir.absolutePath()));
      return 1;
    }
    if (!dir.removeRecursively()) {
      say(QStringLiteral("cannot clear %1").arg(dir.absolutePath()));
      return 1;
    }
  }
  if (!QDir().mkpath(dir.absolutePath())) {
    say(QStringLiteral("cannot create %1").arg(dir.absolutePath()));
    return 1;
  }
  QFile mark(dir.filePath(kMark));
  mark.open(QIODevice::WriteOnly);
  mark.close();

  fixture::BuildOptions options;
  // The demo's cards lie in the months before the day it is made, so the
  // census, the registers and the reports of "now" have something to show.
  options.content.today = QDate::currentDate();
  options.content.demo = true;
  const QString fdb = dir.absoluteFilePath(QStringLiteral("stac_base.fdb"));
  QString error;
  if (createExpertiseDemo(fdb, &error)) {
    // Named relative to the data folder: a copy of the folder uses its own.
    options.paths.expertiseDb = QStringLiteral("stac_base.fdb");
  } else {
    // The card database works without it; only the cost certificate needs it.
    say(QStringLiteral("expertise database not made (%1); the row \"stac_base\" stays empty").arg(error));
  }

  dbf::Status s = fixture::buildDataFolder(dir.absolutePath(), options);
  if (!s.ok()) {
    say(s.message());
    return 1;
  }
  // The statistical forms and the register of services open on the demo's
  // period, the days of its census, which hold every discharge; the register
  // export on the last month.
  try {
    TDataFile ini(dir.filePath(QStringLiteral("harvel.ini")));
    const QDate end = options.content.today.addDays(-1);
    const QDate start = fixture::demoPeriodStart(options.content.today);
    for (const char* section : {"statform", "reestr"}) {
      ini.WriteFloat(QString::fromLatin1(section), QStringLiteral("start"), TDataFile::DateToFloat(start));
      ini.WriteFloat(QString::fromLatin1(section), QStringLiteral("end"), TDataFile::DateToFloat(end));
    }
    ini.WriteFloat(QStringLiteral("export"), QStringLiteral("start"),
                   TDataFile::DateToFloat(QDate(end.year(), end.month(), 1)));
    ini.WriteFloat(QStringLiteral("export"), QStringLiteral("end"), TDataFile::DateToFloat(end));
  } catch (const std::exception& e) {
    say(QStringLiteral("the periods of the reports were not written: %1").arg(QString::fromUtf8(e.what())));
  }
  s = fixture::writeDemoInputs(dir.absolutePath(), options.content);
  if (!s.ok()) say(QStringLiteral("the sample inputs were not all written: %1").arg(s.message()));
  if (!fixture::writeSplashPicture(dir.filePath(QStringLiteral("Harvel.jpg"))))
    say(QStringLiteral("the splash picture Harvel.jpg could not be written"));
  say(QStringLiteral("demo data folder written to %1").arg(dir.absolutePath()));
  return 0;
}
