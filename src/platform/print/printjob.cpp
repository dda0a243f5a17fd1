/*
 * Sends a Document to a printer, a print dialog, a preview window or a PDF file; every path ends
 * in render(), which lays the document out once and paints each page between painter save() and
 * restore(). PageSetup::applyTo sets paper, orientation and margins before render() reads the
 * printable rectangle from the printer. While a PdfRedirect lives, a file-scope pointer to its
 * State makes print() write a PDF instead and record each path.
 */
#include "printjob.h"

#include <QFileInfo>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QPrinter>
#include <QPrinterInfo>

#include "platform/print/formfont.h"

namespace print {

void PageSetup::applyTo(QPrinter& printer) const {
  printer.setPageSize(QPageSize(paper));
  printer.setPageOrientation(orientation == Orientation::Landscape ? QPageLayout::Landscape
                                                                   : QPageLayout::Portrait);
  printer.setPageMargins(marginsMm, QPageLayout::Millimeter);
}

struct PdfRedirect::State {
  QString path;
  QStringList files;
};

namespace {
PdfRedirect::State* redirect = nullptr;
}

// The newest redirect takes over the pointer; the destructor clears it only if it still points at
// this one's state.
PdfRedirect::PdfRedirect(const QString& path) : state_(new State{path, {}}) { redirect = state_; }

PdfRedirect::~PdfRedirect() {
  if (redirect == state_) redirect = nullptr;
  delete state_;
}

const QStringList& PdfRedirect::files() const { return state_->files; }

int render(Document& doc, QPrinter& printer) {
  QPainter painter;
  // A painter that cannot begin gives 0 pages, which the callers report as false.
  if (!painter.begin(&printer)) return 0;
  Page page;
  page.dpi = printer.resolution();
  const QRectF r = printer.pageLayout().paintRectPixels(printer.resolution());
  // Only the size is kept, so documents draw from (0, 0) at the top left of the area inside the
  // margins.
  page.rect = QRectF(0, 0, r.width(), r.height());
  // A layout returning 0 still paints one page.
  const int pages = std::max(1, doc.layout(painter, page));
  for (int i = 0; i < pages; ++i) {
    if (i > 0) printer.newPage();
    painter.save();
    doc.paintPage(painter, page, i);
    painter.restore();
  }
  painter.end();
  return pages;
}

bool printToPdf(Document& doc, const PageSetup& setup, const QString& path, const QString& title) {
  WarnIfFormFontMissing();
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  printer.setDocName(title);
  printer.setCreator(QStringLiteral("Harvel"));
  setup.applyTo(printer);
  return render(doc, printer) > 0;
}

bool print(Document& doc, const PageSetup& setup, Destination destination, const QString& jobName,
           QWidget* parent) {
  WarnIfFormFontMissing();
  if (redirect) {
    QString path = redirect->path;
    if (!redirect->files.isEmpty()) {
      const QFileInfo fi(path);
      // Later jobs get a number: with path out/report.pdf and one file already written, the next
      // job goes to out/report-2.pdf.
      path = fi.path() + QLatin1Char('/') + fi.completeBaseName() +
             QStringLiteral("-%1.").arg(redirect->files.size() + 1) + fi.suffix();
    }
    redirect->files << path;
    return printToPdf(doc, setup, path, jobName);
  }
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(jobName);
  setup.applyTo(printer);
  // Without any printer the pages are still shown, in the preview.
  if (destination == Destination::Printer && QPrinterInfo::availablePrinters().isEmpty())
    destination = Destination::Preview;
  switch (destination) {
    case Destination::Printer:
      return render(doc, printer) > 0;
    case Destination::Dialog: {
      QPrintDialog dialog(&printer, parent);
      if (dialog.exec() != QDialog::Accepted) return false;
      return render(doc, printer) > 0;
    }
    case Destination::Preview: {
      QPrintPreviewDialog preview(&printer, parent);
      // Large enough to read the page, within the screen and its title bar.
      QSize room(1100, 700);
      if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        room = room.boundedTo(screen->availableGeometry().size() - QSize(16, 40));
      preview.resize(room);
      preview.setWindowTitle(jobName);
      // The preview asks for its pages through this signal and may ask more than once, so the
      // document is laid out again each time.
      QObject::connect(&preview, &QPrintPreviewDialog::paintRequested,
                       [&doc](QPrinter* p) { render(doc, *p); });
      return preview.exec() == QDialog::Accepted;
    }
  }
  return false;
}

}  // namespace print
