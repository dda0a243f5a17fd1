/*
 * Builds the cost certificate of the card open in the editor. Run is the driver and calls the
 * steps in order. First it makes sure the expertise connection is up and the template exists. Then
 * CardStages reads every stage row by index, without moving the card's datasets. PriceStages
 * prices those stages through ExpertTariffs. CertificateOf and FillCertificate write the cells,
 * and SaveAndOpenWorkbook saves the result. The Drop guard in Run closes the expertise connection
 * on every return and on every exception unless TDM::AutoConnect is set.
 */
#include "reports/CostCertificate.h"

#include <QDir>
#include <QFileInfo>

#include "common/StacRoutines.h"
#include "database/DataModul.h"
#include "common/ExpertBaseFile.h"
#include "database/uDM.h"
#include "database/uFunc.h"
#include "platform/dataset/query.h"
#include "platform/dbf/numbertext.h"
#include "platform/dbf/paths.h"
#include "platform/widgets/prompt.h"
#include "platform/workbook/opener.h"
#include "platform/workbook/workbook.h"
#include "reports/ExpertTariffs.h"
#include "reports/SavedDocument.h"

namespace reports {

namespace {

// Builds a QString from a UTF-8 literal; the Russian texts below go through it.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// An invalid date gives empty text, so a card with no discharge date leaves a blank between "по"
// and "г." in the period line.
QString dateText(const QDate& d) { return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString(); }

// Values of any visible row of a dataset, read without moving it (so that
// neither the card editor nor an edit in progress notices).
class RowReader {
 public:
  RowReader(ds::Dataset& d, int row) : d_(d), row_(row) {}
  // A field the dataset lacks gives a null QVariant. number turns that into 0, and date turns it
  // into an invalid QDate.
  QVariant value(const char* name) const {
    const ds::Field* f = d_.FindField(QString::fromLatin1(name));
    return f ? d_.rowValue(row_, f) : QVariant();
  }
  QString text(const char* name) const { return dbf::valueText(value(name)).trimmed(); }
  int number(const char* name) const {
    const QVariant v = value(name);
    // Rounds to the nearest integer, so a stored 2.6 reads as 3 and an empty field reads as 0.
    return v.isNull() ? 0 : int(std::llround(v.toDouble()));
  }
  QDate date(const char* name) const {
    const QVariant v = value(name);
    // A date-time field gives only its date part; any other value goes through QVariant::toDate.
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
  }

