#include "Unit1.h"

#include "Ansi.h"
#include "FailureReason.h"
#include "MessageOutput.h"
#include "LineErrorReport.h"
#include "PlainText.h"
#include "SerialDevices.h"
#include "ui_Unit1.h"

#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>
#include <QString>

#include <algorithm>

using namespace win32;

TForm1::TForm1(QWidget* parent) : TForm1(std::nullopt, parent) {}

TForm1::TForm1(const std::optional<MonitorOptions>& options, QWidget* parent) : QWidget(parent) {
  // The window and its controls, in the order of the layout: Memo1, Button1, Button2, Edit1.
  Ui::Form1 form;
  form.setupUi(this);
  move(496, 293);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  setFont(font);  // the controls inherit it
  // The program's icon (the one its package installs), in every size it comes in; the window
  // manager and the taskbar pick the size they show. The application's windows all share it.
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/serial-monitor-%1.png").arg(size), QSize(size, size));
  QApplication::setWindowIcon(icon);
  setWindowIcon(icon);
  Memo1 = form.Memo1;
  Button1 = form.Button1;
  Button2 = form.Button2;
  Edit1 = form.Edit1;
  QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
  QObject::connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
  // The memo is the first (and only visible) control in the tab order: it takes the focus whenever
  // the window is activated.
  Memo1->setFocus();

  // The driver, created last and owned by the window; its settings go through the setters in this
  // order while the port is still closed, so none of them reaches a device.
  CommPortDriver1 = new TCommPortDriver(this);
  FSession.SetDriver(*CommPortDriver1);
  FSession.OnMessage = [](const std::string& line) { WriteMessageLine("monitor: " + line); };
  FSession.DeviceLabel = [](const std::string& name) { return DeviceLabel(name); };
  CommPortDriver1->setObjectName(QStringLiteral("CommPortDriver1"));
  SetUpCommPortDriver1(*CommPortDriver1);
  CommPortDriver1->SetOnReceiveData([this](TObject* Sender, const void* DataPtr, std::uint32_t DataSize) {
    CommPortDriver1ReceiveData(Sender, DataPtr, DataSize);
  });
  // A command line's device and line settings go over the window's own, the port still closed.
  if (options) {
    ApplyDriverSettings(*CommPortDriver1, *options, options->device);
    FSession.Display().SetView(options->view);
    FSession.Display().SetTimestamps(options->timestamps);
  }

  // What a command line adds to the window: the input line, a memo that fills it.
  if (options) {
    FSession.SetLineEnd(options->lineEnd);
    FSession.Input().mode = options->inputMode;
    FSession.Input().encoding = options->encoding;
    if (options->input) ShowInputLine();
    if (options->fit) FitMemo();
    // The terminal's Enter: the --eol choice, else CR as a terminal sends it. --scrollback counts
    // characters; the terminal keeps as many lines of 80 columns.
    if (options->Given("eol")) FTerminalEnter = options->lineEnd;
    if (options->scrollback)
      FScrollbackLines = static_cast<std::size_t>(std::max<std::uint64_t>(1, *options->scrollback / 80));
    if (options->choose) SetUpDesk();
    if (options->terminalView) ShowTerminal(true);
    if (options->choose) PlaceDesk();
  }

  // What a command line brings to the memo's context menu; the dialog starts from its settings.
  // Without one the window is the plain monitor: the menu holds the memo's editing entries alone,
  // nothing reaches the hidden controls and nothing is written.
  if (options) {
    FSession.SetChoice(*options);
    OfferMenuEntries();
  }

  // A port named by a command line: the title names it and its settings, so that several monitors
  // tell themselves apart; with --choose it says how to open one until the dialog has. Without a
  // command line the title stays "Form1".
  if (options) setWindowTitle(QString::fromStdString(options->choose ? NoPortTitle() : PortTitle(*options)));

  // Everything is in place: open the port before the window is first shown. With --choose the
  // port dialog opens instead, and the user's Open opens the port.
  if (options && options->choose) return;
  FormCreate(this);
  ConnectError = CommPortDriver1->Connected() ? ERROR_SUCCESS : GetLastError();
}

