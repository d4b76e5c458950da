#include "Unit1.h"

#include "Ansi.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QString>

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
  CommPortDriver1->setObjectName(QStringLiteral("CommPortDriver1"));
  CommPortDriver1->SetPort(pnCustom);
  CommPortDriver1->SetPortName("\\\\.\\COM3");
  CommPortDriver1->SetBaudRate(brCustom);
  CommPortDriver1->SetBaudRateValue(19200);
  CommPortDriver1->SetOnReceiveData([this](TObject* Sender, const void* DataPtr, std::uint32_t DataSize) {
    CommPortDriver1ReceiveData(Sender, DataPtr, DataSize);
  });
  // A command line's device and line settings go over the window's own, the port still closed.
  if (options) {
    CommPortDriver1->SetPortName(options->device);
    CommPortDriver1->SetBaudRateValue(options->baudRate);
    CommPortDriver1->SetDataBits(options->dataBits);
    CommPortDriver1->SetParity(options->parity);
    CommPortDriver1->SetStopBits(options->stopBits);
    CommPortDriver1->SetHwFlow(options->hwFlow);
    CommPortDriver1->SetSwFlow(options->swFlow);
    FDisplay.SetView(options->view);
    FDisplay.SetTimestamps(options->timestamps);
  }

  // Everything is in place: open the port before the window is first shown.
  FormCreate(this);
  ConnectError = CommPortDriver1->Connected() ? ERROR_SUCCESS : GetLastError();
}

void TForm1::FormCreate(TObject*) { CommPortDriver1->Connect(); }

void TForm1::CommPortDriver1ReceiveData(TObject*, const void* DataPtr, std::uint32_t DataSize) {
  FDisplay.Format(static_cast<const std::uint8_t*>(DataPtr), DataSize);
  // Count line first, then the value line; one edit of the memo for both.
  Memo1->AppendLines({FDisplay.CountLine(), FDisplay.ValueLine()});
  for (const auto& output : FLineOutputs) output->Append({FDisplay.CountLine(), FDisplay.ValueLine()});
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
