// Firmware files and the module's reprogramming: loading an Intel HEX image and listing it, the
// software-version and product-code checks against the module, the update offer after a
// connection, and the programming run itself (security access, sizes, one package per tick of
// the deferred-action timer, commit) with its log.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "module/FileTimeText.h"
#include "mainwindow/MainForm.h"
#include "module/MainFormHelpers.h"
#include "mainwindow/MainFormMaintenance.h"
#include "module/ApplyAppManager.h"
#include "ModuleSeedKey.h"
#include "sim/ProductCodes.h"
#include "vcl/Dialogs.h"
#include "win/clock.h"

using namespace productcodes;

namespace {

constexpr int32_t kProgrammingRequestId = 2021;
// Fixed places of a firmware image.
constexpr uint32_t kBootBlock = 0x1800;
// The four product code bytes at 0x103FC end right before this block: 0x103FC + 4 = 0x10400.
// ImageHead relies on both lying close to the end of its buffer.
constexpr uint32_t kFlashBlock = 0x10400;
constexpr uint32_t kProductCodeAt = 0x103FC;
// The largest image the modules take (512 KiB): a larger one would be programmed cut.
using maint::kLargestImage;
// Second byte of the reply to command 135 that lets SendNextPackage send the package again;
// another refusal ends the run at once.
constexpr uint8_t kPackageSumDiffers = 8;

// The digits are a minimum width, filled with zeros: 5 with 2 digits gives "05", while 0x1FFFF
// with 2 digits still prints in full as "1FFFF".
std::string ImageHexText(uint32_t v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// Reads hexadecimal without needing a 0x prefix and stops at the first character that is no hex
// digit, so an empty or unreadable text gives serial 0.
uint32_t SerialFromText(const std::string& text) {
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// A range test, so it holds only while the thermo type codes stay next to each other.
bool IsThermoType(uint8_t type) { return type >= kTypeThermo8 && type <= kTypeThermo32; }

}  // namespace

namespace maint {

// The size stands in bytes 2 to 5, low byte first: 00 04 00 00 gives 1024. The top byte is widened
// before its shift because a shift by 24 could run into the sign bit of an int. A result of 0
// means the size was refused, and callers must test for it before dividing.
uint32_t AcceptedPackageSize(const TReplyFrame& Reply) {
  const uint32_t size = Reply[2] | Reply[3] << 8 | Reply[4] << 16 | uint32_t{Reply[5]} << 24;
  // 0 would divide by zero; above 1536 the one-byte frame numbers of a package wrap.
  return size >= kSmallestPackage && size <= kLargestPackage ? size : 0;
}

// Rounds the image length up to whole packages, counted from address 0. With packages of 1024, a
// last address of 0x103FF gives 66560 bytes, exactly 65 packages, and 0x10400 gives 67584, or 66.
// The limits are tested first, so the sum cannot overflow and the divisor is never 0; a value out
// of range returns 0.
uint32_t FirmwareSizeFor(uint32_t LastAddress, uint32_t PackageSize) {
  if (LastAddress >= kLargestImage || PackageSize < kSmallestPackage ||
      PackageSize > kLargestPackage)
    return 0;
  return (LastAddress + 1 + PackageSize - 1) / PackageSize * PackageSize;
}

// Picks the seed replies (first byte 128) that name the node and turns each into a key, in the
// order of the replies. The node is looked for in byte 5, for thermocouple modules in byte 4 as
// well. No match gives an empty list, which StartReprogramming accepts from thermocouple modules
// alone.
std::vector<uint32_t> KeysForSeeds(const std::vector<TReplyFrame>& Replies, uint8_t Node,
                                   bool Thermocouple) {
  std::vector<uint32_t> keys;
  for (const TReplyFrame& r : Replies) {
    if (r[0] != 128 || !(r[5] == Node || (Thermocouple && r[4] == Node))) continue;
    // Byte 5 serves twice: it names the node in the test above and is also the top byte of the
    // seed, so it must not be masked out here.
    keys.push_back(ModuleKeyFromSeed(r[2] | r[3] << 8 | r[4] << 16 | uint32_t{r[5]} << 24));
  }
  return keys;
}

// Each number is a high and a low byte: bytes 3 and 4 of 0 and 5 with bytes 6 and 7 of 0 and 30
// give boot 5, flash 30 and the text "5.30". Bytes 2 and 5 are left out here, but
// CheckSoftwareVersion compares them with the image.
TSoftwareVersion DecodeSoftwareVersion(const TReplyFrame& Reply) {
  TSoftwareVersion v;
  v.Boot = Reply[3] * 256 + Reply[4];
  v.Flash = Reply[6] * 256 + Reply[7];
  v.Text = std::to_string(v.Boot) + "." + std::to_string(v.Flash);
  return v;
}

}  // namespace maint

// Reads 0xFF where there is no image or the image has no byte at the address. Gaps and the
// filled-up end of the last package are therefore sent as 0xFF, and callers need no range test of
// their own.
uint8_t TfrmMain::ImageByte(uint32_t Address) const {
  uint8_t v = 0xFF;
  if (FirmwareImage && FirmwareImage->GetByte(Address, v)) return v;
  return 0xFF;
}

// Builds a buffer indexed by image address for GetFirmwareProductCode. Just the four product code
// bytes are copied; everything else, the version bytes at the flash block included, stays 0xFF.
std::vector<uint8_t> TfrmMain::ImageHead() const {
  std::vector<uint8_t> head(kFlashBlock + 3, 0xFF);
  for (uint32_t a = kProductCodeAt; a < kProductCodeAt + 4; ++a) head[a] = ImageByte(a);
  return head;
}

// The first byte is shown as a character and the next two as decimal numbers with nothing between
// them: 0x42, 0, 5 becomes "B05".
std::string TfrmMain::ImageBlockText(uint32_t Address) const {
  return std::string(1, static_cast<char>(ImageByte(Address))) +
         std::to_string(ImageByte(Address + 1)) + std::to_string(ImageByte(Address + 2));
}

// ---------------------------------------------------------------- loading a file

bool TfrmMain::OpenFirmwareFile() {
  // False is returned on a cancelled dialog and on a read error, but also for a file that
  // LoadFirmwareFile passes on to the interface manager, so it does not always mean that nothing
  // was chosen.
  vcl::TOpenDialog open(this);
  open.InitialDir = HexFileDir;
  open.FileName = "";
  open.Filter = ProductType == kTypeLogger || ProductType == kTypeGateway
                    ? "Bin file (*.BIN)|*.BIN"
                    : "Intel Hex Code (*.HEX;*.H16;*.H32)|*.HEX;*.H16;*.H32";
  if (!open.Execute()) return false;
  try {
    return LoadFirmwareFile(open.FileName);
  } catch (const std::exception& e) {
    AddStatusText(std::string("The file cannot be read: ") + e.what(), kStatusError);
    return false;
  }
}

bool TfrmMain::LoadFirmwareFile(const std::string& FileName) {
  StartProgress(100);
  // StartReprogramming looks at this flag first. Cleared before anything can fail, it cannot send
  // a later HEX run down the interface manager's path.
  FirmwareImageLoaded = false;
  const std::string name = vcl::ExtractFileName(FileName);
  const std::string ext = vcl::LowerCase(vcl::ExtractFileExt(FileName));
  auto fileTimes = [&](vcl::TStrings& info) {
    info.Add(" ");
    info.Add("Full name   : " + FileName);
    info.Add("Created     : " + GetFileTimeText(FileName, 0, '-'));
    info.Add("Modified     : " + GetFileTimeText(FileName, 1, '-'));
    info.Add("Acceseed   : " + GetFileTimeText(FileName, 2, '-'));
    info.Add(" ");
  };
  // These files are not parsed here: the interface manager gets the name, and FirmwareImageLoaded
  // makes StartReprogramming leave the update to it. The extension is already in lower case, so
  // ".BIN" matches too. The false at the end tells the caller that FirmwareImage was not filled.
  if (ProductType == kTypeLogger || ProductType == kTypeGateway ||
      (IsThermoType(ProductType) && ext.find("bin") != std::string::npos)) {
    if (InterfaceManager) InterfaceManager->SetFirmwareFileName(FileName);
    HexFileDir = vcl::ExtractFilePath(FileName);
    vcl::TStrings& info = lbFileInfo->Items();
    info.Clear();
    fileTimes(info);
    std::string version, identity;
    if (InterfaceManager) {
      InterfaceManager->GetFirmwareFileVersion(version);
      InterfaceManager->GetConnectedLoggerId(identity);
    }
    if (!version.empty()) info.Add("Version      : " + version);
    if (!identity.empty()) info.Add("Serial         : " + identity);
    LoadedFileCaption = "  [" + name + "]" + " " + GetFileTimeText(FileName, 0, '-');
    SetCommitEnabled(true);
    FirmwareImageLoaded = true;
    StartProgress(0);
    return false;
  }
  // Created at the first HEX load and used again by later ones, with this form as its owner.
  if (!IntelFile) {
    IntelFile = new TNewIntelFile(this);
    IntelFile->SetName("IntelFile");
  }
  IntelFile->OnProgressChange = [this](vcl::TObject*, int Value, const vcl::String&, bool&) {
    IntelFileProgressChange(Value);
  };
  // Runs on every way out, a read error thrown by the reader included, so the progress handler
  // does not stay attached and the progress display is reset.
  struct Detach {
    TfrmMain& f;
    ~Detach() {
      f.IntelFile->OnProgressChange = nullptr;
      f.StartProgress(0);
    }
  } detach{*this};
  // The former image is given up before the read starts, so a failed read does not bring it back.
  FirmwareImage = std::make_unique<TByteCollection>();
  // A read error of the file raises to the caller (the reader's message).
  if (!IntelFile->ReadFromFile(FileName, *FirmwareImage)) return false;
  HexFileDir = vcl::ExtractFilePath(FileName);
  vcl::TStrings& info = lbFileInfo->Items();
  info.Clear();
  fileTimes(info);
  info.Add("Size ,bytes  : " + std::to_string(FirmwareImage->Count()));
  info.Add("Last Address : 0x" + ImageHexText(FirmwareImage->MaxAddress(), 2));
  info.Add(" ");
  info.Add("Boot SW ver. : " + ImageBlockText(kBootBlock));
  info.Add("Flash SW ver.: " + ImageBlockText(kFlashBlock));
  std::string code, display;
  GetFirmwareProductCode(ImageHead(), code, display);
  if (!display.empty()) {
    info.Add(" ");
    info.Add("Product    : " + display);
  }
  LoadedFileCaption = "  [" + name + "]" + " " + GetFileTimeText(FileName, 0, '-');
  // An image beyond what a module takes would be programmed cut and reported done: refused.
  if (FirmwareImage->Count() > 0 && FirmwareImage->MaxAddress() >= kLargestImage) {
    AddStatusText("The firmware image ends at 0x" + ImageHexText(FirmwareImage->MaxAddress(), 2) +
                      ", beyond the 512 KiB a module takes.",
                  kStatusError);
    // Without an image StartReprogramming returns at its own test. The file details listed above
    // stay on view, so the user can still see which file was refused.
    FirmwareImage.reset();
    SetCommitEnabled(false);
    return false;
  }
  // A file that was read but holds no bytes still returns true; only the commit stays disabled.
  SetCommitEnabled(FirmwareImage->Count() > 0);
  return true;
}

// ---------------------------------------------------------------- checks against the module

bool TfrmMain::CheckSoftwareVersion(bool CompareWithFile) {
  // Asks the node for its version with command 212, shows it and keeps the flash number. True
  // comes back only when a comparison was asked for and the run may go on; a missing or foreign
  // reply gives false.
  PrepareCommandRecord(kProgrammingRequestId);
  ReceivedReplies.clear();
  if (!SendInquiry(212, 0, 0, static_cast<uint8_t>(GetNodeId()))) return false;
  TakeReplyFrames(false);
  SetReplyNodeByte(212);
  if (CollectedReplies && GetReplyByte(0, 0) != 212) return false;
  uint8_t r[8];
  for (int i = 0; i < 8; ++i) r[i] = GetReplyByte(i, 0);
  TReplyFrame reply{};
  std::copy(r, r + 8, reply.begin());
  const maint::TSoftwareVersion version = maint::DecodeSoftwareVersion(reply);
  eeFirmWareVer->SetText(version.Text);
  // Later decisions rest on this number: the update offer compares it with 15, and
  // FinishReprogramming compares it with 30 before replacing it.
  FlashFirmwareNumber = static_cast<uint16_t>(version.Flash);
  // Callers that merely want the version refreshed pass false and ignore the result.
  if (!CompareWithFile) return false;
  // This is the low byte of the image's boot version, compared with the same byte of the reply.
  // Boot 6 or above is refused on a module with boot 5 or below. An image with no byte there reads
  // as 255 and is refused by such a module too.
  const uint8_t imageBoot = ImageByte(kBootBlock + 2);
  if (imageBoot >= 6 && r[4] <= 5) {
    vcl::MessageDlg("You can NOT program boot version " + std::to_string(imageBoot) +
                        " into boot " + std::to_string(r[4]) + ".",
                    vcl::mtError, {vcl::mbOK}, 0);
    return false;
  }
  // Each version is three bytes in both places: the image's boot block is held against reply bytes
  // 2 to 4, its flash block against bytes 5 to 7. One differing byte makes that version count as
  // different.
  bool bootSame = true, flashSame = true;
  for (uint32_t i = 0; i < 3; ++i) {
    bootSame = bootSame && ImageByte(kBootBlock + i) == r[2 + i];
    flashSame = flashSame && ImageByte(kFlashBlock + i) == r[5 + i];
  }
  std::string question;
  if (bootSame && flashSame)
    question = "The boot and flash firmware versions of " + CompactProductName +
               " device are identical with loaded.";
  else if (bootSame)
    question =
        "The boot firmware version of " + CompactProductName + " device is identical with loaded.";
  else if (flashSame)
    question =
        "The flash firmware version of " + CompactProductName + " device is identical with loaded.";
  // Both versions differ, the usual case for an update, so the run goes on without a question.
  if (question.empty()) return true;
  return vcl::MessageDlg(question + "\r\nDo you want to continue?", vcl::mtConfirmation,
                         vcl::mbYesNo, 0) != vcl::mrNo;
}

// With no image there is nothing to contradict and the answer is true. An identity inquiry that
// fails gives false, which StartReprogramming handles just like a differing code.
bool TfrmMain::CheckFirmwareProductCode() {
  if (!FirmwareImage || FirmwareImage->Count() == 0) return true;
  if (!InquireIdentity(91)) return false;
  SetReplyNodeByte(91);
  uint8_t r[5];
  for (int i = 1; i <= 4; ++i) r[i] = GetReplyByte(i, 0);
  uint8_t img[4];
  for (uint32_t i = 0; i < 4; ++i) img[i] = ImageByte(kProductCodeAt + i);
  std::string code, display;
  GetFirmwareProductCode(ImageHead(), code, display);
  // The wildcard code fits a whole family, so only two bytes are compared. The prefix stands
  // reversed in the reply: its first character is in byte 4, its second in byte 3.
  if (code == kThermoWildcard) return r[3] == kThermoPrefix[1] && r[4] == kThermoPrefix[0];
  // For this model the image holds the code back to front, recognised by the reversed model name.
  // Image bytes 1, 2, 3, 4 then match reply bytes 4, 3, 2, 1, while other products need the same
  // order on both sides.
  const std::string sarvik(ModelOf(kTypeVoltageOutput)->model);
  if (code == std::string(sarvik.rbegin(), sarvik.rend()))
    return img[0] == r[4] && img[1] == r[3] && img[2] == r[2] && img[3] == r[1];
  return img[0] == r[1] && img[1] == r[2] && img[2] == r[3] && img[3] == r[4];
}

// ---------------------------------------------------------------- update offer, full read

bool TfrmMain::OfferFirmwareUpdate() {
  // True means that an offer was made, whatever the answer, and ReadAllAfterConnect then stops its
  // reading. False means no offer, though the identity and version have been read again unless the
  // manufacturer page is open.
  OfferUnderWay = true;
  if (PageCode == kPageManufacturer) return false;
  SetStatusLogEnabled(false);
  // With several nodes on a plain interface the product code already known is kept, unless it was
  // marked stale.
  if (!MultiNode || IsUSBDriverMode() || ProductCodeStale) InquireIdentity(91);
  ProductCodeStale = false;
  InquireIdentity(93);
  // Must come before the comparison below, which takes the module's version from the edit this
  // call fills.
  CheckSoftwareVersion(false);
  FillRangeLists(true);
  SetStatusLogEnabled(true);
  if (!FirmwareCheckDue || !FirmwareManager) return false;
  FirmwareManager->SetProductType(DetectProductType());
  std::string file, version;
  FirmwareManager->GetFileName(file);
  FirmwareManager->GetVersion(version);
  if (file.empty() || IsFirmwareUpToDate(eeFirmWareVer->Text(), version) ||
      PageCode == kPageMeasurement)
    return false;
  AddStatusMessage("", "Old Firmware version", "The new version " + vcl::ExtractFileName(file),
                   kStatusWarning, true);
  AddStatusMessage("", "", "is in: '" + Folders.FirmwareFolder + "'", kStatusPlain, true);
  // The device check rests while the question is open and while the load and the start of a run go
  // on; both returns below switch it on again.
  tmrCheckDevices->SetEnabled(false);
  const int answer = vcl::MessageDlg("Old firmware version on " + CompactProductName +
                                         " device.\r\nDo you want to reprogram with the new " +
                                         version + " version?",
                                     vcl::mtWarning, vcl::mbYesNo, 0);
  if (answer == vcl::mrYes) {
    if (PageCode == kPageCalibration || PageCode == kPageMeasurement) {
      // The module leaves calibration or measurement before the run takes it to configuration.
      tmrSafetyDelay->SetEnabled(false);
      if (PageCode == kPageCalibration) {
        SetCalibrationMode(false);
        CalibrationMode = CalibrationRunning = false;
      } else {
        if (MeasurementModeHook) MeasurementModeHook(false);
        MeasurementRunning = false;
      }
      tmrSafetyDelay->SetEnabled(false);
      win::Sleep(500);
    }
    ReprogrammingOpenedByOffer = true;
    apcMain->SetActivePage(etsReprogramming);
    PageCode = kPageReprogramming;
    // The registered file is loaded from the firmware folder; a failed load (False or the
    // reader's error) says so and leaves the device check running, the offer done.
    bool loaded = false;
    try {
      loaded = LoadFirmwareFile(Folders.FirmwareFolder + vcl::ExtractFileName(file));
    } catch (const std::exception&) {
      loaded = false;
    }
    if (!loaded) {
      AddStatusMessage("", "Error loading file",
                       "Open manually " + vcl::ExtractFileName(file) + " file.", kStatusError,
                       true);
      FirmwareCheckDue = false;
      tmrCheckDevices->SetEnabled(true);
      return true;
    }
    // Neither a second load nor a second run can be started during the preparation.
    // StartReprogramming gives the commit action back as Stop, and FinishReprogramming gives back
    // the load action.
    actCommit->SetEnabled(false);
    actLoad->SetEnabled(false);
    // Set for a base module with flash 14, not with 15. StartReprogramming then skips the version
    // comparison, and its questions, for this run.
    CommitPending = ProductType == kTypeBase && FlashFirmwareNumber < 15;
    // Returns once the run is prepared; the packages follow on timer ticks, so the lines below are
    // reached while programming is still going on.
    StartReprogramming();
  }
  FirmwareCheckDue = false;
  tmrCheckDevices->SetEnabled(true);
  return true;
}

void TfrmMain::ReadAllAfterConnect(bool Reconnect) {
  if (DeviceLost) return;
  // Remembered before the offer, which may move the window to the reprogramming page.
  const uint8_t page = PageCode;
  ReadingAll = true;
  // Clears ReadingAll on each return below, the early ones included.
  struct EndMark {
    bool& flag;
    ~EndMark() { flag = false; }
  } endMark{ReadingAll};
  const bool offered = OfferFirmwareUpdate();
  const std::string code = eeProductCode->Text();
  // Reading on makes sense only with a known product code; an empty edit or "0" counts as unknown.
  // After an offer the module may be in the middle of a programming run, which further inquiries
  // would disturb.
  if (code.empty() || code == "0" || offered || MeasurementRunning) return;
  const uint8_t type = DetectProductType();
  if (PageCode == kPageGeneral) epbInquireClick(nullptr);
  if (type == kTypeBase) {
    win::Sleep(100);
    InquireIdentity(95);
  }
  ApplyProductLayout(true);
  if (PageCode == kPageAnalog || PageCode == kPageManufacturer) epbInquireClick(nullptr);
  ReadHold = 6;
  if (!Reconnect) {
    apcMain->SetActivePage(etsDevice);
    PageCode = kPageGeneral;
  } else {
    PageCode = page;
  }
  if (MeasurementRunning) win::Sleep(500);
  // Cleared after the inquiries, so nothing noted as changed while reading is left over as an edit
  // to commit.
  ChangedControls.clear();
  SetCommitEnabled(false);
}

// ---------------------------------------------------------------- the programming run

void TfrmMain::SelectProgrammedNode() {
  // With several modules only the programmed one leaves operation, so that the serial written
  // during the run (no node byte) reaches that module alone.
  const int32_t node = GetNodeId();
  // The serial from the node list picks the module, sent low byte first: 0x12345678 goes out as 78
  // 56 34 12. With one module, or with a node that is not in the list, the general command 4, 1 is
  // sent instead.
  if (MultiNode) {
    for (const TNodeInfo& n : NodeList) {
      if (n.NodeId != node) continue;
      SendCommandNoReply(4, 92);
      const uint32_t s = n.Serial;
      SendCommandNoReply(67, static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8),
                         static_cast<uint8_t>(s >> 16), static_cast<uint8_t>(s >> 24));
      return;
    }
  }
  SendCommandNoReply(4, 1);
}

// Prepares a run and returns with the timer armed; SendNextPackage then does the transfer. The
// order matters: node selection, version and product code checks, serial swap, security access,
// package size, firmware size, serial. A refusal once the session has begun ends in
// FinishReprogramming, which opens the window again and puts back a swapped serial.
void TfrmMain::StartReprogramming() {
  lbDummy->Items().Clear();
  if (FirmwareImageLoaded) {
    StartProgress(100);
    if (InterfaceManager) InterfaceManager->UpdateLoggerFirmware();
    return;
  }
  if (!FirmwareImage || FirmwareImage->Count() == 0 || !InterfaceManager) return;
  ReprogrammingSession = true;
  ReprogrammingStarting = true;
  const TDeviceRec* d = GetDeviceRec();
  if (!LoggerPassThru && !J2534Interface && !IsUSBDriverMode() && !InitSelectedInterface()) {
    ReprogrammingStarting = false;
    FinishReprogramming(false, false);
    return;
  }
  ReprogrammingStarting = false;
  apcMain->SetEnabled(false);
  actInterface->SetEnabled(false);
  FirmwareCheckDue = false;
  RetriesLeft = 4;
  ClearStatusGrid();
  // The calibration is needed once, while PacingCount is still 0; the pause between data frames is
  // worked out anew for each run.
  if (PacingCount == 0) CalibratePacing();
  ComputeFramePacing();
  {
    TraceOnly = true;
    AddStatusMessage("", "", "", kStatusPlain, true);
    AddStatusMessage("", "device", IsUSBDriverMode() ? "USB Driver" : (d ? d->Name : ""),
                     kStatusInfo, true);
    if (!IsUSBDriverMode()) {
      AddStatusMessage("", "speed", ecbBitRate->Text(), kStatusInfo, true);
      AddStatusMessage("", "main delay", std::to_string(PacingCount), kStatusInfo, true);
      AddStatusMessage("", "programing delay", std::to_string(FramePacing), kStatusInfo, true);
    }
    AddStatusMessage("", "", "", kStatusPlain, true);
    TraceOnly = false;
  }
  PrepareCommandRecord(kProgrammingRequestId);
  actLoad->SetEnabled(false);
  actNode->SetEnabled(false);
  if (auto* b = Find<vcl::TControl>("epbInquire")) b->SetEnabled(false);
  if (auto* b = Find<vcl::TControl>("epbCommit")) b->SetCaption("Stop");
  ScrollCountdown = 1000;
  asgStatusMessages->ShowSelection = false;
  // The duration reported at the end counts from here, so it includes the checks and the time
  // their questions stay open.
  ProgrammingStart = vcl::Now();
  SelectProgrammedNode();
  auto fail = [this] {
    ReprogrammingStarting = false;
    FinishReprogramming(false, false);
  };
  if (!CommitPending && !CheckSoftwareVersion(true)) return fail();
  // On a differing code the first range of types lets the user decide, while the second refuses
  // the file outright.
  if (!CheckFirmwareProductCode()) {
    if (ProductType >= kTypePulse && ProductType <= kTypeUnknown) {
      if (vcl::MessageDlg("Loaded hex file have different Product code.\r\nDo you want to "
                          "continue programming?",
                          vcl::mtWarning, vcl::mbYesNo, 0) != vcl::mrYes)
        return fail();
    } else if (ProductType >= kType48Channel && ProductType <= kTypeThermo32) {
      vcl::MessageDlg(
          "Loaded hex file have different Product code.\r\nYou cannot continue "
          "programming.",
          vcl::mtWarning, {vcl::mbOK}, 0);
      return fail();
    }
  }
  // The serial is needed for the swap and for commands 130 and 131, so it is read now if the edit
  // is empty or shows "0".
  if ((eeSerialNumber->Text().empty() || eeSerialNumber->Text() == "0") && !InquireIdentity(93))
    return fail();
  // The serial swap before the download; the kept serial goes back after it.
  KeptSerialNumber.clear();
  SwapSerialForReprogramming();
  // A kept serial is the sign that a swap took place; RestoreSwappedSerial does nothing without
  // this flag.
  SerialSwapped = !KeptSerialNumber.empty();
  std::string code, display;
  GetFirmwareProductCode(ImageHead(), code, display);
  if (!display.empty() && !MultiNode) {
    std::string hex;
    // Taken from the highest address down: image bytes 01 02 03 04 give the text "04030201".
    for (uint32_t a : {kProductCodeAt + 3, kProductCodeAt + 2, kProductCodeAt + 1, kProductCodeAt})
      hex += ImageHexText(ImageByte(a), 2);
    eeProductCode->SetText(hex);
    WriteIdentity(145);
    PrepareCommandRecord(kProgrammingRequestId);
    SendCommandChecked(23);
  }
  // Security access: a key for every seed that names the node.
  PrepareCommandRecord(kProgrammingRequestId);
  // Emptied before the inquiry, so frames left from an earlier command cannot pass as seeds.
  ReceivedReplies.clear();
  if (!SendInquiry(128, 0, 0, 0)) return fail();
  TakeReplyFrames(false);
  const uint8_t node = static_cast<uint8_t>(GetNodeId());
  const bool thermo = IsThermoType(GetNodeProductType(node)) || IsThermoType(ProductType);
  std::vector<TReplyFrame> seeds = AllNodeReplies;
  // If no frames were collected, the reply of the exchange itself is used, provided it answers
  // command 128.
  if (seeds.empty() && Exchange.ReplyBytes[0] == 128) seeds.push_back(Exchange.ReplyBytes);
  const std::vector<uint32_t> keys = maint::KeysForSeeds(seeds, node, thermo);
  for (uint32_t key : keys)
    SendCommandNoReply(129, static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                       static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 24));
  if (keys.empty() && !thermo) return fail();
  PrepareCommandRecord(kProgrammingRequestId);
  if (!SendCommandToNode(136)) return fail();
  TReplyFrame sizeReply{};
  for (int i = 0; i < 8; ++i) sizeReply[static_cast<size_t>(i)] = GetReplyByte(i, 0);
  PackageSize = maint::AcceptedPackageSize(sizeReply);
  // A package size of 0 would divide by zero, one above 1536 wraps the frame numbers.
  if (PackageSize == 0) {
    const uint32_t given =
        sizeReply[2] | sizeReply[3] << 8 | sizeReply[4] << 16 | uint32_t{sizeReply[5]} << 24;
    AddStatusText("Package size " + std::to_string(given) + " is not accepted.", kStatusError);
    return fail();
  }
  FirmwareSize = maint::FirmwareSizeFor(FirmwareImage->MaxAddress(), PackageSize);
  if (FirmwareSize == 0) return fail();
  ReprogrammingDataTransfer = true;
  PrepareCommandRecord(kProgrammingRequestId);
  // Three bytes are enough: the image ends below 512 KiB and rounding adds less than one package.
  if (!SendCommandChecked(132, static_cast<uint8_t>(FirmwareSize),
                          static_cast<uint8_t>(FirmwareSize >> 8),
                          static_cast<uint8_t>(FirmwareSize >> 16)))
    return fail();
  const uint32_t serial = SerialFromText(eeSerialNumber->Text());
  if (!SendCommandChecked(130, static_cast<uint8_t>(serial), static_cast<uint8_t>(serial >> 8),
                          static_cast<uint8_t>(serial >> 16), static_cast<uint8_t>(serial >> 24)))
    return fail();
  ProgramAddress = 0;
  RunningSum = 0;
  ReprogrammingRunning = true;
  // Divides without a remainder, because FirmwareSize was rounded up to whole packages: 66560 /
  // 1024 = 65.
  PackagesLeft = static_cast<uint16_t>(FirmwareSize / PackageSize);
  StartProgress(PackagesLeft);
  actCommit->SetImageIndex(10);
  actCommit->SetCaption("   Stop   ");
  actCommit->SetHint("Stop programming the device");
  actCommit->SetEnabled(true);
  StatusBar->SetColor(vcl::clWhite);
  if (StatusBar->Panels()[1].Text == "OFF Line") StatusBar->Panels()[1].Text.clear();
  StatusBar->Panels()[3].Text.clear();
  StatusBar->Panels()[5].Text = "Programming ...";
  ConnectPending = false;
  Cursor = vcl::crHourGlass;
  tmrSafetyDelay->SetEnabled(true);
}

