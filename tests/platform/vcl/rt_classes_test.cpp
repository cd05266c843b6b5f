// Text helpers, string lists, object lists and streams.
#include <gtest/gtest.h>

#include "process.h"
#include "vcl/Classes.h"
#include "vcl/Contnrs.h"
#include "vcl/StrUtils.h"
#include "vcl/SysUtils.h"

using namespace vcl;

namespace {

// Indexes count from 1, so 0 is free to mean "not found", and an empty search text also gives 0.
// Out-of-range arguments are clamped and raise nothing.
TEST(RtText, PositionsAreOneBasedAndClamped) {
  EXPECT_EQ(Pos("lo", "hello"), 4);
  EXPECT_EQ(Pos("x", "hello"), 0);
  EXPECT_EQ(Pos("", "hello"), 0);
  EXPECT_EQ(Copy("hello", 2, 3), "ell");
  // A start below 1 moves up to 1 and the count stays whole: two characters come back, not one.
  EXPECT_EQ(Copy("hello", 0, 2), "he");
  EXPECT_EQ(Copy("hello", 4, 100), "lo");
  EXPECT_EQ(Copy("hello", 6, 1), "");
  EXPECT_EQ(Copy("hello", 2, -1), "");
  String s = "hello";
  Delete(s, 2, 2);
  EXPECT_EQ(s, "hlo");
  Insert("XY", s, 100);
  EXPECT_EQ(s, "hloXY");
  // The start index is included in the search, so the "l" at 4 is found when searching from 4.
  EXPECT_EQ(PosEx("l", "hello", 4), 4);
  EXPECT_EQ(LastDelimiter("/\\", "a/b\\c"), 4);
}

// Trimming removes control characters such as \x01 and \x1f as well as blanks, and leaves the
// blank inside "a b" alone.
TEST(RtText, TrimCaseAndCompare) {
  EXPECT_EQ(Trim("\t\x01 a b \r\n"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a \x1f"), "  a");
  EXPECT_EQ(UpperCase("abc\xe9"), "ABC\xe9");  // ASCII only
  EXPECT_EQ(AnsiUpperCase("abc\xe9"), "ABC\xc9");
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_EQ(CompareText("ABC", "abc"), 0);
  // ASCII upper-casing puts '_' after the letters.
  EXPECT_GT(CompareText("a_", "aZ"), 0);
  EXPECT_TRUE(SameText("Key", "kEY"));
  EXPECT_FALSE(SameText("Key", "Key "));
  EXPECT_EQ(StringReplace("aXbxc", "x", "-", rfReplaceAll | rfIgnoreCase), "a-b-c");
  EXPECT_EQ(StringReplace("aXbxc", "x", "-", rfReplaceAll), "aXb-c");
  // Replaced text is not scanned again. Otherwise replacing "a" by "aa" would never end.
  EXPECT_EQ(StringReplace("aaa", "a", "aa", rfReplaceAll), "aaaaaa");
  EXPECT_EQ(StringReplace("abc", "b", "", 0), "ac");
  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
  // Dequoting stops at the closing quote and drops what follows, while a doubled quote inside
  // becomes a single one.
  EXPECT_EQ(AnsiDequotedStr("'it''s' rest", '\''), "it's");
}

// The byte \x81 has no character in cp1252. It travels as U+0081, so the way to UTF-8 and back
// loses nothing.
TEST(RtText, Cp1252AndUtf8) {
  const String ansi = "\x80 \xe4\xf6\xfc \xdf \x8a \x81";
  const String utf8 = "\xe2\x82\xac \xc3\xa4\xc3\xb6\xc3\xbc \xc3\x9f \xc5\xa0 \xc2\x81";
  EXPECT_EQ(AnsiToUtf8(ansi), utf8);
  EXPECT_EQ(Utf8ToAnsi(utf8), ansi);
  // The three bytes form one character, so a single "?" replaces them.
  EXPECT_EQ(Utf8ToAnsi("\xe4\xb8\xad"), "?");     // not in cp1252
  EXPECT_EQ(Utf8ToAnsi("a\xe4z"), "a\xe4z");      // stray byte taken as cp1252
  EXPECT_EQ(Utf8ToAnsi("\xc0\x80"), "\xc0\x80");  // overlong form is not decoded
}

// A sorted list picks the place of each new string itself, and both order and duplicates are
// judged without case until SetCaseSensitive(true).
TEST(RtTStringList, SortedDuplicatesAndCaseInsensitiveLookups) {
  TStringList l;
  l.SetSorted(true);
  for (const char* s : {"beta", "Alpha", "_x", "gamma", "ALPHA"}) l.Add(s);
  // dupIgnore dropped "ALPHA"; CompareText order puts '_' after the letters.
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l.CommaText(), "Alpha,beta,gamma,_x");
  int i = -1;
  EXPECT_TRUE(l.Find("GAMMA", i));
  EXPECT_EQ(i, 2);
  // A failed Find still sets the index to where the text would be inserted: "delta" belongs
  // between "beta" (1) and "gamma" (2), so 2.
  EXPECT_FALSE(l.Find("delta", i));
  EXPECT_EQ(i, 2);
  EXPECT_EQ(l.IndexOf("BETA"), 1);
  // Inserting at a chosen index could break the order that Find relies on, so a sorted list
  // refuses it.
  EXPECT_THROW(l.Insert(0, "z"), EListError);
  l.SetDuplicates(dupError);
  EXPECT_THROW(l.Add("alpha"), EStringListError);
  l.SetDuplicates(dupAccept);
  l.Add("alpha");
  EXPECT_EQ(l.Count(), 5);
  // The list now holds "Alpha" and "alpha". With case counted, neither equals "ALPHA".
  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOf("ALPHA"), -1);
  EXPECT_THROW(l.Get(99), EListError);
}

TEST(RtTStringList, NamesValuesAndObjects) {
  TStringList l;
  // CR LF, a lone LF and a lone CR each end a line, and the final line end adds no empty fifth
  // item.
  l.SetText("Key=1\r\nother\nkey=2\rname = spaced\r\n");
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Values("KEY"), "1");  // first match, without regard to case
  EXPECT_EQ(l.Names(1), "");
  // Blanks around "=" belong to the name and the value, which is why the lookup below needs "name
  // " with its blank.
  EXPECT_EQ(l.ValueFromIndex(3), " spaced");
  EXPECT_EQ(l.Values("name "), " spaced");
  // Only the first match changes and its name keeps its spelling: "Key=1" becomes "Key=9", while
  // "key=2" stays.
  l.SetValues("key", "9");
  EXPECT_EQ(l[0], "Key=9");
  l.SetValues("new", "x");
  EXPECT_EQ(l[4], "new=x");
  // Setting an empty value removes the line instead of leaving "new=".
  l.SetValues("new", "");
  EXPECT_EQ(l.IndexOfName("new"), -1);
  EXPECT_EQ(l.Text(), "Key=9\r\nother\r\nkey=2\r\nname = spaced\r\n");

