// The import of an unpacked register export without its window: the cards
// of a folder that holds the seven card tables of an export are added to the
// data folder as new cards, each with its treatment stages, operations,
// services of stages, representative, leaves and death data.
//
// Two passes, both in the GUI thread under a ui::LongJob (step text, gauge,
// cancel between cards):
//
// Check() writes nothing (it takes the folder's import lock, see below). It refuses the data folder itself (by any path),
// a folder without one of the seven files (any letter case), a file whose
// structure lacks a field of its live table, a file cut short, a value that
// is no number or date, or that its live field cannot hold (naming file,
// record and field), a card number (ID) that more than one card of
// stacion.dbf carries (their rows could not be told apart), and a counter
// row "recno" of Init.dbf that is missing or no number. Every card then
// meets the duplicate test (surname, name, patronymic trimmed, birth,
// admission and discharge dates; blank equals blank, so a folder imported
// twice never doubles a card) and the data module's birth-date rule and
// stage-save rule; a card whose record or rows hold a control byte in a
// text field is refused too. Duplicates, refused cards, rows of the six
// child files that belong to no card of the folder (never written) and the
// folder's oncology tables (not read by the import) are listed
// (KontrLines). Each file is read once, each row converted once into the
// live table's record: the six child files in a thread beside the cards,
// the live cards' keys in two more (the card file read in blocks, not
// mapped). A large file's records are converted, and the cards judged, a
// chunk at a time by a few threads that each take the next chunk left, the
// cards judged while the live keys are read; then the duplicate test goes
// card by card and takes each judgement
// as judging in order would have given it (a card whose stage met a MES
// code not found beforehand is judged again then).
//
// Write() then writes the cards a group at a time (kGroupCards cards of
// consecutive numbers at most). The numbers of all the cards to write are
// taken first, as one block of "recno" under its record lock (one write and
// one flush of Init.dbf); numbers of the block left unused when the import
// stops early are given back when nobody took a number since. Then the
// group's rows of the six tables go in the order mtl, operat, mtlusl,
// parents, otpusk, death and the cards themselves last (a reader of the
// cards never finds one without its rows), each file's rows of the group
// in one append straight to the shared table object under its lock, so
// other workstations start, browse, save and export meanwhile; each file
// the group wrote is flushed once, when the cards are in. A card gets the
// save rule and its stages their DETECT from it (the records of the cards
// and of their rows are made beside the writing by a few threads). The
// data module's datasets on the seven files are not told row by row: they
// re-read their rows once, when the writing ends (ds::Batch). A card is written whole or not at all:
// when a write of a group fails, the group's rows are removed and its cards
// are written one at a time; when one of them fails, its rows are removed,
// the cards before stay, and ds::EDatabaseError names the card, the file
// and the reason; the number of that card stays used. A process killed in
// the middle of a group leaves the group's numbers in the journal
// (TLoadJournal), and the next import or start removes their rows. The
// same folder run again imports the rest (what is in already is a
// duplicate then). A cancel is obeyed between cards, once the cards taken
// so far are written.
//
// One import at a time per data folder: Check() takes the folder's import
// lock (TLoadJournal) before its duplicate test and Write() lets go of it
// at its end, so two imports of one folder at once never double a card; the
// second is refused naming the first's workstation.
//
// Failures raise ds::EDatabaseError with the message to show; a cancel
// raises ds::EAbort (cards written before stay whole). Folder values reach
// the live tables only as field values, never as query text.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <set>
#include <span>
#include <unordered_set>
#include <vector>

#include "platform/dbf/record.h"

class TData;
class TLoadJournal;
namespace dbf {
class Table;
}  // namespace dbf
namespace ds {
class Dataset;
class Field;
class MemTable;
class Table;
}  // namespace ds
namespace ui {
class LongJob;
}

class TLoadImport {
 public:
  static constexpr int kChildren = 6;
  // The seven files: the card table first, then the children in the order
  // they are written.
  static const QStringList& FileNames();

  explicit TLoadImport(TData& data);
  ~TLoadImport();

  // The structure test: the field counts are equal, or every data field of
  // the live dataset has a namesake in the folder's table. Check() asks for
  // the second in any case: equal counts with other names would fail later.
  static bool TablesCompatible(const ds::Dataset& live, const ds::Dataset& folder);

  // Pass 1 (raises as the header says; nothing is written).
  void Check(const QString& folder, ui::LongJob& job);
  int FolderCards() const { return int(cards_.size()); }
  int CardsToWrite() const { return toWrite_; }
  // Duplicates (the heading lines, an empty line, one line each), then
  // refused cards and why, rows of no card, the oncology tables left unread.
  const QStringList& KontrLines() const { return kontr_; }
  bool HasDuplicates() const { return duplicates_ > 0; }

