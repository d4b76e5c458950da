/*
 * Turns received device data into samples in FFeed and shows them through FView as a live plot in
 * a window of its own. Bytes or closed lines enter through Feed or FeedLines, and a one-shot timer
 * then invalidates the plot area, so painting happens in WM_PAINT and not as the data arrives. The
 * picture on the screen, the saved PNG and the legend's hit test all build their scene from the
 * same feed, view and font, so they agree on where things lie. The window can be destroyed before
 * this object; FHandle is null from then on, while the samples remain.
 */
#include "PlotWindow.h"

#include "Ansi.h"
#include "PngWriter.h"
#include "WindowPlacement.h"

#include <commdlg.h>

#include <algorithm>
#include <sstream>

namespace {

// A length at 96 DPI, like the other layout numbers here; it goes through Scale before use.
constexpr int kRowHeight = 34;  // the row of the status text and the Save button, at the bottom
constexpr UINT_PTR kRedrawTimer = 1;

COLORREF Ref(TPlotRgb c) { return RGB(c.r, c.g, c.b); }

// The labels' bytes are the window's single-byte text.
std::wstring FromAnsi(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  // The cast to an unsigned byte comes first because char may be signed: byte 0xE9 would otherwise
  // be widened as a negative number.
  for (char c : text) out += static_cast<wchar_t>(AnsiToUnicode(static_cast<std::uint8_t>(c)));
  return out;
}

// The scene's text sizes with the font selected into `dc`, every text measured there.
TPlotFontMetrics SceneMetrics(HDC dc) {
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc, &tm);
  // The measuring function keeps `dc` itself, so it may be called only while that DC exists and
  // still has the font selected. Draw and Scene both build their scene before they put the old
  // font back.
  return {static_cast<int>(tm.tmAveCharWidth), static_cast<int>(tm.tmHeight), [dc](const std::string& text) {
            const std::wstring wide = FromAnsi(text);
            SIZE size{};
            ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
            return static_cast<int>(size.cx);
          }};
}

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  // The first call only counts the UTF-16 units, the second fills a string of exactly that size.
  // The length is passed explicitly, so no terminating zero is counted.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The system's words for the last error, without the line break it ends with.
std::string LastErrorText() {
  // Read before anything else, since later system calls may replace the thread's last error.
  const DWORD code = ::GetLastError();
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // `buffer`, hence the cast of a pointer to a pointer; LocalFree releases it. Without a message
  // for the code the text is the number, as in "error 5". A final full stop is taken off too,
  // because the text ends up inside a status line.
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n != 0 && buffer != nullptr ? std::wstring(buffer, n) : L"error " + std::to_wstring(code);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) text.pop_back();
  return ToUtf8(text);
}

