#include "Memo.h"

#include "Ansi.h"

#include <QKeyEvent>
#include <QSignalBlocker>
#include <QPlainTextDocumentLayout>
#include <QTextLayout>
#include <QtMath>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <array>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// Each byte value as its decimal digits followed by ".", padded to four characters so that every
// entry can be copied as one word; `length` says how many of them count.
struct ValueText {
  char text[4];
  std::uint8_t length;
};

constexpr std::array<ValueText, 256> MakeValueTable() {
  std::array<ValueText, 256> table{};
  for (int v = 0; v < 256; ++v) {
    ValueText& e = table[static_cast<std::size_t>(v)];
    int n = 0;
    if (v >= 100) e.text[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) e.text[n++] = static_cast<char>('0' + v / 10 % 10);
    e.text[n++] = static_cast<char>('0' + v % 10);
    e.text[n++] = '.';
    e.length = static_cast<std::uint8_t>(n);
  }
  return table;
}

constexpr std::array<ValueText, 256> kValueTable = MakeValueTable();

constexpr char kCountPrefix[] = "J\xF6tt: ";
constexpr char kCountSuffix[] = " db byte";

}  // namespace

// Qt lays a paragraph out with the document's wrap mode, and breaking at word boundaries or else
// anywhere costs time in proportion to the rest of the paragraph for every row that has no break
// opportunity: quadratic in the length of a value line (about 20 ms for 8192 characters, where
// breaking anywhere takes about 1 ms). A line of digits and dots has at most a few opportunities
// (Unicode line breaking keeps numbers together), so this layout lays such paragraphs out row by
// row with the same rule in linear time: each row ends at the last opportunity that fits, or, when
// none does, after as many characters as fit. Width, margins and line spacing are the editor's own,
// so the rows are the ones the editor's layout would make; every other paragraph is left to it.
//
// While no one can see the memo, no paragraph but the last is laid out: each keeps the rows it last
// had (one, for a paragraph never laid out, as Qt's own layout counts it), and is laid out when it
// is next asked for once the memo is seen again. The last paragraph is where the caret goes after
// an append, so it is always laid out.
class TMemoLayout : public QPlainTextDocumentLayout {
 public:
  TMemoLayout(QTextDocument* document, const QPlainTextEdit* editor)
      : QPlainTextDocumentLayout(document), editor_(editor) {}

  QRectF blockBoundingRect(const QTextBlock& block) const override {
    if (!block.isValid()) return {};
    if (unseen_ && block.next().isValid() && block.isVisible()) {
      MeasureFont();
      const qreal margin = document()->documentMargin();
      return QRectF(0, 0, Available() + 2 * margin, qMax(1, block.lineCount()) * rowHeight_);
    }
    if (block.layout()->lineCount() == 0) {
      const QString text = block.text();
      if (IsNumberLine(block, text)) LayOutNumberLine(block, text);
    }
    return QPlainTextDocumentLayout::blockBoundingRect(block);
  }

  void SetUnseen(bool unseen) { unseen_ = unseen; }

 protected:
  void documentChanged(int from, int charsRemoved, int charsAdded) override {
    // An edit inside one paragraph that has a layout is laid out again at once by the editor's
    // layout; without a layout it is left for the next use, which comes through here.
    const QTextBlock block = document()->findBlock(from);
    if (block.isValid() && block.layout()->lineCount() != 0 && IsNumberLine(block, block.text()))
      block.layout()->clearLayout();
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
  }

 private:
  static bool IsNumberLine(const QTextBlock& block, const QString& text) {
    if (text.isEmpty() || !block.isVisible()) return false;
    for (QChar ch : text)
      if (!((ch >= u'0' && ch <= u'9') || ch == u'.')) return false;
    return true;
  }

  // The width the editor lays its text out to: its viewport's, or any width when not wrapping.
  qreal Available() const {
    qreal available = editor_->lineWrapMode() == QPlainTextEdit::WidgetWidth ? editor_->viewport()->width() : 0;
    if (available <= 0) available = qreal(INT_MAX);
    return available - 2 * document()->documentMargin();
  }

