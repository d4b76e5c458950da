// A context menu as the monitor describes it once for both windows: commands, separators and
// submenus, in order, each window building them with its own toolkit (a QMenu, a Win32 popup menu).
#pragma once

#include <functional>
#include <memory>
#include <string>

// How an entry shows: a plain entry, or one with a check mark or a radio group's dot when
// `checked`; greyed (and not to be chosen) unless `enabled`.
struct TMenuLook {
  enum TMark { Plain, Check, Radio } mark = Plain;
  bool checked = false;
  bool enabled = true;
};

// One level of a menu. `text` is UTF-8 with its "&" key. What a command runs is kept until the menu
// closes and runs only if the user chose it; the radio entries of one level form one group.
class TMenuBuilder {
 public:
  virtual ~TMenuBuilder() = default;
  virtual void AddCommand(const std::string& text, std::function<void()> run, TMenuLook look) = 0;
  virtual void AddSeparatorLine() = 0;
  // A submenu entry: the level it opens, which the caller fills (valid while this level is).
  virtual std::unique_ptr<TMenuBuilder> AddSubmenuLevel(const std::string& text) = 0;
};
