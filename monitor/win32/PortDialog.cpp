/*
 * Carries a port's settings between a model and Win32 controls, and drives opening and closing
 * through the driver the owner supplies. ModelToFields writes the model to the controls, and
 * FieldsToModel reads it back just before an open, so text typed meanwhile lives in the controls
 * alone. Handle turns buttons, list picks, timers and device changes into the same few methods
 * callers can use directly. FSelecting is shared between the code that changes list rows and the
 * notification handler, which would otherwise take those changes for the user's. The driver must
 * be set before construction, because the constructor already asks it for its state.
 */
#include "PortDialog.h"

#include "DialogParts.h"
#include "WideText.h"
#include "WindowPlacement.h"

#include <commctrl.h>
#include <dbt.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

// Sizes at 96 DPI. The height is the sum of LayOut's rows: the buttons start at 385 and are 25
// high, ending at 410, which leaves a margin of 8.
constexpr int kClientWidth = 472, kClientHeight = 418;
// Both style values go to the window's creation and to OuterSize in LayOut. The two uses must
// agree, or the frame is reckoned wrongly and the client area gets another size than planned.
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
// Show and Hide start and stop the timers by these ids, and WM_TIMER tells them apart by them.
constexpr UINT_PTR kPortTimer = 1, kModemTimer = 2;
constexpr UINT kPortMs = 1000, kModemMs = 250;

// Strips blanks and tabs at both ends: " 9600 " has its first other character at 1 and its last at
// 4, so 4 - 1 + 1 = 4 characters are kept. Text of blanks alone gives an empty string, caught
// first because there is no position to cut from.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Adds the entries in table order to boxes that do not sort, so an entry's index in the box is its
// index in `choices`. SelectWord and WordOf rely on that.
void FillChoices(HWND box, const std::vector<TFieldChoice>& choices) {
  for (const TFieldChoice& choice : choices)
    ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(choice.text).c_str()));
}

// A word that is not in the table selects nothing new: the box keeps the entry it had.
void SelectWord(HWND box, const std::vector<TFieldChoice>& choices, const std::string& word) {
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].word == word) ::SendMessageW(box, CB_SETCURSEL, i, 0);
}

// With no entry selected CB_GETCURSEL answers CB_ERR, which is negative, and the result is an
// empty word.
std::string WordOf(HWND box, const std::vector<TFieldChoice>& choices) {
  const LRESULT index = ::SendMessageW(box, CB_GETCURSEL, 0, 0);
  return index >= 0 && static_cast<std::size_t>(index) < choices.size() ? choices[static_cast<std::size_t>(index)].word
                                                                        : std::string();
}

void SetCellText(HWND list, int row, int column, const std::string& text) {
  // The item structure takes a pointer to writable characters, hence a local copy rather than a
  // temporary; it has to outlive the message.
  std::wstring wide = Wide(text);
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = wide.data();
  ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

std::string CellText(HWND list, int row, int column) {
  // Text beyond 511 characters is cut, as the control keeps the last place for the terminating
  // null.
  wchar_t text[512] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = static_cast<int>(std::size(text));
  ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return Utf8(text);
}

}  // namespace

