// What the export options form and the converter need of a scope: its items by name, its time
// window, cursors and data end, and the signal sets of an item choice. The scope frame binds
// it; the export side never sees the frame itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TmdfSignalSet;
class TcsSignalSet;
class TPinSignalSet;
class TYvdExportSource;
class TyvdRoot;

// The four sets an export writes. Hold keeps sets made for the export alive (null when the sets
// are the scope's own); a set without items is null.
struct TExportSets {
  TmdfSignalSet* Mdf = nullptr;
  TYvdExportSource* Yvd = nullptr;
  TcsSignalSet* Cs = nullptr;
  TPinSignalSet* Pin = nullptr;
  std::shared_ptr<void> Hold;
};

// Item choices of the export.
enum TExportItemChoice { eicAll, eicVisible, eicSelected, eicSingle, eicNone };

class TExportScope {
 public:
  virtual ~TExportScope() = default;
  struct TItem {
    std::string Name;
    const void* Signal = nullptr;
  };
  // Recording mode: MDF data channels, YVD items, calculated items; otherwise the pins by
  // their labels.
  virtual std::vector<TItem> ExportItems() const = 0;
  // The scope's YVD recording (null when it has none).
  virtual TyvdRoot* Recording() const = 0;
  virtual bool CursorsShown() const = 0;
  virtual double Cursor1() const = 0;
  virtual double Cursor2() const = 0;
  virtual double WindowStart() const = 0;
  virtual double WindowEnd() const = 0;
  virtual double DataEndTime() const = 0;
  // The sets of a choice (Signal: the single item's signal object).
  virtual TExportSets SetsOf(TExportItemChoice Choice, const void* Signal) = 0;
  // New sets holding the given signals of the scope's YVD recording.
  virtual TExportSets SetsOfYvdSignals(const std::vector<const void*>& Signals) = 0;
};
