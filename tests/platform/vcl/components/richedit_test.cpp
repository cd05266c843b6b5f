// The rich edit: styled runs split into lines at line breaks, per-line alignment, measuring in
// given attributes, and drawing the runs where their alignment puts them.
#include <gtest/gtest.h>

#include "vcl/Graphics.h"
#include "vcl/RichEdit.h"

using namespace vcl;

TEST(RichEdit, RunsLinesAlignmentAndMeasure) {
  TRichEdit re(nullptr);
  re.SetBounds(0, 0, 200, 60);
  EXPECT_EQ(re.Text(), "");
  // Alignment and attributes apply to text added afterwards, so they are set before each AddText
  // and leave earlier lines alone.
  re.Paragraph.Alignment = taCenter;
  re.SelAttributes = {TFontStyles{fsBold}, clNavy, 9};
  re.AddText("Title\r\n");
  re.Paragraph.Alignment = taLeftJustify;
  re.SelAttributes = {{}, clBlack, 8};
  re.AddText("a");
  re.AddText("b\nc\r\n\r\nd");  // a lone LF breaks too; equal attributes join one run
  // The five lines are "Title", "ab", "c", an empty one and "d".
  ASSERT_EQ(re.LineCount(), 5);
  // Text joins lines with CR LF whatever break was added, so the lone LF comes back as a pair.
  EXPECT_EQ(re.Text(), "Title\r\nab\r\nc\r\n\r\nd");
  EXPECT_EQ(re.Lines()[0].Alignment, taCenter);
  EXPECT_EQ(re.Lines()[1].Alignment, taLeftJustify);
  ASSERT_EQ(re.Lines()[1].Runs.size(), 1u);
  EXPECT_EQ(re.Lines()[1].Runs[0].Text, "ab");
  EXPECT_TRUE(re.Lines()[0].Runs[0].Attributes.Style.Contains(fsBold));
  EXPECT_TRUE(re.Lines()[3].Runs.empty());

  const TTextAttributes plain{{}, clBlack, 8}, bold{TFontStyles{fsBold}, clBlack, 8},
      big{{}, clBlack, 16};
  const TPoint p = re.TextExtent("Wide text", plain);
  EXPECT_GT(p.X, 0);
  EXPECT_GT(re.TextExtent("Wide text", bold).X, p.X);
  EXPECT_GT(re.TextExtent("Wide text", big).Y, p.Y);

  // A position past the end is clamped to the text length, just as a negative top line is clamped
  // to 0.
  re.SetSelStart(1000);
  EXPECT_EQ(re.SelStart(), static_cast<int>(re.Text().size()));
  re.SetTopLine(-3);
  EXPECT_EQ(re.TopLine(), 0);
  re.Clear();
  // Even an empty control has one line, an empty one.
  EXPECT_EQ(re.LineCount(), 1);
  EXPECT_EQ(re.Text(), "");
}

TEST(RichEdit, DrawsEachLineWhereItsAlignmentPutsIt) {
  // Returns the first and last column that differ from the background, with Bottom excluded. A
  // blank band gives the bitmap's width and -1, so left > right means nothing was drawn.
  auto inkColumns = [](TBitmap& B, int Top, int Bottom) {
    int left = B.Width(), right = -1;
    for (int y = Top; y < Bottom; ++y)
      for (int x = 0; x < B.Width(); ++x)
        if (B.Canvas().Pixels(x, y) != clCream) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
    return std::pair{left, right};
  };
  TRichEdit re(nullptr);
  re.SetBounds(0, 0, 300, 60);
  re.SetColor(clCream);
  re.Paragraph.Alignment = taCenter;
  re.AddText("Middle\r\n");
  re.Paragraph.Alignment = taLeftJustify;
  re.AddText("Left");
  const int h = re.TextExtent("Middle", re.SelAttributes).Y;
  TBitmap b;
  re.PaintTo(b);
  const auto [l0, r0] = inkColumns(b, 1, 1 + h);
  const int w = re.TextExtent("Middle", re.SelAttributes).X;
  // The free space is split evenly on both sides of the text; 3 pixels of slack cover rounding and
  // the blank edges of glyphs.
  EXPECT_NEAR(l0, (300 - w) / 2, 3);
  EXPECT_NEAR(r0, (300 + w) / 2, 3);
  const auto [l1, r1] = inkColumns(b, 1 + h, 1 + 2 * h);
  EXPECT_LE(l1, 3);
  EXPECT_GT(r1, l1);
  // Scrolled one line down, the left line is drawn first.
  re.SetTopLine(1);
  re.PaintTo(b);
  // This band held the centred line before. Ink starting within 3 pixels of the edge shows that
  // the second line has moved up into it.
  EXPECT_LE(inkColumns(b, 1, 1 + h).first, 3);
}
