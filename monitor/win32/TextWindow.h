// A long text for a user without a console (help started from Explorer or a shortcut): a window of
// its own, sized to the text but never larger than 90 % of the work area of the screen, centred on
// it, the text in a read-only field that scrolls, and an OK button (Enter and Esc close it too).
// A message box would be as tall as the text, its OK button below the screen.
#pragma once

#include <windows.h>

#include <string>

// Makes the window, shown; it destroys itself when closed.
HWND CreateTextWindow(const std::wstring& title, const std::wstring& text);
// Shows the window and waits until the user closes it.
void ShowTextWindow(const std::wstring& title, const std::wstring& text);