// Writes `data` to the file `path` (UTF-8), replacing it; answers an empty text or what went wrong.
std::string WriteWholeFile(const std::string& path, const std::string& data) {
  const HANDLE file =
      ::CreateFileW(FromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path + ": " + LastErrorText();
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  // The error text is made before the handle is closed, as CloseHandle could change the last
  // error. A write that stored fewer bytes than asked counts as failed.
  const std::string error = ok && written == data.size() ? std::string() : path + ": " + LastErrorText();
  ::CloseHandle(file);
  return error;
}

bool RegisterPlotClass(HINSTANCE instance, WNDPROC proc) {
  // A static initialised once: the first call registers the class for the whole process, and later
  // calls answer that first result without looking at their arguments.
  static const bool registered = [&] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hIcon = ::LoadIconW(instance, L"MAINICON");
    if (wc.hIcon == nullptr) wc.hIcon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = nullptr;  // the window paints all of itself
    wc.lpszClassName = TPlotWindow::kClassName;
    return ::RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

// A 32-bit top-down bitmap of `width` x `height` selected into a memory DC of its own.
class TOffscreen {
 public:
  TOffscreen(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory, which Render relies on when it copies
    // rows in order. At 32 bits a pixel the rows need no padding, so the pixels can be read as one
    // run.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc = ::CreateCompatibleDC(nullptr);
    bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    old = ::SelectObject(dc, bitmap);
  }
  // The old bitmap goes back in first, because GDI does not delete a bitmap that is still selected
  // into a DC.
  ~TOffscreen() {
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
  }
  TOffscreen(const TOffscreen&) = delete;
  TOffscreen& operator=(const TOffscreen&) = delete;

  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  void* bits = nullptr;
};

}  // namespace

TPlotWindow::TPlotWindow(bool byTime, HWND owner) : FFeed(byTime) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  RegisterPlotClass(instance, &TPlotWindow::WindowProc);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  // Laid out at the DPI of the window it belongs to (the system's without one); the system's message
  // font is for the system's DPI.
  FDpi = WindowDpi(owner);
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    // For example, a height of -12 at a system DPI of 96 becomes -18 for a window at 144.
    metrics.lfMessageFont.lfHeight = ::MulDiv(metrics.lfMessageFont.lfHeight, FDpi, WindowDpi(nullptr));
    FFont = ::CreateFontIndirectW(&metrics.lfMessageFont);
  }
  // The stock font is the fallback and belongs to the system, so the destructor must tell it from
  // a font created here.
  if (FFont == nullptr) FFont = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));

  // 640 x 420 at 96 DPI beside the window it belongs to, inside the work area of that window's
  // screen (narrower when the room beside it is).
  int left = CW_USEDEFAULT, top = CW_USEDEFAULT, width = Scale(640), height = Scale(420);
  RECT ownerRect;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  // Without an owner, or when its place or screen can't be found, CW_USEDEFAULT stays and the
  // system chooses the position.
  if (owner != nullptr && ::GetWindowRect(owner, &ownerRect) &&
      ::GetMonitorInfoW(::MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) {
    const RECT& work = monitor.rcWork;
    const TPlotRect at =
        PlacePlotWindow({ownerRect.left, ownerRect.top, ownerRect.right, ownerRect.bottom},
                        {work.left, work.top, work.right, work.bottom}, width, height, Scale(320), Scale(8), Scale(40));
    left = at.left;
    top = at.top;
    width = at.right - at.left;
    height = at.bottom - at.top;
  }
  ::CreateWindowExW(0, kClassName, L"Plot", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, left, top, width, height, owner,
                    nullptr, instance, this);
  // The child windows start at a token 10 x 10; Layout gives them their real places once both
  // exist.
  FStatus = ::CreateWindowExW(0, L"STATIC", L"Wheel or +/-: more or fewer samples. Space: pause.",
                              WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, 0, 10, 10, FHandle, nullptr,
                              instance, nullptr);
  FSave = ::CreateWindowExW(0, L"BUTTON", L"Save", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 10, 10, FHandle,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSaveId)), instance, nullptr);
  ::SendMessageW(FStatus, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
  ::SendMessageW(FSave, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
  Layout();
}

TPlotWindow::~TPlotWindow() {
  // Destroying the window sends WM_NCDESTROY, which clears FHandle. If the owner took the window
  // down earlier, FHandle is already null and nothing is destroyed twice.
  if (FHandle != nullptr) ::DestroyWindow(FHandle);
  if (FFont != nullptr && FFont != ::GetStockObject(DEFAULT_GUI_FONT)) ::DeleteObject(FFont);
}

void TPlotWindow::Show() {
  ::ShowWindow(FHandle, SW_SHOWNORMAL);
  ::SetForegroundWindow(FHandle);
  ::SetFocus(FHandle);
  ::UpdateWindow(FHandle);
}

void TPlotWindow::Clear() {
  FView.Clear(FFeed);
  Redraw();
}

bool TPlotWindow::LegendClick(int x, int y) {
  // The scene is built anew at the present size, so the click is tested against the legend as it
  // is laid out now. A miss leaves the view as it was and costs no redraw.
  if (!PlotLegendClick(FView, Scene(), x, y)) return false;
  Redraw();
  return true;
}

void TPlotWindow::Feed(const std::uint8_t* data, std::size_t size) {
  // The clock is read only when the x axis is time; otherwise the samples are counted and the
  // stamp is a plain 0.
  if (FFeed.Feed(data, size, FFeed.ByTime() ? FClock().steadyMs : 0)) SamplesCame();
}

void TPlotWindow::FeedLines(const TDeviceLines& lines) {
  if (FFeed.FeedLines(lines)) SamplesCame();
}

void TPlotWindow::SamplesCame() {
  // One redraw per interval at the most: the first sample starts the interval, the redraw at its
  // end shows everything that came meanwhile.
  if (!FRedrawPending && FHandle != nullptr) {
    // The flag keeps later samples from calling SetTimer again. That would restart the running
    // interval, and a steady stream could then put the redraw off for good.
    FRedrawPending = true;
    ::SetTimer(FHandle, kRedrawTimer, kRedrawIntervalMs, nullptr);
  }
}

RECT TPlotWindow::PlotArea() const {
  RECT client{};
  ::GetClientRect(FHandle, &client);
  // Never above the top: with a client height of 20 at 96 DPI, 20 - 34 would be -14, so the area
  // becomes empty instead of inverted.
  client.bottom = std::max<LONG>(client.top, client.bottom - Scale(kRowHeight));
  return client;
}

int TPlotWindow::Scale(int pixels) const { return ScaleForDpi(pixels, FDpi); }

void TPlotWindow::Layout() {
  RECT client{};
  ::GetClientRect(FHandle, &client);
  // At 96 DPI and a client width of 600, Save covers x 516 to 592 and the status text 8 to 508,
  // which leaves 8 pixels between them and at both edges. The status text keeps a width of at
  // least 10 in a very narrow window.
  const int width = client.right, bottom = client.bottom;
  ::MoveWindow(FSave, width - Scale(84), bottom - Scale(30), Scale(76), Scale(25), TRUE);
  ::MoveWindow(FStatus, Scale(8), bottom - Scale(25), std::max(width - Scale(100), 10), Scale(18), TRUE);
}

void TPlotWindow::Draw(HDC dc, int width, int height) const {
  const HGDIOBJ oldFont = ::SelectObject(dc, FFont);
  // The font must be selected before this call, as the scene's layout depends on text measured in
  // `dc`. What follows is painted back to front: background, grid, frame, series, swatches, texts.
  const TPlotScene scene =
      BuildPlotScene(FFeed.Store(), FView, FFeed.Parser(), FFeed.ByTime(), width, height, SceneMetrics(dc));
  auto fill = [dc](int l, int t, int r, int b, TPlotRgb colour) {
    const HBRUSH brush = ::CreateSolidBrush(Ref(colour));
    const RECT rect{l, t, r, b};
    ::FillRect(dc, &rect, brush);
    ::DeleteObject(brush);
  };
  fill(0, 0, width, height, scene.background);

  auto polyline = [dc](const TPlotPolyline& line) {
    // Needed before points.back() below. A line of a single point passes and shows as one pixel,
    // since Polyline needs at least two.
    if (line.points.empty()) return;
    const HPEN pen = ::CreatePen(PS_SOLID, 1, Ref(line.colour));
    const HGDIOBJ old = ::SelectObject(dc, pen);
    std::vector<POINT> points(line.points.size());
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = {line.points[i].x, line.points[i].y};
    if (points.size() > 1) ::Polyline(dc, points.data(), static_cast<int>(points.size()));
    // GDI leaves a line's last pixel out; the scene means it drawn.
    ::SetPixelV(dc, points.back().x, points.back().y, Ref(line.colour));
    ::SelectObject(dc, old);
    ::DeleteObject(pen);
  };
  for (const TPlotPolyline& line : scene.gridLines) polyline(line);

  const TPlotRect& p = scene.plot;
  {
    const HBRUSH brush = ::CreateSolidBrush(Ref(scene.frame));
    const RECT frame{p.left, p.top, p.right, p.bottom};
    ::FrameRect(dc, &frame, brush);
    ::DeleteObject(brush);
  }
  // The series are clipped to the inside of the frame: with a plot from x 50 to 600 the frame
  // occupies columns 50 and 599, and the series may touch 51 to 598. The saved state is restored
  // afterwards, or the swatches and texts outside the plot would be cut off too.
  const int saved = ::SaveDC(dc);
  ::IntersectClipRect(dc, p.left + 1, p.top + 1, p.right - 1, p.bottom - 1);
  for (const TPlotPolyline& line : scene.series) polyline(line);
  ::RestoreDC(dc, saved);

  for (const TPlotFilledRect& s : scene.swatches) fill(s.rect.left, s.rect.top, s.rect.right, s.rect.bottom, s.colour);
  ::SetBkMode(dc, TRANSPARENT);
  for (const TPlotText& t : scene.texts) {
    const std::wstring text = FromAnsi(t.text);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    // TextOutW takes the left edge here, so the measured width is subtracted. A text 18 wide
    // anchored at 40 starts at 22 when aligned right and at 31 when centred.
    const int x = t.align == TPlotText::Align::Left    ? t.x
                  : t.align == TPlotText::Align::Right ? t.x - size.cx
                                                       : t.x - size.cx / 2;
    ::SetTextColor(dc, Ref(t.colour));
    ::TextOutW(dc, x, t.y, text.c_str(), static_cast<int>(text.size()));
  }
  ::SelectObject(dc, oldFont);
}

TPlotWindow::TImage TPlotWindow::Render() const {
  const RECT area = PlotArea();
  TImage image;
  // At least one pixel each way, so that a window too small for a plot still gives a bitmap and an
  // image.
  image.width = std::max<LONG>(area.right - area.left, 1);
  image.height = std::max<LONG>(area.bottom - area.top, 1);
  TOffscreen off(image.width, image.height);
  Draw(off.dc, image.width, image.height);
  ::GdiFlush();
  // GDI may batch its drawing, so the bits are read only after GdiFlush.
  const auto* bgra = static_cast<const std::uint8_t*>(off.bits);
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  image.rgb.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    // The bitmap stores blue, green, red and an unused byte; the image wants red, green, blue.
    // Pixel 2 takes its red from byte 10 and writes it to byte 6.
    image.rgb[i * 3] = bgra[i * 4 + 2];
    image.rgb[i * 3 + 1] = bgra[i * 4 + 1];
    image.rgb[i * 3 + 2] = bgra[i * 4];
  }
  return image;
}

