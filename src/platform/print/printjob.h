// Printing of a document: where the pages go and how they are painted.
//
// A Document lays itself out for a page and paints each page on a painter
// (QPainter on a QPrinter). print() sends it:
//   - Destination::Printer: at once to the default printer, without a
//     dialog, as the card and census printouts do; on a machine that has no
//     printer the preview opens instead, so the user still sees the pages;
//   - Destination::Dialog: the print dialog first (Cancel prints nothing);
//   - Destination::Preview: the print preview window.
// printToPdf() writes the pages to a PDF file. Tests route every print() to a
// PDF file with a PdfRedirect, so that report code runs unchanged and its
// pages can be read back.
//
// Coordinates: a Page gives the printable rectangle (inside the margins) in
// device pixels and converts millimetres, points and report units (1/96
// inch) to them. Fonts given in points print at their size on any device.
#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>

#include "platform/print/pagesetup.h"

class QPainter;
class QPrinter;
class QWidget;

namespace print {

struct Page {
  QRectF rect;      // printable area in device pixels, top left at (0, 0)
  double dpi = 72;  // device pixels per inch
  double mm(double v) const { return v * dpi / 25.4; }
  double pt(double v) const { return v * dpi / 72.0; }
  double units(double v) const { return v * dpi / 96.0; }  // report units of 1/96 inch
};

class Document {
 public:
  virtual ~Document() = default;
  // Lays the document out for pages of this geometry; returns the number of
  // pages (at least 1). painter is active on the target device, for font metrics.
  virtual int layout(QPainter& painter, const Page& page) = 0;
  // Paints page index (from 0) of the last layout.
  virtual void paintPage(QPainter& painter, const Page& page, int index) = 0;
};

enum class Destination { Printer, Dialog, Preview };

// Prints doc (see the header comment). Returns false when nothing was
// printed (dialog cancelled, printer error).
bool print(Document& doc, const PageSetup& setup, Destination destination, const QString& jobName,
           QWidget* parent = nullptr);

// Writes the pages to a PDF file; false when the file cannot be written.
bool printToPdf(Document& doc, const PageSetup& setup, const QString& path, const QString& title = QString());

// Lays out and paints every page on a printer that is ready; returns the page count.
int render(Document& doc, QPrinter& printer);

// While one exists, print() writes each job to a PDF file instead: the path
// given, then path with "-2", "-3" ... before the extension for later jobs.
class PdfRedirect {
 public:
  explicit PdfRedirect(const QString& path);
  ~PdfRedirect();
  PdfRedirect(const PdfRedirect&) = delete;
  PdfRedirect& operator=(const PdfRedirect&) = delete;
  // Files written so far, in order.
  const QStringList& files() const;

  struct State;

 private:
  State* state_;
};

}  // namespace print
