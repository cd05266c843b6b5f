// The DBC writer: golden lines, identifiers, attribute values and reading written files back.
#include <gtest/gtest.h>

#include "DBCTestText.h"
#include "process.h"

namespace {

// Builds DBC databases in memory, writes them with SaveToText or SaveToFile and checks the text;
// most tests then load it again to see what survives. The two helpers match whole lines: the text
// must hold the line between two CR LF pairs or begin with it, so a line with extra text behind it
// does not count. A searched line may itself contain a CR LF, as a two-line comment does. Round
// trips load into a second TDBCProcess, so the result comes from the text and not from the model
// that was saved. Several tests also save the loaded model and expect the same text.
bool HasLine(const std::string& Text, const std::string& Line) {
  return Text.find("\r\n" + Line + "\r\n") != std::string::npos ||
         Text.rfind(Line + "\r\n", 0) == 0;
}

// Every one of Lines stands as a whole line in Text.
void ExpectLines(const std::string& Text, std::initializer_list<const char*> Lines) {
  // EXPECT lets the loop go on after a miss, so one run reports each missing line together with
  // the whole text.
  for (const char* line : Lines) EXPECT_TRUE(HasLine(Text, line)) << line << "\n---\n" << Text;
}

}  // namespace

// The whole text is compared, which also fixes what HasLine cannot see, such as the blank lines
// between sections. Properties left unset show their defaults: an empty version, 8 data bytes,
// start bit 0, offset 0, and Vector__XXX for the missing node, transmitter and receiver.
TEST(DBCWriter, GoldenMessage) {
  TDBCProcess proc;
  TDBCProject* p = proc.NewProject("P");
  TCANMessage* m = p->AddMessage("My Msg");
  m->SetID(256);
  TCANSignal* s = m->AddSignal("S1");
  s->SetByteOrder(sboIntel);
  s->SetBitLength(16);
  s->SetFactor(0.1);
  // 16 bits reach 65535, and 65535 * 0.1 = 6553.5.
  s->SetMaximum(6553.5);
  s->SetUnit("rpm");
  EXPECT_EQ(proc.SaveToText(p),
            "VERSION \"\"\r\n\r\n"
            "NS_ : \r\n\r\n"
            "BS_: \r\n\r\n"
            "BU_: Vector__XXX \r\n\r\n"
            "BO_ 256 MyMsg: 8 Vector__XXX\r\n"
            " SG_ S1 : 0|16@1+ (0.1,0) [0|6553.5] \"rpm\" Vector__XXX\r\n\r\n");
}

