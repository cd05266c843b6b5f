// Page changes with their save prompts, and the small actions of the status grid and the
// calibration page.
#include "module/MainForm.h"

void TfrmMain::BuildPageActions() {}