  // The height of a row in the document's font; measured again when the font changes.
  void MeasureFont() const {
    const QFont font = document()->defaultFont();
    if (measured_ && font == measuredFont_) return;
    QTextLayout probe(QStringLiteral("0"), font);
    probe.beginLayout();
    QTextLine line = probe.createLine();
    line.setLeadingIncluded(true);
    line.setLineWidth(1000);
    rowHeight_ = line.height() + (line.leading() < 0 ? qCeil(line.leading()) : 0);
    probe.endLayout();
    measuredFont_ = font;
    measured_ = true;
  }

  // The line break opportunities inside `text`, in order, into breaks_.
  void FindBreaks(const QString& text) const {
    breaks_.clear();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at < text.size(); at = finder.toNextBoundary())
      breaks_.push_back(static_cast<int>(at));
  }

  void SetLineCount(const QTextBlock& block, int rows) const {
    QTextDocument* doc = document();
    const int linesBefore = doc->lineCount();
    const_cast<QTextBlock&>(block).setLineCount(rows);
    if (doc->lineCount() != linesBefore)
      Q_EMIT const_cast<TMemoLayout*>(this)->documentSizeChanged(documentSize());
  }

  void LayOutNumberLine(const QTextBlock& block, const QString& text) const {
    QTextDocument* doc = document();
    QTextOption option = doc->defaultTextOption();
    if (option.flags() & QTextOption::AddSpaceForLineAndParagraphSeparators) return;
    const bool wrap = option.wrapMode() != QTextOption::NoWrap && option.wrapMode() != QTextOption::ManualWrap;
    option.setWrapMode(QTextOption::WrapAnywhere);
    const qreal margin = doc->documentMargin();
    const qreal available = Available();

    breaks_.clear();
    if (wrap) FindBreaks(text);

    QTextLayout* layout = block.layout();
    layout->setTextOption(option);
    layout->beginLayout();
    qreal height = 0;
    auto nextBreak = breaks_.begin();
    for (;;) {
      QTextLine line = layout->createLine();
      if (!line.isValid()) break;
      line.setLeadingIncluded(true);
      line.setLineWidth(available);
      const int start = line.textStart();
      const int end = start + line.textLength();
      if (end < text.size()) {
        // The row ends at the last opportunity inside it, if there is one.
        while (nextBreak != breaks_.end() && *nextBreak <= start) ++nextBreak;
        int cut = -1;
        for (auto it = nextBreak; it != breaks_.end() && *it < end; ++it) cut = *it;
        if (cut > start) line.setNumColumns(cut - start, available);
      }
      line.setPosition(QPointF(margin, height));
      height += line.height();
      if (line.leading() < 0) height += qCeil(line.leading());
    }
    layout->endLayout();
    SetLineCount(block, layout->lineCount());
  }

  const QPlainTextEdit* editor_;
  mutable std::vector<int> breaks_;  // reused
  bool unseen_ = false;
  mutable bool measured_ = false;
  mutable QFont measuredFont_;
  mutable qreal rowHeight_ = 0;
};


void TDisplayLines::Format(const std::uint8_t* data, std::uint32_t size) {
  // A count line holds at most 6 + 10 + 8 characters; a value line 4 per byte. Four spare bytes let
  // the last table entry be copied whole.
  const std::size_t need = 32 + 4 * static_cast<std::size_t>(size) + 4;
  if (static_cast<std::size_t>(buffer_.size()) < need) buffer_.resize(static_cast<qsizetype>(need));
  char* const start = buffer_.data();
  char* out = start;

  std::memcpy(out, kCountPrefix, sizeof kCountPrefix - 1);
  out += sizeof kCountPrefix - 1;
  char digits[10];
  int n = 0;
  std::uint32_t rest = size;
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (n > 0) *out++ = digits[--n];
  std::memcpy(out, kCountSuffix, sizeof kCountSuffix - 1);
  out += sizeof kCountSuffix - 1;
  countLength_ = static_cast<std::size_t>(out - start);

  char* const values = out;
  for (std::uint32_t i = 0; i < size; ++i) {
    const ValueText& e = kValueTable[data[i]];
    std::memcpy(out, e.text, 4);
    out += e.length;
  }
  valueLength_ = static_cast<std::size_t>(out - values);
}

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
  auto* text = new QTextDocument(this);
  layout_ = new TMemoLayout(text, this);
  text->setDocumentLayout(layout_);
  setDocument(text);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Lines wrap at word boundaries; a word wider than the memo (a value line has no spaces) breaks
  // anywhere, so nothing ever needs horizontal scrolling. Breaking anywhere is also what keeps
  // laying out a long value line cheap.
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setReadOnly(false);
  // Tab moves the focus instead of typing a tab character.
  setTabChangesFocus(true);
  // The text only grows; an undo history of it would keep every edit for as long as the window lives.
  document()->setUndoRedoEnabled(false);
}