void TForm1::FormCreate(TObject*) { CommPortDriver1->Connect(); }

void TForm1::CommPortDriver1ReceiveData(TObject*, const void* DataPtr, std::uint32_t DataSize) {
  FSession.Deliver(static_cast<const std::uint8_t*>(DataPtr), DataSize);
}

void TForm1::AppendToOutputs(const std::string_view* lines, std::size_t count) {
  for (const auto& output : FLineOutputs) output->Append(lines, count);
}

TForm1::~TForm1() {
  // A transfer from the menu still going: the peer is told (CAN CAN), a partial file dropped.
  FSession.StopMenuRun("the window was closed");
  // A line the device left open is written out whole with the rest.
  FSession.EndDeliveries();
}

void TForm1::ShowPlot() {
  if (!FPlot) {
    // Over the time with timestamps, else over the sample count.
    FPlot = new TPlotWindow(FSession.Display().Timestamps() != TTimestamps::None, this);
    // Beside this window and inside its screen's work area, narrower when the room beside it is.
    if (const QScreen* screen = this->screen()) {
      const QRect room = screen->availableGeometry(), form = frameGeometry();
      const QSize frame = FPlot->frameGeometry().size() - FPlot->size();  // none known before it shows
      const TPlotRect at = PlacePlotWindow({form.left(), form.top(), form.right() + 1, form.bottom() + 1},
                                           {room.left(), room.top(), room.right() + 1, room.bottom() + 1},
                                           FPlot->frameGeometry().width(), FPlot->frameGeometry().height(), 320, 8, 40);
      FPlot->resize(at.right - at.left - frame.width(), at.bottom - at.top - frame.height());
      FPlot->move(at.left, at.top);
    }
  }
  FPlot->show();
  FPlot->raise();
  FPlot->activateWindow();
}

void TForm1::Clear() {
  Memo1->clear();
  if (FPlot) FPlot->Clear();
}

void TForm1::AddLineOutput(std::unique_ptr<TLineOutput> output) { FLineOutputs.push_back(std::move(output)); }

QString TForm1::OpenLog(const QString& path) {
  std::string error;
  auto log = TLineOutput::OpenLog(path.toStdString(), error);
  if (!log) return QString::fromStdString(error);
  AddLineOutput(std::move(log));
  return {};
}

void TForm1::Button1Click(TObject*) {
  CommPortDriver1->SendByte(63);
  CommPortDriver1->SendByte(10);
  CommPortDriver1->SendByte(13);
}

void TForm1::Button2Click(TObject*) {
  const QString text = Edit1->text();  // read once, before anything is sent
  for (QChar ch : text) CommPortDriver1->SendByte(UnicodeToAnsi(ch.unicode()));
  CommPortDriver1->SendByte(10);
  CommPortDriver1->SendByte(13);
}

void TForm1::ShowInputLine() {
  FInputLineSetUp = true;
  // The row of the hidden buttons, below the memo, becomes the input line: the entry field, empty,
  // and the send button at the right, its caption saying what it does. The window keeps its size.
  Edit1->clear();
  Edit1->setPlaceholderText(QStringLiteral("Line to send"));
  Edit1->setGeometry(8, 530, 108, 21);
  Button2->setGeometry(120, 528, 50, 25);
  Button2->setText(QStringLiteral("Send"));
  Button2->setAutoDefault(false);
  QObject::disconnect(Button2, &QPushButton::clicked, this, nullptr);
  QObject::connect(Button2, &QPushButton::clicked, this, [this] { SendInputLine(); });
  QObject::connect(Edit1, &QLineEdit::returnPressed, this, [this] { SendInputLine(); });
  Edit1->installEventFilter(this);
  Edit1->show();
  Button2->show();
  // Typing goes to the line from the start; the memo is a click (or Tab) away.
  Edit1->setFocus();
}

