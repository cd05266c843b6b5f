// Writes the adapter pictures of the settings window (Templates/<name>.jpg) into a folder: small
// labelled pictures of our own, one per adapter slot.
#include <cstdio>
#include <filesystem>
#include <string>

#include "CFormSerialCommunication.h"
#include "vcl/Graphics.h"
#include "vcl/Jpeg.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <Templates folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  const vcl::TColor colours[] = {0x804000, 0x008040, 0x406080, 0x800080, 0x0060A0, 0x808000,
                                 0x008080, 0x404080, 0x206020, 0x602020, 0x205080};
  int i = 0;
  for (const halcomb::SlotInfo& slot : halcomb::kSlots) {
    vcl::TBitmap bmp;
    bmp.SetSize(160, 90);
    // The remainder keeps the index inside the eleven colours if slots are added; the twelfth
    // would start again with the first.
    bmp.Canvas().Brush().Color = colours[i++ % 11];
    bmp.Canvas().FillRect(vcl::TRect{0, 0, 160, 90});
    bmp.Canvas().Font().SetColor(0xFFFFFF);
    bmp.Canvas().TextOut(8, 36, slot.name);
    vcl::TJPEGImage jpg;
    jpg.Assign(&bmp);
    std::string file = slot.picture;
    // Cuts the folder off at the first backslash, so "Templates\A.jpg" becomes "A.jpg". In a name
    // without a backslash, find gives npos, npos + 1 wraps to 0 and the whole name stays.
    file = file.substr(file.find('\\') + 1);
    vcl::TFileStream out((folder / file).string(), vcl::fmCreate);
    jpg.SaveToStream(out);
  }
  return 0;
}
