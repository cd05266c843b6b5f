/*
 * Stores text as lines made of runs, where a run is a piece of text with one set of attributes.
 * New text is appended to the last line with the current attributes and paragraph alignment, and
 * painting walks the lines from the top line down. The line list is never empty, which appending
 * and the clamping of the top line depend on. Positions refer to the joined text, in which a line
 * break counts as two characters.
 */
#include "vcl/RichEdit.h"

#include <algorithm>

namespace vcl {

String TRichLine::Text() const {
  String s;
  for (const TRichRun& r : Runs) s += r.Text;
  return s;
}

TRichEdit::TRichEdit(TComponent* AOwner) : TCustomControl(AOwner) {
  SetColor(clWindow);
  // Creates the first, empty line, since AddText writes into lines_.back() without a check.
  lines_.push_back({{}, Paragraph.Alignment});
}

// Continues the last line and opens a new one at every LF. Adding "a\r\nb\n" to an empty control
// leaves "a", "b" and an empty line, where the next call goes on.
void TRichEdit::AddText(const String& Text) {
  size_t from = 0;
  for (;;) {
    const size_t lf = Text.find('\n', from);
    size_t end = lf == String::npos ? Text.size() : lf;
    // A CR right before the LF belongs to the line break.
    if (lf != String::npos && end > from && Text[end - 1] == '\r') --end;
    if (end > from) {
      lines_.back().Alignment = Paragraph.Alignment;
      std::vector<TRichRun>& runs = lines_.back().Runs;
      const String piece = Text.substr(from, end - from);
      // Text with unchanged attributes extends the last run, so many small additions do not pile
      // up runs.
      if (!runs.empty() && runs.back().Attributes == SelAttributes)
        runs.back().Text += piece;
      else
        runs.push_back({piece, SelAttributes});
    }
    if (lf == String::npos) return;
    lines_.push_back({{}, Paragraph.Alignment});
    from = lf + 1;
  }
}

void TRichEdit::Clear() {
  lines_.assign(1, TRichLine{{}, Paragraph.Alignment});
  selStart_ = topLine_ = 0;
}

String TRichEdit::Text() const {
  String s;
  for (size_t i = 0; i < lines_.size(); ++i) s += (i ? "\r\n" : "") + lines_[i].Text();
  return s;
}

// Size, style and colour come from the run, but the font name is always the control's own.
void TRichEdit::UseFont(TCanvas& C, const TTextAttributes& A) const {
  C.Font().SetName(Font().Name());
  C.Font().SetSize(A.Size);
  C.Font().SetStyle(A.Style);
  C.Font().SetColor(A.Color);
}

TPoint TRichEdit::TextExtent(const String& Text, const TTextAttributes& A) {
  TCanvas& c = Canvas();
  UseFont(c, A);
  return c.TextExtent(Text);
}

void TRichEdit::SetSelStart(int V) {
  selStart_ = std::clamp(V, 0, static_cast<int>(Text().size()));
}

void TRichEdit::SetTopLine(int V) { topLine_ = std::clamp(V, 0, LineCount() - 1); }

int TRichEdit::LineHeight(TCanvas& C, const TRichLine& L) const {
  int h = 0;
  for (const TRichRun& r : L.Runs) {
    UseFont(C, r.Attributes);
    h = std::max(h, C.TextHeight(r.Text));
  }
  if (h == 0) {  // an empty line is as high as the current attributes' text
    UseFont(C, SelAttributes);
    h = C.TextHeight("Ag");
  }
  return h;
}

void TRichEdit::Paint(TCanvas& C) {
  C.Brush().Style = bsSolid;
  C.Brush().Color = Color();
  C.FillRect(Rect(0, 0, Width(), Height()));
  C.Brush().Style = bsClear;
  int y = 1;
  for (int i = topLine_; i < LineCount() && y < Height(); ++i) {
    const TRichLine& l = lines_[i];
    int width = 0;
    // The whole line is measured before drawing, because centring and right alignment need its
    // width. A line of 80 in a control of 200 is centred at x = 60.
    for (const TRichRun& r : l.Runs) {
      UseFont(C, r.Attributes);
      width += C.TextWidth(r.Text);
    }
    int x = 1;
    if (l.Alignment == taCenter) x = std::max(1, (Width() - width) / 2);
    if (l.Alignment == taRightJustify) x = std::max(1, Width() - width - 1);
    const int h = LineHeight(C, l);
    for (const TRichRun& r : l.Runs) {
      UseFont(C, r.Attributes);
      C.TextOut(x, y + h - C.TextHeight(r.Text), r.Text);
      x += C.TextWidth(r.Text);
    }
    y += h;
  }
  C.Brush().Style = bsSolid;
}

}  // namespace vcl
