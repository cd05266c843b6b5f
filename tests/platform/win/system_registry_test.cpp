// The file-backed registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "system_child.h"
#include "win/registry.h"

namespace {

using win::HKEY;

// Each test gets its own registry file (children inherit it through the environment).
class Registry : public testing::Test {
 protected:
  void SetUp() override {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive the change. The copy needs the variable to be set when the test starts.
    old_ = std::getenv("ORV_REGISTRY_FILE");
    file_ = orvtest::MakeTempDir("reg") + "/registry.txt";
    ::setenv("ORV_REGISTRY_FILE", file_.c_str(), 1);
  }
  // Puts the earlier path back, so tests outside this fixture do not write to a temporary file.
  void TearDown() override { ::setenv("ORV_REGISTRY_FILE", old_.c_str(), 1); }

  // Creates the key or opens an existing one, with full access. A failure is recorded but does not
  // stop the test, and the result is then null. The caller closes the key.
  static HKEY Create(HKEY root, const char* path) {
    HKEY k = nullptr;
    EXPECT_EQ(
        win::RegCreateKeyEx(root, path, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &k, nullptr),
        win::ERROR_SUCCESS)
        << path;
    return k;
  }
  // Stores the text with its terminating NUL, hence size + 1; Text relies on that when it cuts the
  // last byte off.
  static void SetText(HKEY k, const char* name, const std::string& v) {
    ASSERT_EQ(
        win::RegSetValueEx(k, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(v.c_str()),
                           static_cast<win::DWORD>(v.size() + 1)),
        win::ERROR_SUCCESS);
  }
  // Any failure gives "<missing>", be it an absent value or a deleted key. Tests that need to tell
  // these apart query the value directly.
  static std::string Text(HKEY k, const char* name) {
    char buf[512];
    win::DWORD size = sizeof buf, type = 0;
    if (win::RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<win::BYTE*>(buf), &size) !=
        win::ERROR_SUCCESS)
      return "<missing>";
    EXPECT_EQ(type, win::REG_SZ);
    return std::string(buf, size - 1);
  }
  // Collects the names by counting the index up until the registry reports ERROR_NO_MORE_ITEMS;
  // any other error fails the test and also ends the loop.
  static std::vector<std::string> SubKeys(HKEY k) {
    std::vector<std::string> names;
    char buf[256];
    for (win::DWORD i = 0;; ++i) {
      // Must be set again in each round, because the call replaces the buffer size with the length
      // of the name.
      win::DWORD size = sizeof buf;
      const win::LONG r = win::RegEnumKeyEx(k, i, buf, &size, nullptr, nullptr, nullptr, nullptr);
      if (r != win::ERROR_SUCCESS) {
        EXPECT_EQ(r, win::ERROR_NO_MORE_ITEMS);
        break;
      }
      names.emplace_back(buf, size);
    }
    return names;
  }

  std::string old_;
  std::string file_;
};

