// The tariff base of the pricing (StagePricing.h) in the expertise database:
// the queries of TDM, opened and closed around each use, and the texts the
// pricing puts into TDM's general query dq1.
//
// The connection must be open (TDM::StacConnect); errors of the database
// (a lost connection, a missing table or column) raise IbError.
#pragma once

#include "reports/StagePricing.h"

class TDM;

namespace reports {

class ExpertTariffs : public TariffSource {
 public:
  explicit ExpertTariffs(TDM& dm) : dm_(dm) {}

  QString TransDiag(const QString& code) override;
  qint64 DaysOff(int lpu, const QDate& dbeg, const QDate& dend) override;
  int LpuSelo(int lpu) override;
  int GospUr(int lpu) override;
  int DayHospitalLevel(int lpu, int ts, const QString& vozr, int prf, const QDate& start) override;
  std::optional<qint64> RehabRate(int tip, const QDate& dbeg, const QString& column) override;
  std::optional<qint64> BedDayRate(int tip, const QString& vozr, const QDate& outStac, int ts,
                                   const QString& column) override;
  std::vector<TherapeuticRow> Therapeutic(const TherapeuticQuery& q) override;
  std::vector<PolytraumaRow> Polytrauma(const PolytraumaQuery& q) override;
  qint64 KsgTariff(const QString& column, int ksg, int ts, const QDate& dep) override;
  std::vector<SurgicalRow> Surgical(const SurgicalQuery& q) override;
  qint64 VmpCost(const VmpQuery& q) override;
  qint64 OneChannelCost(int lpu, int ts, const QDate& dbeg) override;
  std::optional<ServiceTariff> Service(const QString& kod, const QDate& dbeg, int stage,
                                       const QVariant& prf) override;

  // The level columns every group query returns.
  static const QStringList& LevelColumns();

 private:
  TDM& dm_;
};

}  // namespace reports
