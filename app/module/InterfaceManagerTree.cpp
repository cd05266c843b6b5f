// The device tree of the interface page: property nodes built from the adapter list and the
// J2534 devices, and the tree view and device records filled from them.
#include <algorithm>
#include <array>

#include "module/InterfaceManager.h"
#include "vcl/StrUtils.h"
#include "vcl/SysUtils.h"

namespace {

// The node kind and the order of the list carry the hierarchy. BuildDeviceTree inserts a flat list
// with each adapter or J2534 node ahead of its children, and FillDeviceTree turns it back into
// parents and children, so both must agree on these values.
constexpr uint8_t kNodeAdapter = 22, kNodeChannel = 23, kNodeJ2534 = 24, kNodeJ2534Device = 25;

// Adapters the interface page does not offer.
constexpr std::array<const char*, 9> kHiddenAdapters{
    "VectorXL PCMCIA Card", "PEAK CAN FD",     "Softing Usb2Can",
    "Softing PCMCIA Card",  "Usb CAN E-mini",  "CANdo",
    "Komodo CAN DUO",       "Kvaser Leaf LIN", "Flex Ray"};

// The match is exact and case-sensitive, so an adapter whose name differs in one letter from the
// table stays visible.
bool IsHidden(const std::string& name) {
  return std::any_of(kHiddenAdapters.begin(), kHiddenAdapters.end(),
                     [&](const char* h) { return name == h; });
}

// Only the search runs on upper-case text; the erase keeps the caption's own case. "Can 1" becomes
// "1", while a closing "CAN" with no space after it stays.
std::string WithoutCan(std::string caption) {
  for (size_t at; (at = vcl::UpperCase(caption).find("CAN ")) != std::string::npos;)
    caption.erase(at, 4);
  return caption;
}

}  // namespace

// The first match wins. Ignoring case matters here: properties are written as "INDEX" and "NAME"
// but FillDeviceTree asks for "index" and "name".
std::string TDeviceData::FindValue(std::string_view Name) const {
  for (const TNameValue& v : Values)
    if (vcl::SameText(v.Name, Name)) return v.Value;
  return {};
}

// Appends to Values without clearing them, so it expects a fresh object. A node whose CopyFlag is
// off adds nothing.
void TDeviceData::LoadFromPropData(const TPropData& Node) {
  if (!Node.CopyFlag) return;
  for (const TOneProp& p : Node.Props) {
    TNameValue v;
    v.Name = p.Name;
    v.Value = p.Value;
    v.IntValue = p.IntValue;
    v.Tag = p.Tag;
    v.Ordered = p.Ordered;
    Values.push_back(v);
  }
}

