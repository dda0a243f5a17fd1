// Form No. 14 of the 24-hour stay into a workbook of our template.
#include <QHash>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "StatForms.h"
#include "database/DataModul.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/query.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/sql/connection.h"
#include "platform/widgets/longjob.h"
#include "platform/workbook/workbook.h"

namespace reports {

namespace {

// Rows whose query found nothing skip the sub-rows of their group.
const QHash<int, int>& emptyJumps2000() {
  // Keys are rows of table 2000, and each value is the row to continue at when that key row takes
  // no diagnosis; rows not in the map go on to the next row. Row 10 with no match moves to 19, and
  // row 9 with no match ends the loop at 222.
  static const QHash<int, int> m = {{9, 222},   {10, 19},   {19, 38},   {38, 45},   {45, 64},   {64, 66},
                                    {66, 90},   {90, 96},   {96, 109},  {109, 148}, {148, 161}, {161, 174},
                                    {174, 179}, {179, 191}, {191, 203}, {203, 204}, {204, 205}, {205, 213},
                                    {213, 214}, {214, 220}, {220, 222}};
  return m;
}
const QHash<int, int>& emptyJumps4000() {
  // The same use for the rows of table 4000: row 253 with no matching operation ends the loop at
  // 323, and row 254 moves to 257.
  static const QHash<int, int> m = {{253, 323}, {254, 257}, {257, 259}, {259, 263}, {263, 265},
                                    {265, 270}, {270, 282}, {282, 292}, {292, 298}, {298, 299},
                                    {299, 301}, {301, 302}, {302, 308}, {308, 318}, {318, 323}};
  return m;
}

// A count goes into its cell only when above zero.
void put(workbook::Workbook& book, int row, int col, qint64 n) {
  // Zero or negative counts leave the template cell untouched, so empty figures stay blank instead
  // of showing 0.
  if (n > 0) book.setNumber(row, col, double(n));
}

QDate dateOf(ds::Dataset& d, const char* name) { return d.FieldByName(QString::fromLatin1(name))->AsDate(); }
qint64 intOf(ds::Dataset& d, const char* name) {
  return d.FieldByName(QString::fromLatin1(name))->AsInteger();
}

// By sex code, 1 counts from age 60 and 2 from 55; any other code never counts.
bool retirement(qint64 pol, int age) { return (pol == 1 && age >= 60) || (pol == 2 && age >= 55); }

void open(ds::Query& q, const QStringList& lines) {
  // The query objects are reused statement after statement, so each is closed before its SQL is
  // replaced.
  q.Close();
  q.SetSQL(lines);
  q.Open();
}


// --- One pass over the cards ---------------------------------------------
//
// The rows of tables 2000 and 4000 differ only in the codes they take (of
// the diagnosis; of the operation). So the cards of the period are read
// once, by one statement, and what each adds is summed per distinct code;
// which codes a row takes is asked of SQL itself, over a small table of the
// distinct codes with the field as the card table has it, so that a row's
// condition reads the codes exactly as it would read them in the card table.

// A whole number as the dataset reads it (a fraction rounded), 0 for null.
qint64 whole(const QVariant& v) {
  // Null or invalid gives 0; a double is rounded, so 5.6 gives 6 and 5.4 gives 5; other types
  // convert with toLongLong.
  if (!v.isValid() || v.isNull()) return 0;
  if (v.typeId() == QMetaType::Double) return qint64(std::llround(v.toDouble()));
  return v.toLongLong();
}

// Every dbf or SQL failure in this file ends here, raised as the dataset layer's EDatabaseError
// with the status message.
[[noreturn]] void failed(const dbf::Status& s) { throw ds::EDatabaseError(s.message()); }

// Runs a statement over the data folder, each row handed to row.
template <class F>
void eachRow(sql::Connection& c, const QString& text, F row) {
  // A failing prepare or step throws through failed, and next() returning false ends the loop; row
  // gets the statement positioned on the current row.
  auto st = c.prepare(text);
  if (!st.ok()) failed(st.status());
  for (;;) {
    auto more = st.value()->next();
    if (!more.ok()) failed(more.status());
    if (!more.value()) break;
    row(*st.value());
  }
}

// The distinct values of one field of a card table, numbered as met, and
// the numbers of those a condition takes.
class CodeValues {
 public:
  // field of table (a file of folder); alias names the table in conditions.
  CodeValues(const QString& folder, const QString& table, const QString& field, const QString& alias)
      : field_(field), alias_(alias) {
    dbf::OpenOptions o;
    o.readOnly = true;
    o.skipProductionIndex = true;
    auto t = dbf::Table::open(dbf::resolvePath(table, folder), o);
    if (!t.ok()) failed(t.status());
    const int f = dbf::findField(t.value()->fields(), field);
    if (f < 0) failed(dbf::Status::Corruption(t.value()->path(), QStringLiteral("no field %1").arg(field)));
    def_ = t.value()->fields()[size_t(f)];
    codePage_ = t.value()->codePage();
  }

