// The monitor's memo as a Win32 control: a view of a TMemoModel, which keeps the text (single-byte
// Windows-1252, "\n" between lines), its lines and the rows they wrap onto, the caret, the
// selection and the editing rules. The control measures its font once for the model, paints only
// the rows in view, turns keys and the mouse into the model's operations, scrolls with the caret
// (it shows no scroll bars; the wheel and the page keys scroll too) and takes the clipboard.
//
// Its text is drawn through a fixed Windows-1252 table with the W functions, so that it looks the
// same whatever the system's code page. WM_GETTEXT and WM_GETTEXTLENGTH answer its text with CR LF
// between lines, as a multi-line EDIT control does; WM_SETTEXT replaces it.
#pragma once

#include "MemoModel.h"
#include "PopupMenu.h"

#include "Win32Headers.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TMemoControl : private TMemoListener {
 public:
  // The control's window class.
  static constexpr const wchar_t* kClassName = L"TMemo";
  // Pixels between the text and the control's left and right edges, and above the first row.
  static constexpr int kMargin = 3;
  static constexpr int kTop = 1;

  // Creates the control as a visible child of `parent`, at the given place and size (its outer
  // size, border included), with the control id `id`.
  TMemoControl(HWND parent, int left, int top, int width, int height, int id);
  ~TMemoControl();
  TMemoControl(const TMemoControl&) = delete;
  TMemoControl& operator=(const TMemoControl&) = delete;

  HWND Handle() const { return wnd_; }

  // Appends each line at the end of the text as a line of its own, as TMemoModel::AppendLines
  // does; the caret ends after them and is scrolled into view.
  // While the memo does not follow new data, the caret, any selection and the view stay where they
  // are instead (TMemoModel::AppendLinesKeepingCaret).
  void AppendLines(std::initializer_list<std::string_view> lines);
  // The lines view's append, an open line shown as it grows (TMemoModel::AppendWithOpenLine),
  // following new data or not as AppendLines does.
  void AppendWithOpenLine(const std::vector<std::string_view>& closed, std::string_view open);

  // Whether appends show the end of the text: on by default. Switched on, the memo goes to the end
  // at once.
  void SetFollow(bool follow);
  bool Follow() const { return model_.Follow(); }
  // Whether the user can switch following: the context menu's "Follow new data" (after the editing
  // entries) and the Scroll Lock key. Off by default: the memo then offers only the editing entries
  // of an edit control's menu and always follows.
  // The control's outer size that shows `rows` rows of `columns` characters of its font (their
  // average width), its frame included.
  SIZE SizeFor(int columns, int rows) const;
  void OfferFollowSwitch(bool offered) { followOffered_ = offered; }
  bool FollowSwitchOffered() const { return followOffered_; }

  // Empties the memo (the context menu's "Clear" of the window).
  void Clear();

  const TMemoModel& Model() const { return model_; }
  // Bounds the text to `chars` characters, the oldest lines going first (0: no bound), as
  // TMemoModel::SetScrollback does.
  void SetScrollback(std::int64_t chars) { model_.SetScrollback(chars); }
  // The text as WM_GETTEXT gives it: UTF-16, CR LF between lines.
  std::wstring WindowText() const;
  // The first row in view.
  std::int64_t TopRow() const { return top_; }

  // Builds the entries a window adds to the context menu, after the memo's own entries: called
  // each time the menu opens, so that checks and greyed states are what they are now.
  void SetMenuExtension(std::function<void(TPopupMenu& menu)> extend) { extendMenu_ = std::move(extend); }

 private:
  static LRESULT CALLBACK WindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);

  void MemoChanged(const TMemoChange& change) override;

  void SetFont(HFONT font);
  void Measure();
  void Resized(int width, int height);
  int VisibleRows() const;
  void ScrollTo(std::int64_t row);
  void EnsureCaretVisible();
  RECT CaretRect() const;  // in client coordinates
  TMemoSpot SpotAt(int x, int y) const;
  void Paint(HDC dc, const RECT& area);
  void DrawRun(HDC dc, int x, int y, std::int64_t from, std::int64_t to);

  bool KeyDown(WPARAM key);
  void Char(wchar_t ch);
  void Copy() const;
  void Cut();
  void Paste();
  void ContextMenu(int x, int y);

  HWND wnd_ = nullptr;
  TMemoModel model_;
  HFONT font_ = nullptr;
  int rowHeight_ = 1;
  int charWidth_ = 1;  // the font's average character width
  int clientWidth_ = 0, clientHeight_ = 0;
  HDC buffer_ = nullptr;  // the off-screen picture that WM_PAINT draws into
  HBITMAP bufferBitmap_ = nullptr;
  int bufferWidth_ = 0, bufferHeight_ = 0;
  bool caretOn_ = true;           // the blink phase
  std::int64_t preparedAt_ = -1;  // the text's length when memory for appends was last made ready
  std::int64_t top_ = 0;          // the first row in view
  bool focused_ = false;
  bool followOffered_ = false;
  bool dragging_ = false;
  POINT dragAt_{};
  int wheel_ = 0;                 // wheel movement not yet turned into rows
  bool shiftF10_ = false;         // Shift+F10 opened the menu; its release is taken too
  wchar_t highHalf_ = 0;          // the first half of a typed character outside the BMP
  std::vector<wchar_t> runText_;  // one run's text and advances for drawing, reused
  std::vector<INT> runAdvances_;
  std::function<void(TPopupMenu& menu)> extendMenu_;
};
