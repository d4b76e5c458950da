// The terminal view of the window (--view terminal, View > Terminal): what the device sends drawn
// as a terminal draws it (colours, bold, underline, inverse, UTF-8, cursor moves), on a screen of
// as many columns and rows as the view's size holds in its monospaced font, with the lines that
// scrolled off its top kept (bounded) and a scroll bar through them. The text cannot be edited:
// keys go to the port as a terminal sends them, a paste sends the clipboard's text. Selection with
// the mouse, and Copy (Ctrl+Shift+C, the context menu) puts it on the clipboard.
#pragma once

#include "TerminalViewModel.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QMenu>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class TTerminalView : public QAbstractScrollArea {
 public:
  // `scrollbackLines`: the lines kept above the screen; `enter`: what Enter sends.
  TTerminalView(std::size_t scrollbackLines, std::string enter, QWidget* parent = nullptr);

  // What the device sent; the view is redrawn soon after, at most once a frame (kFrameMs) however
  // many deliveries come, and what the engine answers the device goes to OnSend at once.
  void Feed(const std::uint8_t* bytes, std::size_t size);

  // Where the bytes of keys, pastes and the engine's answers go (the port).
  std::function<void(const std::string& bytes)> OnSend;
  // Where a paste's bytes go instead, when set (the window's paced paste).
  std::function<void(const std::string& bytes)> OnPaste;
  // What the window adds to the context menu after Copy and Paste.
  std::function<void(QMenu& menu)> ExtendMenu;

  void Copy();
  void Paste();
  void SetEnter(std::string enter) { enter_ = std::move(enter); }

  const TTerminalViewModel& Model() const { return model_; }
  TTerminalViewModel& Model() { return model_; }
  QSize CellSize() const { return cell_; }
  // The size of the view that holds `columns` x `rows` cells, frame and scroll bar included.
  QSize SizeFor(int columns, int rows) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool focusNextPrevChild(bool next) override;  // Tab goes to the device, not to the next control
  bool event(QEvent* event) override;

 private:
  void Send(const std::string& bytes);
  void SendReplies();
  void FitScreen();
  void SyncScrollBar();
  QPoint CellAt(const QPoint& pos) const;

  static constexpr int kFrameMs = 16;
  void Redraw();  // soon, at most once a frame

  TTerminalViewModel model_;
  std::string enter_;
  QTimer redraw_;
  QElapsedTimer lastPaint_;
  QFont font_, bold_;
  QSize cell_;
  int ascent_ = 0;
  bool syncing_ = false;  // the scroll bar is being set from the model
  bool selecting_ = false;
};
