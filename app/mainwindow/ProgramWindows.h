// The program's two long-lived windows, made in their fixed order: the viewer hub (no owner,
// never freed, keeping emptied scopes open), then the main window as the application's main
// form, whose activation handler and bring-to-front request are bound here.
#pragma once

#include <string>

#include "mainwindow/MainForm.h"

TfrmMain* CreateProgramWindows();
// Starts a main window whose construction is finished as the program starts its own: the
// window's operations carried out on it, the libraries and the working folder set, then its
// creation (folders, settings, adapters, the connection countdown).
void StartMainWindow(TfrmMain& Main, ProgramImports* Libraries, const std::string& WorkFolder);
// The main window made by CreateProgramWindows (null before).
TfrmMain* ProgramMainWindow();
// A later start asked for the window: restore it when minimised, raise it and activate the
// application, which takes the handed-over name.
void BringMainWindowToFront();
