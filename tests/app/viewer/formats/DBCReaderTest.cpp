// The DBC reader: statements, tokenizer rules, line ends, identifiers and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "DBCTestText.h"
#include "process.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVUtils.h"

using dbctest::kHead;
using dbctest::Load;

TEST(DBCReader, HeaderOnlyFileIsAnEmptyDatabase) {
  // The four sections are enough, even when empty: no message is required, and the new project
  // becomes the current one.
  auto l = Load("VERSION \"\"\r\n\r\nNS_ : \r\n\r\nBS_:\r\n\r\nBU_:\r\n\r\n");
  ASSERT_TRUE(l.Ok);
  EXPECT_EQ(l.Project()->GetMessageCount(), 0);
  EXPECT_EQ(l.Project()->Nodes.Count(), 0);
  EXPECT_EQ(l.Process->GetCurrentProject(), l.Project());
}

TEST(DBCReader, HeaderSections) {
  auto l = Load(
      "VERSION \"V 2\"\r\n\r\nNS_ : \r\n\tNS_DESC_\r\n\tCM_\r\n\r\nBS_: 500 : 12,34\r\n\r\nBU_: A "
      "B\r\n");
  ASSERT_TRUE(l.Ok);
  EXPECT_EQ(l.Project()->Version, "V 2");
  EXPECT_EQ(l.Project()->NewSymbols, (std::vector<std::string>{"NS_DESC_", "CM_"}));
  // Bit timing is kept as plain tokens: the colon is a token of its own, while the comma does not
  // split "12,34".
  EXPECT_EQ(l.Project()->BitTiming, (std::vector<std::string>{"500", ":", "12,34"}));
  ASSERT_EQ(l.Process->GetNodeCount(), 2);
  EXPECT_EQ(l.Process->GetNode(1)->Name, "B");
  // An index past the last node gives null, so callers can probe without checking the count first.
  EXPECT_EQ(l.Process->GetNode(2), nullptr);
}

TEST(DBCReader, NotADatabase) {
  const char* texts[] = {
      "",
      "hello world\r\n",
      "VERSION \"1\r\n",                      // one quote only
      "VERSION \"\"\r\nNS_ :\r\nBU_: A\r\n",  // no BS_
      "VERSION \"\"\r\nNS_ :\r\nBS_:\r\n",    // no BU_
  };
  // A new process for each text, so that a count of 0 shows the failed load left no project
  // behind.
  for (const char* t : texts) {
    TDBCProcess proc;
    EXPECT_FALSE(proc.LoadText(t, "x.dbc")) << t;
    EXPECT_EQ(proc.GetProjectCount(), 0) << t;
    EXPECT_EQ(proc.GetCurrentProject(), nullptr) << t;
    EXPECT_FALSE(proc.LastError().empty()) << t;
  }
  // A failed load is quiet (nothing goes to the viewer's error channel); the reason waits in
  // LastError for a caller that asks.
  std::vector<std::string> errors;
  // The handler captures a local vector by reference, so it must be taken off again before the
  // test ends; that is done as soon as the loads are over.
  GetDvUtils()->OnError = [&errors](const std::string& Text) { errors.push_back(Text); };
  TDBCProcess proc;
  EXPECT_FALSE(proc.LoadFile(orvtest::MakeTempDir("dbc") + "/missing.dbc"));
  EXPECT_FALSE(proc.LastError().empty());
  EXPECT_FALSE(proc.LoadText(
      dbctest::kHead + "BO_ 1 M: 8 A\r\n SG_ S : 0|8@1+ (0,5,0) [0|1] \"\" A\r\n", "bad.dbc"));
  GetDvUtils()->OnError = nullptr;
  EXPECT_EQ(proc.GetProjectCount(), 0);
  EXPECT_TRUE(errors.empty());
  // The factor ends at the first comma, so "(0,5,0)" is read as factor 0 and offset "5,0". The
  // offset is what the message complains about, after the name passed to the load.
  EXPECT_NE(proc.LastError().find("bad.dbc: '5,0' is not a valid floating point value"),
            std::string::npos)
      << proc.LastError();
}

// Bit 31 decides whether a frame is extended, and without the raw option bits 29 to 31 are then
// removed from the identifier. Text that is not a number gives identifier 0 instead of failing the
// load, unlike a bad DLC.
TEST(DBCReader, IdentifierBits) {
  const struct {
    const char* Text;
    bool Raw;
    uint32_t Id;
    bool Extended;
  } cases[] = {
      {"2147483948", false, 300, true},          // bit 31: extended frame 300
      {"2147483948", true, 0x8000012Cu, true},   // raw: all 32 bits
      {"3758096684", false, 300, true},          // bits 29..31 go away
      {"3221225472", false, 0xC0000000u, true},  // only bits 30 and 31: kept
      {"536871212", false, 300, false},          // bit 29 alone
      {"4294967596", false, 300, false},         // beyond 32 bits: the low 32 count
      {"2047", false, 2047, false},
      {"abc", false, 0, false},
  };
  for (const auto& c : cases) {
    auto l = Load(kHead + "BO_ " + c.Text + " M: 8 ECU1\r\n", c.Raw);
    // Message(0) is tested too, because the lines below dereference it.
    ASSERT_TRUE(l.Ok && l.Message(0)) << c.Text;
    // The cast compares the 32 bits as such, so that identifiers with the top bit set match the
    // unsigned constants.
    EXPECT_EQ(static_cast<uint32_t>(l.Message(0)->ID), c.Id) << c.Text;
    EXPECT_EQ(l.Message(0)->Extended, c.Extended) << c.Text;
  }
}

