// Opening a built data folder in a test the way the program opens it: the
// module gets its data folder and the start-up opening drives it.
#pragma once

#include "database/DataModul.h"
#include "database/DataModulOpen.h"

#include <memory>

class TDM_ONCO;

// Raises what the opening raises. The opening is returned for its results
// (InitPath, RequiredCatalogs, the hospital's code).
inline std::unique_ptr<TDataOpening> OpenDataFolder(TData& data, const QString& folder, TDM_ONCO* onco = nullptr) {
  data.SetDataFolder(folder);
  auto opening = std::make_unique<TDataOpening>(data, onco);
  opening->EnsureOncoFolderRow();
  opening->OpenFileBase();
  data.RequiredCatalogs = opening->RequiredCatalogs;
  return opening;
}
