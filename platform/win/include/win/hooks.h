// Hooks that tests and the GUI set: the message box and the device-change notification source.
//
// MessageBox goes through one replaceable function (the VCL's message windows route into the same
// hook). Without a hook the process is headless: the box is printed to stderr and the default
// button is the answer. A test process installs a hook that answers from a script
// (ScriptMessageBoxAnswer) and fails the test on a box nobody scripted; the GUI installs one that
// shows a dialog.
//
// Device change: subscribers register a callback and get arrival and removal events; a test (or
// a platform source) fires them. Callbacks run on the firing thread, outside any lock of this
// unit; a subscriber that lives in the GUI thread posts the event to its window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win/types.h"

namespace win {

// --- message box ---------------------------------------------------------------------------------

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_CANCELTRYCONTINUE = 0x6;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFBUTTON4 = 0x300;
inline constexpr UINT MB_DEFMASK = 0xF00;
inline constexpr UINT MB_APPLMODAL = 0x0000;
inline constexpr UINT MB_SYSTEMMODAL = 0x1000;
inline constexpr UINT MB_TASKMODAL = 0x2000;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr UINT MB_TOPMOST = 0x40000;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;

// The buttons of a box type, left to right, and the one MB_DEFBUTTONn picks (the first when n
// passes the number of buttons).
std::vector<int> MessageBoxButtons(UINT type);
int MessageBoxDefaultButton(UINT type);

using MessageBoxHook =
    std::function<int(HWND owner, const std::string& text, const std::string& caption, UINT type)>;

// Shows a box through the hook; returns the button pressed (an ID* value).
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
// Installs a hook (empty: headless default again); returns the previous one.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// A box as a hook saw it.
struct MessageBoxCall {
  std::string text;
  std::string caption;
  UINT type;
  int answer;
};

// Scripted answers for hooks that answer by script (the test hook): answers are taken in order;
// `textContains`, when not empty, must occur in the box's text for the answer to apply.
void ScriptMessageBoxAnswer(int answer, const std::string& textContains = {});
// Takes the next scripted answer for a box; false when none is scripted or the next answer's text
// does not match (the answer stays queued). Records the box in the log either way.
bool TakeScriptedMessageBoxAnswer(const std::string& text, const std::string& caption, UINT type,
                                  int* answer);
// The boxes recorded since the last call (oldest first), and the answers still unused.
std::vector<MessageBoxCall> TakeMessageBoxLog();
size_t PendingMessageBoxAnswers();
// Drops the script and the log.
void ClearMessageBoxScript();

// --- thread mouse hooks ------------------------------------------------------------------------

// A thread's mouse hooks (WH_MOUSE) form a chain, the newest first. Mouse input does not come
// from a window system here: the widgetset (or a test) hands each mouse message of a window to
// CallMouseHooks before the window sees it; a non-zero result means a hook swallowed it.
inline constexpr int WH_MOUSE = 7;
inline constexpr int HC_ACTION = 0;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MBUTTONUP = 0x0208;

struct POINT {
  LONG x;
  LONG y;
};
struct MOUSEHOOKSTRUCT {
  POINT pt;
  HWND hwnd;
  UINT wHitTestCode;
  ULONG_PTR dwExtraInfo;
};
using HHOOK = HANDLE;
// code, the mouse message, the address of a MOUSEHOOKSTRUCT.
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

// Installs a hook of the given thread (0: the calling one); only WH_MOUSE is supported (null
// otherwise, or for a null procedure).
HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HANDLE module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
// Calls the hook after `hook` in its chain; 0 at the end of the chain.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
// Runs the calling thread's mouse chain for one message (HC_ACTION); 0 when there is no hook.
// The message's point becomes the cursor position (hook or none).
LRESULT CallMouseHooks(UINT message, const MOUSEHOOKSTRUCT& info);
// The mouse cursor's screen position: the point of the last mouse message handed to
// CallMouseHooks, or the one SetCursorPos put (0, 0 at start). Process-wide.
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);

// --- device change -------------------------------------------------------------------------------

inline constexpr DWORD DBT_DEVICEARRIVAL = 0x8000;
inline constexpr DWORD DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr DWORD DBT_DEVTYP_VOLUME = 0x2;
inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x5;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: the USB device interface class.
inline constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10u, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

struct DeviceChangeEvent {
  DWORD event;       // DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE
  DWORD deviceType;  // DBT_DEVTYP_VOLUME or DBT_DEVTYP_DEVICEINTERFACE
  GUID classGuid;    // interface class (device interfaces)
  std::string name;  // device interface name, e.g. "\\?\USB#VID_16D0&PID_07C2#123#{...}"
  DWORD unitMask;    // drive bits (volumes): bit 0 = A:
};

using DeviceChangeCallback = std::function<void(const DeviceChangeEvent&)>;
using HDEVNOTIFY = HANDLE;

// Subscribes to device-change events. With `interfaceClass` set, device-interface events of other
// classes are not delivered; volume events reach every subscriber. Null for an empty callback.
HDEVNOTIFY RegisterDeviceNotification(DeviceChangeCallback callback,
                                      const GUID* interfaceClass = nullptr);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);
// Delivers an event to the subscribers in registration order; returns how many got it.
int FireDeviceChange(const DeviceChangeEvent& event);

}  // namespace win