TEST(DBCReader, MessageLine) {
  auto l = Load(kHead + "BO_ 100 Engine_1 : 6 Vector__XXX\r\nBO_ 101 Body: 300 ECU2\r\n");
  ASSERT_TRUE(l.Ok);
  ASSERT_EQ(l.Project()->GetMessageCount(), 2);
  EXPECT_EQ(l.Message(0)->Name, "Engine_1");
  EXPECT_EQ(l.Message(0)->DLC, 6);
  EXPECT_EQ(l.Message(0)->Transmitter, "Vector__XXX");
  // The DLC keeps its low eight bits, so 300 becomes 44 and the load still succeeds.
  EXPECT_EQ(l.Message(1)->DLC, 300 & 0xFF);
  // Names are found without regard to case: "body" finds Body. The first message also shows that a
  // blank before the colon is not part of the name.
  EXPECT_EQ(l.Process->FindMessageByName("body", 0), l.Message(1));
}

TEST(DBCReader, SignalLines) {
  // The four lines cover the variants of the syntax: M for the switch and m3 for a signal shown at
  // value 3, @0 for Motorola and @1 for Intel, + for unsigned and - for signed. The unit "\xB0"
  // "C" is split in two literals because C is a hex digit and would otherwise be taken into the
  // escape.
  auto l = Load(kHead +
                "BO_ 100 M: 8 ECU1\r\n"
                " SG_ Mux M : 7|4@0+ (1,0) [0|15] \"\" ECU2\r\n"
                " SG_ Sel m3 : 8|4@1+ (1,0) [0|15] \"\" ECU2\r\n"
                " SG_ Temp: 16|8@1- (0.5,-40) [-40|87.5] \"deg C\" A,B\r\n"
                " SG_ Big : 24|8@1+ (1E-6,+2.5) [x|y] \"\xB0"
                "C\" ECU1, ECU2\r\n");
  ASSERT_TRUE(l.Ok);
  TCANMessage* m = l.Message(0);
  ASSERT_EQ(m->GetSignalCount(), 4);
  TCANSignal* mux = m->GetSignal(0);
  EXPECT_EQ(mux->MultiplexKind, smkSwitch);
  EXPECT_EQ(mux->ByteOrder, sboMotorola);
  EXPECT_EQ(mux->StartBit, 7);
  TCANSignal* sel = m->GetSignal(1);
  EXPECT_EQ(sel->MultiplexKind, smkMultiplexed);
  EXPECT_EQ(sel->MultiplexValue, 3);
  EXPECT_EQ(sel->StartBit, 8);
  EXPECT_EQ(sel->BitLength, 4);
  EXPECT_EQ(sel->ByteOrder, sboIntel);
  EXPECT_EQ(sel->ValueType, svtUnsigned);
  TCANSignal* t = m->GetSignal(2);
  EXPECT_EQ(t->Name, "Temp");
  EXPECT_EQ(t->MultiplexKind, smkPlain);
  EXPECT_EQ(t->StartBit, 16);
  EXPECT_EQ(t->ValueType, svtSigned);
  EXPECT_EQ(t->Factor, 0.5);
  EXPECT_EQ(t->Offset, -40);
  EXPECT_EQ(t->Minimum, -40);
  EXPECT_EQ(t->Maximum, 87.5);
  EXPECT_EQ(t->Unit, "deg C");
  // Receivers are separated at the comma, with or without a blank after it, as the last signal
  // shows.
  EXPECT_EQ(t->Receivers, (std::vector<std::string>{"A", "B"}));
  // The signal carries both the identifier of its message and a pointer back to it, and the two
  // must agree.
  EXPECT_EQ(t->MessageID, 100);
  EXPECT_EQ(t->Message, m);
  TCANSignal* b = m->GetSignal(3);
  EXPECT_EQ(b->Factor, 1E-6);
  EXPECT_EQ(b->Offset, 2.5);
  EXPECT_EQ(b->Minimum, 0);  // not numbers: 0
  EXPECT_EQ(b->Maximum, 0);
  EXPECT_EQ(b->Unit,
            "\xB0"
            "C");
  EXPECT_EQ(b->Receivers, (std::vector<std::string>{"ECU1", "ECU2"}));
}

// A number the signal line needs that is no number makes the whole load fail.
TEST(DBCReader, BadNumbersFailTheLoad) {
  const char* lines[] = {
      " SG_ S : 0|8@1+ (0,5,0) [0|1] \"\" A",  // comma as decimal separator
      " SG_ S : x|8@1+ (1,0) [0|1] \"\" A",
      " SG_ S : 0|8@x+ (1,0) [0|1] \"\" A",  // byte order not a digit
      " SG_ S : 0|8@1+ (1,zero) [0|1] \"\" A",
  };
  for (const char* line : lines) {
    TDBCProcess proc;
    // A project that was there before shows that the failed load takes away its own project and no
    // other. The current project is null afterwards and does not fall back to this one.
    proc.NewProject("other");
    EXPECT_FALSE(proc.LoadText(kHead + "BO_ 1 M: 8 A\r\n" + line + "\r\n", "x.dbc")) << line;
    EXPECT_EQ(proc.GetProjectCount(), 1) << line;
    EXPECT_EQ(proc.GetCurrentProject(), nullptr) << line;
  }
  TDBCProcess proc;
  // The DLC of a message line is held to the same rule as the numbers of a signal line.
  EXPECT_FALSE(proc.LoadText(kHead + "BO_ 1 M: x A\r\n", "x.dbc"));
}