// Sends one package: its size with 133, its bytes six at a time with 134, then its sum with 135.
// The module's answer to the sum decides between the next package, a repeat and the end of the
// run. ProgramAddress moves only on success, so a repeat sends the same bytes.
void TfrmMain::SendNextPackage() {
  Ops().UpdateBusStatistics();
  asgStatusMessages->ShowSelection = false;
  if (BusLoad >= 1 && BusLoad <= 100)
    StatusBar->Panels()[1].Text = " Bus " + std::to_string(BusLoad) + " %";
  PrepareCommandRecord(kProgrammingRequestId);
  // Counts from 1 while a package is under way; -1 afterwards means that no package is being sent.
  ErrorManager->PackageIndex = pbProgress->Position() + 1;
  auto failed = [this] {
    ErrorManager->PackageIndex = -1;
    ReprogrammingFinished = true;
    AddStatusText("Programming failed.", kStatusError);
    FinishReprogramming(false, false);
  };
  if (!SendCommandChecked(
          133, static_cast<uint8_t>(PackageSize), static_cast<uint8_t>(PackageSize >> 8),
          static_cast<uint8_t>(PackageSize >> 16), static_cast<uint8_t>(PackageSize >> 24)))
    return failed();
  // The pacing between data frames keeps the module's pace at every level of access.
  const int32_t pause = FramePacing;
  // The sum is kept to 16 bits and wraps: 1024 bytes of 0xFF add up to 261120, which is sent as
  // 0xFC00.
  uint16_t sum = 0;
  uint8_t frame[6] = {};
  uint32_t taken = 0;
  // A package of 1024 bytes takes 171 frames, numbered 0 to 170: 170 full ones and a last one with
  // 4 bytes. The number travels in one byte, which is why a package may hold at most 256 * 6 =
  // 1536 bytes.
  for (uint32_t n = 0; taken < PackageSize; ++n) {
    const uint32_t count = std::min<uint32_t>(6, PackageSize - taken);
    bool erased = true;
    for (uint32_t i = 0; i < count; ++i) {
      frame[i] = ImageByte(ProgramAddress + taken + i);
      sum = static_cast<uint16_t>(sum + frame[i]);
    }
    // Frames of nothing but 0xFF are sent like the others but kept out of the status log.
    for (uint8_t b : frame) erased = erased && b == 0xFF;
    taken += count;
    SetStatusLogEnabled(!erased);
    SendCommandNoReply(134, static_cast<uint8_t>(n), frame[0], frame[1], frame[2], frame[3],
                       frame[4], frame[5]);
    if (pause > 0) TimeCountdown(pause);
  }
  // The last frame may have switched the log off, and the answer to the sum should be logged
  // again.
  SetStatusLogEnabled(true);
  if (SendCommandChecked(135, static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8)) &&
      !(IsUSBDriverMode() && InterfaceManager->CommandRecord.reply[1] != 0)) {
    // The retries count per package, so each accepted package gives the next one the full number.
    RetriesLeft = 4;
    ErrorManager->PackageIndex = -1;
    ProgramAddress += PackageSize;
    // Added only after acceptance, so a repeated package does not count twice in the total that
    // command 131 hands over.
    RunningSum = static_cast<uint16_t>(RunningSum + sum);
    --PackagesLeft;
    StepProgress(pbProgress->Max() - PackagesLeft);
    pbProgress->SetPosition(pbProgress->Max() - PackagesLeft);
    if (ProgramAddress < FirmwareSize) {
      tmrSafetyDelay->SetInterval(100);
      tmrSafetyDelay->SetEnabled(true);
    } else {
      FinishReprogramming(true, false);
    }
    return;
  }
  // Starting from 4, a package whose sum differs is sent again three times; the fourth difference
  // brings the count to 0 and fails the run.
  if (Exchange.ReplyBytes[0] == 135 && Exchange.ReplyBytes[1] == kPackageSumDiffers &&
      --RetriesLeft > 0) {
    tmrSafetyDelay->SetInterval(100);
    tmrSafetyDelay->SetEnabled(true);
    return;
  }
  failed();
}

