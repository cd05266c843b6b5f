// TScopeForms: the program's forms behind a scope frame's commands. The small scope forms and the
// colour dialog answer here; "Item properties" and "Show item(s) data" come from the forms that
// register a factory for them (nothing happens while none is registered).
#pragma once

#include <functional>

#include "viewer/scope/dvFrameScope.h"

class TmdfRoot;
class TyvdRoot;
class TcsRoot;

class TScopeForms : public vcl::TComponent, public IScopeForms {
 public:
  using TItemFormFactory = std::function<bool(TdvFrameScope& Frame, TScopeCustomData& Item)>;
  // Owned by the frame it serves (its forms are owned by the frame's form).
  explicit TScopeForms(TdvFrameScope* Frame);

  static void RegisterItemProperties(TItemFormFactory Factory);
  static void RegisterItemData(TItemFormFactory Factory);
  // "File properties": the details of one file's root (one of the three is set).
  using TFileFormFactory =
      std::function<void(vcl::TComponent* Owner, TmdfRoot* Mdf, TyvdRoot* Yvd, TcsRoot* Cs)>;
  static void RegisterFileProperties(TFileFormFactory Factory);
  // Shows the registered file form; false when none is registered.
  static bool FileProperties(vcl::TComponent* Owner, TmdfRoot* Mdf, TyvdRoot* Yvd, TcsRoot* Cs);
  // The viewer's oscilloscope settings (the General bar's "Settings").
  using TSettingsFormFactory = std::function<void(vcl::TComponent* Owner)>;
  static void RegisterScopeSettings(TSettingsFormFactory Factory);
  static bool ScopeSettings(vcl::TComponent* Owner);

  bool ItemProperties(TdvFrameScope& Frame, TScopeCustomData& Item) override;
  void ShowItemData(TdvFrameScope& Frame, TScopeCustomData& Item) override;
  bool GroupAndScaleTo(double& Min, double& Max, vcl::TColor& Color, bool& ChangeColor) override;
  bool EditName(std::string& Name) override;
  bool CustomizeColumns() override;
  bool TimeOffset(double& Offset) override;
  bool ChooseColor(vcl::TColor& Color) override;
  bool CustomTimeZoom(double& TimeFrom, double& TimeTo) override;

 private:
  // The owner of the forms: the frame's form (the application when it sits on none).
  vcl::TComponent* FormOwner() const;
  TdvFrameScope* frame_;
};