// A statement of another shape stops the parse; what came before stays.
TEST(DBCReader, MalformedStatementStopsTheParse) {
  // The stoppers are an attribute definition and an attribute value without quotes round the name,
  // a comment on an unknown kind of object, a message line without its colon, and a good message
  // followed by a signal without its colon.
  const char* stoppers[] = {
      "BA_DEF_ BO_ GenMsgCycleTime INT 0 100;",
      "BA_ GenMsgCycleTime BO_ 1 10;",
      "CM_ XX_ 1 \"text\";",
      "BO_ 2 Other 8 A",
      "BO_ 2 Other: 8 A\r\n SG_ S 0|8@1+ (1,0) [0|1] \"\" A",
  };
  for (const char* s : stoppers) {
    auto l = Load(kHead + "BO_ 1 First: 8 A\r\n SG_ S : 0|8@1+ (1,0) [0|1] \"\" A\r\n\r\n" + s +
                  "\r\n\r\nBO_ 3 After: 8 A\r\nCM_ BO_ 1 \"late\";\r\n");
    // Stopping early still counts as a successful load, so a caller cannot tell from the result
    // that the rest was not read.
    ASSERT_TRUE(l.Ok) << s;
    EXPECT_EQ(l.Message(0)->Name, "First") << s;
    // The text after the stopper holds a valid message and a comment for message 1. Neither may
    // arrive, which shows that the parser does not pick up again at the next good statement.
    EXPECT_EQ(l.Process->FindMessageByID(3), nullptr) << s;
    EXPECT_EQ(l.Message(0)->Comment, "") << s;
  }
}

// Line ends: LF, CR LF and CR alike.
class DBCLineEnds : public testing::TestWithParam<std::string> {};

TEST_P(DBCLineEnds, RestOfLineReadersTakeWholeLines) {
  const std::string text = kHead +
                           "BO_ 100 M: 8 ECU1\r\n"
                           " SG_ Gear : 0|8@1+ (1,0) [0|5] \"\" ECU1,ECU2\r\n"
                           " SG_ Next : 8|8@1+ (1,0) [0|5] \"\" ECU2\r\n\r\n"
                           "CM_ BO_ 100 \"line one\r\nline two\r\nline three\";\r\n"
                           "CM_ SG_ 100 Gear \"the gear\";\r\n"
                           "VAL_ 100 Gear 0 \"Neutral\" 1 \"First\" 2 \"Second gear\" ;\r\n";
  // The same text is rewritten with the line end under test, so the expectations below are the
  // same for all three.
  auto l = Load(dbctest::WithLineEnds(text, GetParam()));
  ASSERT_TRUE(l.Ok);
  EXPECT_EQ(l.Process->GetNodeCount(), 2);
  TCANMessage* m = l.Message(0);
  ASSERT_EQ(m->GetSignalCount(), 2);
  // Line breaks inside a quoted comment come out as CR LF whatever the file used.
  EXPECT_EQ(m->Comment, "line one\r\nline two\r\nline three");
  TCANSignal* g = m->GetSignal(0);
  // The receivers are read to the end of the line. If a line end were missed, the following SG_
  // line would be swallowed as receivers of Gear and the message would have one signal.
  EXPECT_EQ(g->Receivers, (std::vector<std::string>{"ECU1", "ECU2"}));
  EXPECT_EQ(g->Comment, "the gear");
  ASSERT_EQ(g->GetValueDescriptionCount(), 3);
  EXPECT_EQ(g->GetValueDescription(0)->Value, "0");
  EXPECT_EQ(g->GetValueDescription(0)->Description, "Neutral");
  EXPECT_EQ(g->GetValueDescription(2)->Description, "Second gear");
  EXPECT_EQ(m->GetSignal(1)->Receivers, (std::vector<std::string>{"ECU2"}));
}

INSTANTIATE_TEST_SUITE_P(Eol, DBCLineEnds, testing::Values("\r\n", "\n", "\r"),
                         [](const auto& info) {
                           // The parameter becomes part of the test name, and GoogleTest allows
                           // only letters, digits and underscores there, so the line ends need
                           // names in words.
                           return info.param == "\r\n" ? "CRLF" : info.param == "\n" ? "LF" : "CR";
                         });

TEST(DBCReader, EmptyNodeLineTakesTheNextLine) {
  auto l =
      Load("VERSION \"\"\r\n\r\nNS_ :\r\n\r\nBS_:\r\n\r\nBU_:\r\nGW ECU\r\n\r\nBO_ 1 M: 8 GW\r\n");
  ASSERT_TRUE(l.Ok);
  // With nothing after BU_: the names are taken from the following line. If that line is blank, as
  // in the header-only test, there are no nodes.
  ASSERT_EQ(l.Process->GetNodeCount(), 2);
  EXPECT_EQ(l.Process->GetNode(0)->Name, "GW");
  // The line taken for the nodes must not cost the statement after it.
  EXPECT_EQ(l.Project()->GetMessageCount(), 1);
}

