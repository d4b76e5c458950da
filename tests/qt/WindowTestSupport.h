// Shared by the window tests: one QApplication for the test program (Qt's offscreen platform, set
// by the test's environment), and the memo's text with the document's paragraph breaks as "\n".
#pragma once

#include "Unit1.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QString>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "window_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives until the program ends
  return *app;
}

inline std::string MemoText(const TForm1& form) { return form.Memo1->toPlainText().toStdString(); }

// The memo's lines (UTF-8), the empty one after a final line break included.
inline std::vector<std::string> MemoLines(const TMemo& memo) {
  std::vector<std::string> lines;
  for (const QString& line : memo.toPlainText().split(u'\n')) lines.push_back(line.toStdString());
  return lines;
}

// The memo text of deliveries, as the display shows them ("J\u00f6tt: " in UTF-8).
inline std::string CountLine(std::uint32_t n) { return "J\xC3\xB6tt: " + std::to_string(n) + " db byte"; }

// How long a window test waits for something that should come (generous: a loaded machine, ASan).
constexpr int kDeadlineMs = 10000;

// Runs the event loop until `done` holds or the deadline passes; answers `done()`.
template <typename Pred>
bool SpinUntil(Pred done, int deadlineMs = kDeadlineMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < deadlineMs) QTest::qWait(10);
  return done();
}

// Every entry of a menu, its submenus' entries indented under it: "text [x] (disabled)" (a check
// box only on checkable entries, "(disabled)" only on greyed ones); separators are left out.
inline void DescribeMenu(const QMenu* menu, const std::string& indent, std::vector<std::string>& out) {
  for (const QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    std::string line = indent + action->text().toStdString();
    if (action->isCheckable()) line += action->isChecked() ? " [x]" : " [ ]";
    if (!action->isEnabled()) line += " (disabled)";
    out.push_back(line);
    if (action->menu()) DescribeMenu(action->menu(), indent + "  ", out);
  }
}

// The popup menu that `open` opens (it sends the event that opens it), described; it is then
// closed, and the entry whose text is `trigger` (at any depth), when given, is triggered. Empty when
// no menu opened.
inline std::vector<std::string> PopupMenu(const std::function<void()>& open, const QString& trigger = {}) {
  std::vector<std::string> entries;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    DescribeMenu(menu, "", entries);
    std::function<QAction*(QMenu*)> find = [&](QMenu* m) -> QAction* {
      for (QAction* action : m->actions()) {
        if (action->text() == trigger) return action;
        if (action->menu())
          if (QAction* inner = find(action->menu())) return inner;
      }
      return nullptr;
    };
    QAction* chosen = trigger.isEmpty() ? nullptr : find(menu);
    menu->close();
    if (chosen) chosen->trigger();
  });
  open();
  return entries;
}

// The memo's context menu as the right button opens it, described (PopupMenu).
inline std::vector<std::string> MemoMenu(TMemo& memo, const QString& trigger = {}) {
  return PopupMenu(
      [&] {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), memo.mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(memo.viewport(), &event);
      },
      trigger);
}