 private:
  ds::Dataset& d_;
  int row_;
};

PricingCard cardOf(ds::Dataset& stacion) {
  PricingCard c;
  // With no active card or no current row, the card keeps id 0, and CardStages then returns no
  // stages.
  if (!stacion.Active() || stacion.currentRow() < 0) return c;
  const RowReader r(stacion, stacion.currentRow());
  // The ID is read as a double and rounded, so a numeric column stored as a float still gives the
  // exact integer id.
  c.id = qint64(std::llround(r.value("ID").toDouble()));
  c.tipStac = r.number("TIP_STAC");
  c.pol = r.number("POL");
  c.dr = r.date("DR");
  c.inStac = r.date("IN_STAC");
  c.outStac = r.date("OUT_STAC");
  c.family = r.text("FAMILY");
  c.name = r.text("NAME");
  c.father = r.text("FATHER");
  return c;
}

PricingStage stageOf(const RowReader& r) {
  PricingStage s;
  s.nomMtl = r.number("NOM_MTL");
  s.start = r.date("START");
  s.end = r.date("END");
  s.kodMes = r.text("KOD_MES");
  s.profile = r.number("PROFILE");
  s.stanLecen = r.number("STAN_LECEN");
  s.stanObsl = r.number("STAN_OBSL");
  s.oplat = r.number("OPLAT");
  s.vidPom = r.number("VID_POM");
  s.vidMtl = r.number("VIDMTL");
  s.vmpMet = r.number("VMP_MET");
  s.stacDiag = r.text("STAC_DIAG");
  // The three accompanying and three complication diagnoses are read in pairs of the same index.
  const char* accomp[] = {"ACCOMP1", "ACCOMP2", "ACCOMP3"};
  const char* comp[] = {"COMP1", "COMP2", "COMP3"};
  for (int i = 0; i < 3; ++i) {
    s.accomp[i] = r.text(accomp[i]);
    s.comp[i] = r.text(comp[i]);
  }
  return s;
}

// A stage's rows of the services table joined to the stage table, from the
// files of the data folder: columns, then the conditions on m (the stage).
void setStageServicesSQL(ds::Query& q, const QString& folder, const QString& columns, const QString& where) {
  // Points the local SQL at the data folder, so the table names mtl.dbf and mtlusl.dbf are taken
  // from there.
  q.DatabaseName = folder;
  q.SetSQL(QStringList{QStringLiteral("select ") + columns + QStringLiteral(" from mtl.dbf m"),
                       QStringLiteral("join mtlusl.dbf mu on mu.id=m.id and mu.nom_mtl=m.nom_mtl"),
                       QStringLiteral("where ") + where}
               .join(u'\n'));
}

// The services of a stage for a service.
std::vector<PricingService> servicesOf(const QString& folder, qint64 id, int nomMtl) {
  ds::Query q(QStringLiteral("dq1"));
  setStageServicesSQL(q, folder, QStringLiteral("m.stac_diag, mu.*"), QStringLiteral("m.id=:id and m.nom_mtl=:nom_mtl"));
  q.ParamByName(QStringLiteral("id"))->SetAsInteger(id);
  q.ParamByName(QStringLiteral("nom_mtl"))->SetAsInteger(nomMtl);
  q.Open();
  std::vector<PricingService> out;
  // Reads one PricingService per joined row, in the order the query returns them.
  for (q.First(); !q.Eof(); q.Next()) {
    PricingService s;
    s.uslug = q.FieldByName(QStringLiteral("uslug"))->AsString().trimmed();
    s.stage = int(q.FieldByName(QStringLiteral("stage"))->AsInteger());
    s.dokaz = q.FieldByName(QStringLiteral("dokaz"))->AsDate();
    s.kolvo = q.FieldByName(QStringLiteral("kolvo"))->AsInteger();
    out.push_back(s);
  }
  q.Close();
  return out;
}

// Whether another stage of the card starting on start has a service with a date.
bool sharedDayOf(const QString& folder, qint64 id, const QDate& start, int nomMtl) {
  // A stage without a valid start date is never marked, and no query runs for it.
  if (!start.isValid()) return false;
  ds::Query q(QStringLiteral("dq1"));
  setStageServicesSQL(q, folder, QStringLiteral("mu.uslug, mu.dokaz"),
                    QStringLiteral("m.id=:id and m.start=:start and m.nom_mtl<>:nom_mtl"));
  q.ParamByName(QStringLiteral("id"))->SetAsInteger(id);
  q.ParamByName(QStringLiteral("start"))->SetAsDate(start);
  q.ParamByName(QStringLiteral("nom_mtl"))->SetAsInteger(nomMtl);
  q.Open();
  bool shared = false;
  // Stops at the first service row that has both a code and a date.
  for (q.First(); !q.Eof() && !shared; q.Next())
    shared = !q.FieldByName(QStringLiteral("uslug"))->AsString().trimmed().isEmpty() &&
             !q.FieldByName(QStringLiteral("dokaz"))->IsNull();
  q.Close();
  return shared;
}

QVariant omsProfileOf(ds::Table& koiki, int profile) {
  if (!koiki.Active()) return {};
  // The bed-profile handbook is searched by TIP as text (profile 5 is looked up as "5"), and its
  // OMS value is returned.
  const QVariant oms = koiki.Lookup(QStringLiteral("TIP"), QString::number(profile), QStringLiteral("OMS"));
  const QString text = dbf::valueText(oms).trimmed();
  if (text.isEmpty()) return {};
  bool numeric = false;
  const int code = text.toInt(&numeric);
  // A numeric OMS code becomes an int ("12" gives 12); any other text is kept as a string. An
  // empty code gives a null QVariant.
  return numeric ? QVariant(code) : QVariant(text);
}

}  // namespace

std::vector<StageInput> CardStages(TData& data) {
  std::vector<StageInput> out;
  const PricingCard card = cardOf(data.Stacion);
  // Without a card or an open stage table the list stays empty, and PriceStages then totals 0.
  if (card.id == 0 || !data.MTL.Active()) return out;

  std::vector<PricingOperation> operations;
  // The card's operations are collected once and copied into the input of every stage.
  if (data.Operat.Active())
    for (int row = 0; row < data.Operat.rowCount(); ++row) {
      const RowReader r(data.Operat, row);
      operations.push_back({r.date("DATA_OPER"), r.text("USLUG"), r.number("ANAESTHES")});
    }

  // The highest NOM_MTL is needed by each stage, so it is gathered in a first pass; stages
  // numbered 1, 3, 2 all get 3.
  int lastNomMtl = 0;
  for (int row = 0; row < data.MTL.rowCount(); ++row) {
    StageInput in;
    in.card = card;
    in.stage = stageOf(RowReader(data.MTL, row));
    in.operations = operations;
    lastNomMtl = std::max(lastNomMtl, in.stage.nomMtl);
    out.push_back(std::move(in));
  }
  const QString folder = data.DataFolder();
  for (StageInput& in : out) {
    in.lastNomMtl = lastNomMtl;
    in.omsProfile = omsProfileOf(data.Koika_old, in.stage.profile);
    // For the 24-hour stay (TIP_STAC 1) neither local query runs, so services stay empty and
    // sharedDay stays false.
    if (card.tipStac == 1) continue;
    // A stage with a VIDMTL gets its services. Otherwise only a stage with OPLAT 1 is checked for
    // a shared day.
    if (in.stage.vidMtl != 0)
      in.services = servicesOf(folder, card.id, in.stage.nomMtl);
    else if (in.stage.oplat == 1)
      in.sharedDay = sharedDayOf(folder, card.id, in.stage.start, in.stage.nomMtl);
  }
  return out;
}

CertificateTotal PriceStages(TariffSource& tariffs, int lpuCode, const std::vector<StageInput>& stages) {
  StagePricing pricing(tariffs, lpuCode);
  CertificateTotal t;
  for (const StageInput& in : stages) {
    // A PricingError from Price leaves this loop and the function, so no partial total is
    // returned.
    const StagePrice p = pricing.Price(in);
    // The total is in 1/10000 units and adds each stage's cost and surcharge.
    t.total += p.cost + p.surcharge;
    t.stages.push_back(p);
  }
  return t;
}

CertificateCells CertificateOf(const PricingCard& card, qint64 total, const QDate& today, const QString& hospital) {
  CertificateCells c;
  if (!hospital.trimmed().isEmpty()) c.hospital = S("Медицинская организация: ") + hospital.trimmed();
  c.date = dateText(today);
  // The three name parts are joined by spaces; an empty patronymic leaves a trailing space.
  c.patient = card.family + u' ' + card.name + u' ' + card.father;
  c.period = S("в период с ") + dateText(card.inStac) + S(" г. по ") + dateText(card.outStac) + S(" г.");
  c.kind = card.tipStac == 1 ? S("Лечение в стационаре") : S("Лечение в дневном стационаре");
  c.total = total;
  return c;
}

void FillCertificate(workbook::Workbook& book, const CertificateCells& cells) {
  if (!cells.hospital.isEmpty()) book.setText(1, 1, cells.hospital);
  book.setText(6, 1, cells.date);
  book.setText(8, 1, cells.patient);
  book.setText(9, 1, cells.period);
  book.setText(12, 1, cells.kind);
  // Turns 1/10000 units into money: 1234500 is written as 123.45.
  book.setNumber(12, 2, double(cells.total) / 10000.0);
  workbook::CellStyle money;
  money.numberFormat = QStringLiteral("#,##0.00");
  book.setStyle(12, 2, money);
}

QString CertificateTemplate(const QString& exeFolder) {
  // The exe folder's separators are made forward before the template's relative path is resolved
  // against it.
  return dbf::resolvePath(QStringLiteral("Sprav/Form_108.xltx"), QDir::fromNativeSeparators(exeFolder));
}

TCostCertificate::TCostCertificate(TData& data, TDM& dm, Dialogs dialogs)
    : data_(data), dm_(dm), dialogs_(std::move(dialogs)) {
  // Falls back to the expertise-base file dialog when the caller gives no openFile.
  if (!dialogs_.openFile) dialogs_.openFile = ChooseExpertBaseFile;
}

QString TCostCertificate::Run() {
  // The connection goes on every way out, unless the settings keep it.
  struct Drop {
    TDM& dm;
    ~Drop() {
      // A destructor runs on each return and during stack unwinding, so exceptions from pricing or
      // the workbook also close the connection.
      if (!dm.AutoConnect) dm.STAC_base.Close();
    }
  } drop{dm_};

  // StacConnect is tried only when the connection is down, so a kept connection is reused.
  if (!dm_.STAC_base.Connected() && !dm_.StacConnect(dm_.ExpertBasePath)) {
    const QString path = QDir::toNativeSeparators(dm_.ExpertBasePath);
    QString text = S("Не удалось подлкючиться к базе ");
    if (!dm_.LastConnectError().isEmpty()) text += u'\n' + dm_.LastConnectError();
    text += S("\nУкажите файл базы экспертизы в следующем окне; справка будет составлена при следующем нажатии.");
    ui::MessageBox(text, path, ui::Ok, ui::Icon::Warning);
    const QString file = dialogs_.openFile();
    if (file.isEmpty()) return {};
    // A name the settings table cannot hold whole is not stored cut short.
    const ds::Field* width = data_.Init.Active() ? data_.Init.FindField(QStringLiteral("PATH")) : nullptr;
    // The check is skipped when Init.dbf is closed, has no PATH field, or reports width 0.
    if (width && width->Size() > 0 && file.size() > width->Size()) {
      ui::MessageBox(S("Имя файла \"%1\" длиннее %2 знаков, которые вмещает поле PATH таблицы Init.dbf. "
                       "Выберите файл с более коротким путем; в Init.dbf ничего не изменено.")
                         .arg(QDir::toNativeSeparators(file))
                         .arg(width->Size()),
                     ui::ApplicationTitle(), ui::Ok, ui::Icon::Warning);
      return {};
    }
    // The new path is stored and remembered but not connected now. Run ends without a certificate,
    // and the next press connects to the new path.
    TDM::StoreExpertBasePath(data_.DataFolder(), file);
    dm_.ExpertBasePath = file;
    return {};
  }

  const QString tmpl = CertificateTemplate(dm_.ExeFolder);
  // The template is checked before any tariff query, so a missing file costs no database work.
  if (!QFileInfo(tmpl).isFile()) {
    ui::ShowError(S("Не найден файл-шаблон справки о стоимости %1. Установите шаблон Form_108.xltx в папку "
                    "Sprav программы.")
                      .arg(QDir::toNativeSeparators(tmpl)));
    return {};
  }

  const std::vector<StageInput> stages = CardStages(data_);
  CertificateTotal total;
  try {
    ExpertTariffs tariffs(dm_);
    total = PriceStages(tariffs, dm_.LpuCode, stages);
  } catch (const PricingError& e) {
    // An UnsplitMes error is shown as information, and every other PricingError as a warning.
    ui::MessageBox(e.message(), ui::ApplicationTitle(), ui::Ok,
                   e.kind() == PricingError::UnsplitMes ? ui::Icon::Information : ui::Icon::Warning);
    return {};
  }

  try {
    workbook::Workbook book = workbook::Workbook::open(tmpl);
    // The card is read again from Stacion for the texts; nothing here moves it, so it is the same
    // card that was priced.
    FillCertificate(book, CertificateOf(cardOf(data_.Stacion), total.total, QDate::currentDate(),
                                        data_.HospitalName()));
    return SaveAndOpenWorkbook(book, {S("Сохранение справки о стоимости"), QStringLiteral("Form_108.xlsx"),
                                      QStringLiteral("CostCertificate"), data_.DataFolder()});
  } catch (const workbook::WorkbookError& e) {
    ui::ShowError(e.message());
  }
  return {};
}

}  // namespace reports
