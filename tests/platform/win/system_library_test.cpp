// Run-time library loading and binding by handle.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process.h"
#include "system_child.h"
#include "win/imports.h"
#include "win/library.h"

namespace {

namespace fs = std::filesystem;

// Fixtures are built into <out>/tests/SysFix; tests run with <out> as current directory.
const std::string kFixDir = "tests\\SysFix\\";

// Runs `fn` with the current directory set to `dir`.
template <class Fn>
void InDirectory(const std::string& dir, Fn fn) {
  // The old path is read before the switch. current_path() gives it as an absolute path, so the
  // way back works even when `dir` is relative.
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  fn();
  // A failed ASSERT inside `fn` returns only from `fn`, so this line still runs and later tests
  // find their relative fixture paths again.
  fs::current_path(old);
}

// Returns the lines without their line ends. A file that cannot be opened gives an empty list, so
// a missing log shows up as a wrong line count.
std::vector<std::string> ReadLines(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Gives the handle in the "%p" form, the same text the entry point log holds, so handles can be
// compared with log lines as strings.
std::string HandleText(win::HMODULE h) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", h);
  return buf;
}

// `symbol` is read only for cases with `found` set, which is why the failing cases can leave it
// null.
struct LoadCase {
  const char* name;
  const char* symbol;
  bool found;
};

// Each successful load is paired with a free inside the loop, so no case leans on a library that
// an earlier case left loaded.
TEST(LibraryLoading, NamesMapToFilesAndExportsAsDocumented) {
  const LoadCase cases[] = {
      {"tests\\SysFix\\SysEntry.dll", "CANPC_reset_board", true},  // .dll -> .so
      {"TESTS\\sysfix\\SYSENTRY.DLL", "CANPC_reset_board", true},  // case per component
      {"tests/SysFix/sysentry", "CANPC_reset_board", true},        // no extension gets .so
      {"SysBare.dll", "BareMarker", true},                         // bare: program folder
      {"sysbare", "BareMarker", true},
      {"tests\\SysFix\\Missing.dll", nullptr, false},
      {"NoSuchLibrary.dll", nullptr, false},
      {"", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win::HMODULE h = win::LoadLibrary(c.name);
    // Past this check a null handle means the failure was expected, so the branch below only has
    // to look at the error code.
    ASSERT_EQ(h != nullptr, c.found);
    if (!h) {
      EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND);
      continue;
    }
    EXPECT_NE(win::GetProcAddress(h, c.symbol), nullptr);
    EXPECT_TRUE(win::FreeLibrary(h));
  }
}

// Covers a relative folder plus a name without extension: "dlls\vcndrvms" has to become
// dlls/vcndrvms.so below the current directory, not below the program folder.
TEST(LibraryLoading, DllsFolderNameWithoutExtensionUnderCurrentDirectory) {
  const std::string dir = orvtest::MakeTempDir("cwd");
  fs::create_directories(dir + "/dlls");
  fs::copy_file("tests/SysFix/SysEntry.so", dir + "/dlls/vcndrvms.so");
  InDirectory(dir, [&] {
    // The expected value is canonical because the temporary folder may itself be reached through a
    // symbolic link, and the resolver is expected to return the real path.
    EXPECT_EQ(win::ResolveLibraryPath("dlls\\vcndrvms", nullptr),
              fs::canonical(dir + "/dlls/vcndrvms.so").string());
    win::HMODULE h = win::LoadLibrary("dlls\\vcndrvms");
    ASSERT_NE(h, nullptr);
    EXPECT_NE(win::GetProcAddress(h, "_CANPC_reset_board@0"), nullptr);
    win::FreeLibrary(h);
    // A bare name is found in the current directory as the last place.
    fs::copy_file("dlls/vcndrvms.so", "CwdOnly.so");
    // The request differs from the file in case and extension: CWDONLY.DLL has to find CwdOnly.so.
    EXPECT_EQ(win::ResolveLibraryPath("CWDONLY.DLL", nullptr),
              fs::canonical("CwdOnly.so").string());
  });
}

TEST(LibraryLoading, DecoratedAndDependencyAndMissingNames) {
  win::HMODULE h = win::LoadLibrary((kFixDir + "SysEntry.dll").c_str());
  ASSERT_NE(h, nullptr);
  using Reset = int (*)();
  // The decorated name is mapped to the plain export before the lookup, see ExportNameRule.
  // Calling the result then proves that the pointer leads to the real function and not just to
  // some non-null address.
  auto reset = win::GetProcAddressAs<Reset>(h, "_CANPC_reset_board@0");
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset(), 11);
  EXPECT_EQ(win::GetProcAddress(h, "_ASAP1A_CCP_ComputeKeyFromSeed@20"),
            win::GetProcAddress(h, "ASAP1A_CCP_ComputeKeyFromSeed"));
  // The equality above would also hold if both lookups returned null; this line rules that out.
  EXPECT_NE(win::GetProcAddress(h, "ASAP1A_CCP_ComputeKeyFromSeed"), nullptr);

