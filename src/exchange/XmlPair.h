// The monthly pair of the insurance-affiliation request to the territorial
// fund, without its window: the case file "HM..." (root ZL_LIST, one ZAP per
// card, one SLUCH per treatment stage) and the persons file "LM..." (root
// PERS_LIST, one PERS per card), for the cards with a stage paid by the fund
// discharged (or dead) in the month.
//
// Values are written as the tables hold them (the dataset layer trims the
// blanks on the right). Every stage is checked before anything is written: a
// MES code whose fourth character is no digit is a finding, naming its card
// and stage, and no file is written. Both files are made in full, written
// beside their names in the program's private temporary folder and only then
// renamed over an older pair; a link planted at a name is replaced, never
// followed.
//
// Errors raise ds::EDatabaseError (the selection, naming its table) or
// xml::Error (the writing, naming the file).
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>

class TData;

// The pair's names for the month: "HM"/"LM" + own code + "T" + territory +
// "_" + the year's third and fourth digits + the month in two digits + "1.XML".
struct XmlPairNames {
  QString caseName, personsName;  // file names
  QString caseId, personsId;      // FILENAME: the name up to its first "."
};
XmlPairNames XmlPairFileNames(const QString& ownCode, const QString& territory, int year, int month);

// The month the dialog proposes on the day given: the month before it
// (December of the year before, in January).
struct XmlMonth {
  int year, month;
};
XmlMonth XmlPresetMonth(const QDate& today);

class TXmlPair {
 public:
  // dataFolder: the cards and Init.dbf; its "Sprav_OMS/xml" holds mo.dbf and
  // result2ishod.dbf, its "Sprav" vr_spec.dbf.
  TXmlPair(TData& data, QString dataFolder, QString territory);

  // The hospital's own code: MCOD of the mo.dbf row whose KOD_LPU is the
  // Init.dbf row "lpu"; "000000" when there is none.
  QString OwnCode();

  // Where the pair goes (default: the program's private temporary folder).
  QString Folder;
  // The day written in DATA, and the source of CODE (0 to 999,999,999).
  QDate Today = QDate::currentDate();
  std::function<quint32()> Random;
  // Told after each card (done, total); may pump events.
  std::function<void(int, int)> Progress;

  struct Outcome {
    int cards = 0;          // 0: nothing to send for the month, no file written
    QStringList findings;   // stages with a bad MES code; no file written
    QString casePath, personsPath;  // the files written
  };
  Outcome Run(int year, int month);

 private:
  TData& data_;
  QString folder_, territory_;
};
