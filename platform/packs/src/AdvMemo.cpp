/*
 * Splits memo lines into coloured tokens and paints them, and finds the hint for a function call
 * at the caret. Tokens works on one line and asks OpensBlockBefore whether a block comment from
 * earlier lines reaches into it. Its tokens cover the line from left to right without gaps, which
 * Paint relies on when it adds up their widths. The rules come from SyntaxStyles; without it the
 * text is plain and there are no hints.
 */
#include "packs/AdvMemo.h"

#include <cctype>

#include "vcl/SysUtils.h"

namespace packs {

namespace {

bool IsWordChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; }

bool SameWord(const std::string& A, const std::string& B, bool CaseSensitive) {
  return CaseSensitive ? A == B : vcl::SameText(A, B);
}

// An empty mark never matches, so a styler can leave a comment mark or prefix unset. Pos must not
// lie beyond the end of Text, or compare throws.
bool StartsAt(const std::string& Text, size_t Pos, const std::string& What) {
  return !What.empty() && Text.compare(Pos, What.size(), What) == 0;
}

// The end of a number at Pos (a hex number after the prefix, else digits with one point).
size_t NumberEnd(const std::string& Line, size_t Pos, const std::string& HexPrefix) {
  size_t i = Pos;
  if (StartsAt(Line, i, HexPrefix)) {
    i += HexPrefix.size();
    while (i < Line.size() && std::isxdigit(static_cast<unsigned char>(Line[i]))) ++i;
    return i;
  }
  // One point belongs to the number and a second one ends it: for "1.2.3" the number is "1.2".
  bool point = false;
  while (i < Line.size() &&
         (std::isdigit(static_cast<unsigned char>(Line[i])) || (Line[i] == '.' && !point))) {
    point = point || Line[i] == '.';
    ++i;
  }
  return i;
}

}  // namespace

TAdvMemo::TAdvMemo(TComponent* AOwner) : TMemo(AOwner) {}

// Scans all lines before Line each time and stores nothing, so edits cannot leave a stale state
// behind; the cost grows with the line number.
bool TAdvMemo::OpensBlockBefore(int Line) const {
  if (!SyntaxStyles || SyntaxStyles->BlockCommentOpen.empty()) return false;
  bool open = false;
  for (int l = 0; l < Line && l < Lines().Count(); ++l) {
    const std::string s = Lines()[l];
    for (size_t i = 0; i < s.size(); ++i) {
      const std::string& mark =
          open ? SyntaxStyles->BlockCommentClose : SyntaxStyles->BlockCommentOpen;
      // A line comment hides a block opening after it, but inside an open block its mark is
      // ordinary text.
      if (!open && StartsAt(s, i, SyntaxStyles->LineComment)) break;
      if (StartsAt(s, i, mark)) {
        open = !open;
        i += mark.size() - 1;
      }
    }
  }
  return open;
}

// Tries the rules in a fixed order at each position and takes the first that fits. A token's Group
// is either an index into the styler's Groups or one of the kMemo constants.
std::vector<TAdvMemoToken> TAdvMemo::Tokens(int Line) const {
  std::vector<TAdvMemoToken> r;
  if (Line < 0 || Line >= Lines().Count()) return r;
  const std::string s = Lines()[Line];
  auto add = [&r](size_t Start, size_t End, int Group) {
    if (End <= Start) return;
    // Neighbouring plain pieces are joined, so ordinary text does not break up into one token per
    // character. Coloured tokens stay separate.
    if (!r.empty() && r.back().Group == Group && Group == kMemoPlain &&
        r.back().Start + r.back().Length == static_cast<int>(Start)) {
      r.back().Length += static_cast<int>(End - Start);
      return;
    }
    r.push_back({static_cast<int>(Start), static_cast<int>(End - Start), Group});
  };
  if (!SyntaxStyles) {
    add(0, s.size(), kMemoPlain);
    return r;
  }
  const TAdvCustomMemoStyler& st = *SyntaxStyles;
  size_t i = 0;
  // The line starts inside a comment, so everything up to and including the closing mark is
  // coloured before the normal rules apply.
  if (OpensBlockBefore(Line)) {
    const size_t e = s.find(st.BlockCommentClose);
    i = e == std::string::npos ? s.size() : e + st.BlockCommentClose.size();
    add(0, i, kMemoComment);
  }
  while (i < s.size()) {
    if (StartsAt(s, i, st.LineComment)) {
      add(i, s.size(), kMemoComment);
      break;
    }
    if (StartsAt(s, i, st.BlockCommentOpen)) {
      // The search starts behind the opening mark, so that mark cannot supply part of the closing
      // one.
      const size_t e = s.find(st.BlockCommentClose, i + st.BlockCommentOpen.size());
      const size_t end = e == std::string::npos ? s.size() : e + st.BlockCommentClose.size();
      add(i, end, kMemoComment);
      i = end;
      continue;
    }
    // Regions first, then words, then operators of several characters, then characters.
    bool done = false;
    for (size_t g = 0; g < st.Groups.size() && !done; ++g) {
      const TAdvMemoGroup& grp = st.Groups[g];
      if (grp.Open.empty() || !StartsAt(s, i, grp.Open)) continue;
      // Searching from i + 1 keeps a quote that both opens and closes a string from matching
      // itself. A region without a closing mark runs to the end of the line and does not carry
      // over to the next.
      const size_t e = grp.Close.empty() ? std::string::npos : s.find(grp.Close, i + 1);
      const size_t end = e == std::string::npos ? s.size() : e + grp.Close.size();
      add(i, end, static_cast<int>(g));
      i = end;
      done = true;
    }
    if (done) continue;
    // Must come before the word test, which accepts digits as well. Digits inside a word, as in
    // "x1", are taken by the word branch and never get here.
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      const size_t end = NumberEnd(s, i, st.HexPrefix);
      add(i, end, kMemoNumber);
      i = end;
      continue;
    }
    if (IsWordChar(s[i])) {
      size_t end = i;
      while (end < s.size() && IsWordChar(s[end])) ++end;
      const std::string word = s.substr(i, end - i);
      int group = kMemoPlain;
      // The first group that lists the word decides, so the order of the groups matters.
      for (size_t g = 0; g < st.Groups.size() && group == kMemoPlain; ++g)
        for (const std::string& w : st.Groups[g].Words)
          if (SameWord(w, word, st.CaseSensitive)) group = static_cast<int>(g);
      add(i, end, group);
      i = end;
      continue;
    }
    // Symbol words ("<=", "!="): the longest that stands here.
    size_t best = 0;
    int bestGroup = kMemoPlain;
    // A longer match replaces a shorter one, so with "<" and "<=" both listed, "<=" is taken
    // whole. Between equal lengths the earlier group stays.
    for (size_t g = 0; g < st.Groups.size(); ++g)
      for (const std::string& w : st.Groups[g].Words)
        if (!IsWordChar(w[0]) && w.size() > best && StartsAt(s, i, w)) {
          best = w.size();
          bestGroup = static_cast<int>(g);
        }
    if (best) {
      add(i, i + best, bestGroup);
      i += best;
      continue;
    }
    int group = kMemoPlain;
    for (size_t g = 0; g < st.Groups.size() && group == kMemoPlain; ++g)
      if (st.Groups[g].Chars.find(s[i]) != std::string::npos) group = static_cast<int>(g);
    add(i, i + 1, group);
    ++i;
  }
  return r;
}