void TInterfaceManager::BuildDeviceTree(TAdapterSettingsList& Settings, TPropDataList& Tree,
                                        bool Ordered) {
  // One running number across all adapters, raised just before each child, so the first child gets
  // 0. Hidden adapters use up numbers too, which is why a tree index can differ from a position in
  // Devices.
  int32_t index = -1;
  for (TAdapterSettings& s : Settings) {
    const bool j2534 = s.AdapterType == orv::kAdapterJ2534;
    // Follows the Active setting alone. The J2534 branch compares this text again to decide
    // ACTIVE, so the wording must match there.
    const std::string status = vcl::SameText(s.Active, "on") ? "Initialized" : "NOT Initialized";
    std::string picture;
    AdapterPictureFileName(s.AdapterType, picture);
    auto* node = new TPropData(j2534 ? kNodeJ2534 : kNodeAdapter);
    node->SetCaption(s.DeviceName);
    node->AddTextProp("NAME", s.DeviceName, 0, true, true);
    node->AddTextProp("STATUS", status, 0, true, true);
    node->AddTextProp("ACTIVE", s.Active, 0, true, Ordered);
    if (s.AdapterType == orv::kAdapterVectorXL)
      node->AddIntProp("CAN-ID", VectorCanId, 0, true, Ordered);
    if (s.AdapterType == orv::kAdapterLoggerFlexRay)
      node->AddTextProp("CONFIG-FILE", FlexRayConfigFile, 0, true, Ordered);
    if (j2534) {
      // The J2534 heading repeats the last child number given out: after two two-channel adapters
      // it gets 3, and its first device gets 4.
      node->AddIntProp("INDEX", index, 0, true, Ordered);
      node->AddIntProp("ID", orv::kAdapterJ2534, 0, true, Ordered);
    } else {
      node->AddIntProp("ID", s.AdapterType, 0, true, Ordered);
      node->AddTextProp("PICTURE", picture, 0, true, Ordered);
    }
    Tree.Insert(node, nullptr);
    if (j2534) {
      // The default is written back into the caller's settings, not just into the nodes.
      if (s.Rate1.empty()) s.Rate1 = "500";
      ScanPassThruDevices();
      for (int i = 0; i < static_cast<int>(PassThruDevices.size()); ++i) {
        std::string info;
        GetPassThruDeviceInfo(i, info);
        const std::string& name = PassThruDevices[static_cast<size_t>(i)].DisplayName;
        auto* dev = new TPropData(kNodeJ2534Device);
        dev->SetCaption(name);
        dev->AddTextProp("NAME", name, 0, true, true);
        dev->AddIntProp("BAUD-RATE", vcl::StrToIntDef(s.Rate1, 0), 0, true, Ordered);
        dev->AddTextProp("STATUS", status, 0, true, true);
        dev->AddIntProp("CAN-ID", J2534CanId, 0, true, Ordered);
        // For the J2534 entry, Channel1Name holds the chosen device's name, so only a device with
        // exactly that name can be ON.
        dev->AddTextProp("ACTIVE", s.Channel1Name == name && status == "Initialized" ? "ON" : "OFF",
                         0, true, Ordered);
        dev->AddIntProp("ID", orv::kAdapterJ2534, 0, true, Ordered);
        dev->AddTextProp("PICTURE",
                         vcl::AnsiContainsStr(name, "Lunvar ARM") ? "Lunvarlt.jpg" : picture, 0,
                         true, Ordered);
        dev->AddIntProp("INDEX", ++index, 0, true, Ordered);
        Tree.Insert(dev, nullptr);
      }
      continue;
    }
    // A first channel is made even when its name is empty; a second depends on Channel2Name, not
    // on ChannelCount.
    for (int j = 0; j < (s.Channel2Name.empty() ? 1 : 2); ++j) {
      const std::string caption = WithoutCan(j == 0 ? s.Channel1Name : s.Channel2Name);
      const bool on = j == 0 ? s.Channel1On : s.Channel2On;
      auto* ch = new TPropData(kNodeChannel);
      ch->SetCaption(caption);
      ch->AddTextProp("NAME", caption, 0, true, true);
      ch->AddIntProp("BAUD-RATE", vcl::StrToIntDef(j == 0 ? s.Rate1 : s.Rate2, 0), 0, true,
                     Ordered);
      ch->AddTextProp("ONLINE", on ? "YES" : "NO", 0, true, Ordered);
      ch->AddTextProp("STATUS", status, 0, true, true);
      ch->AddTextProp("ACTIVE", on ? "ON" : "OFF", 0, true, Ordered);
      ch->AddIntProp("ID", s.AdapterType, 0, true, Ordered);
      ch->AddIntProp("CHANNEL", j, 0, true, Ordered);
      ch->AddTextProp("PICTURE", picture, 0, true, Ordered);
      ch->AddIntProp("INDEX", ++index, 0, true, Ordered);
      Tree.Insert(ch, nullptr);
    }
  }
  SelectPassThruDevice(PassThruDeviceName);
}