  int number(const QVariant& v) {
    // Values are keyed by their text, so equal texts share a number: "A", "B", "A" give 0, 1, 0.
    // Nulls share one key, which cannot collide with a value's key because it lacks the "="
    // prefix.
    const QString key = v.isNull() || !v.isValid() ? QStringLiteral("\x01") : QStringLiteral("=") + v.toString();
    auto it = numbers_.constFind(key);
    if (it != numbers_.constEnd()) return *it;
    values_.push_back(v);
    numbers_.insert(key, int(values_.size() - 1));
    return int(values_.size() - 1);
  }
  int count() const { return int(values_.size()); }

  // The numbers of the values that meet condition (SQL over the values).
  std::vector<int> meeting(const QString& condition) {
    // The code table is written and the connection opened on the first call only, so values
    // numbered after that call never reach the table; every number call has to come before the
    // first meeting.
    if (!connection_) write();
    std::vector<int> out;
    // The condition is SQL placed after where and names the code table by alias_, just as it would
    // name the card table.
    eachRow(*connection_,
            QStringLiteral("select K from CODES ") + alias_ + QStringLiteral(" where ") + condition,
            [&](const sql::Statement& st) { out.push_back(int(whole(st.value(0)))); });
    return out;
  }

 private:
  // Builds CODES.DBF in the temporary folder with a copy of the card table's field definition, so
  // conditions compare values as they would on the card table, followed by a numeric field K
  // holding each value's number.
  void write() {
    if (!dir_.isValid()) failed(dbf::Status::IOError(dir_.path(), QStringLiteral("cannot create a folder")));
    dbf::FieldDef value = def_, key;
    // The copied field is the first in the new record, so its offset starts at 0.
    value.offset = 0;
    key.name = QStringLiteral("K");
    key.type = dbf::FieldType::Numeric;
    key.length = 9;
    dbf::CreateOptions o;
    o.codePage = codePage_;
    auto t = dbf::Table::create(dir_.filePath(QStringLiteral("CODES.DBF")), {value, key}, o);
    if (!t.ok()) failed(t.status());
    for (size_t i = 0; i < values_.size(); ++i) {
      dbf::Record rec = t.value()->blankRecord();
      const QVariant& v = values_[i];
      // Nulls stay null, character fields take the text, and any other field type is stored as a
      // number.
      if (v.isNull() || !v.isValid())
        rec.setNull(0);
      else if (value.type == dbf::FieldType::Character)
        rec.setText(0, v.toString());
      else
        rec.setNumber(0, v.toDouble());
      rec.setNumber(1, double(i));
      if (auto r = t.value()->append(rec); !r.ok()) failed(r.status());
    }
    // The table is closed before a connection is opened on its folder.
    t.value().reset();
    connection_ = std::make_unique<sql::Connection>(dir_.path());
  }