  // Counts its live instances through the caller's counter, so the test can see when the list
  // frees an object.
  struct Tracked : TObject {
    int* alive;
    explicit Tracked(int* a) : alive(a) { ++*alive; }
    ~Tracked() override { --*alive; }
  };
  int alive = 0;
  {
    TStringList owner(true);
    owner.AddObject("a", new Tracked(&alive));
    owner.AddObject("b", new Tracked(&alive));
    owner.AddObject("c", new Tracked(&alive));
    // Moving an item in an owning list must carry its object along without freeing it, so the
    // count stays 3.
    owner.Move(0, 2);
    EXPECT_EQ(alive, 3);
    EXPECT_EQ(owner.CommaText(), "b,c,a");
    // This frees the object of "b", now the first item. The other two go with the list at the end
    // of the block.
    owner.Delete(0);
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(owner.Objects(0)->ClassName(), "Tracked");
  }
  EXPECT_EQ(alive, 0);
}

TEST(RtTStringList, DelimitedAndCommaText) {
  // A doubled quote inside quotes is one quote, a missing closing quote is tolerated, and text
  // right after a closing quote starts a new item. A trailing comma adds an empty item, but empty
  // input gives no items.
  struct Case {
    const char* in;
    std::vector<String> items;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"\"a b\",c", {"a b", "c"}},
      {"a b,c", {"a", "b", "c"}},  // blanks separate too
      {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"", {}},
      {"\"unterminated", {"unterminated"}},
      {"\"a\"b,c", {"a", "b", "c"}},
      {"  x ,  y  ", {"x", "y"}},
  };
  for (const auto& c : cases) {
    TStringList l;
    l.SetCommaText(c.in);
    ASSERT_EQ(l.Count(), static_cast<int>(c.items.size())) << c.in;
    for (size_t i = 0; i < c.items.size(); ++i)
      EXPECT_EQ(l[static_cast<int>(i)], c.items[i]) << c.in;
  }
  TStringList l;
  l.Add("a b");
  l.Add("c;d");
  l.Add("q\"");
  // An item is quoted only if it holds a blank, the delimiter or the quote character, so "c;d"
  // stays bare here. With ';' and '\'' set below, "c;d" needs quotes and q" no longer does.
  EXPECT_EQ(l.CommaText(), "\"a b\",c;d,\"q\"\"\"");
  l.Delimiter = ';';
  l.QuoteChar = '\'';
  EXPECT_EQ(l.DelimitedText(), "'a b';'c;d';q\"");
  // In strict mode only the delimiter separates, so the blank in "x y" stays part of the item.
  l.StrictDelimiter = true;
  l.SetDelimitedText("x y;z");
  ASSERT_EQ(l.Count(), 2);
  EXPECT_EQ(l[0], "x y");
}

TEST(RtTStringList, OnChangeFiresOncePerUpdate) {
  TStringList l;
  int changes = 0;
  l.OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &l);
    ++changes;
  };
  l.Add("a");
  EXPECT_EQ(changes, 1);
  // Changes between BeginUpdate and EndUpdate are held back and reported once: two adds raise the
  // count from 1 to 2, not to 3.
  l.BeginUpdate();
  l.Add("b");
  l.Add("c");
  l.EndUpdate();
  EXPECT_EQ(changes, 2);
}