TEST(DBCWriter, GoldenSections) {
  TDBCProcess proc;
  TDBCProject* p = proc.NewProject("P");
  p->Version = "3_23";
  p->NewSymbols = {"CM_", "BA_"};
  p->AddNode("Engine")->SetComment("the engine");
  p->AddNode("Body");
  TCANMessage* m = p->AddMessage("Msg");
  // The extended flag adds bit 31 in the text: 419361024 + 2147483648 = 2566844672, the number
  // that all statements about this message and its signals must carry.
  m->SetID(0x18FEF100);
  m->SetExtended(true);
  m->SetTransmitter("Engine");
  m->SetComment("two\r\nlines");
  TCANSignal* sw = m->AddSignal("Mux");
  sw->MultiplexKind = smkSwitch;
  TCANSignal* mx = m->AddSignal("Val ue");
  mx->MultiplexKind = smkMultiplexed;
  mx->MultiplexValue = 5;
  // The float type shows in two places: as the minus sign in the SG_ line and as the 1 in
  // SIG_VALTYPE_.
  mx->SetValueType(svtSingle);
  mx->SetStartBit(32);
  mx->SetBitLength(32);
  mx->SetFactor(1E-6);
  // The maximum is left alone, so the SG_ line pairs this minimum with the default 255. Exponents
  // are written without padding or a plus sign: 1E-6 and -1E20.
  mx->SetMinimum(-1E20);
  mx->Receivers = {"Body", "Engine"};
  mx->SetComment("float");
  mx->AddValueDescription("0", "Off");
  mx->AddValueDescription("1", "On");
  auto e = std::make_unique<TDBCAttribute>();
  e->Name = "Flag";
  e->ObjectKind = aokSignal;
  e->SetValueType(avtEnum);
  e->EnumValues = {"No", "Yes"};
  e->Default = "No";
  p->AddSignalAttribute(std::move(e));
  auto h = std::make_unique<TDBCAttribute>();
  h->Name = "Layer";
  h->ObjectKind = aokNode;
  h->SetValueType(avtHex);
  h->Minimum = "0";
  // A HEX range is written in whole numbers, so "255.0" becomes 255. The default "x" is no number
  // and is written as 0.
  h->Maximum = "255.0";
  h->Default = "x";
  p->AddNodeAttribute(std::move(h));
  auto b = std::make_unique<TDBCAttribute>();
  b->Name = "BusType";
  b->SetValueType(avtString);
  b->Default = "CAN";
  p->AddNetworkAttribute(std::move(b));
  p->NetworkAttrValues.Add("BusType", "CAN");
  // No definition gives this attribute a type, so the value decides its form: 12 is written bare
  // here, while "Cyclic" on the message gets quotes.
  p->NetworkAttrValues.Add("Undefined", "12");
  m->AttrValues.Add("Undefined", "Cyclic");
  mx->AttrValues.Add("Flag", "Yes");
  p->Nodes.Get(0)->AttrValues.Add("Layer", "3");

  const std::string t = proc.SaveToText(p);
  const char* lines[] = {
      "VERSION \"3_23\"",
      "NS_ : ",
      "\tCM_",
      "BU_: Engine Body",
      "BO_ 2566844672 Msg: 8 Engine",
      " SG_ Mux M : 0|8@0+ (1,0) [0|255] \"\" Vector__XXX",
      " SG_ Value m5 : 32|32@0- (1E-6,0) [-1E20|255] \"\" Body,Engine",
      "CM_ BU_ Engine \"the engine\";",
      "CM_ BO_ 2566844672 \"two\r\nlines\";",
      "CM_ SG_ 2566844672 Value \"float\";",
      "BA_DEF_ SG_  \"Flag\" ENUM  \"No\",\"Yes\";",
      "BA_DEF_ BU_  \"Layer\" HEX  0 255;",
      "BA_DEF_  \"BusType\" STRING  ;",
      "BA_DEF_DEF_  \"Flag\" \"No\";",
      "BA_DEF_DEF_  \"Layer\" 0;",
      "BA_DEF_DEF_  \"BusType\" \"CAN\";",
      "BA_ \"BusType\" \"CAN\";",
      "BA_ \"Undefined\" 12;",
      "BA_ \"Layer\" BU_ Engine 3;",
      "BA_ \"Undefined\" BO_ 2566844672 \"Cyclic\";",
      "BA_ \"Flag\" SG_ 2566844672 Value \"Yes\";",
      "VAL_ 2566844672 Value 0 \"Off\" 1 \"On\" ;",
      "SIG_VALTYPE_ 2566844672 Value : 1;",
  };
  for (const char* line : lines) ExpectLines(t, {line});
  // Definitions in the order signal, message, node, environment variable, network.
  EXPECT_LT(t.find("BA_DEF_ SG_"), t.find("BA_DEF_ BU_"));
  EXPECT_LT(t.find("BA_DEF_ BU_"), t.find("BA_DEF_  \"BusType\""));

  // Read back: the same model, and the same text again.
  TDBCProcess back;
  ASSERT_TRUE(back.LoadText(t, "back.dbc"));
  TCANMessage* rm = back.GetProject(0)->GetMessage(0);
  // Loading splits bit 31 off again: the identifier comes back without it and the bit turns into
  // the extended flag.
  EXPECT_EQ(rm->ID, 0x18FEF100);
  EXPECT_TRUE(rm->Extended);
  EXPECT_EQ(rm->Comment, "two\r\nlines");
  TCANSignal* rs = rm->GetSignal(1);
  EXPECT_EQ(rs->MultiplexValue, 5);
  EXPECT_EQ(rs->ValueType, svtSingle);
  EXPECT_EQ(rs->Comment, "float");
  EXPECT_EQ(rs->GetValueDescriptionCount(), 2);
  EXPECT_EQ(rs->AttrValues.GetValue("Flag", ""), "Yes");
  EXPECT_EQ(back.GetProject(0)->NetworkAttrValues.GetValue("BusType", ""), "CAN");
  // Equal text also covers what the single checks leave out, such as receivers, attribute
  // definitions and the order of statements.
  EXPECT_EQ(back.SaveToText(back.GetProject(0)), t);
}