TPlotScene TPlotWindow::Scene() const {
  const RECT area = PlotArea();
  // This DC serves only to measure text, so it needs the font but no bitmap.
  const HDC dc = ::CreateCompatibleDC(nullptr);
  const HGDIOBJ oldFont = ::SelectObject(dc, FFont);
  TPlotScene scene =
      BuildPlotScene(FFeed.Store(), FView, FFeed.Parser(), FFeed.ByTime(), std::max<LONG>(area.right - area.left, 1),
                     std::max<LONG>(area.bottom - area.top, 1), SceneMetrics(dc));
  ::SelectObject(dc, oldFont);
  ::DeleteDC(dc);
  return scene;
}

std::string TPlotWindow::SaveTo(const std::string& csvPath) {
  std::ostringstream csv;
  FFeed.Store().WriteCsv(csv, FFeed.ByTime());
  std::string error = WriteWholeFile(csvPath, csv.str());
  // When the CSV fails, no PNG is tried; when only the PNG fails, the CSV is already on the disk.
  if (!error.empty()) return error;
  // The PNG beside it: the same name, its extension (if any) replaced.
  const std::size_t slash = csvPath.find_last_of("\\/");
  const std::size_t dot = csvPath.rfind('.');
  // A dot counts only after the last slash: "run.csv" gives "run.png", while "C:\my.data\plot"
  // keeps its folder's dot and gives "C:\my.data\plot.png".
  const std::string base =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? csvPath.substr(0, dot) : csvPath;
  const TImage image = Render();
  return WriteWholeFile(base + ".png", EncodePng(image.width, image.height, image.rgb));
}

