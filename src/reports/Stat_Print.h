// TStatKarta: the printed statistical card ("СТАТИСТИЧЕСКАЯ КАРТА
// ВЫБЫВШЕГО ИЗ СТАЦИОНАРА") of one card, drawn with platform/print.
//
// The card editor makes the values (TStac::PrepareReport, card/StacReport.h)
// and hands them to the single instance StatKarta, made at start, which
// lays them out and prints. The page is A4 portrait with margins of 5 mm at
// top and bottom and 10 mm at the sides; the report is 718 units wide (190
// mm, units of 1/96 inch) and made of bands:
//   - the title band (751 high): the two headings, the hospital, the rows of
//     a caption followed by its bold value, and the heads of the operations
//     list "Дата час.", "Операции", "Расшифровка";
//   - one detail band (34 high) per operation: date and time, service code,
//     service name;
//   - the summary band (95 high): RW, its result, the war invalid mark and
//     the signature line.
// The texts are set in the forms' family (Liberation Sans, platform/print/
// formfont.h), so every machine lays the card out alike; a value too long
// for its place is printed smaller there, never over the next row.
// A band that does not fit on what is left of a page starts the next one, so
// many operations run onto further pages; a card without operations prints
// the title and summary bands only.
//
// Print sends the pages at once to the default printer, without a dialog; a
// machine without a printer shows the preview, from which the card can be
// printed or saved as PDF (platform/print). Each Prepare replaces every band:
// nothing of an earlier card stays.
#pragma once

#include <QString>

#include "platform/print/bandreport.h"
#include "platform/print/pagesetup.h"
#include "reports/StatKartaValues.h"

class QWidget;

class TStatKarta {
 public:
  // The bands of the values' card (see the header comment).
  void Prepare(const TStatKartaValues& values);
  const print::BandReport& Report() const { return report_; }

  // A4 portrait, margins 10 mm left and right, 5 mm top and bottom.
  static print::PageSetup PageSetup();
  static constexpr double kWidth = 718, kTitleHeight = 751, kDetailHeight = 34, kSummaryHeight = 95;
  // An operation's date and time as its column prints them: the day
  // ("05.03.2024 г.") on the first line, the time ("09:15  ч.") on the second.
  static QString WhenLines(const QString& when);

  // Prints the prepared card at once (the preview without a printer);
  // false when nothing was printed.
  bool Print(QWidget* parent = nullptr);
  // Writes the prepared card to a PDF file; false when it cannot be written.
  bool SaveAsPdf(const QString& path);

 private:
  print::BandReport report_;
};

// The report made at start; null before and after.
extern TStatKarta* StatKarta;
