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
  } cases[] = {{"float", avtFloat, "FLOAT"}, {"Bool", avtString, "STRING"},
               {"enum", avtEnum, "ENUM"},    {"INT", avtInt, "INT"},
               {"hex", avtHex, "HEX"},       {"", avtString, "STRING"}};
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
  const std::vector<std::string> names = {
      "A", "AB", "ABC", "",   "a_rather_long_node_name_past_the_small_size", "ab", "AB",
      "x", "y",  "z",   "Ab", "last_long_name_of_the_list_0123456789"};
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
      {"AB", false, 1, 6},
      {"ab", false, 5, 5},
      {"ab", true, 1, 10},
      {"ABC", false, 2, 2},
      {"AB ", false, -1, -1},
      {"", false, 3, 3},
      {"A", true, 0, 0},
      {"abc", true, 2, 2},
      {"B", false, -1, -1},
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

namespace {
// Counts the items alive, to show that a list destroys each of its items once.
struct TCounted : vcl::TObject {
  static inline int Alive = 0;
  std::string Name;
  TCounted() { ++Alive; }
  ~TCounted() override { --Alive; }
};

// The list's items are Items, in order, each named Prefix and its place, under that name.
void ExpectItemsInOrder(const TDBCNamedList<TCounted>& List, const std::vector<TCounted*>& Items,
                        const std::string& Prefix) {
  int i = 0;
  for (TCounted* p : List) {
    EXPECT_EQ(p, Items[static_cast<size_t>(i)]);
    EXPECT_EQ(p->Name, Prefix + std::to_string(i));
    EXPECT_EQ(List.NameAt(i), p->Name);
    ++i;
  }
}
}  // namespace

// Items made in the list's own blocks and items given to it mix in one order; their addresses
// hold while the list grows past its largest block, and Clear, a move and the list's end free
// each item once.
TEST(DBCModel, NamedListOwnsItemsMadeAndGiven) {
  TCounted::Alive = 0;
  {
    TDBCNamedList<TCounted> list;
    std::vector<TCounted*> items;
    for (int i = 0; i < 300; ++i) {
      const std::string name = "item" + std::to_string(i);
      TCounted* p = i % 7 == 3 ? list.Add(name, std::make_unique<TCounted>()) : list.Emplace(name);
      p->Name = name;
      items.push_back(p);
    }
    EXPECT_EQ(TCounted::Alive, 300);
    ASSERT_EQ(list.Count(), 300);
    ExpectItemsInOrder(list, items, "item");
    EXPECT_EQ(list.FindFirst("item299"), items[299]);
    EXPECT_EQ(list.FindLast("ITEM3", true), items[3]);
    EXPECT_EQ(list.FindFirst("item300"), nullptr);

    TDBCNamedList<TCounted> moved(std::move(list));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(moved.Get(150), items[150]);
    EXPECT_EQ(TCounted::Alive, 300);
    list.Emplace("again");
    EXPECT_EQ(TCounted::Alive, 301);
    moved.Clear();
    EXPECT_EQ(TCounted::Alive, 1);
    moved.Emplace("x")->Name = "x";
    moved.Add("y", std::make_unique<TCounted>());
    EXPECT_EQ(moved.FindFirst("y"), moved.Get(1));
    EXPECT_EQ(TCounted::Alive, 3);
  }
  EXPECT_EQ(TCounted::Alive, 0);
}

// A list made room for ahead (more, fewer or as many items as reserved, a reservation past
// the largest block, one asked for when the list already holds items) keeps every item at its
// address, in order, findable, and frees each once.
TEST(DBCModel, ReservedListsHoldEveryItem) {
  TCounted::Alive = 0;
  const struct {
    size_t Reserved;
    int Items;
    int Before;  // items made before the reservation
  } cases[] = {{0, 5, 0},    {3, 9, 0},    {5, 4, 0},       {64, 64, 0},
               {64, 200, 0}, {100, 30, 0}, {5000, 1100, 0}, {50, 80, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Reserved) + " " + std::to_string(c.Items));
    {
      TDBCNamedList<TCounted> list;
      std::vector<TCounted*> items;
      const auto make = [&](int i) {
        TCounted* p = list.Emplace("signal_" + std::to_string(i));
        p->Name = "signal_" + std::to_string(i);
        items.push_back(p);
      };
      for (int i = 0; i < c.Before; ++i) make(i);
      list.Reserve(c.Reserved, 8);
      for (int i = c.Before; i < c.Items; ++i) make(i);
      ASSERT_EQ(list.Count(), c.Items);
      EXPECT_EQ(TCounted::Alive, c.Items);
      ExpectItemsInOrder(list, items, "signal_");
      EXPECT_EQ(list.FindLast("signal_" + std::to_string(c.Items - 1)), items.back());
    }
    EXPECT_EQ(TCounted::Alive, 0);
  }
}

