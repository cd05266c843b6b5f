/*
 * Answers a scope frame's commands with modal forms and dialogs. Item properties, item data, file
 * properties and settings go through replaceable factories shared by all frames, kept in
 * function-local statics. The remaining commands create a form for one call, fill it from the
 * caller's values, run it and write the results back only on OK. A false result from these
 * therefore means the caller's values are unchanged.
 */
#include "viewer/scope/ScopeForms.h"

#include <memory>

#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVCommonDialog.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/scope/ScopeSmallForms.h"

using namespace vcl;

namespace {
// The static is built at the first call, so a factory can be registered during another unit's
// static initialisation without depending on its order. It starts empty, as do the file and
// settings factories.
TScopeForms::TItemFormFactory& PropertiesFactory() {
  static TScopeForms::TItemFormFactory f;
  return f;
}
// The item data tables of the frame's data panel, unless another form is registered.
TScopeForms::TItemFormFactory& DataFactory() {
  static TScopeForms::TItemFormFactory f = ShowItemDataTable;
  return f;
}

TScopeForms::TFileFormFactory& FileFactory() {
  static TScopeForms::TFileFormFactory f;
  return f;
}

TScopeForms::TSettingsFormFactory& SettingsFactory() {
  static TScopeForms::TSettingsFormFactory f;
  return f;
}

// Runs a form modally: true on OK.
template <class T>
bool RunModal(T& Form) {
  // Closing the form in any other way counts as cancel.
  return Form.ShowModal() == mrOk;
}
}  // namespace

TScopeForms::TScopeForms(TdvFrameScope* Frame) : TComponent(Frame), frame_(Frame) {
  SetName("ScopeForms");
}

void TScopeForms::RegisterItemProperties(TItemFormFactory Factory) {
  PropertiesFactory() = std::move(Factory);
}

void TScopeForms::RegisterItemData(TItemFormFactory Factory) { DataFactory() = std::move(Factory); }

void TScopeForms::RegisterFileProperties(TFileFormFactory Factory) {
  FileFactory() = std::move(Factory);
}

bool TScopeForms::FileProperties(TComponent* Owner, TmdfRoot* Mdf, TyvdRoot* Yvd, TcsRoot* Cs) {
  if (!FileFactory()) return false;
  FileFactory()(Owner, Mdf, Yvd, Cs);
  return true;
}

void TScopeForms::RegisterScopeSettings(TSettingsFormFactory Factory) {
  SettingsFactory() = std::move(Factory);
}

bool TScopeForms::ScopeSettings(TComponent* Owner) {
  if (!SettingsFactory()) return false;
  SettingsFactory()(Owner);
  return true;
}

// Looked up at each call, so a frame moved to another form gets the right owner. A missing frame
// or parent form falls back to the application.
TComponent* TScopeForms::FormOwner() const {
  if (TCustomForm* f = frame_ ? GetParentForm(frame_) : nullptr) return f;
  return Application;
}

bool TScopeForms::ItemProperties(TdvFrameScope& Frame, TScopeCustomData& Item) {
  // The test comes first because calling an empty std::function throws; with no factory the answer
  // is simply false.
  return PropertiesFactory() && PropertiesFactory()(Frame, Item);
}

void TScopeForms::ShowItemData(TdvFrameScope& Frame, TScopeCustomData& Item) {
  // Empty only if an empty factory was registered over the default table; the command then does
  // nothing.
  if (DataFactory()) DataFactory()(Frame, Item);
}

bool TScopeForms::GroupAndScaleTo(double& Min, double& Max, TColor& Color, bool& ChangeColor) {
  // The form has an owner, but the unique_ptr deletes it at the end of the call, so forms do not
  // pile up on the owner.
  std::unique_ptr<TfrmCustomScale> f(TCustomForm::Create<TfrmCustomScale>(FormOwner()));
  const TFormatSettings& fs = GetDvUtils()->FormatSettings;
  f->edtLow->SetText(FloatToStr(Min, fs));
  f->edtHigh->SetText(FloatToStr(Max, fs));
  if (!RunModal(*f)) return false;
  // The limits come from the form's Low and High, not from the edit texts. Color is written only
  // when the change box is ticked, so callers must check ChangeColor before using it.
  Min = f->Low;
  Max = f->High;
  ChangeColor = f->chbChangeColor->Checked();
  if (ChangeColor) Color = f->colorSelector->SelectedColor();
  return true;
}

bool TScopeForms::EditName(std::string& Name) {
  std::unique_ptr<TfrmSetName> f(TCustomForm::Create<TfrmSetName>(FormOwner()));
  f->edtName->SetText(Name);
  if (!RunModal(*f)) return false;
  Name = f->edtName->Text();
  return true;
}

bool TScopeForms::CustomizeColumns() {
  std::unique_ptr<TfrmScopeColumns> f(
      TCustomForm::Create<TfrmScopeColumns>(FormOwner(), SettingsFileName));
  return RunModal(*f);
}

bool TScopeForms::TimeOffset(double& Offset) {
  std::unique_ptr<TfrmTimeOffset> f(TCustomForm::Create<TfrmTimeOffset>(FormOwner()));
  // Shown with the program's own number format rather than the system default; the result is read
  // as a number from the form.
  f->edtTimeOffset->SetText(FloatToStr(Offset, GetDvUtils()->FormatSettings));
  if (!RunModal(*f)) return false;
  Offset = f->Offset;
  return true;
}

bool TScopeForms::ChooseColor(TColor& Color) {
  // Lives on the stack without an owner, unlike the forms above. Color is overwritten only after
  // the dialog was accepted.
  TColorDialog dialog(nullptr);
  dialog.Color = Color;
  if (!ExecuteCommonDialog(dialog)) return false;
  Color = dialog.Color;
  return true;
}

bool TScopeForms::CustomTimeZoom(double& TimeFrom, double& TimeTo) {
  std::unique_ptr<TfrmTimeAxis> f(TCustomForm::Create<TfrmTimeAxis>(FormOwner()));
  // The range goes in and out as numbers, so no text conversion happens here. Both ends are
  // replaced together or not at all.
  f->TimeFrom = TimeFrom;
  f->TimeTo = TimeTo;
  if (!RunModal(*f)) return false;
  TimeFrom = f->TimeFrom;
  TimeTo = f->TimeTo;
  return true;
}
