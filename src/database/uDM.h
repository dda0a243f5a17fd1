// TDM: the expertise-database data module (global instance DM).
//
// It holds the connection STAC_base to the expertise database, a Firebird
// database of tariffs, case groups (KSG), high-technology care (VMP),
// holidays and services that only the certificate of the cost of care reads,
// with the queries of that pricing; and the queries over dBASE files of the
// data folder that the identification import and the monthly XML pair use.
//
// The connection starts closed. StacConnect() connects it to a path: a local
// file (the default, opened by the embedded engine, no server needed) or
// "host:path" on a server. The user name and password come from the settings
// store (section "ExpertBase", keys "user_name" and "password"); their
// defaults are settings of the build.
//
// Every query of the expertise database keeps its SQL text; its users set the
// parameters by name and open and close it around each use (IbQuery.h). A
// failing statement throws IbError to its user.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "IbDatabase.h"
#include "IbQuery.h"
#include "platform/dataset/datasource.h"
#include "platform/dataset/query.h"
#include "platform/dataset/table.h"

class TDM : public QObject {
  Q_OBJECT

 public:
  explicit TDM(QObject* parent = nullptr);
  ~TDM() override;

  // Expertise database.
  IbDatabase STAC_base;
  IbTransaction STAC_tranz{&STAC_base};
  IbQuery ibq1{&STAC_base, &STAC_tranz};
  IbQuery dq1{&STAC_base, &STAC_tranz};  // no SQL: its users set it each time
  IbQuery q_terKSG{&STAC_base, &STAC_tranz};
  IbQuery q_hirKSG{&STAC_base, &STAC_tranz};
  IbQuery q_politravm{&STAC_base, &STAC_tranz};
  IbQuery q_selOPERAT{&STAC_base, &STAC_tranz};
  IbQuery q_VMP{&STAC_base, &STAC_tranz};
  IbQuery q_onech{&STAC_base, &STAC_tranz};
  IbQuery q_holiday{&STAC_base, &STAC_tranz};
  IbQuery MTLUSL{&STAC_base, &STAC_tranz};

  // Datasets over dBASE files of the data folder (local SQL and tables), in
  // the order of the data module. Folders are set at run time where noted:
  // MTLIdent and MO by the opening of the database, MO, SMO, qRes and qPrvs by
  // the XML dialog, OUTF (folder and file) by the identification import; the
  // others work in the current folder unless a user sets one.
  ds::Query qStac{QStringLiteral("qStac")};        // cards of a month paid by OMS (:pDB, :pDE)
  ds::Query qMTL{QStringLiteral("qMTL")};          // stages of qStac's card
  ds::Query qParents{QStringLiteral("qParents")};  // representative of qStac's card
  ds::DataSource qStacDS{&qStac};
  ds::Table MO{QStringLiteral("MO")};
  ds::Table SMO{QStringLiteral("SMO")};
  ds::Query qRes{QStringLiteral("qRes")};
  ds::Query qInit{QStringLiteral("qInit")};
  ds::Query MTLIdent{QStringLiteral("MTLIdent")};
  ds::Table OUTF{QStringLiteral("OUTF")};
  ds::Query identLpu{QStringLiteral("identLpu")};
  ds::Query chekId{QStringLiteral("chekId")};
  ds::Query upStac{QStringLiteral("upStac")};
  ds::Query upStac2{QStringLiteral("upStac2")};
  ds::Query upPar{QStringLiteral("upPar")};
  ds::Query qPrvs{QStringLiteral("qPrvs")};

  // The stored SQL texts of those queries.
  static QStringList qStacSQL();
  static QStringList qMTLSQL();
  static QStringList qParentsSQL();
  static QStringList qResSQL();
  static QStringList qInitSQL();
  static QStringList MTLIdentSQL();
  static QStringList identLpuSQL();
  static QStringList upStacSQL();
  static QStringList upStac2SQL();
  static QStringList upParSQL();
  static QStringList qPrvsSQL();

  // Public fields, filled by the main window at start.
  QString ExpertBasePath;    // the Init.dbf row "stac_base"; empty when its file does not exist
  qint32 LpuCode = 0;        // the Init.dbf row "LPU"
  QString ExeFolder;         // the program's folder, with a trailing separator
  bool AutoConnect = false;  // the Init.dbf row "pmSBconnect" is 1

  // Connects STAC_base to path (closing it and its queries first); true when
  // connected afterwards. A local drive path ("C:\...") whose first attempt
  // fails is tried once more through a server on this machine. No message is
  // shown: the caller reports the failure. LastConnectError() tells why.
  bool StacConnect(const QString& path);
  QString LastConnectError() const { return lastConnectError_; }

  // ExpertBasePath for the stored text of the Init.dbf row "stac_base": the
  // text itself when the file it names exists (a leading "localhost:" is
  // ignored for that test only), else empty. A relative name is taken from
  // dataFolder and given back as the full name of the file found there, so
  // a copied data folder uses its own database.
  static QString ExpertBasePathFor(const QString& stored, const QString& dataFolder);

  // Writes file into the PATH of the Init.dbf row "stac_base" of dataFolder,
  // as a bound value (whatever characters the name holds, it is stored as
  // chosen). Raises the data layer's error.
  static void StoreExpertBasePath(const QString& dataFolder, const QString& file);

  // The parameter lines StacConnect gives the connection, from the settings store.
  static QStringList ConnectionParams();

 private:
  QString lastConnectError_;
};

extern TDM* DM;
