// Conversion view: the "Conversion" editor on the viewer hub, showing a text range table, with
// one other calculated signal whose conversion can be taken. Used to look at the form on screen
// (scripts/screenshot.sh).
#include "vcl/Forms.h"
#include "vclqt/Screen.h"
#include "viewer/formats/CSConversion.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/workspace/CFormDVConversion.h"
#include "viewer/workspace/Global.h"
#include "win/shell.h"

int main(int argc, char** argv) {
  win::SetProductFolderName("orvath-conversionview");
  InitDataFolders();
  vcl::Application->Initialize();
  vcl::Application->SetTitle("Conversion view");
  return vclqt::RunMainWindow(argc, argv, [] {
    auto* hub = new TfrmGlobal(vcl::Application);
    TcsRoot* root = hub->CCSReader->GetDefaultRoot();
    auto* gear = new TcsDataFormula(hub->CCSReader, root);
    gear->Name = "GearText";
    auto* text = new TcsConversionText(hub->CCSReader);
    text->AddEntry(0, "Neutral");
    text->AddEntry(1, "First");
    root->AppendConversion(text);
    gear->Conversion = text;
    root->AddSignal(gear);

    TfrmConversion* form = nullptr;
    vcl::Application->CreateForm(form);
    TcsConversionTextRange ranges(hub->CCSReader);
    ranges.AddRange("cold", -40, 0);
    ranges.AddRange("normal", 0, 90);
    ranges.AddRange("hot", 90, 150);
    form->LoadConversion(&ranges);
  });
}