TEST_F(Registry, ValuesOfEveryTypeRoundTripThroughTheFile) {
  HKEY k = Create(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\PassThruSupport\\Vendor0");
  // Holds what a line-based text file could trip over: quotes, a backslash, a tab, a newline,
  // control bytes and a byte that is not valid UTF-8.
  SetText(k, "Name", "Orvath \"quoted\" \\ path\tand\nlines \x01\x7f caf\xe9");
  const win::DWORD id = 0x33;
  ASSERT_EQ(
      win::RegSetValueEx(k, "Id", 0, win::REG_BINARY, reinterpret_cast<const win::BYTE*>(&id), 4),
      win::ERROR_SUCCESS);
  const win::DWORD count = 0xDEADBEEF;
  ASSERT_EQ(win::RegSetValueEx(k, "Count", 0, win::REG_DWORD,
                               reinterpret_cast<const win::BYTE*>(&count), 4),
            win::ERROR_SUCCESS);
  // An empty name addresses the default value of the key; below it is read back with a null name.
  SetText(k, "", "default value");
  win::RegCloseKey(k);

  // Another process reads the file afresh.
  int code = -1;
  // The helper also writes to this file, so the values set above have to survive a write by
  // another process.
  systest::RunHelper({"reg-set", "Touch", "x", "y"}, &code);
  ASSERT_EQ(code, 0);

  // Opened in a different case than it was created in, since key names match without regard to
  // case.
  ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, "software\\passthrusupport\\VENDOR0", 0,
                              win::KEY_READ, &k),
            win::ERROR_SUCCESS);
  EXPECT_EQ(Text(k, "NAME"), "Orvath \"quoted\" \\ path\tand\nlines \x01\x7f caf\xe9");
  EXPECT_EQ(Text(k, nullptr), "default value");
  win::BYTE buf[8];
  win::DWORD size = sizeof buf, type = 0;
  ASSERT_EQ(win::RegQueryValueEx(k, "id", nullptr, &type, buf, &size), win::ERROR_SUCCESS);
  EXPECT_EQ(type, win::REG_BINARY);
  ASSERT_EQ(size, 4u);
  // The four bytes of 0x33 in little-endian order; binary data has to come back byte for byte.
  EXPECT_EQ(std::memcmp(buf, "\x33\0\0\0", 4), 0);
  win::DWORD dword = 0;
  // The size is passed in as the room available and comes back as the length of the data.
  size = 4;
  ASSERT_EQ(
      win::RegQueryValueEx(k, "count", nullptr, &type, reinterpret_cast<win::BYTE*>(&dword), &size),
      win::ERROR_SUCCESS);
  EXPECT_EQ(type, win::REG_DWORD);
  EXPECT_EQ(dword, 0xDEADBEEF);

  // Sizes: null data gives the size, a short buffer ERROR_MORE_DATA with the size.
  size = 0;
  EXPECT_EQ(win::RegQueryValueEx(k, "Name", nullptr, nullptr, nullptr, &size), win::ERROR_SUCCESS);
  // The text has 40 characters, and the stored NUL makes 41.
  EXPECT_EQ(size, 41u);
  size = 3;
  EXPECT_EQ(win::RegQueryValueEx(k, "Name", nullptr, nullptr, buf, &size), win::ERROR_MORE_DATA);
  // The size went in as 3 and comes back as 41, so a caller can allocate that much and ask again.
  EXPECT_EQ(size, 41u);
  EXPECT_EQ(win::RegQueryValueEx(k, "Nope", nullptr, nullptr, buf, &size),
            win::ERROR_FILE_NOT_FOUND);

  // Values enumerate in the order they were first written, names as created.
  char name[64];
  std::vector<std::string> names;
  for (win::DWORD i = 0;; ++i) {
    win::DWORD n = sizeof name;
    if (win::RegEnumValue(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != win::ERROR_SUCCESS)
      break;
    names.emplace_back(name, n);
  }
  // The names keep the spelling of the first write although the reads above used "NAME", "id" and
  // "count". The default value is listed with an empty name.
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Id", "Count", ""}));
  win::RegCloseKey(k);
}

TEST_F(Registry, KeysFromAnotherProcessListSortedWithoutRegardToCase) {
  // Written neither sorted nor in uniform case, so the order expected below cannot be the order of
  // creation.
  for (const char* key : {"Vendor2", "vendor10", "ALPHA", "beta", "Vendor1"}) {
    int code = -1;
    systest::RunHelper(
        {"reg-set", std::string("SOFTWARE\\PassThruSupport.04.04\\") + key, "Name", key}, &code);
    ASSERT_EQ(code, 0) << key;
  }
  int code = -1;
  // Differs from the existing key only in case, so it must add a value to that key and not create
  // a second one.
  systest::RunHelper({"reg-set", "software\\PASSTHRUSUPPORT.04.04\\Vendor2", "Other", "v"}, &code);
  // Compared as text without case: "beta" comes before "Vendor1", where a plain byte order would
  // put it after all capitals. Digits are compared one by one, so "vendor10" precedes "Vendor2".
  const std::vector<std::string> sorted{"ALPHA", "beta", "Vendor1", "vendor10", "Vendor2"};
  EXPECT_EQ(systest::RunHelper({"reg-enum", "Software\\PassThruSupport.04.04"}, &code), sorted);
  EXPECT_EQ(code, 0);

  HKEY k = nullptr;
  ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_CURRENT_USER, "SOFTWARE\\PASSTHRUSUPPORT.04.04", 0,
                              win::KEY_READ, &k),
            win::ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(k), sorted);
  HKEY v = nullptr;
  ASSERT_EQ(win::RegOpenKeyEx(k, "VENDOR2", 0, win::KEY_READ, &v), win::ERROR_SUCCESS);
  EXPECT_EQ(Text(v, "name"), "Vendor2");
  EXPECT_EQ(Text(v, "OTHER"), "v");
  // Starts at 9, so the 0 expected below has to come from the call.
  win::DWORD subKeys = 9, values = 0, maxName = 0;
  ASSERT_EQ(win::RegQueryInfoKey(v, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                 &maxName, nullptr, nullptr, nullptr),
            win::ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 2u);
  // The longest value name is "Other" with 5 characters; the NUL is not counted.
  EXPECT_EQ(maxName, 5u);
  win::RegCloseKey(v);
  win::RegCloseKey(k);

  // The two roots are separate.
  EXPECT_EQ(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\PassThruSupport.04.04", 0,
                              win::KEY_READ, &k),
            win::ERROR_FILE_NOT_FOUND);
}

