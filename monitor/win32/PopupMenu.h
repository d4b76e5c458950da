// A Win32 popup menu built as the monitor describes it (TMenuBuilder), or entry by entry.
#pragma once

#include "MenuBuilder.h"

#include "Win32Headers.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One level of a Win32 popup menu being built (the memo's context menu, as a window adds to it
// with TMemoControl::SetMenuExtension): commands, separators and submenus, in order. A command's mark and state say how
// it shows; what it runs is kept by the memo until the menu closes, and runs only if the user chose it.
class TPopupMenu : public TMenuBuilder {
 public:
  // `text` with its "&" key (and after a tab, a shortcut shown at the right).
  void Add(const std::wstring& text, std::function<void()> run, TMenuLook look = {});
  void AddSeparator();
  // A submenu entry: the menu it opens, which the caller fills.
  TPopupMenu AddSubmenu(const std::wstring& text, bool enabled = true);

  // The same for a menu described in UTF-8 (TMenuBuilder).
  void AddCommand(const std::string& text, std::function<void()> run, TMenuLook look) override;
  void AddSeparatorLine() override { AddSeparator(); }
  std::unique_ptr<TMenuBuilder> AddSubmenuLevel(const std::string& text) override;

  // The level `menu`, its commands' runs kept in `commands` by their id - `firstId` (the owner of
  // the menu runs the one chosen once the menu has closed).
  TPopupMenu(HMENU menu, std::vector<std::function<void()>>& commands, UINT firstId)
      : menu_(menu), commands_(&commands), firstId_(firstId) {}

 private:
  HMENU menu_;
  std::vector<std::function<void()>>* commands_;  // the runs by command id - firstId_
  UINT firstId_;
};
