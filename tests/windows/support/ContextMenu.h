// A context menu worked the way a user works it from the keyboard, for the tests of the windows'
// menus: kept apart from <windows.h> like WindowsTestSupport.h.
//
// The pointer is first moved to the screen's corner, so that it hovers over no entry (on Xvfb it
// starts in the middle of the screen, where a long menu would lie under it and hover would choose).
// Then, on a timer that runs inside the menu's own loop, each step looks at what the menu shows and
// posts one key: Down until the entry of the path at that level is highlighted, Right into a
// submenu, Enter on the last entry. An entry not there, or greyed, is not chosen: the menu closes
// and `trouble` says why. A message box the chosen entry shows is read and answered with OK.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct TMenuRun {
  // Every entry as the menu showed it, in order, a submenu's entries after it indented by two
  // spaces: the text, then " [x]" when checked, " (*)" or " ( )" for a radio group's entry, and
  // " (disabled)" when greyed; a separator is "-".
  std::vector<std::wstring> entries;
  bool chosen = false;     // the entry at the path was found, enabled, and chosen
  std::string trouble;     // why not
  long left = 0, top = 0;  // where the menu opened, on the screen
  // The message boxes shown meanwhile, each as "caption: text".
  std::vector<std::wstring> boxes;
};

// Runs `open`, which makes the context menu show and returns once it has closed (SendMessage of
// WM_CONTEXTMENU, or of the keys that open it), and works the menu as above. An empty path closes
// it with Escape once described.
TMenuRun RunContextMenu(const std::function<void()>& open, const std::vector<std::wstring>& path);
// The right button's way: WM_CONTEXTMENU to `window` (an HWND) at (x, y) of its client area.
TMenuRun ChooseFromContextMenu(void* window, const std::vector<std::wstring>& path, int x = 10, int y = 10);
