/*
 * Fills one file request with the Firebird filter (*.fdb, *.gdb) first and all files second, under
 * the place key ExpertBase, and returns what ui::ChooseFile answers.
 */
#include "common/ExpertBaseFile.h"

#include "platform/widgets/filechooser.h"

QString ChooseExpertBaseFile() {
  ui::FileRequest r;
  r.title = QStringLiteral("Файл базы экспертизы");
  r.filters = {ui::FileFilter(QStringLiteral("Базы данных Firebird"), QStringList{QStringLiteral("*.fdb"), QStringLiteral("*.gdb")}),
               ui::FileFilter(QStringLiteral("Все файлы"), QStringLiteral("*"))};
  r.place = QStringLiteral("ExpertBase");
  return ui::ChooseFile(r);
}