void TPlotWindow::Save() {
  wchar_t file[MAX_PATH] = L"plot.csv";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = FHandle;
  // Pairs of a label and a pattern, each ended by a zero; the literal's own final zero closes the
  // list.
  ofn.lpstrFilter = L"CSV files (*.csv)\0*.csv\0All files (*.*)\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrTitle = L"Save";
  ofn.lpstrDefExt = L"csv";
  // OFN_NOCHANGEDIR keeps the process's current directory as it was, whichever folder the user
  // browses to.
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  // Also false when the user cancels, so the status text then stays as it is.
  if (!::GetSaveFileNameW(&ofn)) return;
  const std::string path = ToUtf8(file);
  const std::string error = SaveTo(path);
  if (error.empty()) {
    const std::size_t slash = path.find_last_of("\\/");
    SetStatus("Saved " + path.substr(slash == std::string::npos ? 0 : slash + 1) + " and its .png");
  } else {
    SetStatus("Not saved: " + error);
  }
}

void TPlotWindow::SetStatus(const std::string& text) { ::SetWindowTextW(FStatus, FromUtf8(text).c_str()); }

void TPlotWindow::Key(wchar_t key) {
  switch (key) {
    case L' ': FView.TogglePause(FFeed.Store()); break;
    case L'+':
    case L'=': FView.ZoomIn(); break;
    case L'-': FView.ZoomOut(); break;
    // Other characters leave without a redraw. The wheel handler counts on this when it passes a
    // zero for no movement.
    default: return;
  }
  Redraw();
}