// The extended flag, not the identifier's size, sets bit 31.
TEST(DBCWriter, Identifiers) {
  // 0x123 is 291, and with the flag 291 + 2147483648 = 2147483939. 0xC0000000 already has bit 31
  // and stays 3221225472, so the flag sets the bit and does not add to it. The last identifier is
  // 0xD0000000: negative as int32_t and not extended, it is still printed unsigned, with its own
  // bit 31 kept.
  const struct {
    int32_t Id;
    bool Extended;
    const char* Text;
  } cases[] = {{0x123, false, "291"},
               {0x123, true, "2147483939"},
               {0x1FFFFFFF, true, "2684354559"},
               {static_cast<int32_t>(0xC0000000u), true, "3221225472"},
               {static_cast<int32_t>(0xCFFFFFFFu) + 1, false, "3489660928"}};
  for (const auto& c : cases) {
    TDBCProcess proc;
    TDBCProject* p = proc.NewProject("P");
    TCANMessage* m = p->AddMessage("M");
    m->SetID(c.Id);
    m->SetExtended(c.Extended);
    // The comment brings in a second statement that names the message, and both must use the same
    // number.
    m->SetComment("c");
    std::string t = proc.SaveToText(p);
    EXPECT_TRUE(HasLine(t, std::string("BO_ ") + c.Text + " M: 8 Vector__XXX")) << t;
    EXPECT_TRUE(HasLine(t, std::string("CM_ BO_ ") + c.Text + " \"c\";")) << t;
  }
}

TEST(DBCWriter, EnvironmentVariables) {
  TDBCProcess proc;
  TDBCProject* p = proc.NewProject("P");
  TDBCEnvVar* a = p->AddEnvVar("Speed");
  a->SetType(evtFloat);
  // Written with 12 significant digits, so the last two are lost: 250.123456789.
  a->Maximum = 250.123456789012;
  a->InitialValue = 0.5;
  // Access goes into the suffix of DUMMY_NODE_VECTOR, with 1 for readable and 2 for writable: 3
  // for Speed, 0 for Blob, where neither is set.
  a->Readable = 1;
  a->Writable = 1;
  a->AccessNodes = {"A", "B"};
  a->SetUnit("km/h");
  a->AddValueDescription("0", "Stop");
  TDBCEnvVar* d = p->AddEnvVar("Blob");
  d->SetType(evtData);
  d->DataLength = 12;
  TDBCEnvVar* s = p->AddEnvVar("Name");
  // The type number in the EV_ line is 0 for a string, just as for Blob. The string type shows in
  // the suffix instead: 8000 plus 1 for readable gives 8001.
  s->SetType(evtString);
  s->Readable = 1;
  std::string t = proc.SaveToText(p);
  // The number before DUMMY_NODE_VECTOR is not the access value: it counts down 3, 2, 1 over the
  // three variables.
  ExpectLines(t, {"EV_ Speed: 1 [0|250.123456789] \"km/h\" 0.5 3 DUMMY_NODE_VECTOR3  A,B;",
                  "EV_ Blob: 0 [0|0] \"\" 0 2 DUMMY_NODE_VECTOR0 Vector__XXX;",
                  "EV_ Name: 0 [0|0] \"\" 0 1 DUMMY_NODE_VECTOR8001 Vector__XXX;",
                  "ENVVAR_DATA_ Blob: 12;", "VAL_ Speed 0 \"Stop\" ;"});

  TDBCProcess back;
  ASSERT_TRUE(back.LoadText(t, "b.dbc"));
  TDBCProject* q = back.GetProject(0);
  ASSERT_EQ(q->GetEnvVarCount(), 3);
  EXPECT_EQ(q->GetEnvVar(0)->Type, evtFloat);
  EXPECT_EQ(q->GetEnvVar(0)->AccessNodes, a->AccessNodes);
  // Type 0 and suffix 0 do not mark Blob as data; that comes back from its ENVVAR_DATA_ line.
  EXPECT_EQ(q->GetEnvVar(1)->Type, evtData);
  EXPECT_EQ(q->GetEnvVar(1)->DataLength, 12);
  EXPECT_EQ(q->GetEnvVar(2)->Type, evtString);
  EXPECT_EQ(back.SaveToText(q), t);
}