TEST(DBCReader, SignalValueTypes) {
  // Both signals are marked signed by "-" first, and SIG_VALTYPE_ then replaces that: 1 gives
  // single, 2 gives double. The last statement names message 6, which does not exist, and is
  // passed over without failing the load.
  auto l = Load(kHead +
                "BO_ 5 M: 8 A\r\n SG_ F : 0|32@1- (1,0) [0|0] \"\" A\r\n SG_ D : 0|64@1- (1,0) "
                "[0|0] \"\" A\r\n\r\n"
                "SIG_VALTYPE_ 5 F : 1;\r\nSIG_VALTYPE_ 5 D : 2;\r\nSIG_VALTYPE_ 6 D : 2;\r\n");
  ASSERT_TRUE(l.Ok);
  EXPECT_EQ(l.Message(0)->GetSignal(0)->ValueType, svtSingle);
  EXPECT_EQ(l.Message(0)->GetSignal(1)->ValueType, svtDouble);
}

TEST(DBCReader, EnvironmentVariables) {
  // The type comes from several places: the number after the colon gives float for Speed, the 8001
  // in the access word makes Name a string, and a later ENVVAR_DATA_ turns Blob into data of 12
  // bytes. The last digit of the access word gives the rights, 1 for reading and 3 for reading and
  // writing.
  auto l = Load(kHead +
                "EV_ Speed: 1 [0|250.5] \"km/h\" 10 2 DUMMY_NODE_VECTOR3  ECU1,ECU2;\r\n\r\n"
                "EV_ Name: 0 [0|0] \"\" 0 1 DUMMY_NODE_VECTOR8001 Vector__XXX;\r\n\r\n"
                "EV_ Blob: 0 [0|0] \"\" 0 3 DUMMY_NODE_VECTOR0 Vector__XXX;\r\n\r\n"
                "ENVVAR_DATA_ Blob: 12;\r\n"
                "CM_ EV_ Speed \"vehicle speed\";\r\n"
                "VAL_ Speed 0 \"Stop\" 0 \"Again\" 1 \"Slow\" ;\r\n");
  ASSERT_TRUE(l.Ok);
  ASSERT_EQ(l.Project()->GetEnvVarCount(), 3);
  TDBCEnvVar* s = l.Process->FindEnvVar("Speed");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Type, evtFloat);
  EXPECT_EQ(s->Minimum, 0);
  EXPECT_EQ(s->Maximum, 250.5);
  EXPECT_EQ(s->Unit, "km/h");
  EXPECT_EQ(s->InitialValue, 10);
  EXPECT_TRUE(s->Readable && s->Writable);
  EXPECT_EQ(s->AccessNodes, (std::vector<std::string>{"ECU1", "ECU2"}));
  EXPECT_EQ(s->Comment, "vehicle speed");
  // Value 0 is described twice and the first description wins, so "Again" is dropped and the two
  // entries are Stop and Slow.
  ASSERT_EQ(s->GetValueDescriptionCount(), 2);
  EXPECT_EQ(s->GetValueDescription(0)->Description, "Stop");
  TDBCEnvVar* n = l.Process->FindEnvVar("Name");
  EXPECT_EQ(n->Type, evtString);
  EXPECT_TRUE(n->Readable);
  EXPECT_FALSE(n->Writable);
  TDBCEnvVar* b = l.Process->FindEnvVar("Blob");
  EXPECT_EQ(b->Type, evtData);
  EXPECT_EQ(b->DataLength, 12);
}

