// The terminal engine, fed any bytes: the first three bytes choose the screen's size and its
// scrollback, a fourth how the rest is cut into deliveries and whether the screen is resized
// halfway. The same bytes go whole to one screen and cut to another, and both must end the same
// (cells, attributes, cursor, modes, scrollback, title, replies): no state may depend on where a
// delivery ended. Each screen must also be well formed: the cursor on it, every cell a printable
// character (U+FFFD for what was bad) or the right half of a wide one right after it, and the
// scrollback within its bound.
#include "TerminalEngine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

#define CHECK(condition)                                                        \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "terminal engine fuzzer: failed: %s\n", #condition); \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

bool SameLine(const TTermLine& a, const TTermLine& b) {
  if (a.wrapped != b.wrapped || a.cells.size() != b.cells.size()) return false;
  for (std::size_t i = 0; i < a.cells.size(); ++i)
    if (a.cells[i].ch != b.cells[i].ch || a.cells[i].combining != b.cells[i].combining ||
        a.cells[i].attrs != b.cells[i].attrs)
      return false;
  return true;
}

void CheckWellFormed(const TTerminalScreen& s, std::size_t scrollbackBound) {
  CHECK(s.CursorRow() >= 0 && s.CursorRow() < s.Rows());
  CHECK(s.CursorColumn() >= 0 && s.CursorColumn() < s.Columns());
  CHECK(s.Scrollback().size() <= scrollbackBound);
  for (int r = 0; r < s.Rows(); ++r) {
    const TTermLine& line = s.Line(r);
    CHECK(line.cells.size() == static_cast<std::size_t>(s.Columns()));
    for (int c = 0; c < s.Columns(); ++c) {
      const char32_t ch = line.cells[static_cast<std::size_t>(c)].ch;
      const bool tail = ch == TTermCell::kWideTail;
      const bool next = c + 1 < s.Columns() && line.cells[static_cast<std::size_t>(c + 1)].ch == TTermCell::kWideTail;
      if (tail) {
        CHECK(c > 0);
        const char32_t lead = line.cells[static_cast<std::size_t>(c - 1)].ch;
        CHECK(lead != TTermCell::kWideTail && TerminalCharWidth(lead) == 2);
        continue;
      }
      CHECK(ch >= 0x20 && ch != 0x7F && !(ch >= 0x80 && ch < 0xA0) && ch <= 0x10FFFF);
      CHECK(!(ch >= 0xD800 && ch <= 0xDFFF));
      CHECK(TerminalCharWidth(ch) != 0);
      CHECK((TerminalCharWidth(ch) == 2) == next);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int columns = 1 + data[0] % 40;
  const int rows = 1 + data[1] % 12;
  const std::size_t scrollback = data[2] % 9;
  const std::uint8_t cuts = data[3];
  data += 4;
  size -= 4;

  TTerminalScreen whole(columns, rows, scrollback);
  TTerminalScreen split(columns, rows, scrollback);
  const bool resize = (cuts & 0x80) != 0;
  const std::size_t half = size / 2;
  whole.Feed(data, half);
  // Deliveries of 1 to 8 bytes, their lengths from a small generator seeded by the fourth byte.
  std::uint32_t state = cuts | 1u;
  auto feedCut = [&](const std::uint8_t* from, std::size_t count) {
    std::size_t at = 0;
    while (at < count) {
      state = state * 1103515245u + 12345u;
      const std::size_t n = std::min<std::size_t>(1 + (state >> 16) % 8, count - at);
      split.Feed(from + at, n);
      at += n;
    }
  };
  feedCut(data, half);
  if (resize) {
    const int newColumns = 1 + (cuts >> 1) % 30;
    const int newRows = 1 + (cuts >> 3) % 10;
    whole.Resize(newColumns, newRows);
    split.Resize(newColumns, newRows);
  }
  whole.Feed(data + half, size - half);
  feedCut(data + half, size - half);

  CheckWellFormed(whole, scrollback);
  CheckWellFormed(split, scrollback);
  CHECK(whole.CursorRow() == split.CursorRow() && whole.CursorColumn() == split.CursorColumn());
  CHECK(whole.CursorVisible() == split.CursorVisible() && whole.AlternateScreen() == split.AlternateScreen());
  CHECK(whole.Attributes() == split.Attributes());
  CHECK(whole.Title() == split.Title());
  CHECK(whole.Title().size() <= TVtParser::kMaxOsc);
  CHECK(whole.TakeReplies() == split.TakeReplies());
  for (int r = 0; r < whole.Rows(); ++r) CHECK(SameLine(whole.Line(r), split.Line(r)));
  CHECK(whole.Scrollback().size() == split.Scrollback().size());
  for (std::size_t i = 0; i < whole.Scrollback().size(); ++i)
    CHECK(SameLine(whole.Scrollback()[i], split.Scrollback()[i]));
  return 0;
}
