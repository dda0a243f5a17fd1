// The report and census queries of the data module: the card list with its
// calculated columns, the stages of its card, the operations of the printed
// card and of a period, the census rows and their sums.
#include "DataModul.h"

#include "database/uFunc.h"

// Adds the calculated columns that the card list's OnCalcFields fills for each row, and a lookup
// column, to q. When countOperations is set, each row also runs Query4 to count its operations,
// which means one query for every row computed.
void TData::AttachCardListColumns(ds::Query& q, bool countOperations) {
  for (const auto& [name, type] : std::initializer_list<std::pair<const char*, ds::FieldType>>{
           {"vozr", ds::FieldType::Integer}, {"k_day", ds::FieldType::Integer}, {"vozr_day", ds::FieldType::Integer},
           {"oper", ds::FieldType::Integer}, {"kolvo_oper", ds::FieldType::Integer}, {"k_day_oms", ds::FieldType::Integer},
           {"stoimost", ds::FieldType::Float}, {"Full_stoim", ds::FieldType::Float}})
    q.AddField(QString::fromLatin1(name), type, 0, ds::FieldKind::Calculated);
  q.AddField("naim_koika", ds::FieldType::String, 150, ds::FieldKind::Calculated);
  // Profile_OMS is a lookup column. The row's PROFILE is matched against TIP in Koika_old, and
  // that row's OMS value is shown.
  ds::Field* oms = q.AddField("Profile_OMS", ds::FieldType::String, 3, ds::FieldKind::Lookup);
  oms->LookupDataSet = &Koika_old;
  oms->KeyFields = "PROFILE";
  oms->LookupKeyFields = "TIP";
  oms->LookupResultField = "OMS";
  q.OnCalcFields = [this, &q, countOperations](ds::Dataset& d) {
    auto f = [&d](const char* n) { return d.FieldByName(QString::fromLatin1(n)); };
    const QDate dr = f("DR")->AsDate(), out = f("OUT_STAC")->AsDate();
    // Age in years and in days is set only when both dates are valid; otherwise the two columns
    // stay empty. For example, DR 01.01.2020 and OUT_STAC 01.02.2020 give a vozr_day of 31.
    if (dr.isValid() && out.isValid()) {
      f("vozr")->SetAsInteger(YearsBetween(dr, out));
      f("vozr_day")->SetAsInteger(dr.daysTo(out));
    }
    // DayKalc is a callback that may be unset, and then both bed-day columns stay empty. When it
    // is set, k_day and k_day_oms get the same rounded value.
    if (DayKalc) {
      const qint64 days = qRound64(DayKalc(f("OUT_STAC_T")->AsString(), f("IN_STAC_T")->AsString(), out,
                                           f("IN_STAC")->AsDate(), 1, int(f("TIP_STAC")->AsInteger())));
      f("k_day")->SetAsInteger(days);
      f("k_day_oms")->SetAsInteger(days);
    }
    // The operations of the card, counted by its own query each time (the
    // statement is prepared once and run again with the card's ID).
    if (!countOperations) return;
    // Query4 is shared. It is closed before its statement and parameter are set again, and it
    // takes the card query's folder only when it has none of its own yet.
    Query4.Close();
    if (Query4.DatabaseName.isEmpty()) Query4.DatabaseName = q.DatabaseName;
    Query4.SetSQL(QStringLiteral("select count(id) as kolvo from operat where id=:id"));
    Query4.ParamByName(QStringLiteral("id"))->SetAsFloat(f("ID")->AsFloat());
    Query4.Open();
    const qint64 n = Query4.FieldByName("kolvo")->AsInteger();
    Query4.Close();
    // oper is a yes/no flag that is 1 when the card has at least one operation. kolvo_oper holds
    // the count, and a count below 1 is shown as 0.
    f("oper")->SetAsInteger(n < 1 ? 0 : 1);
    f("kolvo_oper")->SetAsInteger(n < 1 ? 0 : n);
  };
}

// The PATH of Init's row "lpu" is the hospital's code, and that code is looked up as KOD_LPU in
// napravlen to get NAIM. An empty code, a closed napravlen or any exception gives an empty name.
QString TData::HospitalName() {
  try {
    const QString lpu = Init.Lookup(QStringLiteral("ID"), QStringLiteral("lpu"), QStringLiteral("PATH")).toString().trimmed();
    if (!lpu.isEmpty() && napravlen.Active())
      return napravlen.Lookup(QStringLiteral("KOD_LPU"), lpu, QStringLiteral("NAIM")).toString().trimmed();
  } catch (const std::exception&) {
  }
  return {};
}

