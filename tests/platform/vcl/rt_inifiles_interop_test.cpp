// Files written by both INI classes read by an independent INI reader (Python's configparser).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "process.h"
#include "vcl/IniFiles.h"

using namespace vcl;

namespace {

// Runs python3 over the file and returns "section.key=value" lines as it reads them.
bool ReadWithConfigParser(const String& file, String& out) {
  // The script reads the raw bytes as cp1252 with line ends kept. Interpolation is off so '%'
  // stays plain text, and optionxform=str keeps the case of keys. Errors go to the same pipe, so a
  // Python traceback lands in out. The path is single-quoted and must not hold a quote itself.
  String cmd =
      "/usr/bin/python3 -c \"import configparser,sys\n"
      "p=configparser.ConfigParser(interpolation=None)\n"
      "p.optionxform=str\n"
      "p.read_string(open(sys.argv[1],encoding='cp1252',newline='').read())\n"
      "[print(s+'.'+k+'='+p[s][k]) for s in p.sections() for k in p[s]]\" '" +
      file + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  if (!pipe) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  // release() takes the pipe from its deleter, so it is closed once and the exit status can be
  // checked here.
  return ::pclose(pipe.release()) == 0;
}

TEST(RtIniInterop, ConfigParserReadsWhatWeWrite) {
  if (std::system("/usr/bin/python3 -c 'import configparser' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 not installed";
  String dir = orvtest::MakeTempDir("interop");
  // Count stands first although 42 is written last: the write to "main"/"count" must change the
  // existing line. A second [main] section would show up as an extra "main.count" line.
  const String expected =
      "Main.Count=42\nMain.Scale=0.125\nMain.Path=/data/rec notes.ini\nMain.Expr=a=b\n"
      "Main.Hex=$1F\nOther.Flag=1\n";
  for (int kind = 0; kind < 2; ++kind) {
    String name = dir + (kind == 0 ? "/profile.ini" : "/memory.ini");
    std::unique_ptr<TCustomIniFile> ini;
    if (kind == 0)
      ini = std::make_unique<TIniFile>(name);
    else
      ini = std::make_unique<TMemIniFile>(name);
    ini->WriteInteger("Main", "Count", 41);
    ini->WriteFloat("Main", "Scale", 0.125);
    ini->WriteString("Main", "Path", "/data/rec notes.ini");
    ini->WriteString("Main", "Expr", "a=b");
    ini->WriteString("Main", "Hex", "$1F");
    ini->WriteBool("Other", "Flag", true);
    ini->WriteInteger("main", "count", 42);  // same key, other spelling
    // TMemIniFile writes nothing to disk before this call.
    ini->UpdateFile();
    String got;
    ASSERT_TRUE(ReadWithConfigParser(name, got)) << got;
    EXPECT_EQ(got, expected) << name;
  }
}

}  // namespace
