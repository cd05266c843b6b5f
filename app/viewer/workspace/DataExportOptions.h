// TfrmDataExportOptions: the modal "Export options" form the recording converter shows before
// it writes a file. It gathers the time range, the items and the sample processing of an
// export; the converter presets it and reads the choices back. It exports nothing itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vcl/ActnList.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "viewer/export/RecordingConverter.h"

class TfrmDataExportOptions : public vcl::TForm {
 public:
  explicit TfrmDataExportOptions(vcl::TComponent* AOwner);

  bool ShowSampleProcessing = false;
  bool ShowRangeOptions = false;
  TExportScope* Scope = nullptr;
  bool AllowMixedRate = true;
  TyvdRoot* Root = nullptr;
  TdvChannelsSettings ChannelSettings;

  void SetSampleProcessing(bool Resample, bool FixedRate, int64_t Rate, bool AlignFirst,
                           bool AlignLast);
  // Formats that need one rate per item: "Do not change items sampling rate" is disabled.
  void DisableOwnSampling();
  void SetScope(TExportScope* AScope);
  double GetStartTime() const;
  double GetEndTime() const;
  // False when the sets are the scope's own, true when they were made for the export.
  bool GetExportSets(TExportSets& Sets);
  bool GetResample() const;
  bool GetFixedRate() const;
  int32_t GetSamplingRate() const;
  uint8_t GetConversionMethod() const;
  bool UseConversionRules() const;

  vcl::TPanel *pnlRange, *pnlSampling, *pnlRate;
  vcl::TGroupBox *gbTimeRange, *gbItems;
  vcl::TRadioButton *rbEntireLog, *rbCurrentTimeRange, *rbCursorsTimeRange, *rbCustomTimeRange;
  vcl::TEdit *edtStartTime, *edtEndTime;
  vcl::TRadioButton *rbAllItems, *rbVisibleItems, *rbSelectedItems, *rbCustomItem;
  vcl::TComboBox* cbItem;
  vcl::TRadioButton *rbNoSampleProcessing, *rbGlobalRate, *rbFixedSamplingRate,
      *rbMixedSamplingRate, *rbConversionRules;
  vcl::TComboBox *cbConversionMethod, *cbSamplingRate, *cbConversionRulesPresets;
  vcl::TCheckBox *cbExtrapolateFirst, *cbExtrapolateLast;
  vcl::TButton *btnNewPreset, *btnEditPreset, *btnOK, *btnCancel;
  vcl::TActionList* alActions;
  vcl::TAction* actCancel;

 private:
  void BuildControls();
  void FormShow();
  void FillRulePresets();
  void SelectVehiclePreset();
  void NewPreset();
  void EditPreset();
  void ApplySampleRules();
  void ApplyItemRules();
  void ApplyTimeRange();
  void OkClick();
  bool ownSamplingDisabled_ = false;
  std::vector<const void*> items_;  // the signal of each cbItem entry
};

// The form as the converter drives it: a new form per export, freed with this.
class TDataExportOptionsDialog : public TExportOptionsForm {
 public:
  TDataExportOptionsDialog();
  ~TDataExportOptionsDialog() override;
  TfrmDataExportOptions& Form() { return *form_; }

  void SetSampleProcessing(bool Resample, bool FixedRate, int32_t Rate, bool AlignFirst,
                           bool AlignLast) override {
    form_->SetSampleProcessing(Resample, FixedRate, Rate, AlignFirst, AlignLast);
  }
  void SetAllowMixedRate(bool Value) override { form_->AllowMixedRate = Value; }
  void DisableOwnSampling() override { form_->DisableOwnSampling(); }
  bool ShowModal() override { return form_->ShowModal() == vcl::mrOk; }
  void GetSampleProcessing(bool& Resample, bool& FixedRate, int32_t& Rate, uint8_t& Method,
                           bool& AlignFirst, bool& AlignLast) override;
  TdvChannelsSettings GetChannelSettings() override { return form_->ChannelSettings; }
  double GetStartTime() override { return form_->GetStartTime(); }
  double GetEndTime() override { return form_->GetEndTime(); }
  void SetScope(TExportScope* Scope) override { form_->SetScope(Scope); }
  bool GetExportSets(TExportSets& Sets) override { return form_->GetExportSets(Sets); }

 private:
  TfrmDataExportOptions* form_;
};
