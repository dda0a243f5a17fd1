/*
 * Makes the cost-certificate window: a view over a sheet it owns, filling the window, plus a print
 * dialog bound to its own printer. The sheet is created in the initializer before the view that
 * reads it, and the destructor deletes the view while the sheet still exists.
 */
#include "reports/PrintCost.h"

#include <QPrintDialog>
#include <QVBoxLayout>

#include "platform/sheet/sheet.h"
#include "platform/sheet/sheetview.h"

// Set to the window made at start.
TCPrint* CPrint = nullptr;

TCPrint::TCPrint(QWidget* parent) : QWidget(parent, Qt::Window), sheet_(std::make_unique<sheet::Sheet>()) {
  setObjectName(QStringLiteral("CPrint"));
  setWindowTitle(QStringLiteral("Печать осведомления о стоимости лечения"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  F1Book1 = new sheet::SheetView(*sheet_, this);
  F1Book1->setObjectName(QStringLiteral("F1Book1"));
  F1Book1->setAccessibleName(QStringLiteral("Таблица осведомления о стоимости лечения"));
  layout->addWidget(F1Book1);
  // The dialog works on printer_, which lives as long as the window.
  PrintDialog1 = new QPrintDialog(&printer_, this);
  PrintDialog1->setObjectName(QStringLiteral("PrintDialog1"));
  resize(800, 600);
}

// The view reads the sheet: it goes first.
TCPrint::~TCPrint() { delete F1Book1; }