  // Pass 2, after Check(). The numbers given, in the order of the cards.
  struct Outcome {
    int written = 0;
    std::vector<qint64> numbers;
  };
  Outcome Write(ui::LongJob& job);
  // Cards written together at most (one at a time: 1). A test sets it to
  // meet a failing write at the card whose own write it is.
  static constexpr size_t kGroupCards = 256;
  void SetGroupSize(size_t cards) { groupSize_ = std::max<size_t>(cards, 1); }
  // Records of a folder's file that one thread converts at a time (a large
  // file's chunks go to a few threads).
  static constexpr size_t kRowChunk = 256;
  // Whether a folder field whose stored bytes are already the live field's
  // is copied as it stands (the default) or converted as its value; a test
  // finds both ways write the same bytes.
  void SetStoredBytesCopied(bool copied) { copyStored_ = copied; }
  const Outcome& Progress() const { return outcome_; }

 public:
  struct Live;  // a live table and the folder's file it is written from

 private:
  // A row of the folder as the live table will store it: its record
  // (every field converted once, at the check) and the values of the few
  // fields the rules read (Live::kept), as a dataset field would hold them.
  struct Row {
    uint32_t recno = 0;
    QByteArray record;             // the live table's layout
    std::vector<QVariant> values;  // by Live::kept
    QString fault;                 // a control byte in a text field of its record
  };
  using ChildRow = Row;
  struct Card : Row {
    qint64 folderId = 0;
    QString nomib, family;
    bool write = false;
  };
  // The live record of folder record n of l's file (its fields converted
  // as the check judges them), the kept values and a control-byte fault.
  void convertRow(Live& l, dbf::Table& folder, const dbf::Record& rec, uint32_t n, dbf::Record& out,
                  std::vector<QVariant>& kept, QString& fault);
  void openLive();
  // Every record of the folder's file t (of l) not marked deleted,
  // converted (convertRow) and handed to visit with the record read and the
  // chunk of kRowChunk records it is in (chunksOf(t) in all; the rows of a
  // chunk come in their order). The chunks are taken in turn by a few
  // threads, each with an object of its own on the file (the first thread,
  // worker 0, is this one and uses t). The first fault in the file's order
  // is raised once all have ended.
  using RowVisitor =
      std::function<void(size_t worker, size_t chunk, dbf::Table& folder, const dbf::Record& rec, Row&& converted)>;
  static size_t chunksOf(const dbf::Table& t);
  void convertInChunks(Live& l, dbf::Table& t, const RowVisitor& visit);
  // The six child files (children_), in a thread of its own beside
  // readCards: nothing here may touch the job or the data module.
  void readChildren();
  // The live cards' duplicate keys and numbers (liveKeys_, taken_); run in a
  // thread of its own beside readChildren and readCards, which calls
  // liveKeysRead before its duplicate test.
  void readLiveKeys();
  // childrenRead waits for readChildren and raises what it found, before
  // any fault of the cards.
  void readCards(ui::LongJob& job, const std::function<void()>& childrenRead,
                 const std::function<void()>& liveKeysRead);
  void listRowsOfNoCard();
  void noteUnreadFiles();
  // A row, held inserted, of a memory table of the kept fields of a live
  // table (as its dataset has them): where a rule meets a row of the folder.
  // A rule reading a field that is not kept fails loudly there ("Field not
  // found"). One per thread that judges rows.
  struct RuleRow {
    std::unique_ptr<ds::MemTable> table;
    std::vector<ds::Field*> fields;  // by Live::kept
  };
  static RuleRow ruleRow(const QString& name, const Live& l);
  // Why the card is refused (empty: it is not), the stage rule meeting
  // each stage on stage; mesList gives a MES code's list.
  using MesList = std::function<QString(const QString&)>;
  QString refusal(const Card& c, RuleRow& stage, const MesList& mesList);
  // The MES list of a code as the handbook's Locate finds it (GUI thread).
  QString mesList(const QString& code);
  // The refusals of all the cards judged beforehand, a part of them in each
  // of a few threads, with the MES lists found before (resolveMesCodes); a
  // card whose stage rule met a code not found is judged again in order.
  struct Judged {
    size_t hash = 0;  // of the duplicate key
    QString why;
    bool again = false;                // to be judged again, in order
    std::optional<QString> lastFound;  // the MES code found last
  };
  std::vector<Judged> judgeAll(const std::function<size_t(const Card&)>& hashOf);
  // The card's refusal as judging the cards in order gives it (the code
  // found last carried on).
  QString judgedInOrder(Judged& j, const Card& c);
  // Looks up the folder's MES codes (mesLists_); true when the handbook's
  // cursor moved.
  bool resolveMesCodes();
  // The counter row "recno" of Init.dbf, checked (count 0), or raised under
  // its record lock past count numbers not in use, flushed once; the
  // numbers are returned. returnNumbers gives back the block's numbers after
  // lastUsed (CardCounter.h).
  std::vector<qint64> takeNumbers(int count);
  void returnNumbers(qint64 blockLast, qint64 lastUsed);
  void prepareWriting();
  // The card's record as it is stored: the save rule applied (on row), its
  // number in; identity is what its stages carry in DETECT.
  dbf::Record cardRecord(const Card& c, qint64 number, QString& identity, RuleRow& row, dbf::Table& table);
  // The records of each card to write (numbers: theirs, in order), its
  // own and those of its rows in each child file, or what making them
  // raised, to be raised where each is written (the rows of a card whose
  // own record failed are not made, nor those of the files after a file
  // whose rows failed).
  struct Prepared {
    dbf::Record record;
    std::exception_ptr failure;
    std::array<std::vector<dbf::Record>, kChildren> rows;
    std::array<std::exception_ptr, kChildren> rowsFailure;
    const dbf::Record& take() const {
      if (failure) std::rethrow_exception(failure);
      return record;
    }
    const std::vector<dbf::Record>& takeRows(int child) const {
      if (rowsFailure[size_t(child)]) std::rethrow_exception(rowsFailure[size_t(child)]);
      return rows[size_t(child)];
    }
  };
  class Preparer;  // makes them beside the writing
  // A child row's record with the card's number and its stages' identity
  // in. Reads only what the writing does not change of l (its fields and
  // their types): the preparer's threads call it while the writing goes on.
  dbf::Record childRecord(Live& l, const ChildRow& row, qint64 number, const QString& identity);
  // Writes the cards (numbers given in order, consecutive) as one group:
  // the rows of each file in one append, each file flushed once, the
  // journal naming the group. False when a write failed and the group was
  // taken back whole (nothing of it stays, the journal is clear); raises
  // when it could not be taken back.
  bool writeGroup(const std::vector<const Card*>& group, const qint64* numbers, const Prepared* const* prepared);
  void writeCard(const Card& c, qint64 number, const Prepared& prepared);
  // Takes the data folder's import lock (TLoadJournal) and removes a card
  // a killed import left half written; raises when another import runs.
  void lockFolder(const QString& dataFolder);

