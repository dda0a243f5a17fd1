// TLoadJournal: the import's lock and journal in the data folder, the file
// "load.jrn".
//
// One import at a time per data folder: an import holds an fcntl write lock
// on the file from its check of the folder to the end of its writes (the
// lock goes with the process, so a killed import holds nothing). A second
// import, on this workstation or another, is refused with a message that
// names the holder as the holder wrote itself into the file (workstation,
// user, process, since when).
//
// The journal: before the rows of a group of cards are written, the cards'
// numbers (one number, or a range of consecutive ones) are written into the
// file (Begin), and taken out once the cards are whole (End). A process
// killed in between leaves the numbers; the next import, or the next start
// of the program, removes every row of those numbers from the seven card
// tables (RemoveUnfinishedCard), so each card is either whole or absent,
// and the import of the folder again brings it in whole. The numbers are
// the import's own (taken from the counter for it alone), so no other
// card's rows are touched.
//
// File layout: one block of kBlock bytes of Windows-1251 text written in one
// call, lines "HARVEL LOAD", the holder, "card N" (N = 0: none) or "card N-M"
// (the numbers N to M). The file is
// removed when an import ends with no card open, under the lock, so a normal
// import leaves nothing behind; a taker checks after locking that the name
// still leads to the file it locked.
//
// Used from the GUI thread; the file is written through the system without
// waiting for the disk, as the tables' posts are (a kill loses nothing).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class TLoadJournal {
 public:
  static constexpr int kBlock = 256;

  explicit TLoadJournal(const QString& dataFolder);
  ~TLoadJournal();
  TLoadJournal(const TLoadJournal&) = delete;
  TLoadJournal& operator=(const TLoadJournal&) = delete;

  // The seven card tables an import writes, by file name in the data
  // folder: the card table first, then the detail tables in write order.
  static const QStringList& CardTables();
  static QString FileName() { return QStringLiteral("load.jrn"); }

  // Takes the folder's import lock. False when another import holds it;
  // *holder then tells who, as far as the file says (may be empty).
  bool TryAcquire(QString* holder);
  bool Held() const { return fd_ >= 0; }
  // The cards (numbers first to last) a killed import left half written
  // (the lock is held).
  struct Cards {
    qint64 first = 0, last = 0;
  };
  std::optional<Cards> Unfinished() const {
    return unfinished_.first > 0 ? std::optional<Cards>(unfinished_) : std::nullopt;
  }
  // The rows of cards first..last go to the files now / the cards are whole.
  // Raise ds::EDatabaseError naming the file when it cannot be written.
  void Begin(qint64 first, qint64 last);
  void Begin(qint64 number) { Begin(number, number); }
  void End();
  // Lets go of the lock; the file goes too when no card is left open.
  void Release();

  // Marks deleted every row of the cards numbered first..last in the card
  // tables of folder (a row's number in field ID) and flushes them. Raises
  // ds::EDatabaseError naming the table at fault.
  static void RemoveCards(const QString& folder, Cards cards);
  static void RemoveCard(const QString& folder, qint64 number) { RemoveCards(folder, {number, number}); }
  // At the start: when no import holds the folder and the journal names a
  // card, its rows go (RemoveCard) and the journal with them. Returns a
  // notice for the user, or empty (also when an import runs elsewhere).
  static QString RemoveUnfinishedCard(const QString& folder);

 private:
  void write(Cards cards);
  QString folder_, path_;
  int fd_ = -1;
  QString holder_;
  Cards unfinished_;
};
