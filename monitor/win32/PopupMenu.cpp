/*
 * Builds a Win32 menu level by level, giving each command an id that is also its place in a list
 * of functions shared by all levels, so the menu's owner can run the chosen one after the menu
 * closes.
 */
#include "PopupMenu.h"

#include "WideText.h"

void TPopupMenu::Add(const std::wstring& text, std::function<void()> run, TMenuLook look) {
  MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  item.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
  item.fType = MFT_STRING | (look.mark == TMenuLook::Radio ? MFT_RADIOCHECK : 0);
  item.fState = (look.checked ? MFS_CHECKED : MFS_UNCHECKED) | (look.enabled ? MFS_ENABLED : MFS_GRAYED);
  // Taken before the function is stored: with firstId_ 100 and three commands kept, this one gets
  // 103 and index 3.
  item.wID = firstId_ + static_cast<UINT>(commands_->size());
  item.dwTypeData = const_cast<wchar_t*>(text.c_str());
  ::InsertMenuItemW(menu_, static_cast<UINT>(::GetMenuItemCount(menu_)), TRUE, &item);
  commands_->push_back(std::move(run));
}

void TPopupMenu::AddSeparator() { ::AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr); }

TPopupMenu TPopupMenu::AddSubmenu(const std::wstring& text, bool enabled) {
  // The submenu belongs to its entry: destroying the whole menu destroys it too.
  const HMENU submenu = ::CreatePopupMenu();
  ::AppendMenuW(menu_, MF_POPUP | (enabled ? MF_ENABLED : MF_GRAYED), reinterpret_cast<UINT_PTR>(submenu),
                text.c_str());
  // Passing on the same list and first id keeps ids unique across the levels.
  return TPopupMenu(submenu, *commands_, firstId_);
}

void TPopupMenu::AddCommand(const std::string& text, std::function<void()> run, TMenuLook look) {
  Add(Wide(text), std::move(run), look);
}

std::unique_ptr<TMenuBuilder> TPopupMenu::AddSubmenuLevel(const std::string& text) {
  return std::make_unique<TPopupMenu>(AddSubmenu(Wide(text)));
}
