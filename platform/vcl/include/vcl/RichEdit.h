// TRichEdit: a text box of styled runs. Text is appended at the end in the current SelAttributes
// (style, colour, size); a line takes the Paragraph alignment current when text is added to it.
// TextExtent measures a text in given attributes, so an owner can size the box to its content.
// The box draws itself (no platform text widget): lines from TopLine down, each as high as its
// tallest run.
#pragma once

#include <vector>

#include "vcl/Controls.h"
#include "vcl/StdCtrls.h"

namespace vcl {

struct TTextAttributes {
  TFontStyles Style;
  TColor Color = clBlack;
  int Size = 8;
  bool operator==(const TTextAttributes&) const = default;
};

struct TParaAttributes {
  TAlignment Alignment = taLeftJustify;
};

struct TRichRun {
  String Text;
  TTextAttributes Attributes;
};

struct TRichLine {
  std::vector<TRichRun> Runs;
  TAlignment Alignment = taLeftJustify;
  String Text() const;
};

class TRichEdit : public TCustomControl {
 public:
  explicit TRichEdit(TComponent* AOwner);
  bool ReadOnly = false;
  bool WordWrap = true;
  TScrollStyle ScrollBars = ssNone;
  TTextAttributes SelAttributes;
  TParaAttributes Paragraph;

  // Appends Text at the end in SelAttributes; CR LF (or a lone LF) starts a new line.
  void AddText(const String& Text);
  void Clear();
  // The plain text, lines joined by CR LF.
  String Text() const;
  int LineCount() const { return static_cast<int>(lines_.size()); }
  const std::vector<TRichLine>& Lines() const { return lines_; }
  // Width and height in pixels of Text drawn in the attributes (the control's font name).
  TPoint TextExtent(const String& Text, const TTextAttributes& Attributes);
  // The caret (a character offset into Text()); 0 puts it at the start.
  int SelStart() const { return selStart_; }
  void SetSelStart(int V);
  // The first line shown (0: scrolled to the top).
  int TopLine() const { return topLine_; }
  void SetTopLine(int V);
  void Paint(TCanvas& Canvas) override;

 private:
  void UseFont(TCanvas& Canvas, const TTextAttributes& A) const;
  int LineHeight(TCanvas& Canvas, const TRichLine& L) const;
  std::vector<TRichLine> lines_;
  int selStart_ = 0, topLine_ = 0;
};

}  // namespace vcl