  TData& data_;
  QString folder_;
  std::vector<std::unique_ptr<Live>> live_;  // card table, then the children
  // Where the stage rule meets a folder's stage and the save rule a card to
  // write: a row, held inserted, of a memory table of the kept fields of
  // the live table (ruleRow).
  std::vector<RuleRow> stageRows_;  // the first for the GUI thread
  std::vector<RuleRow> cardRows_;
  // The stage rule's MES lists by code, as the handbook's Locate finds them.
  std::unordered_map<QString, std::optional<QString>> mesLists_;
  std::optional<QString> lastMesCode_;  // the code found last
  QString firstMesList_;                // the list of the handbook's row before the check
  QDate today_;                          // the birth dates' limit, as the check began
  qint64 counterBefore_ = 0;                  // the counter's value under the last take
  std::vector<Card> cards_;
  // Rows of each child file in the order of the folder's card numbers they
  // carry (one number's rows in the file's order), found by binary search:
  // every card meets them several times.
  struct ChildRows {
    std::vector<ChildRow> rows;
    std::vector<qint64> ids;  // the card number of each row
    std::span<const ChildRow> of(qint64 id) const {
      const auto [a, b] = std::equal_range(ids.begin(), ids.end(), id);
      return {rows.data() + (a - ids.begin()), size_t(b - a)};
    }
    void clear() { rows.clear(), ids.clear(); }
  };
  std::array<ChildRows, kChildren> children_;
  std::vector<qint64> taken_;  // the card numbers in use, sorted
  std::vector<std::pair<size_t, uint32_t>> liveKeys_;  // (hash of the duplicate key, record), sorted
  std::vector<uint32_t> liveStarts_;  // where the keys of each value of a hash's top 16 bits begin (and end)
  QStringList kontr_;
  int duplicates_ = 0, toWrite_ = 0;
  Outcome outcome_;
  size_t groupSize_ = kGroupCards;
  bool copyStored_ = true;
  std::unique_ptr<TLoadJournal> journal_;  // held from Check to the end of Write
};
