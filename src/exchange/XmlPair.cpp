/*
 * Builds a monthly pair of XML files, a case file and a persons file, from the cards the stac
 * query selects for a month. Run reads each card into a Row map keyed by upper-case field name,
 * along with its stages and its first representative. If any stage's MES code lacks an ASCII digit
 * in fourth place, Run returns findings and writes nothing. Otherwise it loads three handbooks
 * into maps and writes one ZAP and one PERS per card, in the same card order. Both writers are
 * staged and committed together only after the last card, so an exception inside the loop never
 * reaches Commit.
 */
#include "exchange/XmlPair.h"

#include <QDir>
#include <QRandomGenerator>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "database/DataModul.h"
#include "database/uDM.h"
#include "exchange/ExportRegister.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/query.h"
#include "platform/dbf/numbertext.h"
#include "platform/dbf/paths.h"
#include "platform/xml/xmlwriter.h"

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// A stored value as the file's text: a number as its field holds it (whole
// numbers in their digits, others with the field's decimals), dates as
// YYYY-MM-DD, an empty field as nothing.
QString textOf(const QVariant& v, int decimals) {
  // An invalid or null variant gives an empty text, so a missing field and an empty field are
  // written the same way.
  if (!v.isValid() || v.isNull()) return {};
  switch (v.typeId()) {
    case QMetaType::QDate:
      return v.toDate().isValid() ? v.toDate().toString(QStringLiteral("yyyy-MM-dd")) : QString();
    case QMetaType::QDateTime:
      return v.toDateTime().isValid() ? v.toDateTime().date().toString(QStringLiteral("yyyy-MM-dd")) : QString();
    default:
      return dbf::valueText(v, decimals);
  }
}

// Returns an invalid QVariant when the dataset has no such field, which textOf then turns into an
// empty text.
QVariant val(const ds::Dataset& d, const char* field) {
  ds::Field* f = d.FindField(QString::fromLatin1(field));
  return f ? f->Value() : QVariant();
}

struct Row {
  std::map<QString, QVariant> values;
  std::map<QString, int> decimals;
  // The text written to the file.
  QString t(const char* f) const {
    const QString name = QString::fromLatin1(f);
    auto it = values.find(name);
    // decimals.at cannot miss here, because rowOf fills values and decimals for the same names.
    return it == values.end() ? QString() : textOf(it->second, decimals.at(name));
  }
  // The text a handbook is looked up by: a code held as a number matches
  // whatever places its field has ("102" in N(3) and "102.00" in N(6,2)).
  QString key(const char* f) const {
    auto it = values.find(QString::fromLatin1(f));
    return it == values.end() ? QString() : textOf(it->second, -1).trimmed();
  }
  qint64 n(const char* f) const {
    auto it = values.find(QString::fromLatin1(f));
    // Rounds to the nearest whole number, so 2.6 becomes 3. An absent or null field counts as 0,
    // which is why callers that must tell 0 from empty also check has().
    return it == values.end() || it->second.isNull() ? 0 : qint64(std::llround(it->second.toDouble()));
  }
  bool has(const char* f) const {
    auto it = values.find(QString::fromLatin1(f));
    return it != values.end() && !it->second.isNull();
  }
};
Row rowOf(const ds::Dataset& d) {
  Row r;
  for (int i = 0; i < d.FieldCount(); ++i) {
    const ds::Field* f = d.Fields(i);
    // Names are upper-cased so lookups by upper-case literals work whatever case the table uses.
    // If two fields differ only in case, the later one wins.
    r.values[f->FieldName().toUpper()] = f->Value();
    r.decimals[f->FieldName().toUpper()] = f->Precision();
  }
  return r;
}

struct Card {
  Row card;
  std::vector<Row> stages;
  bool hasParent = false;
  Row parent;
};

// The rows of a handbook file, all of them (they are small).
std::vector<Row> readAll(const QString& folder, const QString& file) {
  ds::Query q;
  q.DatabaseName = folder;
  q.SetSQL(QStringLiteral("select * from ") + file);
  q.Open();
  std::vector<Row> rows;
  // Loads every row into memory before closing the query. Callers then search these vectors or
  // build maps from them.
  for (q.First(); !q.Eof(); q.Next()) rows.push_back(rowOf(q));
  q.Close();
  return rows;
}

}  // namespace

// The month is padded to two digits, so month 7 gives "07". The year contributes only its third
// and fourth digits through mid(2, 2).
XmlPairNames XmlPairFileNames(const QString& ownCode, const QString& territory, int year, int month) {
  const QString tail = ownCode + QStringLiteral("T") + territory + QStringLiteral("_") +
                       QString::number(year).mid(2, 2) + QStringLiteral("%1").arg(month, 2, 10, QChar('0')) +
                       QStringLiteral("1");
  XmlPairNames n;
  n.caseId = QStringLiteral("HM") + tail;
  n.personsId = QStringLiteral("LM") + tail;
  n.caseName = n.caseId + QStringLiteral(".XML");
  n.personsName = n.personsId + QStringLiteral(".XML");
  return n;
}