// Gives a hint only when the caret stands right behind an opening parenthesis. For "Foo(" with the
// caret at 4, the loop walks back from 3 to 0 and the name is "Foo".
std::string TAdvMemo::ParameterHint() const {
  if (!SyntaxStyles) return "";
  const TPoint p = CaretPos();
  if (p.Y < 0 || p.Y >= Lines().Count()) return "";
  const std::string line = Lines()[p.Y];
  // The caret column may lie past the end of the line or below zero, so it is brought within the
  // text first.
  size_t end = std::min(static_cast<size_t>(std::max(p.X, 0)), line.size());
  if (end == 0 || line[end - 1] != '(') return "";
  size_t start = end - 1;
  while (start > 0 && IsWordChar(line[start - 1])) --start;
  const std::string name = line.substr(start, end - 1 - start);
  for (const TAdvMemoHint& h : SyntaxStyles->Hints)
    if (SameWord(h.Function, name, SyntaxStyles->CaseSensitive)) return h.Hint;
  return "";
}

void TAdvMemo::Paint(TCanvas& Canvas) {
  Canvas.Brush().Color = BkColor;
  Canvas.FillRect(Rect(0, 0, Width(), Height()));
  Canvas.Brush().Color = BorderColor;
  for (const TRect& edge : {Rect(0, 0, Width(), 1), Rect(0, Height() - 1, Width(), Height()),
                            Rect(0, 0, 1, Height()), Rect(Width() - 1, 0, Width(), Height())})
    Canvas.FillRect(edge);
  // The border left its own colour in the brush, which would otherwise show behind the text.
  Canvas.Brush().Color = BkColor;
  const TFont base = Font();
  // At least 1, so that the line loop below still stops at the control's height.
  const int lineHeight = std::max(Canvas.TextHeight("Wg"), 1);
  for (int l = 0; l < Lines().Count() && (l + 1) * lineHeight < Height(); ++l) {
    const std::string s = Lines()[l];
    int x = 3;
    for (const TAdvMemoToken& t : Tokens(l)) {
      // Starting each token from the base font keeps the colour and style of the one before from
      // carrying over.
      Canvas.Font() = base;
      if (t.Group >= 0) {
        Canvas.Font().SetColor(SyntaxStyles->Groups[static_cast<size_t>(t.Group)].Color);
        Canvas.Font().SetStyle(SyntaxStyles->Groups[static_cast<size_t>(t.Group)].Style);
      } else if (t.Group == kMemoNumber) {
        Canvas.Font().SetColor(SyntaxStyles->NumberColor);
        Canvas.Font().SetStyle(SyntaxStyles->NumberStyle);
      } else if (t.Group == kMemoComment) {
        Canvas.Font().SetColor(SyntaxStyles->CommentColor);
        Canvas.Font().SetStyle(SyntaxStyles->CommentStyle);
      }
      const std::string piece =
          s.substr(static_cast<size_t>(t.Start), static_cast<size_t>(t.Length));
      Canvas.TextOut(x, 2 + l * lineHeight, piece);
      x += Canvas.TextWidth(piece);
    }
  }
  Canvas.Font() = base;
}

}  // namespace packs
