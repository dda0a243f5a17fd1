// The register export without its window: the selection of the cards of a
// period, the copies of their tables and the archive they are packed into.
//
// TRegisterExport::Run does the whole export in the GUI thread under a
// ui::LongJob (step texts, gauge, cancel): the cards chosen by the card
// condition and the export's own identification rule as STACION.DBF is
// read, once, and copied; the twelve table copies (fresh dBASE III headers,
// rows appended as stored) in a private work folder, each deflated in the
// background as soon as it is complete; and the archive "st_" + hospital code + ddmmyy + ddmmyy +
// ".zip" in the data folder, cut into parts .001, .002 ... when it is over
// 1,400,000 bytes.
//
// Failure: an error of any step raises ds::EDatabaseError whose message names
// the step and the file; a cancel raises ds::EAbort. Either way no archive of
// this run is left (nor its parts), an archive of an earlier run under the
// same name stays as it was, and the work folder is emptied.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

#include "database/uFunc.h"  // ProgramTempFolder

class TData;
namespace ui {
class LongJob;
}

// The archive's hospital code: the number in text rounded to a whole number,
// at least three digits with leading zeros ("7" -> "007", "1234" -> "1234");
// "000" for an empty text. A text that is no number raises ds::EDatabaseError
// naming Init.dbf.
QString ExportHospitalCode(const QString& lpuPath);
// The archive's short name: "st_" + code + start + end (ddmmyy) + ".zip".
QString ExportArchiveName(const QString& hospitalCode, const QDate& start, const QDate& end);

// The month whose sanctions bring cards back for repeated upload: the month
// before the start date's month, in the end date's year (January: December
// of the year before the end date's year).
struct ExportSanctionWindow {
  QDate first, last;
};
ExportSanctionWindow SanctionWindowOf(const QDate& start, const QDate& end);

// The export's own rule: the trimmed HASH equals the digest of ID + MCOD +
// POLIS, or of ID + MCOD for a patient whose POL_OBL is not the home
// territory. card is positioned on the row.
namespace ds {
class Dataset;
}
bool IdentifiedForExport(const ds::Dataset& card, const QString& homeTerritory);

// The twelve tables of the archive, in the order of gathering.
struct ExportTableStep {
  QString fileName;  // the live table's file in the data folder (and the copy's name)
  QString from;      // the table as the selection names it
  enum Rows { ByCards, ByPeriod, ByCases } rows;
  QString selecting, structuring, copying;  // the three step texts
};
const std::vector<ExportTableStep>& ExportTableSteps();
// The files of the data folder packed beside the copies.
QStringList ExportExtraFiles();

// The private folder of the export's copies: a folder of this user only
// (mode 0700) in the system's temporary folder, one per running program.
// Raises ds::EDatabaseError when it cannot be made private.
QString ExportWorkFolder();

struct ExportRequest {
  QDate start, end;
  enum Ident { All = 0, Identified = 1, NotIdentified = 2 } ident = All;
  bool oneInsurer = false;
  QString insurer;  // a COMPANY of the home territory, or OtherTerritories
};

class TRegisterExport {
 public:
  static constexpr const char* kOtherTerritories = "ИНОГОРОДНЕЕ НАСЕЛЕНИЕ";
  static constexpr int kTableSteps = 24;  // two gauge steps for each table

  TRegisterExport(TData& data, QString dataFolder, QString homeTerritory);

  // Where the copies are made (default ExportWorkFolder()).
  QString WorkFolder;
  // Archive parts are cut at this size.
  qint64 PartSize = 1400000;

  struct Outcome {
    bool exported = false;  // false: no card was selected
    int cards = 0;          // cards in the archive
    QString archiveName;    // short name
    QStringList written;    // the archive or its parts (full paths)
  };
  // The export; the gauge of job runs from 0 to kTableSteps + 100.
  Outcome Run(const ExportRequest& request, ui::LongJob& job);

  // The card condition and its parameter values (exposed for tests).
  QString CardCondition(const ExportRequest& request, QVariantMap& params) const;

 private:
  // The card condition of a request: discharged (a death: died) within
  // start..end, or marked for repeated upload with a sanction reported in
  // the sanctions window; a card number above 0; and the insurer's part.
  struct CardRule {
    QDate start, end, sanctionsFrom, sanctionsTo;
    enum Insurer { Any, OtherTerritories, HomeTerritory, Policy } insurer = Any;
    QString home, policy;
  };
  CardRule RuleOf(const ExportRequest& request) const;
  class CardPicker;
  void emptyWork() const;
  TData& data_;
  QString folder_, home_;
};
