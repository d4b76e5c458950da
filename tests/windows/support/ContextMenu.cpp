/*
 * Works a popup menu from inside its own modal loop. RunContextMenu keeps a TChooser on its stack,
 * points the shared `chooser` at it and starts a thread timer; it then calls `open`, which blocks
 * while the menu's loop dispatches Step. Step reads the menus on screen afresh, posts at most one
 * key and returns, so that the next tick sees what that key did. The results gather in
 * chooser->run and are handed back once `open` has returned.
 */
#include "ContextMenu.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <map>

namespace {

constexpr UINT kStepMs = 30;
constexpr ULONGLONG kGiveUpMs = 20000;
// Counted only once the menu has been seen. At 30 ms a step, 200 steps take about 6 s, so this
// limit normally ends a stuck walk before the 20 s deadline, which mainly bounds the wait for the
// menu to show.
constexpr int kMostSteps = 200;

struct TChooser {
  std::vector<std::wstring> path;
  TMenuRun run;
  HMENU root = nullptr;
  bool done = false;  // the keys that choose (or close) have been posted
  int steps = 0;
  ULONGLONG deadline = 0;
};
TChooser* chooser = nullptr;  // the menu being worked (one at a time, on the test's thread)

std::wstring ItemText(HMENU menu, int index) {
  wchar_t text[256] = {};
  ::GetMenuStringW(menu, static_cast<UINT>(index), text, 256, MF_BYPOSITION);
  return text;
}

MENUITEMINFOW ItemInfo(HMENU menu, int index) {
  MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  item.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU;
  ::GetMenuItemInfoW(menu, static_cast<UINT>(index), TRUE, &item);
  return item;
}

// Recurses through the submenu handles, so submenus are listed without being opened, with the
// entries they hold at that moment.
void Describe(HMENU menu, const std::wstring& indent, std::vector<std::wstring>& out) {
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    const MENUITEMINFOW item = ItemInfo(menu, i);
    if (item.fType & MFT_SEPARATOR) {
      out.push_back(indent + L"-");
      continue;
    }
    std::wstring line = indent + ItemText(menu, i);
    // Tested before the plain check mark: a checked radio entry "Even" becomes "Even (*)", not
    // "Even [x]".
    if (item.fType & MFT_RADIOCHECK)
      line += (item.fState & MFS_CHECKED) ? L" (*)" : L" ( )";
    else if (item.fState & MFS_CHECKED)
      line += L" [x]";
    if (item.fState & MFS_DISABLED) line += L" (disabled)";
    out.push_back(line);
    if (item.hSubMenu != nullptr) Describe(item.hSubMenu, indent + L"  ", out);
  }
}

// The menus this thread shows now, each with its popup window.
std::map<HMENU, HWND> MenusShown() {
  std::map<HMENU, HWND> shown;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND wnd, LPARAM found) -> BOOL {
        wchar_t name[16] = {};
        ::GetClassNameW(wnd, name, 16);
        // "#32768" is the system's window class for popup menus; the window itself is asked which
        // HMENU it shows.
        if (std::wstring(name) == L"#32768" && ::IsWindowVisible(wnd))
          if (const auto menu = reinterpret_cast<HMENU>(::SendMessageW(wnd, MN_GETHMENU, 0, 0)))
            (*reinterpret_cast<std::map<HMENU, HWND>*>(found))[menu] = wnd;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&shown));
  return shown;
}

// With nothing highlighted the answer is -1, which equals no target, so Step starts with a Down.
int Highlighted(HMENU menu) {
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i)
    if (ItemInfo(menu, i).fState & MFS_HILITE) return i;
  return -1;
}

// The whole text must match, including any "&" or tabbed shortcut; of two equal entries the first
// wins.
int Find(HMENU menu, const std::wstring& text) {
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i)
    if (!(ItemInfo(menu, i).fType & MFT_SEPARATOR) && ItemText(menu, i) == text) return i;
  return -1;
}

void GiveUp(const std::string& why) {
  chooser->run.trouble = why;
  chooser->done = true;
  ::EndMenu();
}

// Answers a message box of this thread: its caption and text noted, then OK.
void AnswerBoxes() {
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND wnd, LPARAM) -> BOOL {
        wchar_t name[16] = {};
        ::GetClassNameW(wnd, name, 16);
        // "#32770" is the system's dialog class. Hiding the window below makes this visibility
        // test skip it on later ticks.
        if (std::wstring(name) != L"#32770" || !::IsWindowVisible(wnd)) return TRUE;
        wchar_t caption[256] = {}, text[1024] = {};
        ::GetWindowTextW(wnd, caption, 256);
        ::GetDlgItemTextW(wnd, 0xFFFF, text, 1024);  // a message box's text is its static 0xFFFF
        chooser->run.boxes.push_back(std::wstring(caption) + L": " + text);
        ::PostMessageW(wnd, WM_COMMAND, IDOK, 0);
        ::ShowWindow(wnd, SW_HIDE);  // noted once
        return TRUE;
      },
      0);
}