void TMemo::keyPressEvent(QKeyEvent* event) {
  const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
  if (tab && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    event->ignore();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TMemo::AppendLines(std::initializer_list<std::string_view> lines) {
  // The text ends in a line break exactly when its last line is empty (an empty text counts too).
  bool endsInBreak = document()->lastBlock().length() == 1;

  pending_.resize(0);  // keeps the capacity
  qsizetype newestStart = 0;
  for (std::string_view line : lines) {
    const qsizetype at = pending_.size();
    newestStart = endsInBreak ? at : at + 1;
    pending_.resize(at + static_cast<qsizetype>(line.size()) + 1);
    char16_t* out = reinterpret_cast<char16_t*>(pending_.data()) + at;
    if (!endsInBreak) *out++ = u'\n';
    for (char c : line) *out++ = AnsiToUnicode(static_cast<std::uint8_t>(c));
    if (endsInBreak) *out++ = u'\n';
    // After a line with a break before it the text ends with that line, unless the line is empty.
    endsInBreak = endsInBreak || line.empty();
  }

  if (scrollback_ > 0) TrimForAppend(newestStart);

  QTextCursor cursor = textCursor();
  cursor.movePosition(QTextCursor::End);  // also collapses any selection
  cursor.insertText(pending_);
  setTextCursor(cursor);
  if (onScreen_) ensureCursorVisible();
}

void TMemo::SetOnScreen(bool onScreen) {
  shown_ = onScreen;
  UpdateSeen();
}

void TMemo::hideEvent(QHideEvent* event) {
  // Also sent, spontaneously, when the window is minimized; the widget then still counts as visible.
  hidden_ = true;
  UpdateSeen();
  QPlainTextEdit::hideEvent(event);
}

void TMemo::showEvent(QShowEvent* event) {
  hidden_ = false;
  UpdateSeen();
  QPlainTextEdit::showEvent(event);
}

void TMemo::UpdateSeen() {
  const bool seen = shown_ && !hidden_;
  if (seen == onScreen_) return;
  onScreen_ = seen;
  layout_->SetUnseen(!seen);
  viewport()->setUpdatesEnabled(seen);
  if (seen) {
    // The scroll range and the view were left as they were while unseen: the end of the text comes
    // into view, laid out.
    Q_EMIT layout_->documentSizeChanged(layout_->documentSize());
    ensureCursorVisible();
  }
}

void TMemo::TrimForAppend(qsizetype newestStart) {
  QTextDocument* const doc = document();
  const qsizetype held = doc->characterCount() - 1;  // without the document's closing separator
  const qsizetype excess = held + pending_.size() - scrollback_;
  if (excess <= 0) return;

  // Seen as one text, the held text followed by the pending one: what goes is everything up to the
  // first line end at or after `excess` characters, but never the newest line.
  qsizetype cut = -1;
  if (excess <= held) {
    const QTextBlock block = doc->findBlock(static_cast<int>(excess - 1));
    if (block.next().isValid()) cut = block.position() + block.length();  // just after its break
  }
  if (cut < 0) {
    // The cut lies in the pending text (the held text's last line ends with the pending text's
    // leading break, if it has one).
    const qsizetype from = qMax<qsizetype>(0, excess - held - 1);
    const qsizetype lineEnd = pending_.indexOf(u'\n', from);
    cut = lineEnd < 0 ? held + pending_.size() : held + lineEnd + 1;
  }
  cut = qMin(cut, held + newestStart);

  // The removal is an edit of its own, so that the layout sees it apart from the insertion at the
  // other end and lays out again only the lines next to the cut.
  // The editor hears nothing of the removal from the layout: it would place its view and reckon
  // its scroll range for a text that the insertion changes again at once; it does both after the
  // insertion. The whole view is drawn anew.
  QTextCursor front(doc);
  front.setPosition(static_cast<int>(qMin(cut, held)), QTextCursor::KeepAnchor);
  {
    const QSignalBlocker quiet(layout_);
    front.removeSelectedText();
  }
  viewport()->update();
  if (cut > held) pending_.remove(0, cut - held);
}
