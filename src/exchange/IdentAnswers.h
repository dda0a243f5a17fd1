// TIdentAnswers: the territorial fund's answers to the identification
// requests ("out_*.dbf") applied to the cards, without a window.
//
// An answer file holds one row per card: the card number ID, the insurer
// POLIS of the card (empty: the person was not found; the reserved code: the
// insurer is the first of the answer's territory POL_OBL), its territory, the
// policy kind, series and number, whether the policy is the patient's own
// (PREDSTAV 0) or the representative's, the medical organisation MCOD and the
// identification digest HASH. Each row becomes one update of its card in
// "STACION.DBF" (the card found by its record number through the card
// numbers read once, its number checked again, the answer's fields written
// into the record, nothing else of it); a representative's answer also
// gives the card's rows of "parents.dbf" its series and number. The updates
// go straight to the tables in batches of a few hundred, the tables flushed
// after each batch; within a batch the records of a few rows are locked
// (with one call where nobody else holds one of them), read, and written
// together (dbf::Table::updateMany), before the next rows' are read. A card
// another user holds stops the answers at its row, as a single update
// would: the rows before it are written first. The datasets on screen
// re-read their rows once, at the end; the card and representative tables
// only when the answers changed a field they are ordered or filtered by
// (or rows came meanwhile), else their current record alone.
//
// Order of work, so that a bad file changes nothing:
// 1. the hospital test: the three characters after the first "_" of the
//    file name must be the Init.dbf row "lpu" (no such row: any name);
// 2. the whole file is read and checked: the nine fields with usable types,
//    each row's ID a whole number, PREDSTAV and VPOLIS whole numbers or
//    blank (judged by the stored bytes: "abc" is no blank), each text no
//    wider than the card's field it goes into. A fault raises
//    ds::EDatabaseError naming the file (and row and field);
// 3. only then the updates run, in file order.
// Every update sets values from the row alone (or from a card field the
// update does not change), so applying a file twice gives the tables of one
// run, and a run stopped half-way is completed by running the file again.
//
// The cards are found in the whole card table, whatever type of stay the
// card editor shows; answers for card numbers the table lacks are returned
// in Outcome::missing and counted out of Outcome::updated.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class TData;
class TDM;
#include "platform/dbf/record.h"

namespace dbf {
class Table;
}
namespace ds {
class Query;
}

class TIdentAnswers {
 public:
  // reservedCode: the insurer code that asks for the territory's insurer.
  TIdentAnswers(TData& data, TDM& dm, QString reservedCode = DefaultReservedCode());
  ~TIdentAnswers();

  static QString DefaultReservedCode();

  // The open dialog's filter (the mask in every letter case, since the fund
  // writes "OUT_101.DBF" as often as "out_101.dbf").
  static QString DialogFilter();
  static QString DialogTitle();

  // The hospital code of a file name: the three characters after the first
  // "_" (the first three without one), when they are digits.
  static std::optional<int> HospitalCodeOf(const QString& fileName);

  enum class Verdict {
    Applied,        // the rows were applied
    OtherHospital,  // "Файл ответов не принадлежит текущему ЛПУ!"
    Empty,          // "Файл ответов пуст"
    CardBeingEdited // the card editor holds unsaved edits: nothing done
  };
  struct Outcome {
    Verdict verdict = Verdict::Applied;
    int rows = 0;         // answer rows in the file
    int updated = 0;      // cards updated
    QStringList missing;  // one line per answer whose card is not in the table
  };

  // The whole import of one answer file. Raises ds::EDatabaseError for a
  // bad file (nothing written) or a failing update (the rows before it stay
  // applied; apply the file again).
  Outcome Apply(const QString& path);

  // Messages of the command, as the users know them.
  static QString OtherHospitalText();
  static QString EmptyText();
  static QString DoneText(int updated);
  static QString BusyText();

  // Called before the update of each answer row (1-based); tests raise here
  // to stop a run half-way.
  std::function<void(int row)> BeforeRow;
  // Told every few hundred rows (done, of rows); may raise ds::EAbort to stop
  // (the rows applied stay applied).
  std::function<void(int done, int rows)> Progress;

  struct Row {
    qint64 id = 0;
    QString polis, polObl, seria, number, mcod, hash;
    QVariant vpolis;  // null when blank
    int predstav = 0;
    int recno = 0;  // in the answer file
  };

 private:
  struct Insurer {
    QString terr, name, code;
  };
  bool hospitalMatches(const QString& fileName);
  std::vector<Row> readFile(const QString& path);
  void loadInsurers();
  QString territoryInsurer(const QString& terr);
  // Starts reading the card numbers; the function returned waits for them
  // (and raises what stopped them).
  std::function<void()> loadCards();
  // (card number, record number) of a table's rows, sorted; the rows of a
  // number, in record order.
  using Numbered = std::pair<qint64, uint32_t>;
  static std::pair<const Numbered*, const Numbered*> numbered(const std::vector<Numbered>& rows, qint64 id);
  void loadParents();
  void endUpdates();  // of the batch under way, in both tables
  // The fields of the card table the answers write, as cardAt_ has them.
  enum CardField { POL_OBL = 1, POLIS, SERIA, NUMBER, MCOD, HASH, VPOLIS };
  // The card fields answer row r writes, each handed to set(field, value):
  // found, the card is there; card, the card as read (needed only by the
  // reserved code, whose row must be worked out in the GUI thread).
  // digest: whether r's HASH is the reserved code's digest (-1: work it out).
  template <class Set>
  void cardValues(const Row& r, bool found, const dbf::Record* card, const Set& set, int digest = -1);
  bool reservedDigest(const Row& r) const;
  class CardImages;
  CardImages* images_ = nullptr;  // while the rows are applied
  // The answer row `row` (rows[index]) applied to the card at recno (1:
  // the card is there).
  qint64 applyRow(const Row& r, size_t index, uint32_t recno, int row);
  class Writes;
  void writePending();  // the updates read, in both tables
  // The cards of each row, in rowCards_.
  void findCards(const std::vector<Row>& rows);
  std::vector<std::pair<const Numbered*, const Numbered*>> rowCards_;
  // Locks the records of the group of rows from rows[from] at once.
  void holdGroup(const std::vector<Row>& rows, size_t from);

  TData& data_;
  TDM& dm_;
  QString reserved_;
  std::vector<Insurer> insurers_;
  std::map<QString, QString> territoryInsurers_;  // territory -> its insurer, as found
  std::shared_ptr<dbf::Table> stacion_;
  std::vector<Numbered> cards_;
  std::array<int, 8> cardAt_{};                       // ID, POL_OBL, POLIS, SERIA, NUMBER, MCOD, HASH, VPOLIS
  std::unique_ptr<Writes> cardWrites_, parentWrites_;
  std::shared_ptr<dbf::Table> parents_;               // read when an answer needs it
  std::array<int, 3> parentAt_{};                     // ID, SERIA, NUMBER
  std::vector<Numbered> parentRows_;
  quint64 parentsBefore_ = 0;  // its generation and count before the answers wrote to it
  uint32_t parentCount_ = 0;
  bool insurersLoaded_ = false;
};
