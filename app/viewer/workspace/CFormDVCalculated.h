// TfrmCalculated: the modal "Calculated signal" editor. It defines a new calculated signal, or
// changes one of a container, by a generic formula, one of sixteen predefined methods or the
// masked bits of another signal, with its name, units, type, rate and conversion. The form only
// edits: on OK the caller lets it build the signal (CreateCalculatedSignal) or write it back
// (ApplyToCalculatedSignal).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "packs/AdvMemo.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Mask.h"
#include "vcl/StdCtrls.h"
#include "viewer/formats/CSData.h"

class TcsRoot;

class TfrmCalculated : public vcl::TForm {
 public:
  explicit TfrmCalculated(vcl::TComponent* AOwner);
  ~TfrmCalculated() override;

  TcsData* EditedSignal = nullptr;
  std::string PreselectFileName;
  vcl::TNotifyEvent OnLoadFile;
  void SetOnLoadFile(vcl::TNotifyEvent Handler) { OnLoadFile = std::move(Handler); }

  // "Define conversion" asks this hook (the conversion form): true on OK, after the hook set the
  // own conversion (TakeOwnConversion) or the conversion source. Unset: nothing happens.
  static std::function<bool(TfrmCalculated& Form)> OnDefineConversion;
  TcsConversion* OwnConversion() const { return FOwnConversion; }
  // The form owns Conversion from here on (an earlier own one is freed); clears the source.
  void TakeOwnConversion(TcsConversion* Conversion);
  TcsData* ConversionSource() const { return FConversionSource; }
  void SetConversionSource(TcsData* Source);

  // A new signal of the active page for Root (the caller adds it to the root).
  TcsData* CreateCalculatedSignal(TcsRoot* Root);
  // Writes the form into EditedSignal.
  void ApplyToCalculatedSignal();

  // Formula insertion as the formula buttons do it (functions add "(").
  void InsertIntoFormula(const std::string& Caption, bool Function);
  int OpenFunctionCount() const;

  vcl::TEdit *edtName, *edtUnits;
  vcl::TMemo* memDescription;
  vcl::TPageControl* pcCalculatedType;
  vcl::TTabSheet *tabStandard, *tabCustom, *tabBitwise;
  vcl::TComboBox *cbType, *cbRate, *cbRateSignal;
  vcl::TEdit* edtRateValue;
  vcl::TCheckBox* cbUseConversion;
  vcl::TButton *btnDefineConversion, *btnOK, *btnCancel;
  // Generic formula page.
  packs::TAdvMemo* edtFormula;
  packs::TAdvCustomMemoStyler* FormulaStyler;
  vcl::TButton *btnCheckSyntax, *btnBrowseFormula, *btnTimeFormula;
  // Predefined page.
  vcl::TComboBox* cbMethod;
  std::array<vcl::TEdit*, 5> edtInputs{};
  std::array<vcl::TLabel*, 5> lblInputs{};
  vcl::TEdit *edtInput1, *edtInput2, *edtInput3, *edtInput4, *edtInput5;
  vcl::TButton *btnPi, *btnE, *btnG, *btnTimeCustom, *btnBrowseCustom;
  // Bitwise logic page.
  vcl::TEdit* edtSignal;
  vcl::TComboBox* cbBitMode;
  vcl::TMaskEdit* edtMask;
  vcl::TGroupBox* gbBits;
  std::array<vcl::TCheckBox*, 32> cbBits{};
  vcl::TButton* btnBrowseBitwise;

 private:
  void BuildControls();
  void BuildFormulaPage();
  void BuildPredefinedPage();
  void BuildBitwisePage();
  void FormShow();
  void PageChange();
  void NameChange();
  void FormulaChange();
  void LimitCaret();
  void CheckSyntaxClick();
  std::string BrowseForItem();
  void RateChange();
  void UpdateRateSignals();
  void DefineConversionClick();
  void OkClick();
  bool Validate();
  bool ValidateRate();
  void SetCommonFields(TcsData& Signal);
  void SetRate(TcsData& Signal) const;
  void SetNewConversion(TcsData& Signal);
  void LoadEditedSignal();
  // Predefined page.
  void MethodChange();
  void ParameterEntered(vcl::TEdit* Edit);
  void PredefinedButton(const std::string& Caption);
  bool ValidatePredefined();
  void SetMethod(TcsDataCustom& Signal) const;
  static double EvaluateConstant(const std::string& Text);
  // Bitwise page.
  void BitModeChange();
  void SignalChange(bool ByUser);
  void BitClick();
  void MaskChange();
  int SourceBitCount(const std::string& Reference, int& Type) const;
  int EnabledBits() const;
  void Warn(const std::string& Text, vcl::TWinControl* Focus);
  void FreeOwnConversion();

  TcsConversion* FOwnConversion = nullptr;
  TcsData* FConversionSource = nullptr;
  std::string FUserDescription;
  bool FTrackDescription = true;
  bool FBitEvents = true, FMaskEvents = true;
  vcl::TEdit* FCurrentEdit = nullptr;
  int FLastMethod = -1;
  std::vector<std::string> FRateReferences;  // the reference of each rate-signal entry
};

// Reads a hexadecimal mask: an optional "0x" (any case), blanks read as "0". False when no digit
// is left or a character is no hexadecimal digit.
bool ReadHexMask(const std::string& Text, uint32_t& Mask);

// Makes this form the scope frames' calculated-signal editor (the hub does it at start).
void RegisterCalculatedEditorForm();