TEST(DBCReader, CommentsAndAttributes) {
  // Several statements here miss on purpose: the comment for message 999 and the flag for the
  // signal Missing have no target and are skipped. The network comment has a semicolon inside its
  // quotes, which must not end the statement.
  auto l = Load(kHead +
                "BO_ 100 M: 8 ECU1\r\n SG_ S : 0|8@1+ (1,0) [0|1] \"\" ECU2\r\n\r\n"
                "CM_ \"network; text\";\r\n"
                "CM_ BU_ ECU1 \"the engine\";\r\n"
                "CM_ BO_ 999 \"nobody\";\r\n"
                "CM_ SG_ 100 S \"Geschwindigkeit \xC3\xBC"
                "ber  alles\";\r\n"
                "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535;\r\n"
                "BA_DEF_ SG_ \"Flag\" ENUM \"No\",\"Yes\";\r\n"
                "BA_DEF_ \"BusType\" STRING ;\r\n"
                "BA_DEF_ BU_ \"NodeLayer\" HEX 0 255;\r\n"
                "BA_DEF_DEF_ \"GenMsgCycleTime\" 100;\r\n"
                "BA_DEF_DEF_ \"flag\" \"No\";\r\n"
                "BA_ \"BusType\" \"CAN FD\";\r\n"
                "BA_ \"NodeLayer\" BU_ ECU1 3;\r\n"
                "BA_ \"GenMsgCycleTime\" BO_ 100 20;\r\n"
                "BA_ \"GenMsgCycleTime\" BO_ 100 30;\r\n"
                "BA_ \"Flag\" SG_ 100 S 1;\r\n"
                "BA_ \"Flag\" SG_ 100 Missing 1;\r\n");
  ASSERT_TRUE(l.Ok);
  TDBCProject* p = l.Project();
  EXPECT_EQ(l.Process->FindNode("ECU1")->Comment, "the engine");
  TCANMessage* m = l.Message(0);
  // The two blanks in the source text come out as one, while the UTF-8 bytes are kept as they are.
  // The literal is split because b and e are hex digits and would extend the escape.
  EXPECT_EQ(m->GetSignal(0)->Comment,
            "Geschwindigkeit \xC3\xBC"
            "ber alles");
  ASSERT_NE(p->FindMessageAttribute("genmsgcycletime"), nullptr);
  EXPECT_EQ(p->FindMessageAttribute("GenMsgCycleTime")->Maximum, "65535");
  EXPECT_EQ(p->FindMessageAttribute("GenMsgCycleTime")->Default, "100");
  // The default is given for "flag" but the attribute is defined as "Flag": defaults find their
  // attribute without regard to case.
  EXPECT_EQ(p->SignalAttributes.Get(0)->Default, "No");
  EXPECT_EQ(p->FindNetworkAttribute("BusType")->ValueType, avtString);
  EXPECT_EQ(p->NetworkAttrValues.GetValue("BusType", ""), "CAN FD");
  EXPECT_EQ(l.Process->FindNode("ECU1")->AttrValues.GetValue("NodeLayer", ""), "3");
  // A second value for the same attribute is added, not merged. GetValue returns the first, so 20
  // counts and 30 is merely stored.
  EXPECT_EQ(m->AttrValues.GetCount(), 2);
  EXPECT_EQ(m->AttrValues.GetValue("GenMsgCycleTime", ""), "20");
  // The value of an ENUM attribute is kept as the index written in the file, not turned into
  // "Yes".
  EXPECT_EQ(m->GetSignal(0)->AttrValues.GetValue("Flag", ""), "1");
}

// Reading into an existing project replaces its messages and adds to everything else.
TEST(DBCReader, ReloadIntoAProject) {
  TDBCProcess proc;
  ASSERT_TRUE(proc.LoadText(kHead + "BO_ 1 A: 8 ECU1\r\n", "a.dbc"));
  // The last argument is the index of the project to read into; without it a load makes a project
  // of its own.
  ASSERT_TRUE(proc.LoadText(kHead + "BO_ 2 B: 8 ECU1\r\n", "b.dbc", 0));
  ASSERT_EQ(proc.GetProjectCount(), 1);
  TDBCProject* p = proc.GetProject(0);
  ASSERT_EQ(p->GetMessageCount(), 1);
  EXPECT_EQ(p->GetMessage(0)->Name, "B");
  // Nodes are added without a check for duplicates: the two from the header are there twice after
  // the second load.
  EXPECT_EQ(p->Nodes.Count(), 4);
  EXPECT_FALSE(proc.LoadText(kHead + "BO_ 3 C: x ECU1\r\n", "c.dbc", 0));
  // The old messages are removed before the new text is read, so a reload that fails leaves the
  // project without messages rather than with the earlier ones.
  EXPECT_EQ(p->GetMessageCount(), 0);
}

// Files made for inclusion start with a statement and have no header.
TEST(DBCReader, FragmentWithoutHeader) {
  auto l =
      Load("BO_ 10 Part: 8 XXX\n SG_ A : 0|8@1+ (1,0) [0|255] \"\" XXX\n\nCM_ SG_ 10 A \"a\";\n");
  ASSERT_TRUE(l.Ok);
  ASSERT_EQ(l.Project()->GetMessageCount(), 1);
  EXPECT_EQ(l.Message(0)->GetSignal(0)->Comment, "a");
  EXPECT_EQ(l.Project()->Version, "");
}

TEST(DBCReader, LastLineWithoutLineEnd) {
  auto l = Load(kHead + "BO_ 1 M: 8 ECU1\r\n SG_ S : 0|8@1+ (1,0) [0|1] \"V\" ECU2");
  ASSERT_TRUE(l.Ok);
  ASSERT_EQ(l.Message(0)->GetSignalCount(), 1);
  // The end of the text must close the last token as a line end would, or the receiver would be
  // lost.
  EXPECT_EQ(l.Message(0)->GetSignal(0)->Receivers, (std::vector<std::string>{"ECU2"}));
}

// Every cut of a database text loads or fails cleanly, and never holds more than the whole.
TEST(DBCReader, EveryTruncationEndsCleanly) {
  const std::string full =
      kHead +
      "BO_ 2147483948 M: 8 ECU1\r\n"
      " SG_ Mux M : 7|4@0+ (1,0) [0|15] \"\" ECU2\r\n"
      " SG_ Sel m3 : 8|4@1- (0.5,-1) [0|15] \"k m\" ECU2,ECU1\r\n\r\n"
      "EV_ E: 0 [0|1] \"\" 0 1 DUMMY_NODE_VECTOR0 Vector__XXX;\r\n"
      "CM_ BO_ 300 \"a\r\nb\";\r\n"
      "BA_DEF_ BO_ \"C\" INT 0 9;\r\nBA_DEF_DEF_ \"C\" 1;\r\nBA_ \"C\" BO_ 300 2;\r\n"
      "VAL_ 300 Sel 0 \"x\" ;\r\nSIG_VALTYPE_ 300 Sel : 1;\r\n";
  // The bound is inclusive: the empty text and the complete one are both tried, with every length
  // between them.
  for (size_t n = 0; n <= full.size(); ++n) {
    auto l = Load(full.substr(0, n));
    // A cut may fail, for instance in the middle of the header. The limits below apply to those
    // that load.
    if (!l.Ok) continue;
    ASSERT_LE(l.Project()->GetMessageCount(), 1) << n;
    if (TCANMessage* m = l.Message(0)) {
      ASSERT_LE(m->GetSignalCount(), 2) << n;
    }
  }
  // The whole text is checked once more in detail, so that the loop above is known to have cut a
  // text that is valid and fully read.
  auto l = Load(full);
  ASSERT_TRUE(l.Ok);
  TCANSignal* sel = l.Message(0)->GetSignal(1);
  EXPECT_EQ(sel->ValueType, svtSingle);
  EXPECT_EQ(sel->GetValueDescriptionCount(), 1);
  EXPECT_EQ(l.Message(0)->Comment, "a\r\nb");
}