void TfrmMain::RestoreSwappedSerial() {
  // The serial kept before the download goes back to the programmed module alone: on CAN the
  // swap's second call would otherwise swap again and keep the swapped serial as the real one.
  if (!SerialSwapped) return;
  // Cleared before the commands go out, so a further call cannot write the serial a second time.
  SerialSwapped = false;
  PrepareCommandRecord(kProgrammingRequestId);
  // Read before the edit is overwritten below: with several modules, the one just programmed is
  // still addressed by its swapped serial.
  const uint32_t swapped = SerialFromText(eeSerialNumber->Text());
  if (MultiNode) {
    SendCommandNoReply(4, 92);
    SendCommandNoReply(67, static_cast<uint8_t>(swapped), static_cast<uint8_t>(swapped >> 8),
                       static_cast<uint8_t>(swapped >> 16), static_cast<uint8_t>(swapped >> 24));
  } else {
    SendCommandNoReply(4, 1);
  }
  eeSerialNumber->SetText(KeptSerialNumber);
  WriteIdentity(147);
  PrepareCommandRecord(kProgrammingRequestId);
  SendCommandChecked(23);
  SwitchAllToOperation();
}

// Every end of a run comes through here: all packages sent (Done), stopped by the user (Stopped)
// or failed (neither). Done alone is no success: that is reported only if the module also accepts
// command 131 with the serial and the sum of all packages.
void TfrmMain::FinishReprogramming(bool Done, bool Stopped) {
  apcMain->SetEnabled(true);
  Cursor = vcl::crDefault;
  ReprogrammingDataTransfer = false;
  bool committed = false;
  PrepareCommandRecord(kProgrammingRequestId);
  if (Done) {
    CommitPending = false;
    const uint32_t serial = SerialFromText(eeSerialNumber->Text());
    committed =
        SendCommandChecked(131, static_cast<uint8_t>(serial), static_cast<uint8_t>(serial >> 8),
                           static_cast<uint8_t>(serial >> 16), static_cast<uint8_t>(serial >> 24),
                           static_cast<uint8_t>(RunningSum), static_cast<uint8_t>(RunningSum >> 8));
  }
  SwitchAllToOperation();
  ReprogrammingRunning = ReprogrammingSession = false;
  if (auto* b = Find<vcl::TControl>("epbCommit")) b->SetCaption("Commit");
  if (auto* b = Find<vcl::TControl>("epbInquire")) b->SetEnabled(false);
  actLoad->SetEnabled(true);
  actNode->SetEnabled(ecbNodeID->Items().Count() > 1 && MultiNode);
  StartProgress(0);
  AfterReprogramWait = true;
  if (Stopped) {
    AddStatusText("Stopped by User.", kStatusPlain);
    CommitPending = false;
  }
  if (committed) {
    AddStatusText("Programming is done.", kStatusDone);
    // Time values count in days, hence 86400 seconds. The half rounds to the nearest second: 125.6
    // becomes 126 and shows as "02:06". Minutes run on past 59, so an hour and a minute shows as
    // "61:00".
    const double seconds = (vcl::Now() - ProgrammingStart) * 86400.0;
    const int total = static_cast<int>(seconds + 0.5);
    char duration[16];
    std::snprintf(duration, sizeof duration, "%02d:%02d", total / 60, total % 60);
    AddStatusText(std::string("Duration [mm:ss] : ") + duration, kStatusPlain);
    const uint16_t flash =
        static_cast<uint16_t>(ImageByte(kFlashBlock + 1) * 256 + ImageByte(kFlashBlock + 2));
    if (ProductType == kTypeBase) {
      const bool board = Ops().SupportsAdditionalBoard();
      if (auto* g = Find<vcl::TControl>("egbAdditional")) g->SetVisible(board);
      if (auto* g = Find<vcl::TControl>("ergIEPETransmit")) g->SetVisible(board);
      if (!board)
        if (auto* c = Find<vcl::TComboBox>("ecbAdditionalSensors")) c->SetItemIndex(0);
      Ops().AdditionalSensorsChange();
    }
    if (ProductType == kTypeBase || ProductType == kTypeAnalog8) {
      // FlashFirmwareNumber still holds the version from before the run, so this test must precede
      // the assignment below. Going from 31 to 29 sets the flag, going from 29 to 31 does not.
      if (flash < 30 && FlashFirmwareNumber >= 30) DigitalInputsRewritePending = true;
      FlashFirmwareNumber = flash;
      Ops().RefreshFunctionLists();
    }
    if (IsUSBDriverMode()) StartDeviceInitializing();
  }
  actCommit->SetImageIndex(5);
  actCommit->SetCaption("Commit");
  actCommit->SetHint("Reprograming device");
  // CommitPending is cleared by a finished or stopped run, so the short wait remains for a failed
  // run that had it set.
  AfterReprogramTicks = CommitPending ? 1 : 5;
  // Called at every end, since a failed or stopped run may have swapped the serial too.
  RestoreSwappedSerial();
  // The version edit shows what the module runs now.
  if (committed) {
    SetStatusLogEnabled(false);
    CheckSoftwareVersion(false);
    SetStatusLogEnabled(true);
  }
  // The file name carries only the day, so a later run on the same day writes to the same file. A
  // failed save gives a warning and leaves the result of the run as it is.
  if (lbDummy->Items().Count() > 0 && !Folders.LogFolder.empty()) {
    try {
      lbDummy->Items().SaveToFile(Folders.LogFolder + "Reprogram_Messages_" +
                                  vcl::FormatDateTime("dd-mm-yy", vcl::Now()) + ".txt");
    } catch (const std::exception& e) {
      AddStatusText(std::string("The reprogramming log was not saved: ") + e.what(),
                    kStatusWarning);
    }
  }
  asgStatusMessages->ShowSelection = true;
}