  // dlsym through the handle reaches the dependency's export; GetProcAddress must not.
  void* raw = ::dlopen(win::GetModuleFileName(h).c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so a non-null result
  // shows that GetModuleFileName named the very file that was loaded. The call takes its own
  // reference, which dlclose gives back.
  ASSERT_NE(raw, nullptr);
  // dlsym on a handle searches the library and then its dependencies. This line proves that the
  // symbol is reachable that way, so the null from GetProcAddress below comes from its own filter
  // and not from a missing fixture.
  EXPECT_NE(::dlsym(raw, "DepOnlyFunction"), nullptr);
  ::dlclose(raw);
  EXPECT_EQ(win::GetProcAddress(h, "DepOnlyFunction"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);

  EXPECT_EQ(win::GetProcAddress(h, "NoSuchEntry"), nullptr);
  // The decoration is stripped here too, but the plain name NoSuchEntry does not exist either, so
  // the mapping must not turn a miss into a hit.
  EXPECT_EQ(win::GetProcAddress(h, "_NoSuchEntry@8"), nullptr);
  // malloc comes from the C library and not from SysEntry, so it is refused by the same rule as
  // DepOnlyFunction.
  EXPECT_EQ(win::GetProcAddress(h, "malloc"), nullptr);
  // A null handle must fail and not fall back to a search through the whole program.
  EXPECT_EQ(win::GetProcAddress(nullptr, "CANPC_reset_board"), nullptr);
  win::FreeLibrary(h);
}

// The table fixes the rule: an '@' followed only by digits up to the end is cut off, and a leading
// underscore goes only together with such a suffix. "_leading" has no suffix and stays whole,
// "odd@x1" and "trailing@" have no pure number after the '@', and "_@4" stays because nothing
// would be left of the name.
TEST(LibraryLoading, ExportNameRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"_CANPC_reset_board@0", "CANPC_reset_board"},
      {"_ASAP1A_CCP_ComputeKeyFromSeed@20", "ASAP1A_CCP_ComputeKeyFromSeed"},
      {"Name@8", "Name"},
      {"canGetNumberOfChannels", "canGetNumberOfChannels"},
      {"_leading", "_leading"},
      {"odd@x1", "odd@x1"},
      {"trailing@", "trailing@"},
      {"_@4", "_@4"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(win::MapExportName(in), out) << in;
}

TEST(LibraryLoading, SecondLoadSharesHandleAndEntryPointRunsAtLoadAndUnload) {
  // A fresh folder for each run means the log starts out absent, so the line counts below are
  // exact.
  const std::string log = orvtest::MakeTempDir("log") + "/entry.log";
  ::setenv("SYSFIX_LOG", log.c_str(), 1);
  win::HMODULE a = win::LoadLibrary("tests\\SysFix\\SysEntry.dll");
  // Case, separators and extension all differ from the first load, yet the request must end at the
  // same file and so at the same handle.
  win::HMODULE b = win::LoadLibrary("TESTS/SYSFIX/sysentry.so");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // This lookup takes no reference: the two frees below are enough to unload the library although
  // the handle was fetched three times.
  EXPECT_EQ(win::GetModuleHandle("SYSENTRY.DLL"), a);
  // Two loads give a single attach line, because the entry point runs only when the library is
  // first brought in.
  EXPECT_EQ(ReadLines(log), std::vector<std::string>{"attach " + HandleText(a) + " 0"});
  EXPECT_TRUE(win::FreeLibrary(b));
  EXPECT_EQ(ReadLines(log).size(), 1u) << "still loaded once";
  EXPECT_NE(win::GetProcAddress(a, "CANPC_reset_board"), nullptr);
  EXPECT_TRUE(win::FreeLibrary(a));
  // The second free matches the second load, so the count goes 2, 1, 0 and the detach runs now.
  // From here on `a` serves only as a value to print or to be refused.
  EXPECT_EQ(ReadLines(log).back(), "detach " + HandleText(a) + " 0");
  EXPECT_FALSE(win::FreeLibrary(a));
  EXPECT_EQ(win::GetModuleHandle("SysEntry"), nullptr);
  ::unsetenv("SYSFIX_LOG");
}

// Needs a process of its own, since the detach under test happens while that process exits. The
// helper gets the log path through the environment.
TEST(LibraryLoading, LibrariesStillLoadedAtExitAreDetached) {
  const std::string log = orvtest::MakeTempDir("log") + "/exit.log";
  ::setenv("SYSFIX_LOG", log.c_str(), 1);
  int code = -1;
  systest::RunHelper({"load-and-exit", fs::canonical("tests/SysFix/SysEntry.so").string()}, &code);
  ::unsetenv("SYSFIX_LOG");
  EXPECT_EQ(code, 0);
  const auto lines = ReadLines(log);
  // Must stop the test on a wrong count, because the lines below index both entries.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 7), "attach ");
  // The handle belongs to the helper, so it is cut out of the attach line: "attach " takes 7
  // characters and " 0" takes 2, hence size - 9. For "attach 0x1234 0" (15 characters) that leaves
  // the 6 of "0x1234". The final 1 marks a detach at process exit, where an explicit FreeLibrary
  // logs 0.
  EXPECT_EQ(lines[1], "detach " + lines[0].substr(7, lines[0].size() - 9) + " 1");
}

TEST(LibraryLoading, RefusedAttachFailsTheLoad) {
  ::setenv("SYSFIX_REFUSE", "1", 1);
  EXPECT_EQ(win::LoadLibrary("tests\\SysFix\\SysEntry.dll"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_DLL_INIT_FAILED);
  ::unsetenv("SYSFIX_REFUSE");
  // The same file loads once the entry point agrees, so a refused attach must leave no half-loaded
  // entry behind.
  win::HMODULE h = win::LoadLibrary("tests\\SysFix\\SysEntry.dll");
  ASSERT_NE(h, nullptr);
  win::FreeLibrary(h);
}

TEST(LibraryLoading, NotALibraryIsABadFormat) {
  const std::string dir = orvtest::MakeTempDir("bad");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // load starts.
  std::ofstream(dir + "/Broken.so") << "not an ELF file";
  EXPECT_EQ(win::LoadLibrary((dir + "/broken.dll").c_str()), nullptr);
  // The name does resolve, to Broken.so, and only the content is wrong. That is why the code
  // differs from the ERROR_MOD_NOT_FOUND of a missing file.
  EXPECT_EQ(win::GetLastError(), win::ERROR_BAD_FORMAT);
}

TEST(LibraryLoading, BareNameFromTheLoadingLibrarysFolder) {
  // SysSibling lives only beside SysLoader, not in the program folder or the current directory.
  EXPECT_EQ(win::LoadLibrary("SysSibling"), nullptr);
  win::HMODULE loader = win::LoadLibrary("tests\\SysFix\\Loader\\SysLoader.dll");
  ASSERT_NE(loader, nullptr);
  using LoadFn = win::HMODULE (*)(const char*);
  auto load = win::GetProcAddressAs<LoadFn>(loader, "LoadByBareName");
  ASSERT_NE(load, nullptr);
  // The same bare name failed above when this test asked for it. Here the call comes from code
  // inside SysLoader, so the folder of the calling library is searched as well.
  win::HMODULE sibling = load("SYSSIBLING.DLL");
  ASSERT_NE(sibling, nullptr);
  EXPECT_NE(win::GetProcAddress(sibling, "SiblingMarker"), nullptr);
  win::FreeLibrary(sibling);
  win::FreeLibrary(loader);
}

TEST(LibraryLoading, ModuleFileNames) {
  const std::string program = win::GetModuleFileName(nullptr);
  // A null handle stands for the program itself.
  EXPECT_EQ(program, fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(win::GetProgramFolder(), fs::path(program).parent_path().string());
  win::HMODULE h = win::LoadLibrary("tests\\SysFix\\SysEntry.dll");
  ASSERT_NE(h, nullptr);
  const std::string path = fs::canonical("tests/SysFix/SysEntry.so").string();
  char buf[512];
  // The return value is the length without the terminating NUL.
  EXPECT_EQ(win::GetModuleFileName(h, buf, sizeof buf), path.size());
  EXPECT_EQ(std::string(buf), path);
  char small[5];
  // On truncation the return value is the buffer size and not the copied length: 5 bytes hold 4
  // characters and the NUL.
  EXPECT_EQ(win::GetModuleFileName(h, small, sizeof small), 5u);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), path.substr(0, 4));
  win::FreeLibrary(h);
  // Once freed, the handle is no longer known and gives length 0.
  EXPECT_EQ(win::GetModuleFileName(h, buf, sizeof buf), 0u);
}

TEST(ImportTable, NamesEveryMissingEntryPoint) {
  win::HMODULE h = win::LoadLibrary("tests\\SysFix\\SysEntry.dll");
  ASSERT_NE(h, nullptr);
  struct {
    int (*reset)() = nullptr;
    int (*first)() = nullptr;
    int (*second)() = nullptr;
    int (*optional)() = nullptr;
  } imp;
  win::ImportTable table(h);
  // Bind returns the table and carries on after a miss, so one pass collects every missing name.
  // DepOnlyFunction counts as missing because a dependency exports it, not SysEntry.
  table.Bind(imp.reset, "_CANPC_reset_board@0")
      .Bind(imp.first, "canOpenChannel")
      .Bind(imp.second, "DepOnlyFunction")
      .BindOptional(imp.optional, "canIoCtl");
  EXPECT_FALSE(table.Ok());
  EXPECT_NE(imp.reset, nullptr);
  EXPECT_EQ(imp.first, nullptr);
  // Names are listed in the order they were bound. canIoCtl was bound as optional and so must not
  // appear.
  EXPECT_EQ(table.Missing(), (std::vector<std::string>{"canOpenChannel", "DepOnlyFunction"}));
  EXPECT_EQ(table.Error(), "SysEntry.so: missing entry point canOpenChannel, DepOnlyFunction");

  win::ImportTable good(h);
  // A second table on the same library starts without the misses of the first.
  good.Bind(imp.reset, "CANPC_reset_board");
  EXPECT_TRUE(good.Ok());
  EXPECT_EQ(good.Error(), "");
  // Without a library the table is not Ok, even though nothing was bound and nothing could be
  // missing.
  EXPECT_FALSE(win::ImportTable(nullptr).Ok());
  win::FreeLibrary(h);
}

// BindA is mapped first into the global namespace; BindB exports the same name and calls it
// internally. Each importer binding by handle reaches the right library, and BindB's own call
// stays inside BindB.
TEST(ImportTable, SameExportNameInTwoLibraries) {
  const std::string a = fs::canonical("tests/SysFix/BindA.so").string();
  // Has to come before BindB is loaded. With BindA's CloseDevice already in the global namespace,
  // an ordinary symbol lookup for BindB's internal call would find BindA's function first.
  void* global = ::dlopen(a.c_str(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(global, nullptr);
  win::HMODULE libA = win::LoadLibrary("tests\\SysFix\\BindA.dll");
  win::HMODULE libB = win::LoadLibrary("tests\\SysFix\\BindB.dll");
  ASSERT_NE(libA, nullptr);
  ASSERT_NE(libB, nullptr);

  // The hazard is real: the global namespace resolves CloseDevice to BindA.
  using Close = int (*)(int);
  auto globalClose = reinterpret_cast<Close>(::dlsym(RTLD_DEFAULT, "CloseDevice"));
  ASSERT_NE(globalClose, nullptr);
  EXPECT_EQ(globalClose(0), 0xA);

  struct Imports {
    int (*CloseDevice)(int) = nullptr;
    int (*CloseAll)() = nullptr;
  } fromA, fromB;
  win::ImportTable ta(libA), tb(libB);
  ta.Bind(fromA.CloseDevice, "CloseDevice");
  tb.Bind(fromB.CloseDevice, "CloseDevice").Bind(fromB.CloseAll, "CloseAll");
  ASSERT_TRUE(ta.Ok()) << ta.Error();
  ASSERT_TRUE(tb.Ok()) << tb.Error();
  EXPECT_EQ(fromA.CloseDevice(0), 0xA);
  EXPECT_EQ(fromB.CloseDevice(0), 0xB);
  // CloseAll calls CloseDevice inside BindB. A result of 0xA would mean that the call had been
  // bound to BindA.
  EXPECT_EQ(fromB.CloseAll(), 0xB);
  // BindB exports CloseAll and is loaded too, so a null here shows that the lookup stays within
  // the given handle.
  EXPECT_EQ(win::GetProcAddress(libA, "CloseAll"), nullptr);

  win::FreeLibrary(libB);
  win::FreeLibrary(libA);
  ::dlclose(global);
}

}  // namespace
