// Classes: TList, TStrings and TStringList.
#include "vcl/Classes.h"

#include <algorithm>

namespace vcl {

// ============================================================ TList

TList::~TList() { items_.clear(); }

// Limit is exclusive. Insert passes Count() + 1, so an index just past the last item is accepted
// there and appends.
void TList::CheckIndex(int Index, int Limit) const {
  if (Index < 0 || Index >= Limit)
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
}

// Does nothing here. Items that are not null are reported with lnAdded, lnDeleted or lnExtracted
// after the list has changed; null slots are not reported. The destructor empties items_ without
// calling it.
void TList::Notify(void*, TListNotification) {}

int TList::Add(void* Item) {
  items_.push_back(Item);
  if (Item) Notify(Item, lnAdded);
  return Count() - 1;
}

void TList::Insert(int Index, void* Item) {
  CheckIndex(Index, Count() + 1);
  items_.insert(items_.begin() + Index, Item);
  if (Item) Notify(Item, lnAdded);
}

void TList::Delete(int Index) {
  CheckIndex(Index, Count());
  // The pointer is saved before the erase because Notify runs afterwards, when the list no longer
  // holds the slot.
  void* p = items_[static_cast<size_t>(Index)];
  items_.erase(items_.begin() + Index);
  if (p) Notify(p, lnDeleted);
}

// Drops the first match only and returns the index it had, or -1 when there is none.
int TList::Remove(void* Item) {
  int i = IndexOf(Item);
  if (i >= 0) Delete(i);
  return i;
}

// Takes an item out with lnExtracted instead of lnDeleted, so a listener can tell a pointer handed
// back to the caller from one that is dropped. Extracting null removes the first null slot and
// returns nullptr, the same result as no match.
void* TList::Extract(void* Item) {
  int i = IndexOf(Item);
  if (i < 0) return nullptr;
  items_.erase(items_.begin() + i);
  if (Item) Notify(Item, lnExtracted);
  return Item;
}

int TList::IndexOf(void* Item) const {
  auto it = std::find(items_.begin(), items_.end(), Item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TList::Clear() {
  // Items leave one by one from the end, so a notification sees a consistent list.
  while (!items_.empty()) Delete(Count() - 1);
  // Deleting the items leaves the vector's capacity in place, so the memory is asked back
  // separately.
  items_.shrink_to_fit();
}

void TList::Exchange(int Index1, int Index2) {
  CheckIndex(Index1, Count());
  CheckIndex(Index2, Count());
  std::swap(items_[static_cast<size_t>(Index1)], items_[static_cast<size_t>(Index2)]);
}

// NewIndex is the position after the item has been taken out: in [a, b, c], Move(0, 2) gives [b,
// c, a]. The item never leaves the list as far as listeners know, so there is no Notify.
void TList::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  CheckIndex(CurIndex, Count());
  CheckIndex(NewIndex, Count());
  void* p = items_[static_cast<size_t>(CurIndex)];
  items_.erase(items_.begin() + CurIndex);
  items_.insert(items_.begin() + NewIndex, p);
}

// Closes up null slots and keeps the order of the rest. Nulls were not reported when they came in,
// so none are reported here.
void TList::Pack() {
  items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end());
}

// Only a negative result from Compare counts, meaning a goes before b. The sort is stable, so
// items that compare equal keep their order.
void TList::Sort(const std::function<int(void*, void*)>& Compare) {
  std::stable_sort(items_.begin(), items_.end(),
                   [&](void* a, void* b) { return Compare(a, b) < 0; });
}

void* TList::First() const { return Get(0); }
// On an empty list this asks for index -1, so it throws EListError and does not return null.
void* TList::Last() const { return Get(Count() - 1); }

// Shrinking deletes from the end and notifies for each item that is not null. Growing adds null
// slots silently.
void TList::SetCount(int NewCount) {
  if (NewCount < 0) throw EListError("List count out of bounds (" + IntToStr(NewCount) + ")");
  while (Count() > NewCount) Delete(Count() - 1);
  items_.resize(static_cast<size_t>(NewCount), nullptr);
}

void TList::SetCapacity(int NewCapacity) {
  if (NewCapacity < Count())
    throw EListError("List capacity out of bounds (" + IntToStr(NewCapacity) + ")");
  // reserve never gives memory back, so a NewCapacity below the present capacity but not below
  // Count() changes nothing.
  items_.reserve(static_cast<size_t>(NewCapacity));
}

void* TList::Get(int Index) const {
  CheckIndex(Index, Count());
  return items_[static_cast<size_t>(Index)];
}

void TList::Put(int Index, void* Item) {
  CheckIndex(Index, Count());
  void* old = items_[static_cast<size_t>(Index)];
  // Without this exit, storing the same pointer again would send lnDeleted for an item that is
  // still in the list.
  if (old == Item) return;
  // The new item is stored before either notification, so a listener that reads the slot finds the
  // new value.
  items_[static_cast<size_t>(Index)] = Item;
  if (old) Notify(old, lnDeleted);
  if (Item) Notify(Item, lnAdded);
}

// ============================================================ TStrings

TStrings::~TStrings() = default;

void TStrings::Error(const String& Msg, int Data) const {
  // The 0 means no replace flags, so only the first %d is filled in. A message without %d passes
  // unchanged, and Data is then ignored.
  throw EStringListError(StringReplace(Msg, "%d", IntToStr(Data), 0));
}

// Replaces by deleting and inserting again, for descendants without a direct way to overwrite. The
// object is read first because Delete drops it with the string.
void TStrings::Put(int Index, const String& S) {
  TObject* obj = GetObject(Index);
  Delete(Index);
  InsertObject(Index, S, obj);
}

// These two defaults suit a descendant that stores text alone: objects read as null and writes are
// dropped.
TObject* TStrings::GetObject(int) const { return nullptr; }
void TStrings::PutObject(int, TObject*) {}

int TStrings::Add(const String& S) {
  int i = GetCount();
  Insert(i, S);
  return i;
}

int TStrings::AddObject(const String& S, TObject* AObject) {
  int i = Add(S);
  PutObject(i, AObject);
  return i;
}

void TStrings::InsertObject(int Index, const String& S, TObject* AObject) {
  Insert(Index, S);
  PutObject(Index, AObject);
}

// Appends strings with their objects; the object pointers are copied, not the objects. The update
// count is released on both the normal and the throwing path, or change notifications would stay
// blocked.
void TStrings::AddStrings(const TStrings& Strings) {
  BeginUpdate();
  try {
    for (int i = 0; i < Strings.GetCount(); ++i) AddObject(Strings.Get(i), Strings.GetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Assign(const TStrings& Source) {
  // Assigning a list to itself would clear the source before it was read.
  if (&Source == this) return;
  BeginUpdate();
  try {
    Clear();
    NameValueSeparator = Source.NameValueSeparator;
    Delimiter = Source.Delimiter;
    QuoteChar = Source.QuoteChar;
    StrictDelimiter = Source.StrictDelimiter;
    // AddStrings opens its own update inside this one. The counter nests them, so the state is
    // switched back just once, by the EndUpdate below.
    AddStrings(Source);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int TStrings::CompareStrings(std::string_view S1, std::string_view S2) const {
  return CompareText(S1, S2);
}

int TStrings::IndexOf(std::string_view S) const {
  for (int i = 0; i < GetCount(); ++i)
    if (CompareStrings(Get(i), S) == 0) return i;
  return -1;
}

// The name is the text before the first separator. Entries without a separator have no name and
// are skipped, even if their whole text equals Name.
int TStrings::IndexOfName(std::string_view Name) const {
  for (int i = 0; i < GetCount(); ++i) {
    String s = Get(i);
    size_t p = s.find(NameValueSeparator);
    if (p != String::npos && CompareStrings(std::string_view(s).substr(0, p), Name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* AObject) const {
  for (int i = 0; i < GetCount(); ++i)
    if (GetObject(i) == AObject) return i;
  return -1;
}

void TStrings::Exchange(int Index1, int Index2) {
  BeginUpdate();
  // Both entries are copied before the first write, since writing Index1 destroys the values that
  // Index2 is to receive.
  String s1 = Get(Index1), s2 = Get(Index2);
  TObject *o1 = GetObject(Index1), *o2 = GetObject(Index2);
  Put(Index1, s2);
  PutObject(Index1, o2);
  Put(Index2, s1);
  PutObject(Index2, o1);
  EndUpdate();
}

void TStrings::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  BeginUpdate();
  String s = Get(CurIndex);
  TObject* o = GetObject(CurIndex);
  Delete(CurIndex);
  InsertObject(NewIndex, s, o);
  EndUpdate();
}

// Compares the exact text in order. CompareStrings is not used, so letter case counts here
// whatever the list's own rule is, and objects are ignored.
bool TStrings::Equals(const TStrings& Strings) const {
  if (GetCount() != Strings.GetCount()) return false;
  for (int i = 0; i < GetCount(); ++i)
    if (Get(i) != Strings.Get(i)) return false;
  return true;
}

// Updates nest: only the step from 0 to 1 calls SetUpdateState(true), and only the step back to 0
// calls it with false.
void TStrings::BeginUpdate() {
  if (updateCount_++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored, so the count cannot go below zero.
  if (updateCount_ > 0 && --updateCount_ == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

String TStrings::Names(int Index) const {
  String s = Get(Index);
  size_t p = s.find(NameValueSeparator);
  return p == String::npos ? String() : s.substr(0, p);
}

// Splits at the first separator only: with '=' as separator, "a=b=c" has the name "a" and the
// value "b=c". No separator gives an empty value.
String TStrings::ValueFromIndex(int Index) const {
  String s = Get(Index);
  size_t p = s.find(NameValueSeparator);
  return p == String::npos ? String() : s.substr(p + 1);
}

void TStrings::SetValueFromIndex(int Index, const String& Value) {
  if (Value.empty()) {
    Delete(Index);
    return;
  }
  Put(Index, Names(Index) + NameValueSeparator + Value);
}

// An unknown name and a name with an empty value both give an empty string; IndexOfName tells them
// apart.
String TStrings::Values(std::string_view Name) const {
  int i = IndexOfName(Name);
  return i < 0 ? String() : ValueFromIndex(i);
}

// An empty Value removes the entry, and an unknown name with an empty Value does nothing. An
// existing entry keeps its stored spelling of the name, because Names(i) is written back and not
// the Name passed in.
void TStrings::SetValues(std::string_view Name, const String& Value) {
  int i = IndexOfName(Name);
  if (Value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  if (i < 0)
    Add(String(Name) + NameValueSeparator + Value);
  else
    Put(i, Names(i) + NameValueSeparator + Value);
}

namespace {

String JoinDelimited(const TStrings& list, char delim, char quote, bool strict) {
  int n = list.GetCount();
  // One empty string would otherwise join to empty text, which SplitDelimited reads as no items at
  // all. A pair of quotes keeps the two apart.
  if (n == 1 && list.Get(0).empty()) return String(2, quote);
  String out;
  for (int i = 0; i < n; ++i) {
    String s = list.Get(i);
    bool needQuote = false;
    for (char c : s) {
      unsigned char u = static_cast<unsigned char>(c);
      // Quotes go around an item whose text would be split or misread on the way back. Blanks and
      // control characters matter only when not strict, because only then do they end an item.
      if (c == delim || c == quote || (!strict && u <= ' ')) {
        needQuote = true;
        break;
      }
    }
    if (i > 0) out.push_back(delim);
    out += needQuote ? AnsiQuotedStr(s, quote) : s;
  }
  return out;
}

// Each pass reads one item, then an optional delimiter. When not strict, blanks also separate: "a
// b,c" gives a, b, c, while strict gives "a b" and c. Two delimiters in a row give an empty item,
// so "a,,b" has three.
void SplitDelimited(TStrings& list, std::string_view v, char delim, char quote, bool strict) {
  list.BeginUpdate();
  try {
    list.Clear();
    size_t i = 0;
    // A delimiter that is itself a blank, such as a tab, must not be skipped here, or empty items
    // between two of them would be lost.
    auto skipBlanks = [&]() {
      if (!strict)
        while (i < v.size() && static_cast<unsigned char>(v[i]) <= ' ' && v[i] != delim) ++i;
    };
    skipBlanks();
    while (i < v.size()) {
      String item;
      // A zero quote character turns quoting off.
      if (v[i] == quote && quote != 0) {
        // Quoted item; a doubled quote is one quote character.
        ++i;
        while (i < v.size()) {
          if (v[i] == quote) {
            if (i + 1 < v.size() && v[i + 1] == quote) {
              item.push_back(quote);
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          item.push_back(v[i++]);
        }
        // Text after the closing quote starts the next item, as the platform splits it.
      } else {
        while (i < v.size() && v[i] != delim && (strict || static_cast<unsigned char>(v[i]) > ' '))
          item.push_back(v[i++]);
      }
      list.Add(item);
      skipBlanks();
      if (i < v.size() && v[i] == delim) {
        ++i;
        skipBlanks();
        if (i >= v.size()) list.Add(String());  // trailing delimiter: one more empty item
      }
    }
  } catch (...) {
    list.EndUpdate();
    throw;
  }
  list.EndUpdate();
}

}  // namespace

String TStrings::DelimitedText() const {
  return JoinDelimited(*this, Delimiter, QuoteChar, StrictDelimiter);
}
void TStrings::SetDelimitedText(std::string_view Value) {
  SplitDelimited(*this, Value, Delimiter, QuoteChar, StrictDelimiter);
}
String TStrings::CommaText() const { return JoinDelimited(*this, ',', '"', false); }
void TStrings::SetCommaText(std::string_view Value) {
  SplitDelimited(*this, Value, ',', '"', false);
}

String TStrings::Text() const {
  String out;
  for (int i = 0; i < GetCount(); ++i) {
    out += Get(i);
    out += LineBreak;
  }
  return out;
}

// Breaks at CR, LF or CRLF whatever LineBreak is. A break ends a line and does not start another:
// "a\r\nb\r\n" gives two lines, while "a\n\nb" gives three with an empty one in the middle.
void TStrings::SetText(std::string_view Value) {
  BeginUpdate();
  try {
    Clear();
    size_t i = 0;
    while (i < Value.size()) {
      size_t e = i;
      while (e < Value.size() && Value[e] != '\r' && Value[e] != '\n') ++e;
      Add(String(Value.substr(i, e - i)));
      // Testing CR and then LF takes a CRLF pair as one break.
      if (e < Value.size() && Value[e] == '\r') ++e;
      if (e < Value.size() && Value[e] == '\n') ++e;
      i = e;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::LoadFromStream(TStream& Stream) {
  // Reads from the current position to the end, not the whole stream. If nothing remains, SetText
  // gets empty text and the list ends up empty.
  int64_t size = Stream.Size() - Stream.Position();
  String buf;
  if (size > 0) {
    buf.resize(static_cast<size_t>(size));
    Stream.ReadBuffer(buf.data(), size);
  }
  SetText(buf);
}

void TStrings::SaveToStream(TStream& Stream) const {
  String t = Text();
  Stream.WriteBuffer(t.data(), static_cast<int64_t>(t.size()));
}

void TStrings::LoadFromFile(const String& FileName) {
  TFileStream fs(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(fs);
}

void TStrings::SaveToFile(const String& FileName) const {
  TFileStream fs(FileName, fmCreate);
  SaveToStream(fs);
}

// ============================================================ TStringList

TStringList::~TStringList() {
  // The handlers are dropped first so that nothing freed below can lead to a call with a list that
  // is half destroyed.
  OnChange = nullptr;
  OnChanging = nullptr;
  if (ownsObjects_)
    for (auto& it : items_) delete it.Obj;
  items_.clear();
}

// Silent while an update is open. The last EndUpdate has already brought the count to zero when it
// calls SetUpdateState, so a batch ends in one OnChange.
void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::SetUpdateState(bool Updating) {
  if (Updating)
    Changing();
  else
    Changed();
}

int TStringList::CompareStrings(std::string_view S1, std::string_view S2) const {
  return caseSensitive_ ? CompareStr(S1, S2) : CompareText(S1, S2);
}

String TStringList::Get(int Index) const {
  if (Index < 0 || Index >= GetCount()) Error("List index out of bounds (%d)", Index);
  return items_[static_cast<size_t>(Index)].S;
}

TObject* TStringList::GetObject(int Index) const {
  if (Index < 0 || Index >= GetCount()) Error("List index out of bounds (%d)", Index);
  return items_[static_cast<size_t>(Index)].Obj;
}

void TStringList::Put(int Index, const String& S) {
  // Writing text in place could break the order that Find relies on. PutObject has no such test
  // because objects play no part in the order.
  if (sorted_) Error("Operation not allowed on sorted list", 0);
  if (Index < 0 || Index >= GetCount()) Error("List index out of bounds (%d)", Index);
  Changing();
  items_[static_cast<size_t>(Index)].S = S;
  Changed();
}

void TStringList::PutObject(int Index, TObject* AObject) {
  if (Index < 0 || Index >= GetCount()) Error("List index out of bounds (%d)", Index);
  Changing();
  // Replacing an object never frees the old one (only Delete, Clear and destruction do).
  items_[static_cast<size_t>(Index)].Obj = AObject;
  Changed();
}

// Inserts without any check of its own. InsertObject has tested the index by then, and AddObject
// passes either the count or a position from Find.
void TStringList::InsertItem(int Index, const String& S, TObject* AObject) {
  Changing();
  items_.insert(items_.begin() + Index, Item{S, AObject});
  Changed();
}

void TStringList::Insert(int Index, const String& S) { InsertObject(Index, S, nullptr); }

void TStringList::InsertObject(int Index, const String& S, TObject* AObject) {
  if (sorted_) Error("Operation not allowed on sorted list", 0);
  if (Index < 0 || Index > GetCount()) Error("List index out of bounds (%d)", Index);
  InsertItem(Index, S, AObject);
}

int TStringList::Add(const String& S) { return AddObject(S, nullptr); }

// An unsorted list appends and does not look at duplicates_. A sorted list lets Find choose the
// place.
int TStringList::AddObject(const String& S, TObject* AObject) {
  int index;
  if (!sorted_) {
    index = GetCount();
  } else if (Find(S, index)) {
    switch (duplicates_) {
      case dupIgnore:
        // The existing entry stays as it is and AObject is not stored, so it remains with the
        // caller.
        return index;
      case dupError:
        // Error throws, so control does not run on into the next case.
        Error("String list does not allow duplicates", 0);
      case dupAccept:
        break;
    }
  }
  InsertItem(index, S, AObject);
  return index;
}

void TStringList::Delete(int Index) {
  if (Index < 0 || Index >= GetCount()) Error("List index out of bounds (%d)", Index);
  Changing();
  TObject* obj = items_[static_cast<size_t>(Index)].Obj;
  items_.erase(items_.begin() + Index);
  // Freed after the erase, so code run by the object's destructor no longer finds the entry in the
  // list.
  if (ownsObjects_) delete obj;
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  // The items move to a local vector first, so the list is already empty while the objects are
  // being freed.
  std::vector<Item> old;
  old.swap(items_);
  if (ownsObjects_)
    for (auto& it : old) delete it.Obj;
  Changed();
}

void TStringList::Exchange(int Index1, int Index2) {
  if (Index1 < 0 || Index1 >= GetCount()) Error("List index out of bounds (%d)", Index1);
  if (Index2 < 0 || Index2 >= GetCount()) Error("List index out of bounds (%d)", Index2);
  Changing();
  std::swap(items_[static_cast<size_t>(Index1)], items_[static_cast<size_t>(Index2)]);
  Changed();
}

void TStringList::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  if (CurIndex < 0 || CurIndex >= GetCount()) Error("List index out of bounds (%d)", CurIndex);
  if (NewIndex < 0 || NewIndex >= GetCount()) Error("List index out of bounds (%d)", NewIndex);
  Changing();
  Item it = std::move(items_[static_cast<size_t>(CurIndex)]);
  items_.erase(items_.begin() + CurIndex);
  items_.insert(items_.begin() + NewIndex, std::move(it));
  Changed();
}

// Needs items ordered by CompareStrings. Index is set in both cases: to the match, or to the place
// where S belongs, which may equal the count. With dupAccept in [a, b, b, c], "b" first hits index
// 1, the search goes on to the left and still ends at 1, the first of the equals.
bool TStringList::Find(std::string_view S, int& Index) const {
  // Binary search for the first entry not below S.
  int lo = 0, hi = GetCount() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = CompareStrings(items_[static_cast<size_t>(mid)].S, S);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Without accepted duplicates one match is enough: hi is already mid - 1, so setting lo to
        // mid ends the loop with Index on the match.
        if (duplicates_ != dupAccept) lo = mid;
      }
    }
  }
  Index = lo;
  return found;
}

int TStringList::IndexOf(std::string_view S) const {
  if (!sorted_) return TStrings::IndexOf(S);
  int i;
  return Find(S, i) ? i : -1;
}

void TStringList::QuickSort(const std::function<int(int, int)>& Compare) {
  // Sort a permutation so that the comparer sees the list's own indexes unchanged.
  std::vector<int> order(items_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // The items stay in place until all comparing is done; they are moved into the new order only
  // afterwards. Equal items keep their order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return Compare(a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  for (int i : order) sorted.push_back(std::move(items_[static_cast<size_t>(i)]));
  items_.swap(sorted);
}

void TStringList::Sort() {
  if (items_.size() < 2) return;
  Changing();
  QuickSort([this](int a, int b) {
    return CompareStrings(items_[static_cast<size_t>(a)].S, items_[static_cast<size_t>(b)].S);
  });
  Changed();
}

void TStringList::CustomSort(
    const std::function<int(TStringList& List, int Index1, int Index2)>& Compare) {
  // A sorted list ignores the call, since an order from another comparer would break the binary
  // search in Find.
  if (sorted_ || items_.size() < 2) return;
  Changing();
  QuickSort([&](int a, int b) { return Compare(*this, a, b); });
  Changed();
}

void TStringList::SetSorted(bool Value) {
  if (sorted_ == Value) return;
  // Sorting comes before the flag, so the list counts as sorted only once Find can rely on its
  // order.
  if (Value) Sort();
  sorted_ = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
  if (caseSensitive_ == Value) return;
  caseSensitive_ = Value;
  // The comparison rule has just changed, and Find needs the items in the order of the current
  // rule.
  if (sorted_) Sort();
}

}  // namespace vcl