// Bytes that are neither separators nor ASCII token characters never stall the tokenizer.
TEST(DBCReader, ControlAndHighBytes) {
  std::string junk = kHead + "BO_ 1 M: 8 ECU1\r\n";
  // All 256 values, so NUL, the quote and both line end characters are among them. The text must
  // be carried with its length, since a NUL would end a C string here.
  for (int c = 0; c < 256; ++c) junk += static_cast<char>(c);
  junk += "\r\nBO_ 2 N: 8 ECU1\r\n";
  auto l = Load(junk);
  ASSERT_TRUE(l.Ok);
  // The junk line is skipped whole: the messages before and after it are read.
  ASSERT_EQ(l.Project()->GetMessageCount(), 2);
  EXPECT_EQ(l.Message(0)->ID, 1u);
  EXPECT_EQ(l.Message(1)->ID, 2u);
  EXPECT_EQ(l.Message(1)->Name, "N");
}

TEST(DBCReader, LoadFileFromDisk) {
  std::string path = orvtest::MakeTempDir("dbc") + "/disk.dbc";
  // The stream is a temporary and is closed at the end of the statement, so the data is on disk
  // before LoadFile opens it. Binary mode keeps the bare LF from being translated.
  std::ofstream(path, std::ios::binary) << kHead << "BO_ 7 Disk: 4 ECU1\n";
  TDBCProcess proc;
  ASSERT_TRUE(proc.LoadFile(path));
  // The project keeps the path exactly as it was passed in.
  EXPECT_EQ(proc.GetProject(0)->FileName, path);
  EXPECT_EQ(proc.FindMessageByID(7)->DLC, 4);
}

// Comments, attribute values and value descriptions find their message by identifier while the
// file is read: the first message of an identifier takes them, also after a reload into the
// same project (where the messages of the earlier load are gone).
TEST(DBCReader, StatementsReachTheFirstMessageOfAnIdentifier) {
  const std::string body =
      "BO_ 5 First: 8 ECU1\r\n SG_ S : 0|8@1+ (1,0) [0|1] \"\" ECU2\r\n\r\n"
      "BO_ 5 Second: 8 ECU1\r\n SG_ S : 0|8@1+ (1,0) [0|1] \"\" ECU2\r\n\r\n"
      "BO_ 2147483653 Extended: 8 ECU1\r\n SG_ S : 0|8@1+ (1,0) [0|1] \"\" ECU2\r\n\r\n"
      "CM_ BO_ 5 \"to the first\";\r\n"
      "CM_ SG_ 5 S \"signal of the first\";\r\n"
      "BA_DEF_ BO_ \"Cycle\" INT 0 100;\r\n"
      "BA_ \"Cycle\" BO_ 5 10;\r\n"
      "BA_ \"Cycle\" BO_ 2147483653 20;\r\n"
      "VAL_ 5 S 0 \"off\" 1 \"on\" ;\r\n";
  TDBCProcess proc;
  for (const char* name : {"a.dbc", "again.dbc"}) {
    // The first round has no project yet and passes -1, which makes one; the second passes 0 and
    // reloads into it. Lookups left over from the first round would lead to messages that no
    // longer exist.
    ASSERT_TRUE(proc.LoadText(kHead + body, name, proc.GetProjectCount() ? 0 : -1)) << name;
    TDBCProject* p = proc.GetProject(0);
    ASSERT_EQ(p->GetMessageCount(), 3);
    TCANMessage* first = p->GetMessage(0);
    TCANMessage* second = p->GetMessage(1);
    TCANMessage* extended = p->GetMessage(2);
    EXPECT_EQ(first->Comment, "to the first");
    EXPECT_EQ(first->GetSignal(0)->Comment, "signal of the first");
    EXPECT_EQ(first->AttrValues.GetValue("Cycle", ""), "10");
    ASSERT_EQ(first->GetSignal(0)->GetValueDescriptionCount(), 2);
    EXPECT_EQ(first->GetSignal(0)->GetValueDescription(1)->Description, "on");
    EXPECT_EQ(second->Comment, "");
    EXPECT_EQ(second->AttrValues.GetCount(), 0);
    EXPECT_EQ(second->GetSignal(0)->GetValueDescriptionCount(), 0);
    // Masked to 29 bits, the extended identifier is 5 as well, but it comes after the first.
    EXPECT_EQ(extended->ID, 5);
    EXPECT_EQ(extended->AttrValues.GetCount(), 0);
    // The values 10 and 20 both land on the first message, in file order, which is why GetValue
    // gave 10 above.
    EXPECT_EQ(first->AttrValues.GetCount(), 2) << "both BO_ 5 values reach the first message";
  }
}

