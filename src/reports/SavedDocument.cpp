/*
 * Asks for a file name with the save dialog, writes the workbook there and hands the file to the
 * desktop's program. The dialog's title, proposed name, remembered folder key and first folder all
 * come from the request. The result is the path written, or empty when nothing was written.
 */
#include "SavedDocument.h"

#include <QDir>
#include <QFileInfo>

#include "platform/widgets/filechooser.h"
#include "platform/widgets/prompt.h"
#include "platform/workbook/opener.h"
#include "platform/workbook/workbook.h"

namespace reports {

QString SaveAndOpenWorkbook(const workbook::Workbook& book, const SaveRequest& request, QWidget* parent) {
  ui::FileRequest r;
  r.kind = ui::FileRequest::Save;
  r.title = request.title;
  r.proposedName = request.proposedName;
  r.filters = {ui::FileFilter(QStringLiteral("Книги Excel"), QStringLiteral("*.xlsx"))};
  r.defaultSuffix = QStringLiteral("xlsx");
  r.place = request.place;
  r.folder = request.firstFolder;
  QString path = ui::ChooseFile(r, parent);
  if (path.isEmpty()) return {};
  // A name typed without a suffix gets ".xlsx"; for example "F14" becomes "F14.xlsx".
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".xlsx");
  try {
    book.save(path);
  } catch (const workbook::WorkbookError& e) {
    // The error box is the only report of the failure, and an empty path is returned so that
    // nothing is opened.
    ui::ShowError(e.message() + QStringLiteral("\nВыберите другую папку или другое имя файла."));
    return {};
  }
  // When no program opens the file, the user is told its path instead, and the path is still
  // returned because the file was written.
  if (!workbook::openDocument(path))
    ui::MessageBox(QStringLiteral("Файл сохранен: %1.\nПрограммы для открытия файлов .xlsx на компьютере нет: "
                                  "откройте его в программе электронных таблиц (например, в LibreOffice).")
                       .arg(QDir::toNativeSeparators(path)),
                   ui::ApplicationTitle(), ui::Ok, ui::Icon::Information);
  return path;
}

}  // namespace reports
