// The message bit-layout grid: which cells carry which letter or multiplexer bit, their colours,
// headers, hints, highlighting, the arrow's points and scrolling.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "viewer/formats/DBCMsgCfg.h"

using namespace vcl;

namespace {

// One signal as a test writes it down; kind and muxValue have defaults, so a plain signal needs
// just the first four values.
struct Sig {
  const char* name;
  int start, length;
  uint8_t order;
  uint8_t kind = smkPlain;
  int muxValue = 0;
};

// The order of the members matters: cfg is given the address of grid, so grid has to be
// constructed before it and is destroyed after it.
struct MsgCfgTest : ::testing::Test {
  packs::TAdvStringGrid grid{nullptr};
  TDBCMsgCfg cfg{&grid, true};
  TCANMessage msg;

  // Appends to msg without clearing it. The position in the list decides the letter a signal gets
  // in the grid: the first is A, the second B, and so on.
  void Build(int dlc, std::initializer_list<Sig> sigs) {
    msg.SetDLC(static_cast<uint8_t>(dlc));
    for (const Sig& s : sigs) {
      TCANSignal* c = msg.AddSignal(s.name);
      c->SetStartBit(s.start);
      c->SetBitLength(s.length);
      c->SetByteOrder(s.order);
      c->MultiplexKind = s.kind;
      c->MultiplexValue = s.muxValue;
    }
  }
  // Cell of (byte, bit).
  static std::pair<int, int> Cell(int byte, int bit) { return {8 - bit, byte + 1}; }
  // The (byte, bit) of every bit cell whose text is Text.
  std::set<std::pair<int, int>> BitsWith(const std::string& Text) const {
    // Row 0 holds the bit numbers and column 0 the byte numbers, so both loops start at 1. This
    // reverses Cell: column 1 of row 2 is byte 1, bit 7.
    std::set<std::pair<int, int>> out;
    for (int r = 1; r < grid.RowCount(); ++r)
      for (int c = 1; c <= 8; ++c)
        if (grid.Cells(c, r) == Text) out.insert({r - 1, 8 - c});
    return out;
  }
  // Asks cfg for the colour a cell would be painted in, so highlighting can be checked without
  // painting a bitmap.
  std::set<std::pair<int, int>> BitsColoured(TColor Color) const {
    std::set<std::pair<int, int>> out;
    for (int r = 1; r < grid.RowCount(); ++r)
      for (int c = 1; c <= 8; ++c)
        if (cfg.CellColor(c, r) == Color) out.insert({r - 1, 8 - c});
    return out;
  }
};

// Start 12, length 8, counted upwards: bit 12 is byte 1 bit 4, and the last bit, 19, is byte 2 bit
// 3.
const std::set<std::pair<int, int>> kIntel12 = {{1, 4}, {1, 5}, {1, 6}, {1, 7},
                                                {2, 0}, {2, 1}, {2, 2}, {2, 3}};
// The same start and length in Motorola order: down from byte 1 bit 4 to bit 0, then on from bit 7
// of byte 2, ending at bit 5.
const std::set<std::pair<int, int>> kMotorola12 = {{1, 4}, {1, 3}, {1, 2}, {1, 1},
                                                   {1, 0}, {2, 7}, {2, 6}, {2, 5}};

TEST_F(MsgCfgTest, SignalBitsByByteOrder) {
  struct Case {
    uint8_t order;
    int start, length;
    std::set<std::pair<int, int>> bits;
  } cases[] = {
      {sboIntel, 12, 8, kIntel12},
      {sboMotorola, 12, 8, kMotorola12},
      {sboIntel, 63, 1, {{7, 7}}},
      {sboMotorola,
       7,
       16,
       {{0, 7},
        {0, 6},
        {0, 5},
        {0, 4},
        {0, 3},
        {0, 2},
        {0, 1},
        {0, 0},
        {1, 7},
        {1, 6},
        {1, 5},
        {1, 4},
        {1, 3},
        {1, 2},
        {1, 1},
        {1, 0}}},
  };
  // A new message for each case makes its one signal the first, so the letter is A throughout.
  for (const Case& c : cases) {
    TCANMessage m;
    TCANSignal* s = m.AddSignal("S");
    s->SetStartBit(c.start);
    s->SetBitLength(c.length);
    s->SetByteOrder(c.order);
    cfg.DisplayMessage(&m, "", false);
    EXPECT_EQ(BitsWith("A"), c.bits) << int(c.order) << " start " << c.start;
    // The 64 cells are 8 rows of 8 bits: a message whose DLC was not set is shown with eight
    // bytes.
    EXPECT_EQ(BitsColoured(clWhite).size(), 64u);  // nothing highlighted
  }
}

TEST_F(MsgCfgTest, LettersFollowMessageOrderAndHighlightedSignalIsDrawnLast) {
  // B overlaps A in byte 1; highlighting A brings its letter back on top.
  Build(8, {{"First", 12, 8, sboIntel}, {"Second", 8, 8, sboIntel}});
  cfg.DisplayMessage(&msg, "", false);
  EXPECT_EQ(BitsWith("B").size(), 8u);
  // Second fills bits 8 to 15, the whole of byte 1, and is drawn over the four bits First has
  // there. First keeps bits 16 to 19.
  EXPECT_EQ(BitsWith("A"), (std::set<std::pair<int, int>>{{2, 0}, {2, 1}, {2, 2}, {2, 3}}));
  cfg.DisplayMessage(&msg, "First", false);
  EXPECT_EQ(BitsWith("A"), kIntel12);
}

TEST_F(MsgCfgTest, HeadersAndShortMessage) {
  Build(2, {{"S", 0, 16, sboIntel}});
  cfg.DisplayMessage(&msg, "", false);
  // Two data bytes still give the header row and eight byte rows; the grid does not shrink below
  // that.
  EXPECT_EQ(grid.RowCount(), 9);
  EXPECT_EQ(grid.ColCount(), 9);
  EXPECT_EQ(grid.Rows(0), (std::vector<String>{"", "7", "6", "5", "4", "3", "2", "1", "0"}));
  for (int r = 1; r <= 8; ++r) {
    EXPECT_EQ(grid.Cells(0, r), std::to_string(r - 1));
    // Rows 1 and 2 are bytes 0 and 1, which the message has. The labels of later rows stay
    // readable but lose the fixed colour.
    EXPECT_EQ(cfg.CellColor(0, r), r <= 2 ? grid.FixedColor : clWhite) << r;
  }
  EXPECT_EQ(BitsWith("A").size(), 16u);
  for (int r = 3; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c) EXPECT_EQ(grid.Cells(c, r), "");
  // An 8-byte message afterwards gets its headers back in the fixed colour.
  TCANMessage full;
  cfg.DisplayMessage(&full, "", false);
  EXPECT_EQ(cfg.CellColor(0, 8), grid.FixedColor);
  EXPECT_TRUE(BitsWith("A").empty());
}

TEST_F(MsgCfgTest, Hints) {
  Build(8, {});
  EXPECT_EQ(cfg.GridGetHint(1, 1), "");  // no message yet
  cfg.DisplayMessage(&msg, "", false);
  // GridGetHint takes the row first, unlike CellColor. Row 1, column 1 is byte 0, bit 7: Intel 0 *
  // 8 + 7 = 7, Motorola (8 - 1 - 0) * 8 + 7 = 63.
  EXPECT_EQ(cfg.GridGetHint(1, 1), "Intel Start Bit: 7\n\rMotorola Start Bit: 63");
  // Row 2, column 8 is byte 1, bit 0: Intel 1 * 8 + 0 = 8, Motorola (8 - 1 - 1) * 8 + 0 = 48.
  EXPECT_EQ(cfg.GridGetHint(2, 8), "Intel Start Bit: 8\n\rMotorola Start Bit: 48");
  EXPECT_EQ(cfg.GridGetHint(0, 3), "");
  EXPECT_EQ(cfg.GridGetHint(3, 0), "");
  // The hint follows the mouse.
  TRect r = grid.CellRect(1, 1);
  grid.MouseMove({}, r.Left + 2, r.Top + 2);
  EXPECT_EQ(grid.Hint, cfg.GridGetHint(1, 1));
  EXPECT_TRUE(grid.ShowHint);
  // Rows past a short message's length hold no bits.
  TCANMessage shortMsg;
  shortMsg.SetDLC(2);
  cfg.DisplayMessage(&shortMsg, "", false);
  // The Motorola number counts from the message's own last byte, so with two bytes the cell in
  // byte 1, bit 7 is (2 - 1 - 1) * 8 + 7 = 7.
  EXPECT_EQ(cfg.GridGetHint(2, 1), "Intel Start Bit: 15\n\rMotorola Start Bit: 7");
  EXPECT_EQ(cfg.GridGetHint(3, 1), "");
}

TEST_F(MsgCfgTest, MultiplexerShowsValueOfSelectedSignal) {
  Build(8, {{"Other5", 16, 8, sboIntel, smkMultiplexed, 5},
            {"Mux", 0, 4, sboIntel, smkSwitch},
            {"Other3", 24, 8, sboIntel, smkMultiplexed, 3},
            {"Sel5", 32, 8, sboIntel, smkMultiplexed, 5}});
  cfg.DisplayMessage(&msg, "Sel5", false);
  // The selected signal belongs to multiplexer value 5, binary 0101, so from bit 0 upwards the
  // Intel switch shows 1, 0, 1, 0 in place of its letter B.
  EXPECT_EQ(grid.Cells(Cell(0, 0).first, 1), "1");
  EXPECT_EQ(grid.Cells(Cell(0, 1).first, 1), "0");
  EXPECT_EQ(grid.Cells(Cell(0, 2).first, 1), "1");
  EXPECT_EQ(grid.Cells(Cell(0, 3).first, 1), "0");
  EXPECT_EQ(cfg.CellFontColor(Cell(0, 0).first, 1), clRed);
  // Multiplexed signals sharing the selected value are drawn together with the selected one. Those
  // that are hidden still use up their letter, so Sel5 is D.
  EXPECT_EQ(BitsWith("A").size(), 8u);  // Other5
  EXPECT_TRUE(BitsWith("C").empty());   // Other3: value 3 is not on display
  EXPECT_EQ(BitsWith("D").size(), 8u);

  // A Motorola switch writes the value most significant bit first from its start bit.
  TCANMessage m;
  TCANSignal* sw = m.AddSignal("Mux");
  // No byte order is set for this signal, so the case relies on Motorola being the default.
  sw->SetStartBit(7);
  sw->SetBitLength(3);
  sw->MultiplexKind = smkSwitch;
  TCANSignal* sel = m.AddSignal("Sel");
  sel->SetStartBit(15);
  sel->MultiplexKind = smkMultiplexed;
  sel->MultiplexValue = 6;
  cfg.DisplayMessage(&m, "Sel", false);
  // Value 6 is binary 110, written from the start bit, 7, down to bit 5, which are columns 1 to 3.
  EXPECT_EQ(grid.Cells(1, 1) + grid.Cells(2, 1) + grid.Cells(3, 1), "110");

  // A selected signal that is not multiplexed shows multiplexer value 0.
  cfg.DisplayMessage(&msg, "Mux", false);
  // The four cells are the switch's own. The byte label "0" is not counted, because BitsWith skips
  // column 0.
  EXPECT_EQ(BitsWith("0").size(), 4u);
  EXPECT_TRUE(BitsWith("A").empty());
}

TEST_F(MsgCfgTest, HighlightColoursAndArrowPoints) {
  Build(8, {{"Plain", 0, 4, sboIntel}, {"Speed", 12, 8, sboIntel}});
  cfg.SetSelectionColor(clSilver);
  // The colour is handed on to the grid as well, so both agree on it.
  EXPECT_EQ(grid.SelectionColor, clSilver);
  cfg.DisplayMessage(&msg, "Speed", false);
  EXPECT_EQ(BitsColoured(clSilver), kIntel12);
  EXPECT_EQ(cfg.CellFontColor(Cell(1, 4).first, 2), grid.SelectionTextColor);
  EXPECT_EQ(cfg.CellFontColor(Cell(0, 0).first, 1), grid.Font().Color());
  // Intel: least significant bit is the start bit (byte 1 bit 4), most significant byte 2 bit 3.
  TPoint s, e;
  ASSERT_TRUE(cfg.ArrowStart(s));
  ASSERT_TRUE(cfg.ArrowEnd(e));
  TRect lsb = grid.CellRect(Cell(1, 4).first, 2), msb = grid.CellRect(Cell(2, 3).first, 3);
  // The arrow starts in the least significant bit's cell, 20 pixels in from its left edge and 5
  // above its bottom. It ends at the most significant bit, measured from the right edge.
  EXPECT_EQ(s, Point(lsb.Left + 20, lsb.Bottom - 5));
  EXPECT_EQ(e, Point(msb.Right - 20, msb.Bottom - 5));

  // Another signal: the old selection goes back to white.
  cfg.DisplayMessage(&msg, "Plain", false);
  EXPECT_EQ(BitsColoured(clSilver),
            (std::set<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
  EXPECT_EQ(cfg.CellFontColor(Cell(1, 4).first, 2), grid.Font().Color());

  // Motorola: the start bit is the most significant; a one-bit signal ends on its left edge.
  TCANMessage m;
  TCANSignal* mot = m.AddSignal("M");
  // Length and byte order are left at their defaults, eight bits and Motorola, so the signal runs
  // from byte 1 bit 4 to byte 2 bit 5.
  mot->SetStartBit(12);
  TCANSignal* one = m.AddSignal("One");
  one->SetStartBit(40);
  one->SetBitLength(1);
  cfg.DisplayMessage(&m, "M", false);
  ASSERT_TRUE(cfg.ArrowStart(s) && cfg.ArrowEnd(e));
  lsb = grid.CellRect(Cell(2, 5).first, 3), msb = grid.CellRect(Cell(1, 4).first, 2);
  EXPECT_EQ(s, Point(lsb.Left + 20, lsb.Bottom - 5));
  EXPECT_EQ(e, Point(msb.Right - 20, msb.Bottom - 5));
  cfg.DisplayMessage(&m, "One", false);
  ASSERT_TRUE(cfg.ArrowStart(s) && cfg.ArrowEnd(e));
  TRect c = grid.CellRect(Cell(5, 0).first, 6);
  EXPECT_EQ(s, Point(c.Left + 20, c.Bottom - 5));
  // Start and end share one cell here, so the end moves to the cell's left edge instead of
  // standing 20 pixels from the right.
  EXPECT_EQ(e, Point(c.Left, c.Bottom - 5));

  // No highlighted signal: no arrow.
  cfg.DisplayMessage(&m, "", false);
  EXPECT_FALSE(cfg.ArrowStart(s));
  EXPECT_TRUE(BitsColoured(clSilver).empty());
}

TEST_F(MsgCfgTest, LongMessageScrollsToHighlightedSignal) {
  Build(12, {{"Far", 80, 8, sboIntel}});
  cfg.DisplayMessage(&msg, "Far", false);
  // Above eight bytes the grid grows: twelve byte rows and the header.
  EXPECT_EQ(grid.RowCount(), 13);
  EXPECT_EQ(grid.Cells(0, 12), "11");
  // With the last argument false the highlighted signal is not scrolled into view.
  EXPECT_EQ(grid.TopRow(), 1);
  TPoint p;
  EXPECT_FALSE(cfg.ArrowStart(p));  // byte 10 is below the visible rows

  cfg.DisplayMessage(&msg, "Far", true);
  // Bit 80 is in byte 10, row 11, but the top row can go no further than the last full page. If
  // eight rows are visible, this is min(11, max(1, 13 - 8)) = 5.
  const int expected = std::min(11, std::max(1, grid.RowCount() - grid.VisibleRowCount()));
  // Makes sure that scrolling is needed at all, as otherwise the next check would pass without it.
  EXPECT_GT(expected, 1);
  EXPECT_EQ(grid.TopRow(), expected);
  EXPECT_EQ(BitsColoured(cfg.SelectionColor()).size(), 8u);
  ASSERT_TRUE(cfg.ArrowStart(p));
  TRect lsb = grid.CellRect(Cell(10, 0).first, 11);
  EXPECT_EQ(p, Point(lsb.Left + 20, lsb.Bottom - 5));

  // Scrolling by the user redisplays, so the arrow follows.
  grid.SetTopRow(1);
  EXPECT_FALSE(cfg.ArrowStart(p));
  EXPECT_EQ(BitsWith("A").size(), 8u);

  // An 8-byte message afterwards is not left scrolled.
  grid.SetTopRow(4);
  TCANMessage m;
  cfg.DisplayMessage(&m, "", true);
  EXPECT_EQ(grid.RowCount(), 9);
  EXPECT_EQ(grid.TopRow(), 1);
}

TEST_F(MsgCfgTest, NullMessageLeavesGridAsItWas) {
  Build(8, {{"S", 12, 8, sboIntel}});
  cfg.DisplayMessage(&msg, "S", false);
  auto texts = BitsWith("A");
  auto coloured = BitsColoured(cfg.SelectionColor());
  cfg.DisplayMessage(nullptr, "", true);
  // A null message is ignored altogether: the earlier message stays current, with its letters and
  // highlight, although a different signal name was passed.
  EXPECT_EQ(cfg.Message(), &msg);
  EXPECT_EQ(BitsWith("A"), texts);
  EXPECT_EQ(BitsColoured(cfg.SelectionColor()), coloured);
}

TEST_F(MsgCfgTest, SignalsOutsideTheGridAreCut) {
  Build(8, {{"Neg", -3, 8, sboIntel},
            {"Huge", 60, 2000000000, sboIntel},
            {"Past", 1000, 8, sboMotorola},
            {"Zero", 8, 0, sboIntel}});
  cfg.DisplayMessage(&msg, "Huge", true);
  EXPECT_TRUE(BitsWith("A").empty());
  // Bits 60 to 63 are what is left of Huge inside the 64 bits. Neg is not drawn at all, not even
  // the bits from 0 upwards that it would reach.
  EXPECT_EQ(BitsWith("B"), (std::set<std::pair<int, int>>{{7, 4}, {7, 5}, {7, 6}, {7, 7}}));
  EXPECT_TRUE(BitsWith("C").empty());
  EXPECT_TRUE(BitsWith("D").empty());
}

TEST_F(MsgCfgTest, Geometry) {
  // The sizes add up exactly: 27 + 8 * 25 = 227 wide and 25 + 8 * 22 = 201 high.
  EXPECT_EQ(grid.Width(), 227);
  EXPECT_EQ(grid.Height(), 201);
  EXPECT_EQ(grid.ColWidths(1), 25);
  EXPECT_EQ(grid.ColWidths(0), 27);
  EXPECT_EQ(cfg.RowHeight(), 22);
  EXPECT_EQ(grid.RowHeights(0), 25);
  EXPECT_EQ(grid.RowHeights(8), 22);
  EXPECT_EQ(cfg.SelectionColor(), clSkyBlue);

  packs::TAdvStringGrid big(nullptr);
  {
    // The inner block ends the life of wide before that of big, so the event handlers can be
    // looked at afterwards.
    TDBCMsgCfg wide(&big, false);
    EXPECT_EQ(big.Align(), alClient);
    EXPECT_EQ(wide.RowHeight(), 25);
    EXPECT_EQ(big.RowHeights(0), 25);
    EXPECT_EQ(big.ColWidths(1), 26);
    EXPECT_EQ(big.ColWidths(0), 235 - 8 * 26);
  }
  // Destroyed first: the grid's events no longer reach it.
  EXPECT_FALSE(big.OnDrawCell);
  EXPECT_FALSE(big.OnTopLeftChanged);
}

TEST_F(MsgCfgTest, PaintingUsesCellColours) {
  Build(2, {{"S", 12, 8, sboIntel}});
  cfg.DisplayMessage(&msg, "S", false);
  TBitmap bmp;
  grid.PaintTo(bmp);
  TRect sel = grid.CellRect(Cell(1, 4).first, 2);
  TRect plain = grid.CellRect(Cell(0, 4).first, 1);
  TRect hdr = grid.CellRect(0, 5);
  EXPECT_EQ(bmp.GetPixel(sel.Right - 2, sel.Top + 1), ColorToRGB(cfg.SelectionColor()));
  EXPECT_EQ(bmp.GetPixel(plain.Right - 2, plain.Top + 1), ColorToRGB(clWhite));
  EXPECT_EQ(bmp.GetPixel(hdr.Right - 2, hdr.Top + 1), ColorToRGB(clWhite));
  // The arrow: the tick at its start and the line leaving the start row to the left.
  grid.SelectionTextColor = clMaroon;
  // Painted again with a text colour of its own, so that the pixels below can be told from the
  // cell backgrounds.
  grid.PaintTo(bmp);
  TPoint s;
  ASSERT_TRUE(cfg.ArrowStart(s));
  EXPECT_EQ(bmp.GetPixel(s.X, s.Y - 2), ColorToRGB(clMaroon));
  // The start is 20 pixels into a cell 25 wide, so 30 to the left lies in the neighbouring cell:
  // the line crosses cell borders.
  EXPECT_EQ(bmp.GetPixel(s.X - 30, s.Y), ColorToRGB(clMaroon));
}

}  // namespace
