// The CAN database model: defaults, copies kept by signals, lookups and attribute definitions.
#include <gtest/gtest.h>

#include "viewer/formats/DBCProcess.h"

TEST(DBCModel, NewSignalDefaults) {
  TCANSignal s;
  EXPECT_EQ(s.BitLength, 8);
  EXPECT_EQ(s.ByteOrder, sboMotorola);
  EXPECT_EQ(s.Factor, 1);
  EXPECT_EQ(s.Offset, 0);
  EXPECT_EQ(s.Minimum, 0);
  EXPECT_EQ(s.Maximum, 255);
  EXPECT_EQ(s.MultiplexKind, smkPlain);
  EXPECT_EQ(s.ValueType, svtUnsigned);
}

TEST(DBCModel, AddSignalCopiesIdentifierAndDLC) {
  TDBCProject p;
  TCANMessage* m = p.AddMessage("M");
  EXPECT_EQ(m->DLC, 8);
  m->SetID(0x123);
  m->SetDLC(6);
  TCANSignal* s = m->AddSignal("Speed");
  EXPECT_EQ(s->MessageID, 0x123);
  EXPECT_EQ(s->MessageDLC, 6);
  EXPECT_EQ(s->Message, m);
  m->SetID(0x200);
  EXPECT_EQ(s->MessageID, 0x123);
}

TEST(DBCModel, SignalLookupCase) {
  TDBCProcess proc;
  TDBCProject* p = proc.NewProject("P");
  TCANMessage* m = p->AddMessage("Engine");
  m->AddSignal("Speed");
  EXPECT_EQ(m->FindSignal("speed"), nullptr);
  EXPECT_NE(m->FindSignal("Speed"), nullptr);
  EXPECT_EQ(proc.FindSignal("ENGINE", "speed", 0), m->GetSignal(0));
  EXPECT_EQ(proc.FindSignal("Engine", "Rpm", 0), nullptr);
  EXPECT_EQ(proc.FindSignal("Engine", "Speed", 1), nullptr);
  EXPECT_EQ(m->GetSignal(1), nullptr);
  EXPECT_EQ(m->GetSignal(-1), nullptr);
}

TEST(DBCModel, ProjectsAndIdentifierLookup) {
  TDBCProcess proc;
  TDBCProject* a = proc.NewProject("A");
  proc.NewProject("B")->AddMessage("X")->SetID(7);
  a->AddMessage("Y")->SetID(7);
  EXPECT_EQ(proc.GetProjectCount(), 2);
  EXPECT_EQ(proc.GetProject(5), nullptr);
  EXPECT_EQ(proc.GetProject(-1), nullptr);
  // -1 is the current project, the one made last.
  EXPECT_EQ(proc.FindMessageByID(7)->Name, "X");
  EXPECT_EQ(proc.FindMessageByID(7, 0)->Name, "Y");
  EXPECT_EQ(proc.FindMessageByID(8), nullptr);
  proc.ClearProjects();
  EXPECT_EQ(proc.GetProjectCount(), 0);
  EXPECT_EQ(proc.FindMessageByID(7), nullptr);
}

TEST(DBCModel, ValueListsAndDescriptions) {
  TDBCAttrValueList values;
  values.Add("GenMsgCycleTime", "10");
  values.Add("GenMsgCycleTime", "20");
  EXPECT_EQ(values.GetCount(), 2);
  EXPECT_EQ(values.GetValue("GenMsgCycleTime", "x"), "10");
  EXPECT_EQ(values.GetValue("genmsgcycletime", "x"), "x");
  EXPECT_EQ(values.GetItem(2), nullptr);

  TDBCEnvVar v;
  v.AddValueDescription("1", "On");
  v.AddValueDescription("1", "Enabled");
  ASSERT_EQ(v.GetValueDescriptionCount(), 1);
  EXPECT_EQ(v.GetValueDescription(0)->Description, "On");

  TCANSignal s;
  s.AddValueDescription("1", "On");
  s.AddValueDescription("1", "Enabled");
  ASSERT_EQ(s.GetValueDescriptionCount(), 2);
  EXPECT_EQ(s.GetValueDescription(1)->Description, "Enabled");
  EXPECT_EQ(s.GetValueDescription(2), nullptr);
}