TPortDialog::TPortDialog(HWND owner, int dpi, TWindowSide side) : FSide(std::move(side)), FOwner(owner), FDpi(dpi) {
  // The list view's window class has to be registered before a control of that class can be
  // created below.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);

  // The window's font, kept at 96 DPI and made at the dialog's.
  FBaseFont = OwnerFontAtDesignDpi(owner, dpi);
  // Made before any control exists, since each control is given FFont as it is created.
  MakeFont();

  // FHandle is not assigned here; it is filled in by way of the `this` passed along. If it stays
  // null, the constructor stops with no controls made, and Show, Hide, Visible and
  // TranslateMessage check for that.
  CreateEmptyDialog(owner, L"Port", kStyle, kExStyle, &DialogProcOf<TPortDialog>, reinterpret_cast<LPARAM>(this));
  if (FHandle == nullptr) return;

  // The controls in their tab order; each label comes just before its field, so that its underlined
  // letter goes to the field.
  auto make = [&](const wchar_t* className, const wchar_t* text, DWORD style, DWORD exStyle, int id) {
    // Created with no place or size: LayOut finds each control by its id and gives it both.
    const HWND wnd =
        ::CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, FHandle,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(wnd, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    // Kept so that MakeFont can hand every control over when the font is made again for another
    // DPI.
    FControls.push_back(wnd);
    return wnd;
  };
  const DWORD label = SS_LEFT;
  // These boxes accept only their listed entries, so WordOf can map the selection back to a word.
  // The bit rate's box is of the editable kind instead and is read as text.
  const DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
  make(L"STATIC", L"Serial &ports present:", label, 0, kPortsLabelId);
  PortList = make(WC_LISTVIEWW, L"", LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP, WS_EX_CLIENTEDGE,
                  kPortListId);
  make(L"STATIC", L"&Name:", label, 0, kNameLabelId);
  NameEdit = make(L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, kNameId);
  make(L"STATIC", L"&Bit rate:", label, 0, kRateLabelId);
  RateBox = make(L"COMBOBOX", L"", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, 0, kRateId);
  make(L"STATIC", L"&Data bits:", label, 0, kDataBitsLabelId);
  DataBitsBox = make(L"COMBOBOX", L"", list, 0, kDataBitsId);
  make(L"STATIC", L"Pa&rity:", label, 0, kParityLabelId);
  ParityBox = make(L"COMBOBOX", L"", list, 0, kParityId);
  make(L"STATIC", L"&Stop bits:", label, 0, kStopBitsLabelId);
  StopBitsBox = make(L"COMBOBOX", L"", list, 0, kStopBitsId);
  make(L"STATIC", L"&Flow control:", label, 0, kFlowLabelId);
  FlowBox = make(L"COMBOBOX", L"", list, 0, kFlowId);
  make(L"STATIC", L"Modem inputs:", label, 0, kModemLabelId);
  // SS_NOPREFIX shows an & in the text as it is instead of underlining the next letter. The
  // reason's label needs it too, as its words come from outside.
  ModemLabel = make(L"STATIC", L"", label | SS_NOPREFIX, 0, kModemId);
  ReasonLabel = make(L"STATIC", L"", label | SS_NOPREFIX, 0, kReasonId);
  ::ShowWindow(ReasonLabel, SW_HIDE);
  OpenButton = make(L"BUTTON", L"&Open", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, IDOK);
  ClosePortButton = make(L"BUTTON", L"C&lose port", BS_PUSHBUTTON | WS_TABSTOP, 0, kClosePortId);
  CancelButton = make(L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, IDCANCEL);

  ::SendMessageW(PortList, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  const wchar_t* const headings[] = {L"Port", L"Description"};
  for (int column = 0; column < 2; ++column) {
    LVCOLUMNW heading{};
    heading.mask = LVCF_TEXT | LVCF_SUBITEM;
    // The structure's text pointer is not const because it also serves for reading headings;
    // inserting a column does not write through it.
    heading.pszText = const_cast<wchar_t*>(headings[column]);
    heading.iSubItem = column;
    ::SendMessageW(PortList, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&heading));
  }
  for (const std::string& rate : TPortDialogModel::CommonRates())
    ::SendMessageW(RateBox, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(rate).c_str()));
  FillChoices(DataBitsBox, TPortDialogModel::DataBitsChoices());
  FillChoices(ParityBox, TPortDialogModel::ParityChoices());
  FillChoices(StopBitsBox, TPortDialogModel::StopBitsChoices());
  FillChoices(FlowBox, TPortDialogModel::FlowChoices());

  // Comes after the columns and choices are in: LayOut sets the columns' widths, and ModelToFields
  // can select only entries that already exist.
  LayOut();
  ModelToFields();
  RefreshModem();
}

TPortDialog::~TPortDialog() {
  // The window goes first, because its controls use the font until they are destroyed.
  if (FHandle != nullptr) ::DestroyWindow(FHandle);
  if (FFont != nullptr) ::DeleteObject(FFont);
}

int TPortDialog::Scale(int pixels) const { return ScaleForDpi(pixels, FDpi); }

// Takes the font in use along with the controls, and keeps the new one in FFont. FDpi must already
// hold the new DPI.
void TPortDialog::MakeFont() { FFont = RemakeFont(FBaseFont, FDpi, FFont, FControls); }

