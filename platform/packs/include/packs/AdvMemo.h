// TAdvMemo: a code memo with a styler. The memo keeps the text, caret, selection and change event
// of TMemo and adds a border colour, a gutter switch and a tab size; its styler names the
// highlight groups (words or characters with a font colour and style), the number, comment and
// hex-prefix rules, and the parameter hints of functions. Tokens() splits a line by the styler,
// and the memo paints the line as those runs.
#pragma once

#include <string>
#include <vector>

#include "vcl/StdCtrls.h"

namespace packs {

using namespace vcl;

// One highlight group: the words (Words) or the single characters (Chars) it covers, or a
// region between Open and Close (Close empty: to the end of the line).
struct TAdvMemoGroup {
  std::string Name;
  std::vector<std::string> Words;
  std::string Chars;
  std::string Open, Close;
  TColor Color = clBlack;
  TFontStyles Style;
};

// A function's parameter hint ("abs(value: Double);") shown after its name and "(".
struct TAdvMemoHint {
  std::string Function, Hint;
};

class TAdvCustomMemoStyler : public TComponent {
 public:
  using TComponent::TComponent;
  std::vector<TAdvMemoGroup> Groups;
  TColor NumberColor = clNavy;
  TFontStyles NumberStyle;
  std::string HexPrefix = "0x";
  std::string LineComment = "//";
  std::string BlockCommentOpen = "/*", BlockCommentClose = "*/";
  TColor CommentColor = clNavy;
  TFontStyles CommentStyle;
  bool CaseSensitive = false;
  std::vector<TAdvMemoHint> Hints;
};

// A run of one line's text with its look; Group is the index of its styler group, or one of
// the codes below.
struct TAdvMemoToken {
  int Start = 0, Length = 0;
  int Group = -1;
};
inline constexpr int kMemoPlain = -1, kMemoNumber = -2, kMemoComment = -3;

class TAdvMemo : public TMemo {
 public:
  explicit TAdvMemo(TComponent* AOwner);
  TAdvCustomMemoStyler* SyntaxStyles = nullptr;
  TColor BorderColor = clGray;
  bool Gutter = true;
  int TabSize = 4;
  TColor BkColor = clWindow;

  // The runs of Line (0-based) by the styler; one plain run without one. A block comment opened
  // on an earlier line runs on.
  std::vector<TAdvMemoToken> Tokens(int Line) const;
  // The parameter hint for the caret: the function whose name and "(" stand right before it.
  std::string ParameterHint() const;
  void Paint(TCanvas& Canvas) override;

 private:
  bool OpensBlockBefore(int Line) const;
};

}  // namespace packs