TEST(DBCModel, AttributeValueTypes) {
  const struct {
    const char* Keyword;
    uint8_t Type;
    const char* Text;
  } cases[] = {{"float", avtFloat, "FLOAT"}, {"Bool", avtString, "STRING"}, {"enum", avtEnum, "ENUM"},
               {"INT", avtInt, "INT"},       {"hex", avtHex, "HEX"},         {"", avtString, "STRING"}};
  for (const auto& c : cases) {
    TDBCAttribute a;
    a.SetValueType(TDBCAttribute::ParseValueType(c.Keyword));
    EXPECT_EQ(a.ValueType, c.Type) << c.Keyword;
    EXPECT_EQ(a.GetValueTypeText(), c.Text) << c.Keyword;
  }
  TDBCAttribute a;
  EXPECT_EQ(a.Minimum, "0");
  EXPECT_EQ(a.Maximum, "1");
  a.SetValueType(avtEnum);
  EXPECT_EQ(a.Minimum, "");
  EXPECT_EQ(a.Maximum, "");
}

TEST(DBCModel, AttributeDefinitionText) {
  TDBCAttribute i;
  i.ParseDefinition("INT 0 65535;");
  EXPECT_EQ(i.ValueType, avtInt);
  EXPECT_EQ(i.Minimum, "0");
  EXPECT_EQ(i.Maximum, "65535");

  TDBCAttribute e;
  e.ParseDefinition("ENUM \"No\",\"Yes\", \"Not used\";");
  ASSERT_EQ(e.EnumValues.size(), 3u);
  EXPECT_EQ(e.EnumValues[2], "Not used");
  EXPECT_EQ(e.IndexOfEnumValue("yes"), 1);
  EXPECT_EQ(e.IndexOfEnumValue("Maybe"), -1);

  TDBCAttribute s;
  s.ParseDefinition("STRING ;");
  EXPECT_EQ(s.ValueType, avtString);
  EXPECT_EQ(s.Default, "");

  TDBCAttribute f;
  f.ParseDefinition("FLOAT -1.5 1E3;");
  EXPECT_EQ(f.Minimum, "-1.5");
  EXPECT_EQ(f.Maximum, "1E3");
}

TEST(DBCModel, TextHelpers) {
  EXPECT_EQ(RemoveSpaces(" My  Msg "), "MyMsg");
  EXPECT_EQ(TDBCProject::StripQuotes("\"a;b\";"), "ab");
}

// Keys lie in one shared text: each lookup must see exactly its own key, whatever its length,
// through growth of the list, renames of the items and a Clear.
TEST(DBCModel, NamedListKeys) {
  TDBCNamedList<TDBCNode> list;
  const std::vector<std::string> names = {"A", "AB", "ABC", "", "a_rather_long_node_name_past_the_small_size",
                                          "ab", "AB", "x", "y", "z", "Ab", "last_long_name_of_the_list_0123456789"};
  std::vector<TDBCNode*> items;
  for (const auto& n : names) {
    auto node = std::make_unique<TDBCNode>();
    node->Name = n;
    items.push_back(list.Add(n, std::move(node)));
  }
  ASSERT_EQ(list.Count(), static_cast<int>(names.size()));
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.NameAt(i), names[static_cast<size_t>(i)]);

  struct TCase {
    const char* Name;
    bool IgnoreCase;
    int First, Last;  // indexes into names, -1 for none
  };
  const TCase cases[] = {
      {"AB", false, 1, 6},  {"ab", false, 5, 5},  {"ab", true, 1, 10}, {"ABC", false, 2, 2}, {"AB ", false, -1, -1},
      {"", false, 3, 3},    {"A", true, 0, 0},    {"abc", true, 2, 2}, {"B", false, -1, -1},
      {"a_rather_long_node_name_past_the_small_size", false, 4, 4},
      {"A_RATHER_LONG_NODE_NAME_PAST_THE_SMALL_SIZE", true, 4, 4},
      {"last_long_name_of_the_list_0123456789", false, 11, 11},
  };
  auto at = [&](int i) { return i < 0 ? nullptr : items[static_cast<size_t>(i)]; };
  for (const auto& c : cases) {
    EXPECT_EQ(list.FindFirst(c.Name, c.IgnoreCase), at(c.First)) << c.Name;
    EXPECT_EQ(list.FindLast(c.Name, c.IgnoreCase), at(c.Last)) << c.Name;
  }

  // The key stays what it was when the item was added.
  items[2]->SetName("Renamed");
  EXPECT_EQ(list.FindFirst("ABC"), items[2]);
  EXPECT_EQ(list.FindFirst("Renamed"), nullptr);

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.FindFirst("A"), nullptr);
  TDBCNode* again = list.Add("ABC", std::make_unique<TDBCNode>());
  EXPECT_EQ(list.FindFirst("ABC"), again);
  EXPECT_EQ(list.NameAt(0), "ABC");
}
