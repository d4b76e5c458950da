// Shared by the window tests: one QApplication for the test program (Qt's offscreen platform, set
// by the test's environment), and the memo's text with the document's paragraph breaks as "\n".
#pragma once

#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTest>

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