void TForm1::FitMemo() {
  // The memo takes all the window but an 8-pixel margin (and the input line, when shown), and
  // follows the window's size.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(7);
  layout->addWidget(Memo1, 1);
  if (TerminalView1) layout->addWidget(TerminalView1, 1);
  if (Edit1->isVisibleTo(this) || TerminalView1) {
    // The controls keep the heights and the button its width from the fixed layout.
    Edit1->setFixedHeight(Edit1->height());
    Button2->setFixedSize(Button2->size());
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(Edit1, 1);
    row->addWidget(Button2);
    layout->addLayout(row);
  }
  layout->setGeometry(rect());
}

namespace {

// A QString's UTF-16 as the monitor's core takes text.
std::u16string_view Utf16Of(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

}  // namespace

void TForm1::SendInputLine() {
  const QString text = Edit1->text();  // read once, before anything is sent
  if (FSession.SendTypedLine(Utf16Of(text))) Edit1->clear();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  // F1..F12 with a macro send it, from the memo, the input line and the terminal view alike.
  if (FMacroKeys && key->key() >= Qt::Key_F1 && key->key() <= Qt::Key_F12 && key->modifiers() == Qt::NoModifier &&
      FSession.SendMacro(key->key() - Qt::Key_F1 + 1))
    return true;
  if (watched != Edit1) return QWidget::eventFilter(watched, event);
  if ((key->key() != Qt::Key_Up && key->key() != Qt::Key_Down) || key->modifiers() != Qt::NoModifier) return false;
  TInputHistory& history = FSession.Input().history;
  const QString text = Edit1->text();
  const std::optional<std::u16string> line = key->key() == Qt::Key_Up ? history.Older(Utf16Of(text)) : history.Newer();
  if (line) Edit1->setText(QString::fromUtf16(line->data(), static_cast<qsizetype>(line->size())));
  return true;
}

// ---- The context menu's entries ------------------------------------------------------------------

namespace {

std::vector<TPortListEntry> PortsPresent() {
  std::vector<TPortListEntry> ports;
  for (const SerialDeviceInfo& device : ListSerialDevices()) {
    TPortListEntry entry;
    entry.name = device.path;
    if (!device.vendorId.empty()) entry.description = "USB " + device.vendorId + ":" + device.productId;
    for (const std::string& part : {device.manufacturer, device.product})
      if (!part.empty()) entry.description += (entry.description.empty() ? "" : " ") + part;
    if (entry.description.empty()) entry.description = device.driver;
    for (const ProcessInfo& process : device.holders.processes)
      entry.heldBy += (entry.heldBy.empty() ? "" : ", ") + process.name + " (pid " + std::to_string(process.pid) + ")";
    if (entry.heldBy.empty()) entry.heldBy = device.holders.complete ? "free" : "not known";
    ports.push_back(std::move(entry));
  }
  return ports;
}

}  // namespace

void TForm1::OfferMenuEntries() {
  Memo1->OfferFollowSwitch(true);
  Memo1->SetMenuExtension([this](QMenu& menu) { AddMenuEntries(menu); });
  RememberedChoiceFile = RememberedChoicePath();
  FSession.SetInputHistoryFile(InputHistoryPath());
  FSession.SetMacrosFile(MacrosPath());
  FMacroKeys = true;
  for (QWidget* keys :
       {static_cast<QWidget*>(Memo1), static_cast<QWidget*>(Edit1), static_cast<QWidget*>(TerminalView1)})
    if (keys) keys->installEventFilter(this);
}

namespace {

// A level of a QMenu as the session describes it; its radio entries in one exclusive group.
class TQtMenu : public TMenuBuilder {
 public:
  TQtMenu(QMenu& menu, QObject* context) : FMenu(menu), FContext(context) {}
  void AddCommand(const std::string& text, std::function<void()> run, TMenuLook look) override {
    QAction* action = FMenu.addAction(QString::fromStdString(text), FContext, std::move(run));
    action->setCheckable(look.mark != TMenuLook::Plain);
    action->setChecked(look.checked);
    action->setEnabled(look.enabled);
    if (look.mark == TMenuLook::Radio) {
      if (FRadios == nullptr) FRadios = new QActionGroup(&FMenu);
      FRadios->addAction(action);
    }
  }
  void AddSeparatorLine() override { FMenu.addSeparator(); }
  std::unique_ptr<TMenuBuilder> AddSubmenuLevel(const std::string& text) override {
    return std::make_unique<TQtMenu>(*FMenu.addMenu(QString::fromStdString(text)), FContext);
  }

