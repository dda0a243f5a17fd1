// Form No. 14 of the 24-hour stay into a workbook of our template.
#include <QHash>

#include "StatForms.h"
#include "database/DataModul.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/query.h"
#include "platform/widgets/longjob.h"
#include "platform/workbook/workbook.h"

namespace reports {

namespace {

// Rows whose query found nothing skip the sub-rows of their group.
const QHash<int, int>& emptyJumps2000() {
  static const QHash<int, int> m = {{9, 222},   {10, 19},   {19, 38},   {38, 45},   {45, 64},   {64, 66},
                                    {66, 90},   {90, 96},   {96, 109},  {109, 148}, {148, 161}, {161, 174},
                                    {174, 179}, {179, 191}, {191, 203}, {203, 204}, {204, 205}, {205, 213},
                                    {213, 214}, {214, 220}, {220, 222}};
  return m;
}
const QHash<int, int>& emptyJumps4000() {
  static const QHash<int, int> m = {{253, 323}, {254, 257}, {257, 259}, {259, 263}, {263, 265},
                                    {265, 270}, {270, 282}, {282, 292}, {292, 298}, {298, 299},
                                    {299, 301}, {301, 302}, {302, 308}, {308, 318}, {318, 323}};
  return m;
}

// A count goes into its cell only when above zero.
void put(workbook::Workbook& book, int row, int col, qint64 n) {
  if (n > 0) book.setNumber(row, col, double(n));
}

QDate dateOf(ds::Dataset& d, const char* name) { return d.FieldByName(QString::fromLatin1(name))->AsDate(); }
qint64 intOf(ds::Dataset& d, const char* name) {
  return d.FieldByName(QString::fromLatin1(name))->AsInteger();
}

bool retirement(qint64 pol, int age) { return (pol == 1 && age >= 60) || (pol == 2 && age >= 55); }

void open(ds::Query& q, const QStringList& lines) {
  q.Close();
  q.SetSQL(lines);
  q.Open();
}

void table2000(TData& data, workbook::Workbook& book, const QString& s, const QString& e, ui::LongJob* job) {
  ds::Query& q = data.selStac;
  const QString head =
      QStringLiteral("select ID,DR,IN_STAC,OUT_STAC,RES_LECEN,NAPRAVLEN,EMERGENCY,POL from STACION ");
  const QString period = QStringLiteral("where (OUT_STAC between '") + s + "' and '" + e +
                         QStringLiteral("') and TIP_STAC=1 and NUM_KARTA=0 and ISHOD_LECE<>4");
  int row = 9;
  while (row < 222) {
    if (job) job->setProgress(row);
    const QString codes = book.text(row, 3).trimmed();
    open(q, {head, period, QStringLiteral("and ") + DiagnosisCondition(codes)});
    enum { A4, A5, A6, A7, A8, A10, R12, R13, R14, R16, R17, R18, C21, C22, C23, C25, C26, C27, C28, C31, N };
    qint64 n[N] = {};
    bool any = false;
    for (q.First(); !q.Eof(); q.Next()) {
      if (job) job->checkCancelled();
      any = true;
      const int age = FullYears(dateOf(q, "DR"), dateOf(q, "IN_STAC"));
      const int days = BedDays(dateOf(q, "IN_STAC"), dateOf(q, "OUT_STAC"));
      const bool died = intOf(q, "RES_LECEN") == 6;
      const bool emergency = intOf(q, "EMERGENCY") == 1, referred = intOf(q, "NAPRAVLEN") == 101;
      bool autopsy = false;
      if (died) {
        data.selDeath.Close();
        data.selDeath.ParamByName(QStringLiteral("id"))->SetAsInteger(intOf(q, "ID"));
        data.selDeath.Open();
        autopsy = !data.selDeath.IsEmpty();
        data.selDeath.Close();
      }
      if (age >= 18) {
        const bool old = retirement(intOf(q, "POL"), age);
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
    }
    q.Close();
    const std::pair<int, int> cells[] = {{4, A4},   {6, A6},   {7, A7},   {8, A8},   {10, A10},
                                         {5, A5},   {12, R12}, {14, R14}, {16, R16}, {17, R17},
                                         {18, R18}, {13, R13}, {21, C21}, {23, C23}, {26, C26},
                                         {25, C25}, {27, C27}, {31, C31}, {28, C28}, {22, C22}};
    for (const auto& [col, k] : cells) put(book, row, col, n[k]);
    row = any ? row + 1 : emptyJumps2000().value(row, row + 1);
  }
}

void fixedRows(TData& data, workbook::Workbook& book, const QString& s, const QString& e) {
  const QString w = QStringLiteral("where (OUT_STAC between '"),
                ww = QStringLiteral(" where (OUT_STAC between '");
  auto period = [&](const QString& where, const QString& tail) {
    return where + s + "' and '" + e + "'" + tail;
  };
  auto count = [&](ds::Query& q, std::function<bool()> pred) {
    qint64 n = 0;
    for (q.First(); !q.Eof(); q.Next()) n += pred();
    return n;
  };
  auto age = [](ds::Query& q) { return FullYears(dateOf(q, "DR"), dateOf(q, "IN_STAC")); };
  auto cnt = [&](int row, int col) {
    const qint64 n = data.fm2200.IsEmpty() ? 0 : intOf(data.fm2200, "CNT");
    put(book, row, col, n);
  };
  ds::Query& a = data.fm2100;
  ds::Query& b = data.fm2200;
  // B1: injuries with transport cause.
  open(a, {QStringLiteral("select IN_STAC,OUT_STAC,RES_LECEN from stacion"),
           period(w, QStringLiteral(") and TIP_STAC=1 and ISHOD_LECE<>4 and NUM_KARTA=0")),
           QStringLiteral("and (STAC_DIAG between 'S00' and 'T989') and TRAVMA in (14,23)")});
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
  ds::Query& q = data.fmOperat;
  const QStringList head = {
      QStringLiteral(
          "select s.id,s.ishod_lece,s.RES_LECEN,s.dr,s.out_stac,s.in_stac,s.pol,o.data_oper,o.operation,"
          "o.complic,o.anaesthes from stacion s"),
      QStringLiteral("join operat o on s.id=o.id"),
      QStringLiteral("where ((s.out_stac >= '") + s + QStringLiteral("' and s.out_stac <= '") + e +
          QStringLiteral("' and s.RES_LECEN <> 6)"),
      QStringLiteral("or (s.dz >=  '") + s + QStringLiteral("' and s.dz<= '") + e +
          QStringLiteral("' and s.RES_LECEN = 6))"),
      QStringLiteral("and tip_stac=1 ")};
  int row = 253;
  while (row < 323) {
    if (job) job->setProgress(222 + row - 253);
    data.F4000.Close();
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
    open(q, QStringList(head) << (QStringLiteral("and ") + OperationCondition(soot, where))
                              << QStringLiteral("order by s.id"));
    qint64 n[30] = {};
    std::vector<qint64> dead;
    bool any = false;
    for (q.First(); !q.Eof(); q.Next()) {
      if (job) job->checkCancelled();
      any = true;
      const int age = FullYears(dateOf(q, "dr"), dateOf(q, "in_stac"));
      const bool old = retirement(intOf(q, "pol"), age);
      const QString c = q.FieldByName("complic")->AsString().trimmed();
      const bool complication = !c.isEmpty() && c != QLatin1String("0");
      auto add = [&](int base) {
        ++n[base];
        n[base + 1] += age <= 14;
        n[base + 2] += age == 0;
        n[base + 3] += age >= 15 && age <= 17;
        n[base + 4] += old;
      };
      add(5);
      if (complication) add(15);
      if (intOf(q, "RES_LECEN") == 6 && !FindWordId(dead, intOf(q, "id"))) {
        dead.push_back(intOf(q, "id"));
        add(25);
      }
    }
    q.Close();
    for (int base : {5, 15, 25})
      for (int k = 0; k < 5; ++k) put(book, row, base + k, n[base + k]);
    row = any ? row + 1 : emptyJumps4000().value(row, row + 1);
  }
}

}  // namespace

void BuildForm14(TData& data, workbook::Workbook& book, const QDate& start, const QDate& end,
                 ui::LongJob* job) {
  CheckRuleTables(data, {QStringLiteral("F4000.dbf")});
  const QString s = DateText(start), e = DateText(end);
  if (job) job->setRange(0, 222 + 70);
  if (job) job->step(QStringLiteral("Форма №14: таблица 2000"));
  table2000(data, book, s, e, job);
  if (job) job->step(QStringLiteral("Форма №14: строки 2100 и 2200"));
  fixedRows(data, book, s, e);
  if (job) job->step(QStringLiteral("Форма №14: таблица 4000"));
  table4000(data, book, s, e, job);
}

}  // namespace reports