// Short lists keep their entries inside the list: moving one (by construction or by assignment
// over a list of another size) must bring the entries along, and leave the source empty and usable.
TEST(DBCModel, ListsOfEverySizeAcrossMoves) {
  TCounted::Alive = 0;
  for (int n = 0; n <= 9; ++n) {
    SCOPED_TRACE(n);
    TDBCNamedList<TCounted> list;
    std::vector<TCounted*> items;
    for (int i = 0; i < n; ++i) items.push_back(list.Emplace("k" + std::to_string(i)));
    const auto expect = [&](const TDBCNamedList<TCounted>& l) {
      ASSERT_EQ(l.Count(), n);
      int i = 0;
      for (TCounted* p : l) {
        EXPECT_EQ(p, items[static_cast<size_t>(i)]);
        EXPECT_EQ(l.NameAt(i), "k" + std::to_string(i));
        ++i;
      }
      EXPECT_EQ(i, n);
      if (n) EXPECT_EQ(l.FindLast("k" + std::to_string(n - 1)), items.back());
    };
    TDBCNamedList<TCounted> moved(std::move(list));
    expect(moved);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.begin() != list.end(), false);
    for (int other : {0, 3, 12}) {
      TDBCNamedList<TCounted> target;
      for (int i = 0; i < other; ++i) target.Emplace("t");
      target = std::move(moved);
      expect(target);
      EXPECT_EQ(moved.Count(), 0);
      moved = std::move(target);
    }
    for (int i = 0; i < 6; ++i) list.Emplace("again" + std::to_string(i));
    EXPECT_EQ(list.NameAt(5), "again5");
    EXPECT_EQ(list.FindFirst("k0"), nullptr);
    EXPECT_EQ(TCounted::Alive, n + 6);
  }
  EXPECT_EQ(TCounted::Alive, 0);
}

// The receiver list reads as a vector of strings whether it holds none, one (kept in place) or
// several texts, also across copies and moves.
TEST(DBCModel, ReceiverListReadsAsAVector) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"ECU1"},
      {"", ""},
      {"A", "B"},
      {"a_receiver_name_past_the_small_size", "B", "C"},
      {"1", "2", "3", "4", "5"}};
  for (const auto& c : cases) {
    TDBCStrings built;
    for (const auto& s : c) built.push_back(s);
    const TDBCStrings fromList(c);
    for (const TDBCStrings* l : {static_cast<const TDBCStrings*>(&built), &fromList}) {
      EXPECT_EQ(*l, c);
      EXPECT_EQ(l->size(), c.size());
      EXPECT_EQ(l->empty(), c.empty());
      EXPECT_EQ(std::vector<std::string>(l->begin(), l->end()), c);
      for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ((*l)[i], c[i]);
    }
    TDBCStrings copy = built;
    EXPECT_EQ(copy, built);
    TDBCStrings moved = std::move(copy);
    EXPECT_EQ(moved, c);
    EXPECT_TRUE(copy.empty());
    copy.push_back("after");
    EXPECT_EQ(copy, std::vector<std::string>{"after"});
    moved.clear();
    EXPECT_TRUE(moved.empty());
    if (!c.empty()) {
      EXPECT_FALSE(built == std::vector<std::string>(c.begin(), c.end() - 1));
      std::vector<std::string> other = c;
      other.back() += "x";
      EXPECT_FALSE(built == other);
    }
  }
}

// The identifier index of a read answers the first message of each identifier, over many
// identifiers that share table slots and through its growth.
TEST(DBCModel, MessageIndexKeepsTheFirstMessageOfEachIdentifier) {
  std::vector<std::unique_ptr<TCANMessage>> first, second;
  TDBCMessageIndex index;
  EXPECT_EQ(index.Find(0), nullptr);
  auto idOf = [](int i) { return i % 3 == 0 ? i * 128 : (i % 3 == 1 ? -i : i * 4096 + 7); };
  for (int i = 0; i < 3000; ++i) {
    first.push_back(std::make_unique<TCANMessage>());
    index.AddFirst(idOf(i), first.back().get());
    if (i % 5 == 0) {
      second.push_back(std::make_unique<TCANMessage>());
      index.AddFirst(idOf(i), second.back().get());
    }
  }
  for (int i = 0; i < 3000; ++i)
    EXPECT_EQ(index.Find(idOf(i)), first[static_cast<size_t>(i)].get()) << i;
  EXPECT_EQ(index.Find(1), nullptr);
  EXPECT_EQ(index.Find(128 * 3001), nullptr);
  index.Clear();
  EXPECT_EQ(index.Find(idOf(3)), nullptr);
  index.AddFirst(idOf(3), second[0].get());
  EXPECT_EQ(index.Find(idOf(3)), second[0].get());
}