TEST(RtTStringList, FilesWithCrLf) {
  String dir = orvtest::MakeTempDir("sl");
  TStringList l;
  l.Add("one");
  l.Add("two\xe4");
  l.SaveToFile(dir + "/l.txt");
  // The stream reads the raw bytes, which shows the line ends and that \xe4 was written without
  // conversion. Reading back through a string list would hide both.
  TMemoryStream m;
  m.LoadFromFile(dir + "/l.txt");
  EXPECT_EQ(String(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size())),
            "one\r\ntwo\xe4\r\n");
  TStringList r;
  r.LoadFromFile(dir + "/l.txt");
  EXPECT_TRUE(r.Equals(l));
  EXPECT_THROW(r.LoadFromFile(dir + "/missing.txt"), EFOpenError);
  EXPECT_THROW(l.SaveToFile(dir + "/no/such/dir/l.txt"), EFCreateError);
}

TEST(RtTObjectList, OwnsItems) {
  struct Item : TObject {
    int* alive;
    explicit Item(int* a) : alive(a) { ++*alive; }
    ~Item() override { --*alive; }
  };
  int alive = 0;
  {
    TObjectList list;
    auto* a = new Item(&alive);
    list.Add(a);
    list.Add(new Item(&alive));
    list.Add(new Item(&alive));
    // Extract gives ownership back to the caller, who must then delete the item. Two items remain,
    // and Delete(0) frees one of them.
    EXPECT_EQ(list.Extract(a), a);  // taken out, not freed
    EXPECT_EQ(alive, 3);
    delete a;
    list.Delete(0);
    EXPECT_EQ(alive, 1);
    EXPECT_THROW(list.Delete(5), EListError);
  }
  EXPECT_EQ(alive, 0);
  TObjectList notOwning(false);
  // This item lives on the stack, so a list that freed it on Clear would corrupt memory. The count
  // of 1 is this item still alive.
  Item keep(&alive);
  notOwning.Add(&keep);
  notOwning.Clear();
  EXPECT_EQ(alive, 1);
}

TEST(RtStreams, MemoryAndFile) {
  TMemoryStream m;
  uint32_t v = 0x11223344;
  m.WriteBuffer(&v, 4);
  // The position may go past the end. Writing one byte at 10 then grows the stream from 4 to 11.
  m.SetPosition(10);
  m.WriteBuffer("x", 1);
  EXPECT_EQ(m.Size(), 11);
  m.SetPosition(0);
  uint32_t back = 0;
  m.ReadBuffer(&back, 4);
  EXPECT_EQ(back, v);
  char buf[16];
  m.SetPosition(8);
  EXPECT_THROW(m.ReadBuffer(buf, 4), EReadError);  // only 3 bytes left
  // The failed ReadBuffer has already used up the last 3 bytes, so nothing is left. Read reports a
  // short count where ReadBuffer throws.
  EXPECT_EQ(m.Read(buf, 100), 0);

  String dir = orvtest::MakeTempDir("fs");
  String name = dir + "/big.bin";
  {
    TFileStream f(name, fmCreate);
    // A 64-bit position beyond 4 GiB (sparse).
    const int64_t far = (int64_t{1} << 32) + 5;
    // A position cut to 32 bits would wrap to 5 here, and the size check below would then see 6.
    EXPECT_EQ(f.Seek(far, soBeginning), far);
    f.WriteBuffer("z", 1);
    EXPECT_EQ(f.Size(), far + 1);
    f.SetSize(3);
    EXPECT_EQ(f.Size(), 3);
  }
  {
    // What an open stream denies binds later opens, whatever sharing they ask for themselves. The
    // block ends before the exclusive open below, which the readers would otherwise block.
    TFileStream reader(name, fmOpenRead | fmShareDenyWrite);
    EXPECT_THROW(TFileStream(name, fmOpenReadWrite | fmShareDenyNone),
                 EFOpenError);                                // denied writer
    TFileStream second(name, fmOpenRead | fmShareDenyWrite);  // readers share
    EXPECT_EQ(second.Size(), 3);
  }
  {
    TFileStream excl(name, fmOpenReadWrite | fmShareExclusive);
    EXPECT_THROW(TFileStream(name, fmOpenRead | fmShareDenyNone), EFOpenError);
  }
  // Caught by hand because the message is checked too, and EXPECT_THROW looks only at the type.
  try {
    TFileStream missing(dir + "/none", fmOpenRead);
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message.find("Cannot open file \"" + dir + "/none\""), String::npos) << e.Message;
  }
  TStringStream ss("abc");
  ss.Seek(0, soEnd);
  ss.WriteString("def");
  ss.SetPosition(2);
  EXPECT_EQ(ss.ReadString(10), "cdef");
  TMemoryStream copy;
  // A count of 0 copies the whole source from its start. The read above left ss at its end, yet
  // all 6 bytes arrive.
  EXPECT_EQ(copy.CopyFrom(ss, 0), 6);
  EXPECT_EQ(copy.Size(), 6);
}

}  // namespace