  QString field_, alias_;
  dbf::FieldDef def_;
  dbf::CodePage codePage_ = dbf::CodePage::Cp866;
  std::vector<QVariant> values_;
  QHash<QString, int> numbers_;
  // QTemporaryDir deletes the folder, with CODES.DBF, when the object is destroyed.
  QTemporaryDir dir_;
  std::unique_ptr<sql::Connection> connection_;
};

void table2000(TData& data, workbook::Workbook& book, const QString& s, const QString& e, ui::LongJob* job) {
  // Reads each card of the period once, sums what it adds per distinct diagnosis, and then fills
  // each template row from the diagnoses its code list takes.
  const QString folder = data.selStac.DatabaseName;
  sql::Connection c(folder);
  // The deaths with an autopsy.
  std::set<double> autopsies;
  // IDs of deaths with an autopsy, kept as doubles to compare with the card IDs read below.
  eachRow(c, QStringLiteral("select ID from DEATH.dbf where not OPENING is null"), [&](const sql::Statement& st) {
    if (!st.value(0).isNull()) autopsies.insert(st.value(0).toDouble());
  });
  // Indices into Counts, each named by the template column it fills: A for adults, R for adults of
  // retirement age, C for under 18.
  enum { A4, A5, A6, A7, A8, A10, R12, R13, R14, R16, R17, R18, C21, C22, C23, C25, C26, C27, C28, C31, N };
  using Counts = std::array<qint64, N>;
  CodeValues diagnoses(folder, QStringLiteral("STACION.DBF"), QStringLiteral("STAC_DIAG"), QStringLiteral("s"));
  std::vector<Counts> byDiagnosis;
  eachRow(c,
          QStringLiteral("select ID,DR,IN_STAC,OUT_STAC,RES_LECEN,NAPRAVLEN,EMERGENCY,POL,STAC_DIAG from STACION "
                         "where (OUT_STAC between '") +
              s + "' and '" + e + QStringLiteral("') and TIP_STAC=1 and NUM_KARTA=0 and ISHOD_LECE<>4"),
          [&](const sql::Statement& q) {
            if (job) job->checkCancelled();
            const QDate dr = q.value(1).toDate(), in = q.value(2).toDate(), out = q.value(3).toDate();
            // Age is counted in full years from the birth date to IN_STAC.
            const int age = FullYears(dr, in);
            const int days = BedDays(in, out);
            const bool died = whole(q.value(4)) == 6;
            const bool emergency = whole(q.value(6)) == 1, referred = whole(q.value(5)) == 101;
            const bool autopsy = died && autopsies.count(double(whole(q.value(0)))) > 0;
            const int d = diagnoses.number(q.value(8));
            // Numbers are handed out as 0, 1, 2 and so on, so a new diagnosis is always exactly
            // one past the end, and one push_back gives it its slot.
            if (size_t(d) >= byDiagnosis.size()) byDiagnosis.push_back(Counts{});
            Counts& n = byDiagnosis[size_t(d)];
            // An adult man of 62 discharged alive after an emergency admission adds 1 to A4, A5,
            // R12 and R13, and his bed days to A7 and R16; under 18 fills the C columns, where age
            // 0 also counts in C25 or C31.
            if (age >= 18) {
              const bool old = retirement(whole(q.value(7)), age);
              if (!died) {
                ++n[A4];
                n[A5] += emergency;
                n[A6] += referred;
                n[A7] += days;
                if (old) {
                  ++n[R12];
                  n[R13] += emergency;
                  n[R14] += referred;
                  n[R16] += days;
                }
              } else {
                ++n[A8];
                n[A10] += autopsy;
                if (old) {
                  ++n[R17];
                  n[R18] += autopsy;
                }
              }
            } else if (!died) {
              ++n[C21];
              n[C22] += emergency;
              n[C23] += referred;
              n[C25] += age == 0;
              n[C26] += days;
            } else {
              ++n[C27];
              n[C28] += autopsy;
              n[C31] += age == 0;
            }
          });
  // Rows 9 to 221 hold their diagnosis codes in column 3, which DiagnosisCondition turns into SQL
  // over the diagnosis table.
  int row = 9;
  while (row < 222) {
    if (job) job->setProgress(row);
    const QString codes = book.text(row, 3).trimmed();
    const QString condition = DiagnosisCondition(codes);
    Counts n{};
    bool any = false;
    // Sums the counts of every diagnosis the condition takes; any records whether at least one
    // diagnosis was taken.
    for (int d : diagnoses.meeting(condition)) {
        any = true;
        for (int k = 0; k < N; ++k) n[size_t(k)] += byDiagnosis[size_t(d)][size_t(k)];
      }
    // Each pair is a template column and the Counts index that fills it; the order does not matter
    // because each cell is written once.
    const std::pair<int, int> cells[] = {{4, A4},   {6, A6},   {7, A7},   {8, A8},   {10, A10},
                                         {5, A5},   {12, R12}, {14, R14}, {16, R16}, {17, R17},
                                         {18, R18}, {13, R13}, {21, C21}, {23, C23}, {26, C26},
                                         {25, C25}, {27, C27}, {31, C31}, {28, C28}, {22, C22}};
    for (const auto& [col, k] : cells) put(book, row, col, n[size_t(k)]);
    // A row that takes no diagnosis jumps by emptyJumps2000 and skips the rows of its group; a row
    // that takes any goes on to the next.
    row = any ? row + 1 : emptyJumps2000().value(row, row + 1);
  }
}

// Fills the single cells of rows 2100 and 2200 with direct queries on data.fm2100 and data.fm2200,
// reopening one of them for each figure.
void fixedRows(TData& data, workbook::Workbook& book, const QString& s, const QString& e) {
  const QString w = QStringLiteral("where (OUT_STAC between '"),
                ww = QStringLiteral(" where (OUT_STAC between '");
  // period puts the start and end date texts between a where prefix and the rest of the condition.
  auto period = [&](const QString& where, const QString& tail) {
    return where + s + "' and '" + e + "'" + tail;
  };
  // Counts the rows of an open query that meet pred, walking from First each time, so one result
  // can be counted in several ways.
  auto count = [&](ds::Query& q, std::function<bool()> pred) {
    qint64 n = 0;
    for (q.First(); !q.Eof(); q.Next()) n += pred();
    return n;
  };
  auto age = [](ds::Query& q) { return FullYears(dateOf(q, "DR"), dateOf(q, "IN_STAC")); };
  auto cnt = [&](int row, int col) {
    // Reads CNT of the count(*) query in fm2200, or 0 when the query returned no row.
    const qint64 n = data.fm2200.IsEmpty() ? 0 : intOf(data.fm2200, "CNT");
    put(book, row, col, n);
  };
  ds::Query& a = data.fm2100;
  ds::Query& b = data.fm2200;
  // B1: injuries with transport cause.
  open(a, {QStringLiteral("select IN_STAC,OUT_STAC,RES_LECEN from stacion"),
           period(w, QStringLiteral(") and TIP_STAC=1 and ISHOD_LECE<>4 and NUM_KARTA=0")),
           QStringLiteral("and (STAC_DIAG between 'S00' and 'T989') and TRAVMA in (14,23)")});
  // One result is counted four ways: all cards, deaths, deaths within 30 bed days and deaths
  // within 7.
  put(book, 223, 5, count(a, [] { return true; }));
  put(book, 223, 8, count(a, [&] { return intOf(a, "RES_LECEN") == 6; }));
  put(book, 224, 2, count(a, [&] {
        return intOf(a, "RES_LECEN") == 6 && BedDays(dateOf(a, "IN_STAC"), dateOf(a, "OUT_STAC")) <= 30;
      }));
  put(book, 224, 5, count(a, [&] {
        return intOf(a, "RES_LECEN") == 6 && BedDays(dateOf(a, "IN_STAC"), dateOf(a, "OUT_STAC")) <= 7;
      }));
  // B2: transferred.
  open(a, {QStringLiteral("select DR,IN_STAC from stacion s"),
           period(w, QStringLiteral(") and TIP_STAC=1 and ISHOD_LECE=4 and NUM_KARTA=0"))});
  // Nothing is written when no transferred card was found.
  if (!a.IsEmpty()) {
    put(book, 226, 4, count(a, [] { return true; }));
    put(book, 226, 8, count(a, [&] { return age(a) == 0; }));
  }
  a.Close();
  open(b,
       {QStringLiteral("select count(*) as CNT from stacion"),
        period(w, QStringLiteral(") and TIP_STAC=1 and RES_LECEN=6 and (OUT_STAC-DR)<=7 and NUM_KARTA=0"))});
  cnt(229, 6);
  open(b, {QStringLiteral("select count(*) as CNT from stacion"),
           period(ww, QStringLiteral(
                          ") and TIP_STAC=1 and RES_LECEN=6 and (IN_STAC-DR)<=1 and (OUT_STAC-IN_STAC)<=1 "
                          "and NUM_KARTA=0"))});
  cnt(230, 6);
  const QString b5 =
      period(ww, QStringLiteral(") and TIP_STAC=1 and RES_LECEN=6 and (OUT_STAC-IN_STAC)<=1 and "
                                "(IN_STAC-DR)>1 and NUM_KARTA=0 "));
  open(b, {QStringLiteral("select DR,IN_STAC from stacion"), b5});
  put(book, 231, 4, count(b, [&] { return age(b) == 0; }));
  open(b, {QStringLiteral("select DR,IN_STAC from stacion"), b5,
           QStringLiteral("and (STAC_DIAG between 'J12' and 'J189')")});
  put(book, 231, 8, count(b, [&] { return age(b) == 0; }));
  open(b, {QStringLiteral("select count(*) as CNT from stacion"),
           period(ww, QStringLiteral(
                          ") and TIP_STAC=1 and NUM_KARTA=0 and (STAC_DIAG between 'I21' and 'I239') and "
                          "(DISE_TIME in (1,2))"))});
  cnt(233, 6);
  open(b, {QStringLiteral("select DR,IN_STAC from stacion"),
           period(w, QStringLiteral(
                         ") and TIP_STAC=1 and RES_LECEN=6 and (STAC_DIAG between 'I21' and 'I229') and "
                         "(DISE_TIME in (1,2)) and NUM_KARTA=0"))});
  put(book, 235, 2, count(b, [] { return true; }));
  put(book, 235, 6, count(b, [&] { return age(b) < 65; }));
  open(b, {QStringLiteral("select DISE_TIME,count(*) as CNT from stacion"),
           period(w, QStringLiteral(") and TIP_STAC=1 and NUM_KARTA=0")),
           QStringLiteral("and (STAC_DIAG between 'I60' and 'I669') and DISE_TIME in (1,2)"),
           QStringLiteral("group by DISE_TIME"), QStringLiteral("order by DISE_TIME")});
  // Each DISE_TIME group goes to its own cell: 1 to row 239 and 2 to row 238.
  for (b.First(); !b.Eof(); b.Next()) {
    if (intOf(b, "DISE_TIME") == 1) put(book, 239, 2, intOf(b, "CNT"));
    if (intOf(b, "DISE_TIME") == 2) put(book, 238, 8, intOf(b, "CNT"));
  }
  open(b, {QStringLiteral("select DR,IN_STAC from stacion"),
           period(w, QStringLiteral(
                         ") and TIP_STAC=1 and NUM_KARTA=0 and RES_LECEN=6 and (OUT_STAC-IN_STAC)<=1 "))});
  put(book, 244, 10, count(b, [&] { return age(b) <= 17; }));
  put(book, 245, 2, count(b, [&] { return age(b) >= 18 && age(b) <= 64; }));
  open(b, {QStringLiteral("select DR,IN_STAC from stacion"),
           period(w, QStringLiteral(
                         ") and TIP_STAC=1 and RES_LECEN=6 and (STAC_DIAG between 'I60' and 'I649') and "
                         "(OUT_STAC-IN_STAC)<=1 and NUM_KARTA=0"))});
  put(book, 245, 9, count(b, [&] { return age(b) < 65; }));
  b.Close();
}

void table4000(TData& data, workbook::Workbook& book, const QString& s, const QString& e, ui::LongJob* job) {
  // One join of cards with their operations; a card counts by OUT_STAC when RES_LECEN is not 6 and
  // by DZ when it is 6.
  const QString folder = data.fmOperat.DatabaseName;
  sql::Connection c(folder);
  // What a card's operation adds to a block of five columns: one, and one
  // more in each of the age columns the card falls into.
  using Five = std::array<qint64, 5>;
  CodeValues operations(folder, QStringLiteral("OPERAT.DBF"), QStringLiteral("OPERATION"), QStringLiteral("o"));
  std::vector<Five> all, complicated;  // by operation code
  struct Death {
    Five adds;
    std::vector<int> codes;
  };
  std::map<qint64, Death> deaths;  // by card
  eachRow(c,
          QStringLiteral(
              "select s.id,s.ishod_lece,s.RES_LECEN,s.dr,s.out_stac,s.in_stac,s.pol,o.data_oper,o.operation,"
              "o.complic,o.anaesthes from stacion s join operat o on s.id=o.id where ((s.out_stac >= '") +
              s + QStringLiteral("' and s.out_stac <= '") + e + QStringLiteral("' and s.RES_LECEN <> 6) or (s.dz >=  '") +
              s + QStringLiteral("' and s.dz<= '") + e + QStringLiteral("' and s.RES_LECEN = 6)) and tip_stac=1 "),
          [&](const sql::Statement& q) {
            if (job) job->checkCancelled();
            const int age = FullYears(q.value(3).toDate(), q.value(5).toDate());
            const bool old = retirement(whole(q.value(6)), age);
            // One for the operation, then 1 in each age column the card falls into: up to 14, age
            // 0, 15 to 17 and retirement age. A 16-year-old adds {1, 0, 0, 1, 0}.
            const Five adds = {1, age <= 14, age == 0, age >= 15 && age <= 17, old};
            const QVariant cv = q.value(9);
            // COMPLIC is compared as text; a number is printed with up to 15 digits, so 0.0
            // becomes "0", and an empty text or "0" means no complication.
            const QString comp = cv.typeId() == QMetaType::Double ? QString::number(cv.toDouble(), 'g', 15)
                                                                  : cv.toString().trimmed();
            const bool complication = !comp.isEmpty() && comp != QLatin1String("0");
            const int code = operations.number(q.value(8));
            if (size_t(code) >= all.size()) {
              all.push_back(Five{});
              complicated.push_back(Five{});
            }
            for (int k = 0; k < 5; ++k) {
              all[size_t(code)][size_t(k)] += adds[size_t(k)];
              if (complication) complicated[size_t(code)][size_t(k)] += adds[size_t(k)];
            }
            // For a card with RES_LECEN 6 the adds are kept once per card, with the code of each
            // of its operations listed.
            if (whole(q.value(2)) == 6) {
              Death& d = deaths[whole(q.value(0))];
              d.adds = adds;
              d.codes.push_back(code);
            }
          });
  int row = 253;
  while (row < 323) {
    // Progress goes on after table 2000's 222 steps.
    if (job) job->setProgress(222 + row - 253);
    data.F4000.Close();
    // F4000 gives the condition text SOOT for the operation code in column 4; a row with no SOOT
    // or with SOOT "0" is left blank and the next row follows, with no jump.
    data.F4000.ParamByName(QStringLiteral("tbl"))->SetAsString(QStringLiteral("4000"));
    const QString kod = book.text(row, 4).trimmed();
    data.F4000.ParamByName(QStringLiteral("kod"))->SetAsString(kod);
    data.F4000.Open();
    const QString soot =
        data.F4000.IsEmpty() ? QString() : data.F4000.FieldByName("SOOT")->AsString().trimmed();
    data.F4000.Close();
    if (soot.isEmpty() || soot == QLatin1String("0")) {
      ++row;
      continue;
    }
    const QString where = QStringLiteral("строке 4000/%1 таблицы F4000.dbf").arg(kod);
    const QString condition = OperationCondition(soot, where);
    // Indexed by template column: 5 to 9 hold all operations, 15 to 19 those with complications,
    // 25 to 29 dead cards; the other slots stay 0 and are never written.
    qint64 n[30] = {};
    bool any = false;
    // Marks the operation numbers this row takes, for the pass over deaths below.
    std::vector<char> taken(size_t(operations.count()), 0);
    for (int code : operations.meeting(condition)) {
        any = true;
        taken[size_t(code)] = 1;
        for (int k = 0; k < 5; ++k) {
          n[5 + k] += all[size_t(code)][size_t(k)];
          n[15 + k] += complicated[size_t(code)][size_t(k)];
        }
      }
    // A dead card once in a row, whichever of its operations the row takes.
    for (const auto& [id, d] : deaths)
      for (int code : d.codes)
        if (taken[size_t(code)]) {
          // A dead card whose two operations are both taken adds its ages once, not twice.
          for (int k = 0; k < 5; ++k) n[25 + k] += d.adds[size_t(k)];
          break;
        }
    for (int base : {5, 15, 25})
      for (int k = 0; k < 5; ++k) put(book, row, base + k, n[base + k]);
    // A row that takes no operation jumps by emptyJumps4000, like table 2000.
    row = any ? row + 1 : emptyJumps4000().value(row, row + 1);
  }
}

}  // namespace

void BuildForm14(TData& data, workbook::Workbook& book, const QDate& start, const QDate& end,
                 ui::LongJob* job) {
  // CheckRuleTables is run with F4000.dbf first; only then are the three parts filled, in this
  // order.
  CheckRuleTables(data, {QStringLiteral("F4000.dbf")});
  const QString s = DateText(start), e = DateText(end);
  // The range 222 + 70 covers table 2000's rows, which set progress up to 221, and table 4000's
  // rows 253 to 322, which set 222 plus their offset from 253.
  if (job) job->setRange(0, 222 + 70);
  if (job) job->step(QStringLiteral("Форма №14: таблица 2000"));
  table2000(data, book, s, e, job);
  if (job) job->step(QStringLiteral("Форма №14: строки 2100 и 2200"));
  fixedRows(data, book, s, e);
  if (job) job->step(QStringLiteral("Форма №14: таблица 4000"));
  table4000(data, book, s, e, job);
}

}  // namespace reports
