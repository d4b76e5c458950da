// The memo model under any sequence of appends (with and without a scrollback bound), typing,
// deleting, caret moves, selections, layouts and clearing, run beside a reference: a plain string
// with a caret and an anchor, which does each operation the simplest way. After every operation the
// model must hold the reference's text, caret and anchor; its line index must match the line
// breaks; while it counts rows, each line's rows must cover the line in order, keep to the wrap rule
// and add up to the counts the model keeps; and an append that trims must report as dropped the rows
// that went from the front.
#include "Ansi.h"
#include "MemoModel.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, int step) {
  std::fprintf(stderr, "memo model fuzzer: %s (after operation %d)\n", what, step);
  std::abort();
}

struct Reference {
  std::string text;
  std::int64_t caret = 0;
  std::int64_t anchor = 0;
  std::int64_t scrollback = 0;

  std::int64_t Length() const { return static_cast<std::int64_t>(text.size()); }
  std::int64_t SelectionStart() const { return std::min(caret, anchor); }
  std::int64_t SelectionEnd() const { return std::max(caret, anchor); }
  std::int64_t LineStartAt(std::int64_t p) const {
    while (p > 0 && text[static_cast<std::size_t>(p - 1)] != '\n') --p;
    return p;
  }
  std::int64_t LineEndAt(std::int64_t p) const {
    const std::size_t brk = text.find('\n', static_cast<std::size_t>(p));
    return brk == std::string::npos ? Length() : static_cast<std::int64_t>(brk);
  }
  void Place(std::int64_t to, bool select) {
    caret = std::clamp<std::int64_t>(to, 0, Length());
    if (!select) anchor = caret;
  }
  void Replace(std::int64_t from, std::int64_t to, const std::string& bytes) {
    text.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), bytes);
  }

  // The append rule: each line on a line of its own; whole lines go from the front while the text
  // is over the bound, but never the newest line. Returns how much of the old text went.
  std::int64_t Append(const std::vector<std::string>& lines) {
    bool endsInBreak = text.empty() || text.back() == '\n';
    std::string combined = text;
    std::size_t newest = 0;
    for (const std::string& line : lines) {
      newest = combined.size() + (endsInBreak ? 0 : 1);
      combined += endsInBreak ? line + "\n" : "\n" + line;
      endsInBreak = endsInBreak || line.empty();
    }
    std::size_t cut = 0;
    while (scrollback > 0 && combined.size() - cut > static_cast<std::size_t>(scrollback)) {
      const std::size_t brk = combined.find('\n', cut);
      if (brk == std::string::npos || brk + 1 > newest) break;
      cut = brk + 1;
    }
    const auto held = static_cast<std::int64_t>(text.size());
    text = combined.substr(cut);
    caret = anchor = Length();
    return std::min<std::int64_t>(static_cast<std::int64_t>(cut), held);
  }
};

class Listener : public TMemoListener {
 public:
  void MemoChanged(const TMemoChange& change) override {
    textChanged = textChanged || change.text;
    rowsDropped += change.rowsDropped;
  }
  bool textChanged = false;
  std::int64_t rowsDropped = 0;
};

// What typing a UTF-16 text leaves: Windows-1252 bytes, "?" for what it lacks, CR LF and CR as LF.
std::string TypedBytes(const std::u16string& typed) {
  static const std::map<char16_t, char> ansi = [] {
    std::map<char16_t, char> m;
    for (int b = 0; b < 256; ++b) m[AnsiToUnicode(static_cast<std::uint8_t>(b))] = static_cast<char>(b);
    return m;
  }();
  std::string bytes;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const char16_t ch = typed[i];
    if (ch == u'\r') {
      if (i + 1 == typed.size() || typed[i + 1] != u'\n') bytes += '\n';
    } else if (ch >= 0xD800 && ch < 0xDC00 && i + 1 < typed.size() && typed[i + 1] >= 0xDC00 && typed[i + 1] < 0xE000) {
      bytes += '?';
      ++i;
    } else {
      const auto it = ansi.find(ch);
      bytes += it == ansi.end() ? '?' : it->second;
    }
  }
  return bytes;
}

std::string LineBytes(FuzzedDataProvider& in) {
  std::string line = in.ConsumeRandomLengthString(80);
  std::replace(line.begin(), line.end(), '\n', ' ');  // the lines a delivery makes hold no break
  return line;
}