// ---------------------------------------------------------------- the window's operations

void TMaintenanceOperations::ReadAllParameters(bool AfterReconnect) {
  form_.ReadAllAfterConnect(AfterReconnect);
}

// Marks the check as due first; without that the form would refresh the identity and version but
// return before making an offer.
void TMaintenanceOperations::OfferFirmwareUpdate() {
  form_.FirmwareCheckDue = true;
  form_.OfferFirmwareUpdate();
}

void TMaintenanceOperations::SendNextPackage() { form_.SendNextPackage(); }

// The leading :: reaches the free function; the bare name would find this method again and call
// itself without end.
void TMaintenanceOperations::ApplyMainFormStyle(vcl::TCustomForm* Form) {
  ::ApplyMainFormStyle(Form);
}

void TMaintenanceOperations::AdditionalSensorsChange() {
  form_.ApplyAdditionalSensors(form_.AdditionalSensorKind);
}

void TMaintenanceOperations::RefreshFunctionLists() { form_.RefreshFunctionLists(nullptr); }

void TMaintenanceOperations::UpdateIepeConversions() { form_.UpdateIepeConversions(); }

void TMaintenanceOperations::OfferToSaveChanges() { form_.OfferToSaveChanges(); }

void TMaintenanceOperations::InquireFirmwareInfo() { form_.CheckSoftwareVersion(false); }

void TMaintenanceOperations::SetLiveChannelInfo(int Slot, unsigned CanId, int Function,
                                                unsigned RateUs) {
  form_.SetLiveChannelInfo(Slot, CanId, Function, RateUs);
}

// The form owns the object through MaintenanceOperations, and Operations is a plain pointer to it.
// Both must be set together: replacing the first alone would leave the second pointing at a
// deleted object.
void UseMaintenanceOperations(TfrmMain& Form) {
  Form.MaintenanceOperations = std::make_unique<TMaintenanceOperations>(Form);
  Form.Operations = Form.MaintenanceOperations.get();
}