void TPlotWindow::Redraw() {
  if (FHandle == nullptr) return;
  // Only the plot is invalidated, so zooming or pausing does not repaint the button row.
  const RECT area = PlotArea();
  ::InvalidateRect(FHandle, &area, FALSE);
}

LRESULT CALLBACK TPlotWindow::WindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<TPlotWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // Set here and not from CreateWindowExW's result, because messages that arrive during creation
    // already reach Handle, which uses FHandle.
    self->FHandle = wnd;
    ::SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TPlotWindow*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
  // Messages sent before WM_NCCREATE or after WM_NCDESTROY find no object and get the default
  // treatment.
  if (self == nullptr) return ::DefWindowProcW(wnd, msg, wParam, lParam);
  if (msg == WM_NCDESTROY) {
    // Gone with the window it belongs to: what it received stays until it is deleted.
    ::SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
    self->FHandle = nullptr;
    self->FSave = self->FStatus = nullptr;
    return ::DefWindowProcW(wnd, msg, wParam, lParam);
  }
  return self->Handle(msg, wParam, lParam);
}

LRESULT TPlotWindow::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SIZE:
      Layout();
      ::InvalidateRect(FHandle, nullptr, FALSE);
      return 0;
    case WM_ERASEBKGND: {
      // Only the row below the plot: the plot paints all of its own area.
      RECT client{};
      ::GetClientRect(FHandle, &client);
      client.top = PlotArea().bottom;
      ::FillRect(reinterpret_cast<HDC>(wParam), &client, ::GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = ::BeginPaint(FHandle, &ps);
      const RECT area = PlotArea();
      const int width = area.right - area.left, height = area.bottom - area.top;
      // An empty area draws nothing and isn't counted in FRedraws, but BeginPaint and EndPaint
      // still run, or the system would keep sending WM_PAINT.
      if (width > 0 && height > 0) {
        TOffscreen off(width, height);
        Draw(off.dc, width, height);
        ::BitBlt(dc, area.left, area.top, width, height, off.dc, 0, 0, SRCCOPY);
        ++FRedraws;
      }
      ::EndPaint(FHandle, &ps);
      return 0;
    }
    case WM_TIMER:
      if (wParam == kRedrawTimer) {
        ::KillTimer(FHandle, kRedrawTimer);
        // A window timer repeats until killed, so it is stopped and the flag cleared: the next
        // sample starts a new interval, and without samples no timer runs.
        FRedrawPending = false;
        const RECT area = PlotArea();
        ::InvalidateRect(FHandle, &area, FALSE);
        return 0;
      }
      break;
    case WM_CHAR: Key(static_cast<wchar_t>(wParam)); return 0;
    case WM_KEYDOWN:
      // Letter keys have their capital's code as virtual key, with or without Shift; a negative
      // key state means Ctrl is down.
      if (wParam == 'S' && ::GetKeyState(VK_CONTROL) < 0) {
        Save();
        return 0;
      }
      break;
    case WM_MOUSEWHEEL: {
      const short delta = GET_WHEEL_DELTA_WPARAM(wParam);
      // One zoom step a message, however large the movement.
      Key(delta > 0 ? L'+' : delta < 0 ? L'-' : L'\0');
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == kSaveId && HIWORD(wParam) == BN_CLICKED) {
        Save();
        ::SetFocus(FHandle);  // Space stays the pause key, not the button's
        return 0;
      }
      break;
    case WM_LBUTTONDOWN: {
      ::SetFocus(FHandle);
      // The drawing area starts at the client area's top left.
      const POINTS at = MAKEPOINTS(lParam);
      LegendClick(at.x, at.y);
      return 0;
    }
    // Answered here, because the default handling of WM_CLOSE would destroy the window.
    case WM_CLOSE:
      // Closing hides it: the monitor window can show it again, with all it received.
      ::ShowWindow(FHandle, SW_HIDE);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(FHandle, msg, wParam, lParam);
}