XmlMonth XmlPresetMonth(const QDate& today) {
  if (today.month() == 1) return {today.year() - 1, 12};
  return {today.year(), today.month() - 1};
}

TXmlPair::TXmlPair(TData& data, QString dataFolder, QString territory)
    : data_(data), folder_(std::move(dataFolder)), territory_(std::move(territory)) {}

QString TXmlPair::OwnCode() {
  // Opens the shared Init dataset if it is closed and leaves it open afterwards.
  if (!data_.Init.Active()) data_.Init.Open();
  const QVariant lpu =
      data_.Init.Lookup(QStringLiteral("ID"), QVariant(QStringLiteral("lpu")), QStringLiteral("PATH"));
  const QString path = textOf(lpu, -1).trimmed();
  if (path.isEmpty()) return QStringLiteral("000000");
  // Scans mo.dbf linearly; the first row whose KOD_LPU key equals the Init path supplies MCOD.
  for (const Row& r : readAll(dbf::resolvePath(QStringLiteral("Sprav_OMS/xml"), folder_), QStringLiteral("mo.dbf")))
    if (r.key("KOD_LPU") == path) return r.t("MCOD");
  return QStringLiteral("000000");
}

TXmlPair::Outcome TXmlPair::Run(int year, int month) {
  Outcome out;
  const QDate first(year, month, 1);
  // The last day of the month: first plus one month minus one day, so February of a leap year ends
  // on the 29th.
  const QDate last = first.addMonths(1).addDays(-1);

  // The cards of the month and their stages and representatives.
  std::vector<Card> cards;
  {
    ds::Query stac, mtl, parents;
    for (ds::Query* q : {&stac, &mtl, &parents}) q->DatabaseName = folder_;
    stac.SetSQL(TDM::qStacSQL());
    mtl.SetSQL(TDM::qMTLSQL());
    parents.SetSQL(TDM::qParentsSQL());
    stac.ParamByName(QStringLiteral("pDB"))->SetAsDate(first);
    stac.ParamByName(QStringLiteral("pDE"))->SetAsDate(last);
    stac.Open();
    for (stac.First(); !stac.Eof(); stac.Next()) {
      Card c;
      c.card = rowOf(stac);
      for (ds::Query* q : {&mtl, &parents}) {
        // The stage and representative queries are closed and reopened with this card's ID for
        // every card, so each card gets only its own rows.
        q->Close();
        q->ParamByName(QStringLiteral("id"))->SetValue(val(stac, "ID"));
        q->Open();
      }
      for (mtl.First(); !mtl.Eof(); mtl.Next()) c.stages.push_back(rowOf(mtl));
      // Only the first representative row is kept; any further rows are ignored.
      if (!parents.IsEmpty()) {
        parents.First();
        c.hasParent = true;
        c.parent = rowOf(parents);
      }
      cards.push_back(std::move(c));
    }
  }
  out.cards = int(cards.size());
  // With no cards the Outcome has empty paths, and neither handbooks nor files are touched.
  if (cards.empty()) return out;

  // Every stage's MES code before anything is written.
  for (const Card& c : cards)
    for (const Row& s : c.stages) {
      const QString mes = s.t("KOD_MES").trimmed();
      // isDigit also accepts non-ASCII digits, whose code points lie above '9'. This second test
      // rejects them, so DET below can rely on an ASCII digit.
      if (mes.size() < 4 || !mes.at(3).isDigit() || mes.at(3).unicode() > '9')
        out.findings << S("Карта %1 (%2 %3), этап %4: код МЭС \"%5\" не содержит цифры в четвертом знаке. "
                          "Исправьте код МЭС этапа и повторите выгрузку.")
                            .arg(c.card.t("ID"), c.card.t("FAMILY").trimmed(), c.card.t("NAME").trimmed(),
                                 s.t("NOM_MTL"), mes);
    }
  // Any finding stops the run before the handbooks are read or any writer is created.
  if (!out.findings.isEmpty()) return out;

  // The handbooks, looked up by their keys.
  const QString xmlFolder = dbf::resolvePath(QStringLiteral("Sprav_OMS/xml"), folder_);
  std::map<QString, QString> moByLpu, prvsByCode;
  std::map<std::pair<qint64, qint64>, std::pair<qint64, qint64>> resIshod;
  for (const Row& r : readAll(xmlFolder, QStringLiteral("mo.dbf")))
    moByLpu.emplace(r.key("KOD_LPU"), r.t("MCOD"));
  for (const Row& r : readAll(xmlFolder, QStringLiteral("result2ishod.dbf")))
    if (r.has("ST_RES") && r.has("ST_IS"))
      resIshod.emplace(std::pair{r.n("ST_RES"), r.n("ST_IS")}, std::pair{r.n("RSLT"), r.n("ISHOD")});
  for (const Row& r : readAll(dbf::resolvePath(QStringLiteral("Sprav"), folder_), QStringLiteral("vr_spec.dbf")))
    prvsByCode.emplace(r.key("CODE"), r.t("NEW_CODE"));

  const QString own = OwnCode();
  const XmlPairNames names = XmlPairFileNames(own, territory_, year, month);
  // Folder is filled in on the first run and stays set for later runs on the same object.
  if (Folder.isEmpty()) Folder = ProgramTempFolder();
  out.casePath = QDir(Folder).filePath(names.caseName);
  out.personsPath = QDir(Folder).filePath(names.personsName);

  const QString today = Today.toString(QStringLiteral("yyyy-MM-dd"));
  xml::XmlWriter hm(QStringLiteral("ZL_LIST"), out.casePath), lm(QStringLiteral("PERS_LIST"), out.personsPath);
  auto T = [](xml::XmlWriter& w, const char* name, const QString& value) {
    w.Text(QString::fromLatin1(name), value);
  };
  auto empty = [&](xml::XmlWriter& w, std::initializer_list<const char*> names) {
    for (const char* n : names) T(w, n, QString());
  };

  hm.Start(QStringLiteral("ZGLV"));
  T(hm, "VERSION", QStringLiteral("1.0"));
  T(hm, "DATA", today);
  T(hm, "FILENAME", names.caseId);
  hm.End();
  hm.Start(QStringLiteral("SCHET"));
  // With no Random set, CODE is drawn from 0 to 999,999,999.
  const quint32 code = Random ? Random() : QRandomGenerator::global()->bounded(1000000000u);
  T(hm, "CODE", QString::number(code));
  T(hm, "CODE_MO", own);
  T(hm, "YEAR", QString::number(year));
  T(hm, "MONTH", QString::number(month));
  empty(hm, {"NSCHET", "DSCHET", "PLAT", "SUMMAV", "COMMENTS", "SUMMAP", "SANK_MEK", "SANK_MEE", "SANK_EKMP"});
  hm.End();

  lm.Start(QStringLiteral("ZGLV"));
  T(lm, "VERSION", QStringLiteral("1.0"));
  T(lm, "DATA", today);
  T(lm, "FILENAME", names.personsId);
  T(lm, "FILENAME1", names.caseId);
  lm.End();

  int done = 0;
  for (const Card& c : cards) {
    const Row& k = c.card;
    // Any TIP_STAC other than 1 is treated as a day stay. That choice sets USL_OK 2 instead of 1,
    // IDSP 6 instead of 5, and adds 100 to RSLT and ISHOD.
    const bool day = k.n("TIP_STAC") != 1;
    hm.Start(QStringLiteral("ZAP"));
    T(hm, "PR_NOV", QStringLiteral("0"));
    hm.Start(QStringLiteral("PACIENT"));
    T(hm, "ID_PAC", k.t("ID"));
    T(hm, "VPOLIS", k.n("VPOLIS") >= 1 ? k.t("VPOLIS") : QString());
    T(hm, "SPOLIS", k.t("SERIA"));
    T(hm, "NPOLIS", k.t("NUMBER"));
    empty(hm, {"SMO", "SMO_OGRN", "SMO_OK", "SMO_NAM"});
    QString novor = QStringLiteral("0");
    if (c.hasParent) {
      // NOVOR is POL, then the birth date as ddMM, then "1". For example, POL "2" with a birth
      // date of 5 March gives "205031". Without a representative it stays "0".
      const QDate dr = k.values.count(QStringLiteral("DR")) ? k.values.at(QStringLiteral("DR")).toDate() : QDate();
      novor = k.t("POL") + (dr.isValid() ? dr.toString(QStringLiteral("ddMM")) : QString()) + QStringLiteral("1");
    }
    T(hm, "NOVOR", novor);
    hm.End();
    for (const Row& s : c.stages) {
      hm.Start(QStringLiteral("SLUCH"));
      T(hm, "IDCASE", s.t("NOM_MTL"));
      T(hm, "USL_OK", day ? QStringLiteral("2") : QStringLiteral("1"));
      T(hm, "VIDPOM", QStringLiteral("1"));
      // NPR_MO comes from the card's NAPRAVLEN, not the stage's, so every stage of a card gets the
      // same value.
      auto mo = moByLpu.find(k.key("NAPRAVLEN"));
      T(hm, "NPR_MO", mo == moByLpu.end() ? QString() : mo->second);
      // EXTREN is shifted by one, so 0 becomes 1 and an empty field also becomes 1.
      T(hm, "EXTR", QString::number(s.n("EXTREN") + 1));
      T(hm, "PODR", s.t("OTDELENIE"));
      T(hm, "PROFIL", QString());
      // The check before writing guarantees an ASCII digit here; a fourth character '3' gives DET
      // 2.
      T(hm, "DET", QString::number(s.t("KOD_MES").trimmed().at(3).digitValue() - 1));
      T(hm, "NHISTORY", k.t("NOMIB"));
      T(hm, "DATA_1", s.t("START"));
      T(hm, "DATA_2", s.t("END"));
      T(hm, "DS0", k.t("NAPR_DIAG"));
      T(hm, "DS1", s.t("STAC_DIAG"));
      T(hm, "DS2", s.t("ACCOMP1").trimmed().isEmpty() ? QString() : s.t("ACCOMP1"));
      T(hm, "CODE_MES1", s.t("KOD_MES"));
      T(hm, "CODE_MES2", s.t("MES_ACC1").trimmed().isEmpty() ? QString() : s.t("MES_ACC1"));
      auto ri = resIshod.find({s.n("RES_LECHEN"), s.n("ISHOD_LECE")});
      // n() turns a null field into 0, so the has() checks keep a stage with an empty result or
      // outcome from matching a handbook row that happens to be keyed 0.
      const bool found = ri != resIshod.end() && s.has("RES_LECHEN") && s.has("ISHOD_LECE");
      // For a day stay the handbook value is raised by 100, so RSLT 1 is written as 101.
      T(hm, "RSLT", found ? QString::number(ri->second.first + (day ? 100 : 0)) : QString());
      T(hm, "ISHOD", found ? QString::number(ri->second.second + (day ? 100 : 0)) : QString());
      auto pr = prvsByCode.find(s.key("VR_SPEC"));
      T(hm, "PRVS", pr == prvsByCode.end() ? QString() : pr->second);
      T(hm, "IDDOKT", QString());
      // OS_SLUCH is 1 when the card has a representative, 2 when it has none and an empty FATHER,
      // and empty otherwise.
      T(hm, "OS_SLUCH", c.hasParent                         ? QStringLiteral("1")
                        : k.t("FATHER").trimmed().isEmpty() ? QStringLiteral("2")
                                                            : QString());
      T(hm, "IDSP", day ? QStringLiteral("6") : QStringLiteral("5"));
      empty(hm, {"ED_COL", "TARIF", "SUMV", "OPLATA", "SUMP", "REFREASON", "SANK_MEK", "SANK_MEE", "SANK_EKMP",
                 "USL", "COMMENTSL"});
      hm.End();
    }
    hm.End();

    lm.Start(QStringLiteral("PERS"));
    T(lm, "ID_PAC", k.t("ID"));
    T(lm, "FAM", k.t("FAMILY").trimmed());
    T(lm, "IM", k.t("NAME").trimmed());
    const QString ot = k.t("FATHER").trimmed();
    T(lm, "OT", ot.isEmpty() ? S("НЕТ") : ot);
    T(lm, "W", k.t("POL"));
    T(lm, "DR", k.t("DR"));
    if (c.hasParent) {
      const Row& p = c.parent;
      T(lm, "FAM_P", p.t("FAMILY").trimmed());
      T(lm, "IM_P", p.t("NAME").trimmed());
      const QString otp = p.t("FATHER").trimmed();
      T(lm, "OT_P", otp.isEmpty() ? S("НЕТ") : otp);
      T(lm, "W_P", QString());
      T(lm, "DR_P", p.t("DR"));
    } else {
      empty(lm, {"FAM_P", "IM_P", "OT_P", "W_P", "DR_P"});
    }
    empty(lm, {"MR", "DOCTYPE"});
    T(lm, "DOCSER", k.t("D_SERIA"));
    T(lm, "DOCNUM", k.t("D_NOMBER"));
    empty(lm, {"SNILS", "OKATOG", "OKATOP", "COMMENTP"});
    lm.End();
    // Called once per card after both its ZAP and PERS are written, with done running from 1 up to
    // the card count.
    if (Progress) Progress(++done, int(cards.size()));
  }

  xml::Staging staging;
  // Both documents are staged and then committed in one step, after every card has been written.
  staging.Stage(out.casePath, hm.Finish());
  staging.Stage(out.personsPath, lm.Finish());
  staging.Commit();
  return out;
}