// No nodes and no receivers come back as the placeholder node and receiver.
TEST(DBCWriter, PlaceholdersReadBack) {
  TDBCProcess proc;
  TDBCProject* p = proc.NewProject("P");
  p->AddMessage("M")->AddSignal("S");
  std::string t = proc.SaveToText(p);
  TDBCProcess back;
  ASSERT_TRUE(back.LoadText(t, "b.dbc"));
  ASSERT_EQ(back.GetNodeCount(), 1);
  EXPECT_EQ(back.GetNode(0)->Name, "Vector__XXX");
  EXPECT_EQ(back.GetProject(0)->GetMessage(0)->GetSignal(0)->Receivers,
            std::vector<std::string>{"Vector__XXX"});
  EXPECT_EQ(back.GetProject(0)->GetMessage(0)->Transmitter, "Vector__XXX");
  // The loaded model has one node where the saved one had none, yet a node really named
  // Vector__XXX is written just like the placeholder, so the text stays the same.
  EXPECT_EQ(back.SaveToText(back.GetProject(0)), t);
}

TEST(DBCWriter, SaveToFile) {
  std::string dir = orvtest::MakeTempDir("dbcw");
  TDBCProcess proc;
  TDBCProject* p = proc.NewProject("P");
  p->AddMessage("M")->SetID(9);
  ASSERT_TRUE(proc.SaveToFile(p, dir + "/out.dbc"));
  TDBCProcess back;
  ASSERT_TRUE(back.LoadFile(dir + "/out.dbc"));
  EXPECT_EQ(back.FindMessageByID(9)->Name, "M");
  // A file that cannot be created raises an exception instead of returning false, and the missing
  // folders are not made.
  EXPECT_THROW(proc.SaveToFile(p, dir + "/no/such/folder/out.dbc"), vcl::EFCreateError);
}

// Names with blanks are written without them everywhere a statement names the signal, so the
// comment, attribute and descriptions find the signal again.
TEST(DBCWriter, NamesWithBlanks) {
  TDBCProcess proc;
  TDBCProject* p = proc.NewProject("P");
  TCANMessage* m = p->AddMessage("Engine Data");
  m->SetID(256);
  TCANSignal* s = m->AddSignal("Eng Speed");
  s->SetComment("rpm");
  s->AddValueDescription("0", "Stopped");
  // Also an attribute without a definition: its numeric value is written without quotes and must
  // still load as the text "0".
  s->AttrValues.Add("GenSigStartValue", "0");
  std::string t = proc.SaveToText(p);
  ExpectLines(
      t, {"BO_ 256 EngineData: 8 Vector__XXX", "CM_ SG_ 256 EngSpeed \"rpm\";",
          "BA_ \"GenSigStartValue\" SG_ 256 EngSpeed 0;", "VAL_ 256 EngSpeed 0 \"Stopped\" ;"});
  TDBCProcess back;
  ASSERT_TRUE(back.LoadText(t, "b.dbc"));
  // The loaded model knows the names without blanks, so the lookup has to use those.
  TCANSignal* r = back.FindSignal("EngineData", "EngSpeed", 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Comment, "rpm");
  EXPECT_EQ(r->GetValueDescriptionCount(), 1);
  EXPECT_EQ(r->AttrValues.GetValue("GenSigStartValue", ""), "0");
}
