// The pricing of one treatment stage for the certificate of the cost of care.
//
// A stage is priced from its own fields, the card's, the card's operations
// and, for a stage of services, its service rows, against the tariffs of the
// expertise database reached through a TariffSource (ExpertTariffs.h: the
// queries of TDM; tests give a fake). The program holds no tariff itself.
//
// Money is a 64-bit count of 1/10000 throughout: a floating-point tariff is
// multiplied by 10000 and rounded once, when it is read; days and counts
// multiply whole counts.
//
// Paths (StagePricing::Price):
// - 24-hour care (TIP_STAC 1): priced only when PROFILE and KOD_MES are not
//   0; OPLAT 1 the KSG path, OPLAT 6 the VMP path, anything else costs 0. A
//   cost of 0 also makes the day count 0.
// - Other kinds of stay: VIDMTL not 0 the services path; else OPLAT 1 the
//   KSG path of day hospitals, OPLAT 6 the VMP path, anything else costs 0
//   but keeps its days (for the one-channel surcharge).
// - The KSG paths take the level column from the first digit of KOD_MES
//   (24-hour care) or the hospital's licence (day hospitals), group the
//   stage by its diagnosis (therapeutic) and by its operations (surgical),
//   keep the dearer group (the therapeutic one on a tie) and limit it by the
//   bed-day rate where the standard of care was not completed; rehabilitation
//   (VID_POM 5) is priced by its bed-day rate alone.
// - The one-channel surcharge follows every path but the services one: once
//   per card (stage 1) in 24-hour care, per day of every stage otherwise.
//
// Decisions of this program where the tariff base leaves a stage unpriceable:
// - KOD_MES that cannot be split into a level and a profile group raises
//   PricingError with kind UnsplitMes and the message the user is shown
//   ("Не указан код МЭС " + the patient + a line break + the code).
// - A level outside 1..4, a day hospital without a licence row in the base,
//   a missing bed-day or rehabilitation rate raise PricingError naming the
//   stage: a stage is never priced with another stage's column or rate.
// - The level "S_UR" of a hospital with beds of the higher level ("_G")
//   reads "S_UR": the base has no "S_UR_G" tariff.
// - A day that is both a holiday and an extra day off of the hospital is
//   taken off once (TariffSource::DaysOff).
// - The surgical grouping keeps the operations of the last day for the
//   stage with the largest NOM_MTL of the card, whatever the numbering gaps.
// - MAX_KOL counts per service code and stage, over the service rows ordered
//   by code, stage and date.
//
// Errors of the tariff base itself (a lost connection, a missing table) are
// not caught here: they reach the caller as the source raises them.
#pragma once

#include <QDate>
#include <QString>
#include <QVariant>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace reports {

// --- Inputs -------------------------------------------------------------------

struct PricingCard {
  qint64 id = 0;
  int tipStac = 1;
  int pol = 0;
  QDate dr, inStac, outStac;
  QString family, name, father;
};

struct PricingStage {
  int nomMtl = 1;
  QDate start, end;
  QString kodMes;  // as stored (text of digits)
  int profile = 0;
  int stanLecen = 0, stanObsl = 0;
  int oplat = 0, vidPom = 0, vidMtl = 0, vmpMet = 0;
  QString stacDiag;
  QString accomp[3], comp[3];
};

struct PricingOperation {
  QDate date;
  QString uslug;
  int anaesthes = 0;
};

// A service row of a stage for services (mtlusl.dbf with the stage's diagnosis).
struct PricingService {
  QString uslug;
  int stage = 0;
  QDate dokaz;
  qint64 kolvo = 0;
};

struct StageInput {
  PricingCard card;
  PricingStage stage;
  std::vector<PricingOperation> operations;  // of the card, in their order
  std::vector<PricingService> services;      // of the stage (stages for services)
  int lastNomMtl = 1;       // the largest NOM_MTL of the card's stages
  bool sharedDay = false;   // another stage of the card starts that day with a service (day hospitals)
  QVariant omsProfile;      // OMS code of the stage's bed profile (null: unknown)
};

struct StagePrice {
  qint64 cost = 0;       // 1/10000
  qint64 days = 0;       // day count of the one-channel surcharge
  qint64 surcharge = 0;  // 1/10000
  int ksg = 0;           // the group the KSG path priced (0: none)
};

class PricingError : public std::runtime_error {
 public:
  enum Kind { UnsplitMes, MissingTariff };
  PricingError(Kind kind, const QString& message)
      : std::runtime_error(message.toStdString()), kind_(kind), message_(message) {}
  Kind kind() const { return kind_; }
  const QString& message() const { return message_; }

 private:
  Kind kind_;
  QString message_;
};

// --- The tariff base ---------------------------------------------------------------

// Tariffs of one row by level column ("K_UR", "G_UR", "R_UR", "S_UR",
// "K_UR_G", "G_UR_G", "R_UR_G"; upper case), 1/10000. A column the row lacks
// reads 0, as a NULL tariff does.
struct LevelTariffs {
  std::map<QString, qint64> byColumn;
  qint64 at(const QString& column) const;
};

struct TherapeuticRow {  // q_terKSG
  int kod = 0;
  QString tip;
  QVariant vozrKsg, polKsg;  // null when the group does not depend on age or sex
  QString kodObl;
  LevelTariffs tariffs;
};