// The labels' column is as wide as the widest label in the dialog's font needs (84 pixels at 96 DPI
// at the least; a font wider than the design's, such as a substitute for "MS Sans Serif", would cut
// "Modem inputs:"), and the fields, the buttons and the dialog move right by what it grows.
void TPortDialog::LayOut() {
  const int labelIds[] = {kNameLabelId,     kRateLabelId, kDataBitsLabelId, kParityLabelId,
                          kStopBitsLabelId, kFlowLabelId, kModemLabelId};
  // At 144 DPI the least width is 126. If the widest label needs 140, `grow` is 14: a field at 96
  // then starts at 144 + 14 = 158, and the client area is 708 + 14 = 722 wide.
  int labels = Scale(84);
  for (int id : labelIds) labels = std::max(labels, TextWidth(::GetDlgItem(FHandle, id)));
  const int grow = labels - Scale(84);
  // A place of the 96-DPI layout, `shift` pixels to the right and `widen` pixels wider.
  auto place = [this](int id, int left, int top, int width, int height, int shift = 0, int widen = 0) {
    ::SetWindowPos(::GetDlgItem(FHandle, id), nullptr, Scale(left) + shift, Scale(top), Scale(width) + widen,
                   Scale(height), SWP_NOZORDER | SWP_NOACTIVATE);
  };
  const SIZE outer = OuterSize(Scale(kClientWidth) + grow, Scale(kClientHeight), FDpi, kStyle, kExStyle);
  ::SetWindowPos(FHandle, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  place(kPortsLabelId, 8, 8, 456, 16, 0, grow);
  place(kPortListId, 8, 26, 456, 110, 0, grow);
  // The fields, one row each; a combo box's height takes its drop-down list in.
  const int fields[][3] = {{kNameLabelId, kNameId, 21},          {kRateLabelId, kRateId, 200},
                           {kDataBitsLabelId, kDataBitsId, 200}, {kParityLabelId, kParityId, 200},
                           {kStopBitsLabelId, kStopBitsId, 200}, {kFlowLabelId, kFlowId, 200}};
  // Six rows of 27 take `top` from 146 to 308, so the modem inputs stand at 311 and the reason at
  // 333, ending at 381, just above the buttons at 385. Another row would push the reason into them
  // unless they and kClientHeight move as well.
  int top = 146;
  for (const auto& [labelId, fieldId, height] : fields) {
    place(labelId, 8, top + 3, 84, 16, 0, grow);
    place(fieldId, 96, top, fieldId == kNameId ? 240 : 120, height, grow);
    top += 27;
  }
  place(kModemLabelId, 8, top + 3, 84, 16, 0, grow);
  place(kModemId, 96, top + 3, 368, 16, grow);
  // Three lines of reason: why the port did not open, and what became of the one open before.
  place(kReasonId, 8, top + 25, 456, 48, 0, grow);
  place(IDOK, 222, 385, 75, 25, grow);
  place(kClosePortId, 305, 385, 75, 25, grow);
  place(IDCANCEL, 389, 385, 75, 25, grow);
  ::SendMessageW(PortList, LVM_SETCOLUMNWIDTH, 0, Scale(80));
  ::SendMessageW(PortList, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE_USEHEADER);
}

// How wide a label's text is in the dialog's font, its underlined letter's & not counted.
int TPortDialog::TextWidth(HWND label) const {
  const std::wstring text = Wide(WindowTextUtf8(label));
  const HDC dc = ::GetDC(label);
  // A fresh device context has the system font, not the label's, so the dialog's font is selected
  // for measuring and the old one put back before the context is released.
  const HGDIOBJ old = ::SelectObject(dc, FFont);
  RECT extent{0, 0, 0, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent, DT_CALCRECT | DT_SINGLELINE);
  ::SelectObject(dc, old);
  ::ReleaseDC(label, dc);
  return extent.right - extent.left;
}

void TPortDialog::FillFrom(const MonitorOptions& options) {
  FModel.FillFrom(options);
  ModelToFields();
}

void TPortDialog::ModelToFields() {
  ::SetWindowTextW(NameEdit, Wide(FModel.name).c_str());
  ::SetWindowTextW(RateBox, Wide(FModel.rate).c_str());
  SelectWord(DataBitsBox, TPortDialogModel::DataBitsChoices(), FModel.dataBits);
  SelectWord(ParityBox, TPortDialogModel::ParityChoices(), FModel.parity);
  SelectWord(StopBitsBox, TPortDialogModel::StopBitsChoices(), FModel.stopBits);
  SelectWord(FlowBox, TPortDialogModel::FlowChoices(), FModel.flow);
}

// Only the typed rate is trimmed; the name is taken as typed. A list without a selection gives an
// empty word, which is left for the model to judge.
void TPortDialog::FieldsToModel() {
  FModel.name = WindowTextUtf8(NameEdit);
  FModel.rate = Trimmed(WindowTextUtf8(RateBox));
  FModel.dataBits = WordOf(DataBitsBox, TPortDialogModel::DataBitsChoices());
  FModel.parity = WordOf(ParityBox, TPortDialogModel::ParityChoices());
  FModel.stopBits = WordOf(StopBitsBox, TPortDialogModel::StopBitsChoices());
  FModel.flow = WordOf(FlowBox, TPortDialogModel::FlowChoices());
}

// Calling this while the dialog already shows is harmless to the timers: setting one with the same
// window and id replaces it. The fields are not filled here; that is FillFrom's part.
void TPortDialog::Show() {
  if (FHandle == nullptr) return;
  if (!FPlaced) {
    // Centred over the owner, inside the work area of the monitor it is on.
    FPlaced = true;
    CentreOverOwner(FHandle, FOwner);
  }
  // Before the row is selected, because SelectedPort's index must refer to the ports now in the
  // list.
  Refresh();
  // The list's row of the port named, without taking the name field's text.
  SelectPortRow(FModel.SelectedPort());
  ::SetTimer(FHandle, kPortTimer, kPortMs, nullptr);
  ::SetTimer(FHandle, kModemTimer, kModemMs, nullptr);
  ::ShowWindow(FHandle, SW_SHOW);
  ::SetForegroundWindow(FHandle);
  // The name field takes the focus with its text selected, so that typing replaces it.
  ::SendMessageW(FHandle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(NameEdit), TRUE);
}

void TPortDialog::Hide() {
  if (FHandle == nullptr) return;
  ::KillTimer(FHandle, kPortTimer);
  ::KillTimer(FHandle, kModemTimer);
  ::ShowWindow(FHandle, SW_HIDE);
  // The dialog is modeless, so activation is handed back explicitly, unless the owner is itself
  // hidden.
  if (::IsWindowVisible(FOwner)) ::SetActiveWindow(FOwner);
}

bool TPortDialog::Visible() const { return FHandle != nullptr && ::IsWindowVisible(FHandle); }

bool TPortDialog::OpenPort() {
  FieldsToModel();
  // An attempt can change the connection even when it fails, so the modem inputs and the Close
  // port button are refreshed before the outcome is looked at.
  const TOpenOutcome outcome = FModel.Open(*FSide.driver, FSide.system, FSide.failure, FSide.openName);
  RefreshModem();
  if (!outcome.opened) {
    ShowReason(outcome.reason);
    ::SendMessageW(FHandle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(NameEdit), TRUE);
    // The port open before could not be opened again: the window no longer has one.
    if (outcome.previous == TOpenOutcome::TPrevious::Lost && FSide.closed) FSide.closed();
    return false;
  }
  ShowReason({});
  // The owner is told while the dialog is still visible; hiding comes afterwards.
  if (FSide.opened) FSide.opened(outcome.options);
  Hide();
  return true;
}

void TPortDialog::ClosePort() {
  // The focus leaves the button before it is greyed, so that the keyboard keeps working.
  if (::GetFocus() == ClosePortButton) ::SendMessageW(FHandle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(NameEdit), TRUE);
  // Disconnecting comes first, since RefreshModem asks the driver for its state to grey the
  // button, and the owner's callback then finds the port already closed.
  FSide.driver->Disconnect();
  RefreshModem();
  if (FSide.closed) FSide.closed();
}

void TPortDialog::ShowReason(const std::string& reason) {
  ::SetWindowTextW(ReasonLabel, Wide(reason).c_str());
  ::ShowWindow(ReasonLabel, reason.empty() ? SW_HIDE : SW_SHOWNA);
}

void TPortDialog::Refresh() {
  RefreshPorts();
  RefreshModem();
}

void TPortDialog::RefreshPorts() {
  // SetPorts answers whether the list needs refilling. When it does not, the rows stay untouched,
  // so the polling every second disturbs neither the selection nor the scrolling.
  if (!FSide.listPorts || !FModel.SetPorts(FSide.listPorts())) return;
  const int selected =
      static_cast<int>(::SendMessageW(PortList, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  // The selection is remembered by name, as row numbers shift. With COM4 selected in row 1 below
  // COM3, removing COM3 puts COM4 in row 0, and that row is selected again. If the port itself is
  // gone, `row` stays -1 and nothing is selected.
  const std::string current = selected >= 0 ? CellText(PortList, selected, 0) : std::string();
  FSelecting = true;
  ::SendMessageW(PortList, LVM_DELETEALLITEMS, 0, 0);
  int row = -1;
  const std::vector<TPortListEntry>& ports = FModel.Ports();
  for (std::size_t i = 0; i < ports.size(); ++i) {
    std::wstring name = Wide(ports[i].name);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(i);
    item.pszText = name.data();
    ::SendMessageW(PortList, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    SetCellText(PortList, static_cast<int>(i), 1, ports[i].description);
    if (ports[i].name == current) row = static_cast<int>(i);
  }
  FSelecting = false;
  SelectPortRow(row);
  ::SendMessageW(PortList, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE_USEHEADER);
}

// A negative row means no such port and leaves the selection alone.
void TPortDialog::SelectPortRow(int row) {
  if (row < 0) return;
  // The list sends its change notification before SendMessageW returns, so the flag needs to be up
  // only during these calls.
  FSelecting = true;
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(PortList, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
  ::SendMessageW(PortList, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
  FSelecting = false;
}

void TPortDialog::RefreshModem() {
  std::optional<TModemSignals> inputs;
  // Read only while connected; otherwise `inputs` stays empty, which tells ModemInputsText there
  // is nothing to read.
  if (FSide.driver->Connected()) inputs = FSide.driver->ReadLineStatus();
  const std::wstring text = Wide(ModemInputsText(inputs));
  // Set only when it changed: a static control repaints (and flickers) on every WM_SETTEXT.
  if (Utf8(text) != WindowTextUtf8(ModemLabel)) ::SetWindowTextW(ModemLabel, text.c_str());
  ::EnableWindow(ClosePortButton, FSide.driver->Connected());
}

// IsDialogMessageW also dispatches what it accepts, so after true the loop must not translate or
// dispatch the message again. A hidden dialog takes nothing.
bool TPortDialog::TranslateMessage(MSG& msg) {
  return FHandle != nullptr && ::IsWindowVisible(FHandle) && ::IsDialogMessageW(FHandle, &msg);
}

// TRUE says the message was dealt with; FALSE leaves it to the dialog's default handling.
INT_PTR TPortDialog::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: OpenPort(); return TRUE;  // Open, Enter
        case IDCANCEL: Hide(); return TRUE;  // Cancel, Esc
        case kClosePortId: ClosePort(); return TRUE;
        default: return FALSE;
      }
    case WM_CLOSE:  // the close box, Alt+F4: as Cancel, at once
      Hide();
      return TRUE;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->hwndFrom != PortList) return FALSE;
      if (header->code == LVN_ITEMCHANGED) {
        // A row the user picks goes to the name field.
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
        // Moving from one row to another notifies for both rows; only the one going from
        // unselected to selected counts. Focus changes and the dialog's own selections are passed
        // over.
        if (!FSelecting && change->iItem >= 0 && (change->uNewState & LVIS_SELECTED) &&
            !(change->uOldState & LVIS_SELECTED))
          ::SetWindowTextW(NameEdit, Wide(CellText(PortList, change->iItem, 0)).c_str());
      } else if (header->code == NM_DBLCLK) {
        const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(lParam);
        // A double-click on empty space has item -1. The name is copied again because the row may
        // already have been selected while the user typed another name, in which case no selection
        // change was reported.
        if (activate->iItem >= 0) {
          ::SetWindowTextW(NameEdit, Wide(CellText(PortList, activate->iItem, 0)).c_str());
          OpenPort();
        }
      }
      return FALSE;
    }
    case WM_TIMER:
      if (wParam == kPortTimer)
        RefreshPorts();
      else if (wParam == kModemTimer)
        RefreshModem();
      return TRUE;
    // A dialog procedure's return value only says whether a message was handled, so the answer
    // TRUE is stored in DWLP_MSGRESULT.
    case WM_DEVICECHANGE:
      // A port came or went: the list follows at once, not at the next second.
      if (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE || wParam == DBT_DEVNODES_CHANGED)
        RefreshPorts();
      ::SetWindowLongPtrW(FHandle, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_CTLCOLORSTATIC:
      // This message is an exception: the brush is returned directly, not through DWLP_MSGRESULT.
      if (reinterpret_cast<HWND>(lParam) == ReasonLabel) return PaintReasonLabel(reinterpret_cast<HDC>(wParam));
      return FALSE;
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI: the font and the controls follow, at the place the
      // system suggests.
      FDpi = HIWORD(wParam);
      MakeFont();
      MoveToSuggestedRect(FHandle, lParam);
      LayOut();
      return TRUE;
    }
    default: return FALSE;
  }
}