std::u16string Typed(FuzzedDataProvider& in) {
  static const char16_t kSome[] = {u'a',      u' ',      u'\r',     u'\n',     u'_',  u'\u00E9', u'\u20AC',
                                   u'\u0081', u'\u4E2D', u'\xD83D', u'\xDE00', u'\t', u'.'};
  std::u16string typed;
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 12);
  for (std::size_t i = 0; i < count; ++i)
    typed += in.ConsumeBool() ? kSome[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kSome) - 1)]
                              : in.ConsumeIntegral<char16_t>();
  return typed;
}

void CheckRows(const TMemoModel& model, int step) {
  if (!model.RowsCounted()) return;
  std::int64_t row = 0;
  for (std::int64_t line = 0; line < model.LineCount(); ++line) {
    if (model.LineRow(line) != row) Fail("a line's first row is not the sum of the rows before it", step);
    std::int64_t rows = 0;
    std::int64_t at = model.LineStart(line);
    bool last = false;
    model.ForEachRowOfLine(line, [&](const TMemoRow& r) {
      if (last || r.begin != at) Fail("a line's rows do not follow each other", step);
      if (r.end < r.begin || (r.end == r.begin && r.end != model.LineEnd(line)))
        Fail("a row is empty before its line's end", step);
      // What a row shows, but for the spaces it ends with, fits the width unless it is one character.
      double width = 0;
      std::int64_t end = r.end;
      while (end > r.begin && model.Text()[static_cast<std::size_t>(end - 1)] == ' ') --end;
      for (std::int64_t i = r.begin; i < end; ++i)
        width += model.Advance(static_cast<std::uint8_t>(model.Text()[static_cast<std::size_t>(i)]));
      if (r.wrapped && end - r.begin > 1 && width > model.WrapWidth())
        Fail("a wrapped row is wider than the memo", step);
      last = !r.wrapped;
      at = r.end;
      ++rows;
      return true;
    });
    if (!last || at != model.LineEnd(line)) Fail("a line's rows do not reach its end", step);
    if (rows != model.RowsOfLine(line)) Fail("a line's row count is not its rows", step);
    row += rows;
  }
  if (row != model.RowCount()) Fail("the row count is not the sum of the lines' rows", step);
  if (model.LineAtRow(model.CaretRow()) != model.LineOf(model.Caret()))
    Fail("the caret's row is on another line", step);
}

// The whole check costs a pass over the text: on a long text it runs after every 16th operation
// and the last, the text, caret and selection after every one.
void Check(const TMemoModel& model, const Reference& ref, int step, bool whole) {
  if (model.Text() != ref.text) Fail("the text differs from the reference", step);
  if (model.Caret() != ref.caret) Fail("the caret differs from the reference", step);
  if (model.Anchor() != ref.anchor) Fail("the anchor differs from the reference", step);
  if (model.SelectedText() !=
      std::string_view(ref.text).substr(static_cast<std::size_t>(ref.SelectionStart()),
                                        static_cast<std::size_t>(ref.SelectionEnd() - ref.SelectionStart())))
    Fail("the selected text differs from the reference", step);
  if (!whole) return;
  std::int64_t line = 0;
  if (model.LineStart(0) != 0) Fail("the first line does not start at 0", step);
  for (std::int64_t i = 0; i < ref.Length(); ++i) {
    if (model.LineOf(i) != line) Fail("a position is said to be on another line", step);
    if (ref.text[static_cast<std::size_t>(i)] == '\n') {
      if (model.LineEnd(line) != i) Fail("a line does not end at its break", step);
      ++line;
      if (line >= model.LineCount() || model.LineStart(line) != i + 1)
        Fail("a line does not start after a break", step);
    }
  }
  if (model.LineCount() != line + 1) Fail("the line count is not the breaks + 1", step);
  if (model.LineOf(ref.Length()) != line || model.LineEnd(line) != ref.Length()) Fail("the last line is wrong", step);
  CheckRows(model, step);
}