struct TherapeuticQuery {
  int pol = 0, vozrast = 0, ts = 0, allTs = 0;
  QDate outStac;
  QString mkb;
};

struct PolytraumaRow {  // q_politravm
  QString kodObl;
  qint64 pc = 0;
};

struct PolytraumaQuery {
  QString mkb, mkb1, mkb2, mkb3, comp1, comp2, comp3;
  QDate dbeg;
};

struct SurgicalRow {  // q_hirKSG
  int kod = 0;
  QString vKsg;  // "", "in" or "other"
  QString ksg;   // non-empty when the group depends on the diagnosis
  QString mkb;   // "*" or a comma list of codes and ranges
  LevelTariffs tariffs;
};

struct SurgicalQuery {
  qint64 vDay = 0;
  int pol = 0, ts = 0;
  QString uslug, ur;
  QDate repBeg, outStac;
};

struct VmpQuery {
  QString vMes;
  QDate dbeg;
  int anast = 0;
  QString usl, mkb1, mkb2;
  int vMet = 0;
};

struct ServiceTariff {  // MTLUSL
  QString diags;
  int spr = 0;
  qint64 maxKol = 0;
  qint64 cost = 0;
};

class TariffSource {
 public:
  virtual ~TariffSource() = default;
  // The code of the tariff base for a diagnosis (TStac::TransDiag).
  virtual QString TransDiag(const QString& code) = 0;
  // Holidays of the period the hospital did not declare working days, and
  // its own extra days off; a day that is both counts once.
  virtual qint64 DaysOff(int lpu, const QDate& dbeg, const QDate& dend) = 0;
  virtual int LpuSelo(int lpu) = 0;
  virtual int GospUr(int lpu) = 0;
  // Level 1..4 of a day hospital's licence (the last row by date_beg); 0 when none.
  virtual int DayHospitalLevel(int lpu, int ts, const QString& vozr, int prf, const QDate& start) = 0;
  // Rates of the first valid row; nullopt when there is none.
  virtual std::optional<qint64> RehabRate(int tip, const QDate& dbeg, const QString& column) = 0;
  virtual std::optional<qint64> BedDayRate(int tip, const QString& vozr, const QDate& outStac, int ts,
                                           const QString& column) = 0;
  virtual std::vector<TherapeuticRow> Therapeutic(const TherapeuticQuery& q) = 0;
  virtual std::vector<PolytraumaRow> Polytrauma(const PolytraumaQuery& q) = 0;
  // The KSG tariff of a level column; 0 when the base has none.
  virtual qint64 KsgTariff(const QString& column, int ksg, int ts, const QDate& dep) = 0;
  virtual std::vector<SurgicalRow> Surgical(const SurgicalQuery& q) = 0;
  // Cost of the first VMP row; 0 when none.
  virtual qint64 VmpCost(const VmpQuery& q) = 0;
  // The hospital's one-channel cost; 0 when none.
  virtual qint64 OneChannelCost(int lpu, int ts, const QDate& dbeg) = 0;
  // The service's first tariff row valid on dbeg; nullopt when none.
  virtual std::optional<ServiceTariff> Service(const QString& kod, const QDate& dbeg, int stage,
                                               const QVariant& prf) = 0;
};

// --- The pricing ----------------------------------------------------------------------

class StagePricing {
 public:
  StagePricing(TariffSource& tariffs, int lpuCode) : tariffs_(tariffs), lpu_(lpuCode) {}

  StagePrice Price(const StageInput& in);

  // Pieces of the pricing, public for their tests.
  // Days of a stage (before the path's own corrections of the day count):
  // stepTwo is the count after the days off of day hospitals, days after the
  // same-day and reversed-date corrections.
  struct Days {
    qint64 stepTwo = 0;
    qint64 days = 0;
  };
  Days StageDays(const StageInput& in);
  // Level L and profile group X of KOD_MES; false when it cannot be split.
  static bool SplitMes(const QString& kodMes, int* level, int* group);
  // "R_UR", "S_UR", "G_UR", "K_UR" for 1..4, with "_G" when higher (never "S_UR_G"); empty otherwise.
  static QString LevelColumn(int level, bool higher);
  // Whether code falls in a comma list of codes and "A-B" ranges (byte order).
  static bool InMkbList(const QString& list, const QString& code);

 private:
  StagePrice ksg(const StageInput& in, const Days& d);
  StagePrice vmp(const StageInput& in, const Days& d);
  StagePrice services(const StageInput& in);
  struct Group {
    int ksg = 0;
    qint64 tariff = 0;
  };
  Group therapeutic(const StageInput& in, const QString& column);
  Group surgical(const StageInput& in, int level, int therapeuticKsg, const QString& column);
  qint64 bedDayRate(const StageInput& in, int group, const QString& column);
  qint64 rehabRate(const StageInput& in, int group, const QString& column);
  void split(const StageInput& in, int* level, int* group);
  QString stageName(const StageInput& in) const;
  [[noreturn]] void missing(const StageInput& in, const QString& what) const;

  TariffSource& tariffs_;
  int lpu_;
};

}  // namespace reports
