// The program's working folders, each a full path ending in a path delimiter.
#pragma once

#include <string>

struct TFolders {
  std::string ProgramFolder;
  std::string IniFolder;
  std::string LogFolder;
  std::string EtcFolder;
  std::string FirmwareFolder;
  std::string CommonFolder;
  std::string ConvTablesFolder;
  std::string ChannelPropFolder;
};
