// The terminal views' model, worked by any bytes: the first two choose the screen's size, the rest
// is a script of deliveries, scrolls, selections and resizes. After each step the view must hold:
// its scroll position within the scrollback, every row's runs covering the line shown there column
// after column (a line kept from before a resize as wide as it was), and the selected
// text valid UTF-8 that is no longer than the lines kept could give.
#include "TerminalViewModel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      std::fprintf(stderr, "terminal view fuzzer: failed: %s\n", #condition); \
      std::abort();                                                           \
    }                                                                         \
  } while (0)

bool ValidUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<std::uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

void Check(const TTerminalViewModel& model, bool cursor) {
  const TTerminalScreen& screen = model.Screen();
  CHECK(model.ScrolledBack() >= 0 && model.ScrolledBack() <= model.MaxScrolledBack());
  for (int row = 0; row < screen.Rows(); ++row) {
    int column = 0;
    for (const TTermRun& run : model.Runs(row, cursor)) {
      CHECK(run.column == column);
      CHECK(run.columns >= 1);
      CHECK(!run.text.empty());
      column += run.columns;
    }
    // A line kept from before a resize keeps its width.
    CHECK(column == static_cast<int>(model.ShownLine(row).cells.size()));
  }
  const std::string text = model.SelectedText();
  CHECK(ValidUtf8(text));
  // At most every kept line whole: 8 bytes a cell (a character and its mark), and a line break.
  std::size_t most = 0;
  for (const TTermLine& line : screen.Scrollback()) most += line.cells.size() * 8 + 1;
  for (int row = 0; row < screen.Rows(); ++row) most += screen.Line(row).cells.size() * 8 + 1;
  CHECK(text.size() <= most);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  TTerminalViewModel model(1 + data[0] % 30, 1 + data[1] % 10, data[0] % 7);
  std::size_t at = 2;
  while (at < size) {
    const std::uint8_t op = data[at++];
    const int a = at < size ? data[at] : 0;
    const int b = at + 1 < size ? data[at + 1] : 0;
    switch (op % 6) {
      case 0:
      case 1: {  // a delivery of up to 32 bytes
        const std::size_t n = std::min<std::size_t>(1 + op / 8, size - at);
        model.Feed(data + at, n);
        at += n;
        break;
      }
      case 2:
        model.ScrollBy(a - 128);
        at += 1;
        break;
      case 3:
        model.StartSelection(a % 12 - 1, b % 32 - 1);
        at += 2;
        break;
      case 4:
        model.ExtendSelection(a % 12 - 1, b % 32 - 1);
        at += 2;
        break;
      case 5:
        model.Resize(1 + a % 30, 1 + b % 10);
        at += 2;
        break;
    }
    Check(model, (op & 0x40) != 0);
  }
  return 0;
}