void TData::setupCardQueries() {
  // The card list leaves out cards whose TIP_STAC is 1. The two parts of the statement are joined
  // with a line break.
  Query_Stac.SetSQL(QStringList{"select * from stacion ", " where tip_stac <> 1"}.join('\n'));
  Query_Stac.CachedUpdates = true;
  AttachCardListColumns(Query_Stac);

  // Bed-days and cost per bed profile of the selected cards, in memory over
  // the rows of Query_Stac.
  xQuery1.SetSQL(QStringList{"select OBL, POLIS, naim_koika, Sum(k_day), stoimost, Sum(k_day*stoimost) as stiom",
                             "from query_stac", "group by naim_koika"}
                     .join('\n'));
  // xQuery1 reads Query_Stac under the name query_stac. The columns naim_koika, k_day and stoimost
  // that it groups and sums are the calculated ones attached above.
  xQuery1.AddDataSet(QStringLiteral("query_stac"), &Query_Stac);

  Query_MTL.SetSQL(QStringList{"select * from mtl", "where id = :id"}.join('\n'));
  // Query_MTL takes its :id parameter through QueryStacSource.
  Query_MTL.SetDataSource(&QueryStacSource);
  Query_MTL.AddField("k_day", ds::FieldType::Integer, 0, ds::FieldKind::Calculated);
  // A stage's bed-days are counted as its card's are: the card's type of
  // stay decides (a day hospital counts the day of discharge too).
  Query_MTL.OnCalcFields = [this](ds::Dataset& d) {
    if (!DayKalc) return;
    // The type of stay is read from the current card of Query_Stac. When that query is closed or
    // empty, the stage is counted as type 1.
    const int tipStac = Query_Stac.Active() && !Query_Stac.IsEmpty() ? int(Query_Stac.FieldByName("TIP_STAC")->AsInteger()) : 1;
    // The stage's END and START stand in for the card's discharge and admission dates. The fixed
    // times 00:00 and 01:00 take the place of the card's times.
    d.FieldByName("k_day")->SetAsInteger(qRound64(DayKalc(QStringLiteral("00:00"), QStringLiteral("01:00"),
                                                          d.FieldByName("END")->AsDate(), d.FieldByName("START")->AsDate(),
                                                          1, tipStac)));
  };

  Query_Rep.SetSQL(QStringLiteral("select * from operat where id=0"));
  for (const auto& [name, handbook] : std::initializer_list<std::pair<const char*, ds::Table*>>{
           {"TextOper", &LstOper}, {"TextComp", &Compoper}}) {
    ds::Field* t = Query_Rep.AddField(QString::fromLatin1(name), ds::FieldType::String, 90, ds::FieldKind::Lookup);
    t->LookupDataSet = handbook;
    // TextOper shows NAME from LstOper, matched by OPERATION, and TextComp shows NAME from
    // Compoper, matched by COMPLIC. Both are matched on the handbook's ID.
    t->KeyFields = QString::fromLatin1(handbook == &LstOper ? "OPERATION" : "COMPLIC");
    t->LookupKeyFields = "ID";
    t->LookupResultField = "NAME";
  }

  Oper_from.CachedUpdates = true;
  // Oper_from holds its edits in a cache, and they are written through UpdateSQL1.
  Oper_from.UpdateObject = &UpdateSQL1;
  Oper_from.AddField("vozr", ds::FieldType::Integer, 0, ds::FieldKind::Calculated);
  Oper_from.OnCalcFields = [](ds::Dataset& d) {
    const QDate dr = d.FieldByName("DR")->AsDate(), out = d.FieldByName("OUT_STAC")->AsDate();
    if (dr.isValid() && out.isValid()) d.FieldByName("vozr")->SetAsInteger(YearsBetween(dr, out));
  };
}

// ToDayQuery is the editable census over the table today, ordered by OTDELENIE. Its end_day and
// Day_form's End_day both come from CensusEndOfDay, so the two always agree.
void TData::setupCensus() {
  ToDayQuery.SetSQL(QStringLiteral("select * from today"));
  ToDayQuery.RequestLive = true;
  ToDayQuery.CachedUpdates = true;
  ToDayQuery.SetIndexFieldNames(QStringLiteral("OTDELENIE"));
  ToDayQuery.AddField("end_day", ds::FieldType::Integer, 0, ds::FieldKind::Calculated);
  ds::Field* name = ToDayQuery.AddField("koiki_lst", ds::FieldType::String, 50, ds::FieldKind::Lookup);
  name->LookupDataSet = &Koika_old;
  name->KeyFields = QStringLiteral("KOIKI");
  name->LookupKeyFields = QStringLiteral("TIP");
  name->LookupResultField = QStringLiteral("PROFIL");
  ToDayQuery.OnCalcFields = [](ds::Dataset& d) { d.FieldByName("end_day")->SetAsInteger(CensusEndOfDay(d)); };
  ToDayQuery.OnNewRecord = [](ds::Dataset& d) {
    // A new census row starts with N1 to N16 set to 0, and any of these columns the query lacks is
    // skipped.
    for (int i = 1; i <= 16; ++i)
      if (ds::Field* f = d.FindField(QStringLiteral("N%1").arg(i))) f->SetAsInteger(0);
  };
  ToDayQuery.AfterEdit = [this](ds::Dataset&) {
    // The ToDayQueryAfterEdit hook is looked up at each edit, so it may be set after this setup
    // has run.
    if (ToDayQueryAfterEdit) ToDayQueryAfterEdit();
  };
  Day_form.CachedUpdates = true;
  Day_form.AddField("End_day", ds::FieldType::Integer, 0, ds::FieldKind::Calculated);
  Day_form.OnCalcFields = [](ds::Dataset& d) { d.FieldByName("End_day")->SetAsInteger(CensusEndOfDay(d)); };
}

qint64 CensusEndOfDay(const ds::Dataset& row) {
  auto n = [&](int i) -> qint64 {
    ds::Field* f = row.FindField(QStringLiteral("N%1").arg(i));
    return f ? f->AsInteger() : 0;
  };
  // Columns the row lacks count as 0. For example, N3=40, N4=5, N9=2, N10=6, N11=1 and N15=0 give
  // 40+5+2-6-1-0 = 40.
  return n(3) + n(4) + n(9) - n(10) - n(11) - n(15);
}