// Factors, offsets and ranges are the values the run-time conversion gives for the same text,
// to the last bit, in the forms read directly and in those left to the conversion.
TEST(DBCReader, NumbersAsTheRunTimeConversionReadsThem) {
  // The list mixes short plain decimals with harder forms: signs, surrounding blanks, a missing
  // digit before or after the point, exponents, 15 against 16 digits, 2^53 + 1, which a double
  // cannot hold exactly, and 1e-400, which is too small for one.
  const char* numbers[] = {"1",
                           "0",
                           "-0",
                           "0.1",
                           "-0.001",
                           "255",
                           "12.5",
                           "007",
                           "3.",
                           ".5",
                           "123456789012345",
                           "1234567890123456",
                           "0.000000000000001",
                           "0.1000000000000000055511151231257827",
                           "9007199254740993",
                           "1e3",
                           "1E-3",
                           "-2.5e+2",
                           "+4",
                           "  6.25  ",
                           "1e-400",
                           "0.3",
                           "0.7",
                           "4.35",
                           "NAN",
                           "-INF"};
  std::string text = kHead + "BO_ 1 M: 8 ECU1\r\n";
  // Each number gets a signal of its own and is put in all four places, because factor, offset,
  // minimum and maximum must all read it alike.
  for (size_t i = 0; i < std::size(numbers); ++i)
    text += " SG_ S" + std::to_string(i) + " : 0|8@1+ (" + numbers[i] + "," + numbers[i] + ") [" +
            numbers[i] + "|" + numbers[i] + "] \"\" ECU2\r\n";
  auto l = Load(text);
  ASSERT_TRUE(l.Ok) << l.Process->LastError();
  TCANMessage* m = l.Message(0);
  ASSERT_EQ(m->GetSignalCount(), static_cast<int>(std::size(numbers)));
  for (size_t i = 0; i < std::size(numbers); ++i) {
    double expected = 0;
    // The expected value comes from the conversion itself, with settings that do not depend on the
    // locale, so the test states no numbers of its own.
    ASSERT_TRUE(vcl::TryStrToFloat(numbers[i], expected, vcl::InvariantFormatSettings()))
        << numbers[i];
    TCANSignal* s = m->GetSignal(static_cast<int>(i));
    // Bytes are compared because == would take -0 for 0. NaN is let through separately, as it can
    // have more than one bit pattern.
    for (double got : {s->Factor, s->Offset, s->Minimum, s->Maximum})
      EXPECT_TRUE(std::memcmp(&got, &expected, sizeof got) == 0 ||
                  (std::isnan(got) && std::isnan(expected)))
          << numbers[i] << ": " << got << " against " << expected;
  }
}

// The buffer a file is read into is kept for the next load: a shorter file read after a longer
// one must see only its own bytes, and a longer one after it all of its own.
TEST(DBCReader, FilesReadAfterLongerAndShorterOnes) {
  const std::string dir = orvtest::MakeTempDir("dbc");
  std::string longText = kHead;
  for (int i = 1; i <= 200; ++i)
    longText += "BO_ " + std::to_string(i) + " M" + std::to_string(i) +
                ": 8 ECU1\r\n SG_ S : 0|8@1+ (1,0) [0|1] \"\" ECU2\r\n";
  // A cut that ends inside a statement: bytes left over from the longer file would complete it.
  const std::string cut = longText.substr(0, longText.find("BO_ 3 ") + 12);
  const std::string paths[] = {dir + "/long.dbc", dir + "/cut.dbc", dir + "/empty.dbc"};
  std::ofstream(paths[0], std::ios::binary) << longText;
  std::ofstream(paths[1], std::ios::binary) << cut;
  std::ofstream(paths[2], std::ios::binary) << "";
  // The reference goes through LoadText, so it does not depend on reading a file. It gives the
  // saved text, or the error from its first colon on, because the name before that differs between
  // the two ways of loading.
  auto fromText = [](const std::string& t) {
    TDBCProcess p;
    bool ok = p.LoadText(t, "x.dbc");
    return ok ? p.SaveToText(p.GetProject(0))
              : "failed: " + p.LastError().substr(p.LastError().find(':'));
  };
  const std::string expected[] = {fromText(longText), fromText(cut), fromText("")};
  // This order goes through all six changes between the three files: long to cut, cut to empty,
  // empty to long, long to empty, empty to cut and cut to long.
  for (int i : {0, 1, 2, 0, 2, 1, 0}) {
    TDBCProcess p;
    bool ok = p.LoadFile(paths[i]);
    std::string got = ok ? p.SaveToText(p.GetProject(0))
                         : "failed: " + p.LastError().substr(p.LastError().find(':'));
    // Comparing the saved text covers the whole project at once, and for the empty file the reason
    // of the failure.
    EXPECT_EQ(got, expected[i]) << paths[i];
  }
}

