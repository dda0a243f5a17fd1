// A document of the reports (form No. 14, the certificate of the cost of
// care) saved where the user chooses, then opened in the desktop's program.
//
// The save dialog proposes the document's own name in the folder the user
// saved such a document to last (kept in the user's settings store under
// the place given; the data folder the first time). The file is written
// there whole or not at all; then the desktop's program for .xlsx files
// opens it. A desktop without such a program is no fault: the user is told
// where the file lies and how to open it. A file that cannot be written is
// named in an error box, and nothing is opened.
#pragma once

#include <QString>

class QWidget;
namespace workbook {
class Workbook;
}

namespace reports {

struct SaveRequest {
  QString title;         // the dialog's title ("Сохранение формы №14")
  QString proposedName;  // "F14.xlsx"
  QString place;         // the key of the folder used last ("Form14")
  QString firstFolder;   // the folder offered when none was used yet
};

// The saved file's path; empty when the user cancelled or the save failed
// (said). Never raises.
QString SaveAndOpenWorkbook(const workbook::Workbook& book, const SaveRequest& request, QWidget* parent = nullptr);

}  // namespace reports
