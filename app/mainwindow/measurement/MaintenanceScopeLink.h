// The main window's link to its live logs for the page and node changes, the window's resizes
// and "Clear osciloscope data": fills TfrmMain::ScopeLink with the live measurement's operations.
#pragma once

#include <memory>

#include "mainwindow/measurement/LiveScope.h"

// The link holds the live measurement weakly: once it is gone every operation does nothing.
void LinkScopeToMainWindow(TfrmMain& Form, const std::shared_ptr<TLiveMeasurement>& Live);