// Where a caret key takes the caret, by the reference; the word and row moves ask the model where
// words and rows are, and only what they answer is checked.
std::int64_t Target(const TMemoModel& model, const Reference& ref, TCaretMove move, bool select, int step) {
  const bool selection = ref.caret != ref.anchor;
  switch (move) {
    case TCaretMove::NextChar: return selection && !select ? ref.SelectionEnd() : ref.caret + 1;
    case TCaretMove::PreviousChar: return selection && !select ? ref.SelectionStart() : ref.caret - 1;
    case TCaretMove::NextWord: {
      const std::int64_t to = model.WordRight(ref.caret);
      if (to > ref.Length() || to < ref.caret || (to == ref.caret && ref.caret < ref.Length()))
        Fail("a word to the right is not to the right", step);
      return to;
    }
    case TCaretMove::PreviousWord: {
      const std::int64_t to = model.WordLeft(ref.caret);
      if (to < 0 || to > ref.caret || (to == ref.caret && ref.caret > 0))
        Fail("a word to the left is not to the left", step);
      return to;
    }
    case TCaretMove::RowStart:
    case TCaretMove::RowEnd: {
      if (!model.RowsCounted())
        return move == TCaretMove::RowStart ? ref.LineStartAt(ref.caret) : ref.LineEndAt(ref.caret);
      TMemoRow row{};
      model.CaretRow(&row);
      if (row.begin < ref.LineStartAt(ref.caret) || row.begin > ref.caret || row.end < ref.caret ||
          row.end > ref.LineEndAt(ref.caret))
        Fail("the caret's row does not hold the caret", step);
      return move == TCaretMove::RowStart ? row.begin : row.end;
    }
    case TCaretMove::LineStart: return ref.LineStartAt(ref.caret);
    case TCaretMove::LineEnd: return ref.LineEndAt(ref.caret);
    case TCaretMove::TextStart: return 0;
    case TCaretMove::TextEnd: return ref.Length();
  }
  return ref.caret;
}