// The marks of a signal line are found in a window of the text after the colon; a mark pushed
// past the window, or a line that is the last text, must give the same signal.
TEST(DBCReader, SignalLineMarksInsideAndPastTheWindow) {
  // Blanks may stand before every part of the line; each place is padded in turn. The unit is
  // "u", or empty: then its closing quote is the first character searched.
  const char* parts[] = {"3", "|",  "12", "@1-", " (",  "0.5", ",", "-1",
                         ")", " [", "-2", "|",   "3.5", "]",   "",  " ECU2"};
  for (const char* unit : {" \"u\"", " \"\""}) {
    for (size_t place = 0; place < std::size(parts); ++place) {
      // The dense run from 60 to 65 shifts the marks one character at a time, so that an error of
      // one at the window's edge shows. 130 puts everything after the padding far beyond it.
      for (int pad : {0, 1, 15, 40, 48, 50, 60, 61, 62, 63, 64, 65, 70, 130}) {
        std::string line = " SG_ S : ";
        for (size_t k = 0; k < std::size(parts); ++k)
          line += (k == place ? std::string(static_cast<size_t>(pad), ' ') : "") +
                  (k == 14 ? unit : parts[k]);
        // With the empty end the line is the last text, so a search that looks ahead must stop at
        // the end of the data.
        for (const char* end : {"\r\n", ""}) {
          auto l = Load(kHead + "BO_ 1 M: 8 ECU1\r\n" + line + end);
          const std::string where = line + (*end ? "" : " (at the end)");
          ASSERT_TRUE(l.Ok) << where << ": " << l.Process->LastError();
          ASSERT_EQ(l.Message(0)->GetSignalCount(), 1) << where;
          TCANSignal* s = l.Message(0)->GetSignal(0);
          EXPECT_EQ(s->StartBit, 3) << where;
          EXPECT_EQ(s->BitLength, 12) << where;
          EXPECT_EQ(s->ByteOrder, sboIntel) << where;
          EXPECT_EQ(s->ValueType, svtSigned) << where;
          EXPECT_EQ(s->Factor, 0.5) << where;
          EXPECT_EQ(s->Offset, -1) << where;
          EXPECT_EQ(s->Minimum, -2) << where;
          EXPECT_EQ(s->Maximum, 3.5) << where;
          // Index 2 is the character after the opening quote: u for the first unit, the closing
          // quote for the empty one.
          EXPECT_EQ(s->Unit, unit[2] == 'u' ? "u" : "") << where;
          // The receiver stands last, so it is right only if the marks before it were all found in
          // their places.
          EXPECT_EQ(s->Receivers, std::vector<std::string>{"ECU2"}) << where;
        }
      }
    }
  }
}

// Names and receivers of every length up to a few times the tokenizer's 16-character step, each
// ended by each kind of separator.
TEST(DBCReader, TokensOfEveryLength) {
  std::string text = kHead;
  std::vector<std::string> names;
  for (int n = 1; n <= 50; ++n) {
    std::string name;
    // The letters start at a different one for each length and wrap round after Z: length 1 gives
    // "B", length 3 "DEF". A token cut short or run on therefore matches no expected name.
    for (int k = 0; k < n; ++k) name += static_cast<char>('A' + (n + k) % 26);
    names.push_back(name);
  }
  const char* ends[] = {" ", "\t", "  "};
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    // The separators take turns over the lengths: a blank, a tab, two blanks. The colon after the
    // message name and the comma between receivers are two more.
    const char* e = ends[i % std::size(ends)];
    text += "BO_ " + std::to_string(i + 1) + " " + n + ":" + e + "8 " + n + e + "\r\n";
    text += " SG_ " + n + e + ": 0|8@1+ (1,0) [0|1] \"\" " + n + "," + n + e + "\r\n";
    // A high byte belongs to a signal name (the name mode).
    text += " SG_ " + n + "\xE9" + n + " : 8|8@1+ (1,0) [0|1] \"\" " + n + "\xE9" + n + "\r\n";
  }
  // Outside the name mode a high byte ends a token: the transmitter here.
  for (size_t i = 0; i < names.size(); ++i)
    text += "BO_ " + std::to_string(i + 1001) + " T: 8 " + names[i] + "\xE9" + names[i] + "\r\n";
  auto l = Load(text);
  ASSERT_TRUE(l.Ok) << l.Process->LastError();
  // Fifty messages with identifiers from 1 and fifty more from 1001, so the second half starts at
  // index names.size().
  ASSERT_EQ(l.Project()->GetMessageCount(), static_cast<int>(2 * names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    TCANMessage* m = l.Message(static_cast<int>(i));
    EXPECT_EQ(m->Name, n);
    EXPECT_EQ(m->Transmitter, n);
    ASSERT_EQ(m->GetSignalCount(), 2) << n;
    EXPECT_EQ(m->GetSignal(0)->Name, n);
    EXPECT_EQ(m->GetSignal(0)->Receivers, (std::vector<std::string>{n, n}));
    EXPECT_EQ(m->GetSignal(1)->Name, n + "\xE9" + n);
    // The line's tokens joined keep the high byte between them.
    EXPECT_EQ(m->GetSignal(1)->Receivers, std::vector<std::string>{n + "\xE9" + n});
    // The transmitter ends at the high byte and what follows it on the line is ignored, while the
    // same bytes in a signal name above stay together.
    EXPECT_EQ(l.Message(static_cast<int>(names.size() + i))->Transmitter, n);
  }
}