// Each change has to read, alter and store the file as one step. If two processes could interleave
// there, one would store a copy without the other's newest value, and values would be missing at
// the end.
TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kCount = 40;
  {
    systest::Child a({"reg-fill", "Shared", "a", std::to_string(kCount)});
    // Started before the first child is waited for, so both can write during the same time.
    systest::Child b({"reg-fill", "Shared", "b", std::to_string(kCount)});
    a.CloseStdin();
    b.CloseStdin();
    ASSERT_EQ(a.Wait(), 0);
    ASSERT_EQ(b.Wait(), 0);
  }
  HKEY k = nullptr;
  ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_CURRENT_USER, "Shared", 0, win::KEY_READ, &k),
            win::ERROR_SUCCESS);
  win::DWORD values = 0;
  ASSERT_EQ(win::RegQueryInfoKey(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                 nullptr, nullptr, nullptr, nullptr),
            win::ERROR_SUCCESS);
  // 40 values from each child make 80 under one key; a lost update would lower the count.
  EXPECT_EQ(values, 2u * kCount);
  for (const char* p : {"a", "b"}) {
    for (int i = 0; i < kCount; ++i) {
      win::DWORD v = 0, size = 4;
      const std::string name = p + std::to_string(i);
      ASSERT_EQ(win::RegQueryValueEx(k, name.c_str(), nullptr, nullptr,
                                     reinterpret_cast<win::BYTE*>(&v), &size),
                win::ERROR_SUCCESS)
          << name;
      // Value names run from a0 to a39 and from b0 to b39, each holding its own number, so a
      // mix-up between entries would show as well.
      EXPECT_EQ(v, static_cast<win::DWORD>(i));
    }
  }
  win::RegCloseKey(k);
}

TEST_F(Registry, PassThruLayoutWithNestedDeviceKeys) {
  for (const char* vendor : {"Vendor0", "Vendor1"}) {
    const std::string path =
        std::string("SOFTWARE\\PassThruSupport\\") + vendor + "\\Devices\\Device1";
    // Creates the whole path in one call, including the vendor and Devices keys in between.
    HKEY k = Create(win::HKEY_LOCAL_MACHINE, path.c_str());
    SetText(k, "FunctionLibrary", std::string("C:\\Orvath\\") + vendor + ".dll");
    win::RegCloseKey(k);
  }
  HKEY root = nullptr;
  ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\PassThruSupport", 0,
                              win::KEY_READ, &root),
            win::ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(root), (std::vector<std::string>{"Vendor0", "Vendor1"}));
  HKEY dev = nullptr;
  // The path form the J2534 scan builds: key path + "\Devices\Device1", trailing '\' allowed.
  ASSERT_EQ(win::RegOpenKeyEx(root, "Vendor1\\Devices\\Device1\\", 0, win::KEY_READ, &dev),
            win::ERROR_SUCCESS);
  EXPECT_EQ(Text(dev, "FunctionLibrary"), "C:\\Orvath\\Vendor1.dll");
  // Read access refuses writes; an empty path component never opens.
  const win::BYTE one = 1;
  // `dev` was opened with KEY_READ, and the access asked for at opening time decides, not the key
  // itself.
  EXPECT_EQ(win::RegSetValueEx(dev, "x", 0, win::REG_BINARY, &one, 1), win::ERROR_ACCESS_DENIED);
  HKEY bad = nullptr;
  // The doubled backslash leaves an empty component in the middle, unlike the single trailing one
  // accepted above.
  EXPECT_EQ(win::RegOpenKeyEx(root, "Vendor1\\\\Devices", 0, win::KEY_READ, &bad),
            win::ERROR_FILE_NOT_FOUND);
  win::RegCloseKey(dev);

  // A key with sub-keys is not deleted; leaves are, and open handles then see it gone.
  EXPECT_EQ(win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\PassThruSupport\\Vendor1"),
            win::ERROR_ACCESS_DENIED);
  // The key exists already, so this only opens another handle to it, which is kept open across the
  // deletion below.
  HKEY device =
      Create(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\PassThruSupport\\Vendor1\\Devices\\Device1");
  // Deleting works through `root` although it was opened for reading only.
  EXPECT_EQ(win::RegDeleteKey(root, "vendor1\\devices\\device1"), win::ERROR_SUCCESS);
  EXPECT_EQ(Text(device, "FunctionLibrary"), "<missing>");
  win::DWORD size = 0;
  // The handle itself is still valid, so the error says that its key is gone and not that a value
  // is missing.
  EXPECT_EQ(win::RegQueryValueEx(device, "FunctionLibrary", nullptr, nullptr, nullptr, &size),
            win::ERROR_KEY_DELETED);
  win::RegCloseKey(device);
  // Keys are removed from the bottom up: Devices has to go before Vendor1, which could not be
  // deleted while it had a sub-key.
  EXPECT_EQ(win::RegDeleteKey(root, "Vendor1\\Devices"), win::ERROR_SUCCESS);
  EXPECT_EQ(win::RegDeleteKey(root, "Vendor1"), win::ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(root), std::vector<std::string>{"Vendor0"});
  EXPECT_EQ(win::RegCloseKey(root), win::ERROR_SUCCESS);
  // The first close made the handle invalid, and a second close has to notice that.
  EXPECT_EQ(win::RegCloseKey(root), win::ERROR_INVALID_HANDLE);
}

