// Writes the statistical card of card_values.h to the PDF files named on
// the command line, as the program lays it out under the fonts this process
// sees (the tests run it with FONTCONFIG_FILE naming other font sets). The
// prompts the printout makes are written to standard output, one a line,
// instead of being shown.
#include <QGuiApplication>
#include <cstdio>

#include "card_values.h"
#include "platform/widgets/prompt.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ui::SetAnswerer([](const ui::PromptRequest& r) {
    std::printf("%s\n", QString(r.text).replace(u'\n', u' ').toUtf8().constData());
    return int(ui::Ok);
  });
  TStatKarta report;
  report.Prepare(statprinttest::cardWithOperations());
  for (int i = 1; i < argc; ++i)
    if (!report.SaveAsPdf(QString::fromLocal8Bit(argv[i]))) return 1;
  return 0;
}