void Layout(FuzzedDataProvider& in, TMemoModel& model) {
  TMemoModel::Advances advances;
  advances.fill(in.ConsumeIntegralInRange<int>(0, 12));
  const int special = in.ConsumeIntegralInRange<int>(0, 8);
  for (int i = 0; i < special; ++i)
    advances[in.ConsumeIntegral<std::uint8_t>()] = in.ConsumeIntegralInRange<int>(0, 40);
  model.SetAdvances(advances);
  model.SetWrapWidth(in.ConsumeIntegralInRange<int>(0, 300) / 2.0);
  model.Relayout();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  TMemoModel model;
  Listener listener;
  model.SetListener(&listener);
  Reference ref;

  for (int step = 0; in.remaining_bytes() > 0 && step < 400; ++step) {
    listener = Listener{};
    const std::string before = ref.text;
    const auto op = in.ConsumeIntegralInRange<int>(0, 14);
    const bool select = in.ConsumeBool();
    const auto move = static_cast<TCaretMove>(in.ConsumeIntegralInRange<int>(0, 9));
    switch (op) {
      case 0:
      case 1: {  // a delivery: one to three lines
        std::vector<std::string> lines;
        const int count = in.ConsumeIntegralInRange<int>(1, 3);
        for (int i = 0; i < count; ++i) lines.push_back(LineBytes(in));
        // The rows of the old text, to tell the rows that a trim takes.
        const bool rows = model.RowsCounted();
        std::vector<std::int64_t> lineRows;
        for (std::int64_t l = 0; rows && l < model.LineCount(); ++l) lineRows.push_back(model.LineRow(l));
        const std::int64_t rowCount = rows ? model.RowCount() : 0;
        const bool heldEndsInBreak = ref.text.empty() || ref.text.back() == '\n';
        const std::int64_t held = ref.Length();
        const std::int64_t gone = ref.Append(lines);
        if (lines.size() == 1) model.AppendLines({lines[0]});
        if (lines.size() == 2) model.AppendLines({lines[0], lines[1]});
        if (lines.size() == 3) model.AppendLines({lines[0], lines[1], lines[2]});
        if (rows) {
          // Every row before the line that now comes first went; when the old text went whole and
          // ended without a break, its last line's rows went too.
          std::int64_t expected = 0;
          if (gone == held && !heldEndsInBreak)
            expected = rowCount;
          else
            expected = lineRows[static_cast<std::size_t>(std::count(before.begin(), before.begin() + gone, '\n'))];
          if (listener.rowsDropped != expected) Fail("the rows dropped by a trim are not the rows that went", step);
        }
        break;
      }
      case 2: {  // many deliveries of one line each, far enough for the model to compact its front
        const std::string line = LineBytes(in);
        // Bounded, so that the text stays small enough to check after every operation.
        const int count = in.ConsumeIntegralInRange<int>(1, ref.scrollback > 0 ? 5000 : 20);
        for (int i = 0; i < count; ++i) {
          ref.Append({line});
          model.AppendLines({line});
        }
        break;
      }
      case 3: {  // typing or pasting over the selection
        const std::u16string typed = Typed(in);
        const std::string bytes = TypedBytes(typed);
        const std::int64_t from = ref.SelectionStart();
        ref.Replace(from, ref.SelectionEnd(), bytes);
        ref.Place(from + static_cast<std::int64_t>(bytes.size()), false);
        model.InsertTyped(typed);
        break;
      }
      case 4:
      case 5: {  // Delete or Backspace and the like: the selection, or up to where `move` goes
        std::int64_t from = ref.SelectionStart(), to = ref.SelectionEnd();
        if (op == 5 && from == to) {
          const std::int64_t target = std::clamp<std::int64_t>(Target(model, ref, move, false, step), 0, ref.Length());
          from = std::min(target, ref.caret);
          to = std::max(target, ref.caret);
        }
        if (op == 5 || from != to) {
          ref.Replace(from, to, "");
          ref.caret = ref.anchor = from;
        }
        if (op == 4)
          model.DeleteSelection();
        else
          model.DeleteSelectionOr(move);
        break;
      }
      case 6: {  // a click (with Shift: extend the selection)
        const std::int64_t to = in.ConsumeIntegralInRange<std::int64_t>(-3, ref.Length() + 3);
        ref.Place(to, select);
        model.SetCaret(TMemoSpot{to, in.ConsumeBool()}, select);
        break;
      }
      case 7:  // a caret key (with Shift: extend the selection)
        ref.Place(Target(model, ref, move, select, step), select);
        model.MoveCaret(move, select);
        break;
      case 8: {  // Up, Down, Page Up, Page Down
        const std::int64_t rows = in.ConsumeIntegralInRange<int>(-4, 4);
        TMemoRow row{};
        const std::int64_t from = model.RowsCounted() ? model.CaretRow(&row) : 0;
        model.MoveCaretByRows(rows, select);
        if (model.RowsCounted()) {
          const std::int64_t target = std::clamp<std::int64_t>(from + rows, 0, model.RowCount() - 1);
          if (target == from && rows != 0) {
            if (model.Caret() != (rows < 0 ? 0 : ref.Length()))
              Fail("a row move past the edge does not go to its end", step);
          } else if (model.CaretRow() != target) {
            Fail("a row move does not reach its row", step);
          }
          ref.caret = model.Caret();
        }
        if (!select) ref.anchor = ref.caret;
        break;
      }
      case 9:
        ref.anchor = 0;
        ref.caret = ref.Length();
        model.SelectAll();
        break;
      case 10: {  // a double click
        const std::int64_t at = in.ConsumeIntegralInRange<std::int64_t>(-2, ref.Length() + 2);
        model.SelectWordAt(at);
        const std::int64_t clamped = std::clamp<std::int64_t>(at, 0, ref.Length());
        if (model.Anchor() > clamped || model.Caret() < clamped ||
            model.SelectedText().find('\n') != std::string_view::npos)
          Fail("a double click selects more than a word of its own line", step);
        ref.anchor = model.Anchor();
        ref.caret = model.Caret();
        break;
      }
      case 11: {
        const std::int64_t chars = in.ConsumeIntegralInRange<std::int64_t>(-1, 300);
        ref.scrollback = std::max<std::int64_t>(chars, 0);
        model.SetScrollback(chars);
        break;
      }
      case 12:
        if (select)
          Layout(in, model);
        else
          model.StopCountingRows();
        break;
      case 13:
        ref.text.clear();
        ref.caret = ref.anchor = 0;
        model.Clear();
        break;
      case 14: model.PrepareForAppends(in.ConsumeIntegralInRange<std::size_t>(0, 1 << 16)); break;
    }
    Check(model, ref, step, ref.Length() < 2048 || step % 16 == 0);
    if (ref.text != before && !listener.textChanged) Fail("a change of the text was not reported", step);
  }
  Check(model, ref, -1, true);
  return 0;
}