TEST_F(Registry, CreateReportsDispositionAndValuesCanBeDeleted) {
  HKEY k = nullptr;
  win::DWORD disposition = 0;
  ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_CURRENT_USER, "A\\B", 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                nullptr, &k, &disposition),
            win::ERROR_SUCCESS);
  EXPECT_EQ(disposition, win::REG_CREATED_NEW_KEY);
  win::RegCloseKey(k);
  ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_CURRENT_USER, "a\\b", 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                nullptr, &k, &disposition),
            win::ERROR_SUCCESS);
  // "a\b" is the same key as "A\B", so nothing is created.
  EXPECT_EQ(disposition, win::REG_OPENED_EXISTING_KEY);
  SetText(k, "v", "1");
  EXPECT_EQ(win::RegDeleteValue(k, "V"), win::ERROR_SUCCESS);
  EXPECT_EQ(win::RegDeleteValue(k, "V"), win::ERROR_FILE_NOT_FOUND);
  win::RegCloseKey(k);
  // Creating with an empty component reports a bad path, whereas opening such a path reports that
  // nothing was found.
  EXPECT_EQ(win::RegCreateKeyEx(win::HKEY_CURRENT_USER, "A\\\\C", 0, nullptr, 0,
                                win::KEY_ALL_ACCESS, nullptr, &k, nullptr),
            win::ERROR_BAD_PATHNAME);
  // HKEY_USERS is not a root this registry serves, so it is refused as a handle and not as a
  // missing key.
  EXPECT_EQ(win::RegOpenKeyEx(win::HKEY_USERS, "x", 0, win::KEY_READ, &k),
            win::ERROR_INVALID_HANDLE);
}

TEST_F(Registry, DamagedFileFailsEveryCallAndIsNeverOverwritten) {
  // One fault per entry, in order: an open string, a value outside any key, an unknown root, an
  // odd number of hex digits, a type beyond 32 bits, two names equal but for case, a bad percent
  // escape, a missing bracket and an unknown backslash escape.
  const std::string damaged[] = {
      "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"Name\"=1:\"unterminated\n",
      "\"Name\"=1:\"value before any key\"\n",
      "[HKEY_NOWHERE\\X]\n",
      "[HKEY_LOCAL_MACHINE\\X]\n\"Id\"=3:ABC\n",
      "[HKEY_LOCAL_MACHINE\\X]\n\"Id\"=99999999999:00\n",
      "[HKEY_LOCAL_MACHINE\\X]\n\"Id\"=3:00\n\"ID\"=3:01\n",
      "[HKEY_LOCAL_MACHINE\\%G0]\n",
      "[HKEY_LOCAL_MACHINE\\X\n",
      "[HKEY_LOCAL_MACHINE\\X]\n\"a\"=1:\"\\q\"\n",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    { std::ofstream(file_, std::ios::binary) << text; }
    HKEY k = nullptr;
    EXPECT_EQ(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, "X", 0, win::KEY_READ, &k),
              win::ERROR_BADDB);
    const win::BYTE b = 1;
    // A write is tried as well, because storing a partly read registry would destroy whatever
    // could not be parsed.
    EXPECT_EQ(win::RegSetValueEx(win::HKEY_LOCAL_MACHINE, "v", 0, win::REG_BINARY, &b, 1),
              win::ERROR_BADDB);
    std::ifstream in(file_, std::ios::binary);
    std::stringstream now;
    now << in.rdbuf();
    // Compared in binary mode, so even a changed line end would be noticed.
    EXPECT_EQ(now.str(), text);
  }
  // A valid file with comments, blank lines and CR LF line ends reads.
  {
    // Binary mode keeps the CR LF pairs exactly as written here.
    std::ofstream(file_, std::ios::binary)
        << "; note\r\n\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"a\"=1:\"b\"\r\n";
  }
  HKEY k = nullptr;
  ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, "x", 0, win::KEY_READ, &k),
            win::ERROR_SUCCESS);
  EXPECT_EQ(Text(k, "A"), "b");
  win::RegCloseKey(k);
}

}  // namespace
