// TCPrint: the window "Печать осведомления о стоимости лечения", a
// spreadsheet and a print dialog. The program makes it at start, with the
// other single-instance windows, but nothing shows or fills it: the
// certificate of the cost of care (reports/CostCertificate.h) is a workbook
// opened in the desktop's spreadsheet program instead.
#pragma once

#include <QPrinter>
#include <QWidget>
#include <memory>

class QPrintDialog;
namespace sheet {
class Sheet;
class SheetView;
}  // namespace sheet

class TCPrint : public QWidget {
 public:
  explicit TCPrint(QWidget* parent = nullptr);
  ~TCPrint() override;

  sheet::SheetView* F1Book1 = nullptr;
  QPrintDialog* PrintDialog1 = nullptr;

 private:
  std::unique_ptr<sheet::Sheet> sheet_;
  QPrinter printer_;
};

// The window made at start; null before and after.
extern TCPrint* CPrint;
