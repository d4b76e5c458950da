// The port dialog (title "Port") of the Windows window: a Win32 view of TPortDialogModel, made of
// standard controls so that WM_GETTEXT reads every field. The serial ports present (a report-style
// ListView of their names and what --list says of them, looked at again every second and on
// WM_DEVICECHANGE while the dialog shows; Windows cannot say who holds a port), the name field
// (focused when the dialog shows), the bit rate (an editable combo box of the common rates), data
// bits, parity, stop bits and flow (drop-down lists), the modem inputs of the open port (read every
// 250 ms) and the reason the last Open failed.
//
// Open is the default button (Enter): it opens the port with the fields' settings and hides the
// dialog; a port that does not open keeps the dialog, showing why, and the port open before is
// opened again (or, when it cannot be, the window is told it has none). Close port disconnects; Cancel,
// Esc and the close box change nothing. The dialog is modeless and owned by the window: made once,
// then shown again. Its keys (Tab, Enter, Esc, the underlined letters) need the message loop to
// pass its messages through IsDialogMessage (TranslateMessage below).
//
// Layout, for 96 pixels per inch (scaled by DPI / 96 as the window is, following the monitor the
// dialog is on): a client area of 472 x 418 in the window's font; the list at (8, 26), 456 x 110;
// the fields at x = 96, one row every 27 pixels from y = 146; the buttons Open, Close port and
// Cancel, 75 x 25, along the bottom right.
#pragma once

// The driver's header (through the model's) comes before <windows.h>.
#include "PortDialogModel.h"

#include "DialogParts.h"

#include <windows.h>

#include <functional>
#include <vector>

class TPortDialog {
 public:
  // What the dialog needs of the window: its driver, the system's rules, the words for a failed
  // open, the name the driver opens, the ports present, and what to do once a port opened or was
  // closed.
  struct TWindowSide {
    TCommPortDriver* driver = nullptr;
    CommandLineSystem system;
    TPortDialogModel::TFailureWords failure;
    TPortDialogModel::TOpenName openName;
    std::function<std::vector<TPortListEntry>()> listPorts;
    std::function<void(const MonitorOptions& options)> opened;
    std::function<void()> closed;
  };

  // Makes the dialog, hidden, owned by `owner` and laid out at `dpi` in the owner's font.
  TPortDialog(HWND owner, int dpi, TWindowSide side);
  ~TPortDialog();
  TPortDialog(const TPortDialog&) = delete;
  TPortDialog& operator=(const TPortDialog&) = delete;

  HWND Handle() const { return FHandle; }
  int Dpi() const { return FDpi; }
  int Scale(int pixels) const;

  // Fills the fields from `options` (the open port's settings, a command line, the last choice).
  void FillFrom(const MonitorOptions& options);
  // Shows the dialog (over its owner the first time), the name field focused and selected, and
  // starts looking at the ports and the modem inputs; Hide stops that.
  void Show();
  void Hide();
  bool Visible() const;

  // Runs Open as the button does (hiding the dialog when the port opened); answers whether it did.
  bool OpenPort();
  void ClosePort();
  // Looks at the ports and the modem inputs again now (the timers do it while the dialog shows).
  void Refresh();

  // For the message loop: true when `msg` was the dialog's key and has been handled.
  bool TranslateMessage(MSG& msg);

  HWND PortList = nullptr;
  HWND NameEdit = nullptr;
  HWND RateBox = nullptr;
  HWND DataBitsBox = nullptr;
  HWND ParityBox = nullptr;
  HWND StopBitsBox = nullptr;
  HWND FlowBox = nullptr;
  HWND ModemLabel = nullptr;
  HWND ReasonLabel = nullptr;
  HWND OpenButton = nullptr;
  HWND ClosePortButton = nullptr;
  HWND CancelButton = nullptr;

  const TPortDialogModel& Model() const { return FModel; }

  // The controls' ids (their tab order); Open and Cancel are the dialog's IDOK and IDCANCEL.
  enum : int {
    kPortsLabelId = 100,
    kPortListId,
    kNameLabelId,
    kNameId,
    kRateLabelId,
    kRateId,
    kDataBitsLabelId,
    kDataBitsId,
    kParityLabelId,
    kParityId,
    kStopBitsLabelId,
    kStopBitsId,
    kFlowLabelId,
    kFlowId,
    kModemLabelId,
    kModemId,
    kReasonId,
    kClosePortId
  };

 private:
  template <class T>
  friend INT_PTR CALLBACK DialogProcOf(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  void MakeFont();
  void LayOut();
  int TextWidth(HWND label) const;
  void FieldsToModel();
  void ModelToFields();
  void RefreshPorts();
  void RefreshModem();
  void SelectPortRow(int row);
  void ShowReason(const std::string& reason);

  TWindowSide FSide;
  TPortDialogModel FModel;
  HWND FHandle = nullptr;
  HWND FOwner = nullptr;
  int FDpi = 96;
  LOGFONTW FBaseFont{};  // the owner's font at 96 DPI
  HFONT FFont = nullptr;
  bool FPlaced = false;     // put over the owner once, then where the user leaves it
  bool FSelecting = false;  // the dialog itself selects a row: the name field keeps its text
  std::vector<HWND> FControls;
};