void TInterfaceManager::FillDeviceTree(TPropDataList& Tree, vcl::TTreeView& View,
                                       TDeviceRecArr& Devices) {
  // The view goes first, because its nodes hold raw pointers to the objects that treeData_ frees
  // next.
  View.Items().Clear();
  treeData_.clear();
  Devices.clear();
  vcl::TTreeNode* root = nullptr;  // the current adapter or J2534 node
  vcl::TTreeNode* j2534Root = nullptr;
  vcl::TTreeNode* lastParent = nullptr;
  bool skipping = false;
  for (int i = 0; i < Tree.Count(); ++i) {
    TPropData& p = *Tree.GetNode(i);
    const bool isRoot = p.NodeType == kNodeAdapter || p.NodeType == kNodeJ2534;
    // Set at a heading and kept until the next one, so the children of a hidden adapter are
    // dropped with it.
    if (isRoot) skipping = IsHidden(p.Caption);
    if (skipping) continue;
    auto data = std::make_unique<TDeviceData>();
    vcl::TTreeNode* node = nullptr;
    if (isRoot) {
      data->Kind = p.NodeType == kNodeJ2534 ? TDeviceData::kJ2534 : TDeviceData::kAdapter;
      // PARENT has to be added before LoadFromPropData below, or the node's copy would lack it and
      // the naming pass would find no parent name.
      p.AddTextProp("PARENT", p.Caption, 0, true, false);
      node = View.Items().Add(nullptr, p.Caption);
      root = lastParent = node;
      if (p.NodeType == kNodeJ2534) j2534Root = node;
    } else {
      vcl::TTreeNode* parent = p.NodeType == kNodeJ2534Device ? j2534Root : lastParent;
      if (!parent) continue;
      p.AddTextProp("PARENT", root ? root->Text() : "", 0, true, false);
      data->Kind =
          p.NodeType == kNodeJ2534Device ? TDeviceData::kJ2534Device : TDeviceData::kChannel;
      node = View.Items().AddChild(parent, p.Caption);
      TDeviceRec rec;
      // An empty name marks a channel record for the second pass, since its final name depends on
      // how many children the parent ends up with.
      rec.Name = p.NodeType == kNodeJ2534Device ? p.Caption : "";
      rec.DeviceIndex = static_cast<int32_t>(Devices.size());
      rec.AdapterType = vcl::StrToIntDef(p.FindProp("ID").Value, 0);
      rec.Channel = vcl::StrToIntDef(p.FindProp("CHANNEL").Value, 0);
      rec.TreeIndex = vcl::StrToIntDef(p.FindProp("INDEX").Value, 0);
      rec.IsActive = vcl::SameText(p.FindProp("ACTIVE").Value, "on");
      Devices.push_back(rec);
    }
    data->LoadFromPropData(p);
    // The view borrows this pointer. Moving the unique_ptr into treeData_ leaves the object where
    // it is, so the pointer holds until the next fill.
    node->Data = data.get();
    treeData_.push_back(std::move(data));
  }
  // Removes a J2534 heading that got no devices; its data object stays in treeData_ until the next
  // fill.
  if (j2534Root && j2534Root->Count() == 0) j2534Root->Delete();
  for (TDeviceRec& rec : Devices) {
    if (!rec.Name.empty()) continue;
    // A placeholder, replaced below once the node with the same index is found.
    rec.Name = "Channel " + std::to_string(std::abs(rec.TreeIndex) - 1);
    for (int i = 0; i < View.Items().Count(); ++i) {
      vcl::TTreeNode* n = View.Items().Item(i);
      // Headings must be passed over, because the J2534 heading's INDEX can equal that of the
      // channel before it.
      if (!n->Parent() || !n->Data) continue;
      const auto* d = static_cast<const TDeviceData*>(n->Data);
      // Child numbers start at 0, so the default of -2 keeps a node without a readable index from
      // matching.
      if (vcl::StrToIntDef(d->FindValue("index"), -2) != rec.TreeIndex) continue;
      const std::string parent = d->FindValue("PARENT");
      // An only child takes the adapter's name alone; with two channels, the second of adapter "X"
      // captioned "2" becomes "X, 2".
      rec.Name = n->Parent()->Count() < 2 ? parent : parent + ", " + d->FindValue("name");
      break;
    }
  }
}