 private:
  QMenu& FMenu;
  QObject* FContext;
  QActionGroup* FRadios = nullptr;
};

}  // namespace

void TForm1::AddMenuEntries(QMenu& menu) {
  TQtMenu entries(menu, this);
  FSession.AddMenuEntries(entries);
}

std::string TForm1::ChooseFile(TFileUse use) {
  if (use == TFileUse::Send)
    return QFileDialog::getOpenFileName(this, QStringLiteral("Send file"), QString(), QStringLiteral("All files (*)"))
        .toStdString();
  if (use == TFileUse::Receive)
    return QFileDialog::getSaveFileName(this, QStringLiteral("Receive file as"), QString(),
                                        QStringLiteral("All files (*)"))
        .toStdString();
  if (use == TFileUse::Folder)
    return QFileDialog::getExistingDirectory(this, QStringLiteral("Receive files into")).toStdString();
  const QString path =
      use == TFileUse::Text
          ? QFileDialog::getSaveFileName(this, QStringLiteral("Save text as"), QString(),
                                         QStringLiteral("Text files (*.txt);;All files (*)"))
          : QFileDialog::getSaveFileName(this, QStringLiteral("Log to file"), QString(),
                                         QStringLiteral("Log files (*.log *.txt);;All files (*)"), nullptr,
                                         QFileDialog::DontConfirmOverwrite);  // a log is appended to
  return path.toStdString();
}

TMacrosDialog* TForm1::ShowMacrosDialog() {
  if (FMacrosDialog == nullptr) {
    FMacrosDialog = new TMacrosDialog(this, [this](const TMacros::TTexts& texts) { return FSession.SetMacros(texts); });
    FMacrosDialog->setWindowModality(Qt::WindowModal);
  }
  if (!FMacrosDialog->isVisible()) FMacrosDialog->FillFrom(FSession.Macros());
  FMacrosDialog->show();
  FMacrosDialog->raise();
  FMacrosDialog->activateWindow();
  return FMacrosDialog;
}

TPortDialog* TForm1::ShowPortDialog() {
  if (FPortDialog == nullptr) {
    TPortDialog::TWindowSide side;
    side.driver = CommPortDriver1;
    side.system = LinuxCommandLineSystem(QDir::currentPath().toStdString());
    side.failure = [this](DWORD code, const MonitorOptions& o) {
      return ConnectFailureMessage(code, o.device, GatherFailureFacts(o.device, DescribeLineSettings(o)),
                                   CommPortDriver1->FailureDetail());
    };
    side.listPorts = PortsPresent;
    side.opened = [this](const MonitorOptions& o) { PortOpened(o); };
    side.closed = [this] {
      setWindowTitle(QString::fromStdString(NoPortTitle()));
      StatusLine().PortClosed();
      RefreshStatusLine();
      PortChosen();
    };
    FPortDialog = new TPortDialog(this, std::move(side));
  }
  if (!FPortDialog->isVisible()) FPortDialog->FillFrom(FSession.Choice());
  FPortDialog->show();
  FPortDialog->raise();
  FPortDialog->activateWindow();
  return FPortDialog;
}

void TForm1::PortOpened(const MonitorOptions& options) {
  FSession.PortOpened(options);
  RefreshStatusLine();
  PortChosen();
}

// ---- The desktop start ---------------------------------------------------------------------------

void TForm1::SetUpDesk() {
  if (!FInputLineSetUp) ShowInputLine();
  if (!layout()) FitMemo();
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(true);
  FStatusText = new QLabel(StatusBar1);
  FStatusText->setTextFormat(Qt::PlainText);  // it names devices: never read as HTML
  FStatusText->setContentsMargins(4, 0, 4, 0);
  StatusBar1->addWidget(FStatusText, 1);
  // Along the bottom, the whole width; the layout's margin below the input line makes room for it.
  const QMargins margins = layout()->contentsMargins();
  layout()->setContentsMargins(margins.left(), margins.top(), margins.right(),
                               margins.bottom() + StatusBar1->sizeHint().height());
  RefreshStatusLine();
  QObject::connect(&FStatusTimer, &QTimer::timeout, this, [this] { RefreshStatusLine(); });
  FStatusTimer.start(250);
  // The view and the timestamps the window has at its close are the ones it opens with next time.
  FSession.RememberViewFromStart();
  RememberedPlaceFile = RememberedPlacePath();
}

void TForm1::PlaceDesk() {
  // The first time: the memo as large as 80 x 24 characters of its font, the rest of the window
  // around it as the layout has it.
  layout()->setGeometry(rect());
  const QSize around = size() - (TerminalShown() ? TerminalView1->size() : Memo1->size());
  const QSize first = Memo1->SizeFor(80, 24) + around;
  TWindowRect place{x(), y(), x() + first.width(), y() + first.height()};
  if (const std::optional<TWindowRect> kept = ReadWindowPlace(RememberedPlaceFile)) place = *kept;
  std::vector<TWindowRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    const TWindowRect rect{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
    if (screen == QGuiApplication::primaryScreen())
      screens.insert(screens.begin(), rect);
    else
      screens.push_back(rect);
  }
  place = PlaceOnScreens(place, screens);
  move(place.left, place.top);
  resize(place.Width(), place.Height());
}

void TForm1::RefreshStatusLine() {
  if (FStatusText == nullptr) return;
  CommLineErrorCounts counts{};
  if (CommPortDriver1->Connected() && GetCommLineErrorCounts(CommPortDriver1->PortHandle(), &counts))
    StatusLine().SetLineErrors(TLineErrorReport::Kinds(counts));
  const QString text = QString::fromStdString(StatusLine().Text());
  if (text != FStatusText->text()) FStatusText->setText(text);
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (StatusBar1 != nullptr) {
    const int height = StatusBar1->sizeHint().height();
    StatusBar1->setGeometry(0, this->height() - height, width(), height);
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  FSession.RememberChoice();
  if (!RememberedPlaceFile.empty()) {
    // Maximised or minimised, the place it comes back to is its normal one.
    const bool normal = (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) == 0;
    const QRect at = normal ? QRect(pos(), size()) : normalGeometry();
    const std::string error =
        WriteWindowPlace(RememberedPlaceFile, {at.left(), at.top(), at.left() + at.width(), at.top() + at.height()});
    if (!error.empty()) WriteMessageLine("monitor: the window's place is not remembered: " + error);
  }
  QWidget::closeEvent(event);
}

void TForm1::ShowTitle(const std::string& title) { setWindowTitle(LiteralTitle(QString::fromStdString(title))); }

void TForm1::PortChosen() {
  // A copy: the call may assign another handler (a reconnector made by the first one takes over).
  const std::function<void()> chosen = OnPortChosen;
  if (chosen) chosen();
}

void TForm1::SetView(TDisplayView view) {
  FSession.SetView(view);
  ShowTerminal(false);
}

void TForm1::ShowTerminal(bool shown) {
  if (shown && !TerminalView1) {
    TerminalView1 = new TTerminalView(FScrollbackLines, FTerminalEnter, this);
    TerminalView1->setObjectName(QStringLiteral("TerminalView1"));
    TerminalView1->OnSend = [this](const std::string& bytes) { SendToPort(bytes); };
    TerminalView1->OnPaste = [this](const std::string& bytes) { OnPaste ? OnPaste(bytes) : void(SendToPort(bytes)); };
    TerminalView1->ExtendMenu = [this](QMenu& menu) { AddMenuEntries(menu); };
    TerminalView1->installEventFilter(this);
    TerminalView1->hide();
    // The view fills the window and follows its size, the input line (if shown) below it.
    if (auto* fitted = qobject_cast<QBoxLayout*>(layout()))
      fitted->insertWidget(1, TerminalView1, 1);
    else
      FitMemo();
  }
  if (!TerminalView1 || shown == TerminalShown()) return;
  const bool focused = Memo1->hasFocus() || TerminalView1->hasFocus();
  Memo1->setVisible(!shown);
  TerminalView1->setVisible(shown);
  if (shown) {
    // Room for 80 x 24 cells at least (the layout's margins and the input line around them),
    // within the screen.
    const QMargins margins = layout()->contentsMargins();
    QSize room =
        TerminalView1->SizeFor(80, 24) + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    if (InputLineShown()) room.rheight() += Edit1->height() + layout()->spacing();
    room = room.expandedTo(size());
    if (const QScreen* screen = this->screen()) room = room.boundedTo(screen->availableGeometry().size());
    resize(room);
  }
  if (focused || !InputLineShown()) (shown ? static_cast<QWidget*>(TerminalView1) : Memo1)->setFocus();
}

void TForm1::SetInputLineShown(bool shown) {
  if (shown && !FInputLineSetUp) {
    const QWidget* focus = QApplication::focusWidget();
    ShowInputLine();
    if (focus == Memo1) Edit1->setFocus();
    return;
  }
  Edit1->setVisible(shown);
  Button2->setVisible(shown);
  if (shown)
    Edit1->setFocus();
  else if (TerminalShown())
    TerminalView1->setFocus();
  else
    Memo1->setFocus();
}

TPortRun::TWords TForm1::RunWords() {
  return [this](const std::string& line) {
    WriteMessageLine(line);
    constexpr std::string_view kProgram = "monitor: ";
    SetActivity(line.rfind(kProgram, 0) == 0 ? line.substr(kProgram.size()) : line);
  };
}

std::unique_ptr<TRunDriver> TForm1::DriveRun(TPortRun& run, std::function<void(int)> done) {
  return std::make_unique<TRunTimer>(run, *CommPortDriver1, std::move(done));
}

void TForm1::ShowFailure(const std::string& text) {
  FControlLineFailure = text;
  WriteMessageLine("monitor: " + FControlLineFailure);
  if (Memo1->OnScreen()) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Form1"), QString::fromStdString(text),
                                QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);  // it names devices and files: never read as HTML
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  }
}

QString TForm1::SaveTextAs(const QString& path) const {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return path + QStringLiteral(": ") + file.errorString();
  // In pieces: the memo's text is never held converted whole (a memo of hundreds of MB).
  WriteAnsiAsUtf8(Memo1->Text(), "\n", [&file](std::string_view piece) {
    return file.write(piece.data(), static_cast<qint64>(piece.size())) == static_cast<qint64>(piece.size());
  });
  if (!file.commit()) return path + QStringLiteral(": ") + file.errorString();
  return {};
}

QString TForm1::StartLog(const QString& path) {
  std::string error;
  auto log = TLineOutput::OpenLog(path.toStdString(), error);
  if (!log) return QString::fromStdString(error);
  SetLog(std::move(log));
  return {};
}

void TForm1::SetLog(std::unique_ptr<TLineOutput> log) {
  StopLog();
  FLog = log.get();
  AddLineOutput(std::move(log));
}

void TForm1::StopLog() {
  if (FLog == nullptr) return;
  for (auto it = FLineOutputs.begin(); it != FLineOutputs.end(); ++it)
    if (it->get() == FLog) {
      FLineOutputs.erase(it);  // writes out what is queued, then closes the file
      break;
    }
  FLog = nullptr;
}
