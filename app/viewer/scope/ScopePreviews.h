// The two borderless previews the chart's markers show while the mouse is over their labels:
// TfrmDTCPreview, a table of the trouble codes read at one time, and TfrmEventsPreview, the
// settings of the logger events at one time as styled text. Each hides when it loses the focus.
#pragma once

#include <string>

#include "vcl/Forms.h"
#include "vcl/Grids.h"
#include "vcl/RichEdit.h"

class TfrmDTCPreview : public vcl::TForm {
 public:
  static constexpr int kRowHeight = 18, kShownRows = 11, kScrollBarWidth = 17;
  explicit TfrmDTCPreview(vcl::TComponent* Owner);
  vcl::TStringGrid* sgDTCs;
  // N data rows under the header; the form is as high as at most 11 rows.
  void SetRowCount(int N);
  void AddRow(int Row, const std::string& Code, const std::string& Description,
              const std::string& State);
  // The "Sensor state" column only when a row has one; "Description" takes the rest.
  void FitColumns();
  // More rows than the form shows: the grid scrolls.
  bool Scrolls() const { return sgDTCs->RowCount() > kShownRows; }
  // After the user sized a column: the form is as wide as the columns (and the scroll bar).
  void ColumnsSized();
};

class TfrmEventsPreview : public vcl::TForm {
 public:
  static constexpr int kScrollBarWidth = 17, kMaxHeight = 100;
  explicit TfrmEventsPreview(vcl::TComponent* Owner);
  vcl::TRichEdit* reInfo;
  // The measured extent of the text so far (pixels).
  int ContentHeight = 0, ContentWidth = 0;
  bool ShownOnce = false;
  // Appends one event: its title centred, then each non-empty setting as "label: value" (an
  // event without any reads "Info: Not valid data!").
  void AddEventInfo(const std::string& Title, const std::string& Action,
                    const std::string& SampleMethod, const std::string& Options,
                    const std::string& PreLog, const std::string& PostLog);
  // The handler that hides the form when it loses the focus.
  void PreviewDeactivate();

 private:
  void FirstActivate();
};