void CALLBACK Step(HWND, UINT, UINT_PTR, DWORD) {
  if (chooser == nullptr) return;
  // Comes before the `done` test because a box raised by the chosen entry appears after the last
  // key, and `open` may not return until it is answered.
  AnswerBoxes();
  const std::map<HMENU, HWND> shown = MenusShown();
  if (chooser->done) {
    if (!shown.empty() && ::GetTickCount64() > chooser->deadline) ::EndMenu();  // the last key did not close it
    return;
  }
  if (chooser->root == nullptr) {
    // The root is taken only when exactly one menu shows, so that it cannot be mistaken for a
    // submenu.
    if (shown.size() != 1) {
      if (::GetTickCount64() > chooser->deadline) GiveUp("no menu showed");
      return;
    }
    chooser->root = shown.begin()->first;
    Describe(chooser->root, L"", chooser->run.entries);
    RECT at{};
    ::GetWindowRect(shown.begin()->second, &at);
    chooser->run.left = at.left;
    chooser->run.top = at.top;
    if (chooser->path.empty()) {
      chooser->done = true;
      ::PostMessageW(shown.begin()->second, WM_KEYDOWN, VK_ESCAPE, 0);
      return;
    }
  }
  if (++chooser->steps > kMostSteps || ::GetTickCount64() > chooser->deadline)
    return GiveUp("the entry was not reached");
  // Down the path, as far as its menus show; the deepest one shown gets the next key.
  HMENU menu = chooser->root;
  // Each tick walks again from the root. For the path {"Line", "9600"}: Down until "Line" is
  // highlighted, Right, then, once the submenu shows, Down until "9600" is highlighted, and Enter.
  for (std::size_t level = 0; level < chooser->path.size(); ++level) {
    const auto window = shown.find(menu);
    if (window == shown.end()) return;  // a submenu still opening
    const int target = Find(menu, chooser->path[level]);
    if (target < 0)
      return GiveUp("no entry \"" + std::string(chooser->path[level].begin(), chooser->path[level].end()) + "\"");
    const MENUITEMINFOW item = ItemInfo(menu, target);
    const bool last = level + 1 == chooser->path.size();
    if (item.fState & MFS_DISABLED) return GiveUp("the entry is greyed");
    if (!last && item.hSubMenu == nullptr) return GiveUp("the entry has no submenu");
    const HWND popup = window->second;
    if (Highlighted(menu) != target) {
      ::PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
      return;
    }
    if (last) {
      // Set before Enter is posted, so that no later tick sends another key. `chosen` means that
      // Enter was posted, not that the command has run.
      chooser->done = chooser->run.chosen = true;
      ::PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
      return;
    }
    if (shown.count(item.hSubMenu) == 0) {
      ::PostMessageW(popup, WM_KEYDOWN, VK_RIGHT, 0);
      return;
    }
    menu = item.hSubMenu;
  }
}

}  // namespace

TMenuRun RunContextMenu(const std::function<void()>& open, const std::vector<std::wstring>& path) {
  TChooser state;
  state.path = path;
  state.deadline = ::GetTickCount64() + kGiveUpMs;
  chooser = &state;
  ::SetCursorPos(0, 0);
  // Without a window the ticks arrive in this thread's queue and Step runs on this thread, so
  // `chooser` needs no lock.
  const UINT_PTR timer = ::SetTimer(nullptr, 0, kStepMs, &Step);
  open();
  ::KillTimer(nullptr, timer);
  // A tick still queued after KillTimer finds null here and returns, instead of touching `state`
  // after it is gone.
  chooser = nullptr;
  if (state.root == nullptr && state.run.trouble.empty()) state.run.trouble = "no menu showed";
  return state.run;
}

// WM_CONTEXTMENU carries screen coordinates, hence the conversion from the client area.
TMenuRun ChooseFromContextMenu(void* window, const std::vector<std::wstring>& path, int x, int y) {
  const auto wnd = static_cast<HWND>(window);
  return RunContextMenu(
      [&] {
        POINT at{x, y};
        ::ClientToScreen(wnd, &at);
        ::SendMessageW(wnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(wnd), MAKELPARAM(at.x, at.y));
      },
      path);
}
