// The port dialog (title "Port") of the Linux window: a view of TPortDialogModel. The serial ports
// present (as --list shows them, looked at again every second while the dialog is open), the name
// field (focused when the dialog opens), the bit rate (an editable list of the common rates), data
// bits, parity, stop bits and flow, the modem inputs of the open port (read every 250 ms), and the
// reason the last Open failed. Open (the default button, Enter) opens the port with the fields'
// settings and closes the dialog; a port that does not open keeps the dialog with the reason, and
// the port open before is opened again (or, when it cannot be, the window is told it has none).
// Close port disconnects; Cancel and Esc change nothing.
#pragma once

#include "CPDrv.h"
#include "PortDialogModel.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

class TPortDialog : public QDialog {
 public:
  // What the dialog needs of the window: its driver, the system's rules, the words for a failed
  // open, the ports present, and what to do once a port opened (`opened`) or was closed.
  struct TWindowSide {
    TCommPortDriver* driver = nullptr;
    CommandLineSystem system;
    TPortDialogModel::TFailureWords failure;
    std::function<std::vector<TPortListEntry>()> listPorts;
    std::function<void(const MonitorOptions& options)> opened;
    std::function<void()> closed;
  };

  TPortDialog(QWidget* parent, TWindowSide side);

  // Fills the fields from `options` (the open port's settings, a command line, the last choice).
  void FillFrom(const MonitorOptions& options);

  // Runs Open as the button does; answers whether the port opened.
  bool OpenPort();
  void ClosePort();
  // Looks at the ports and the modem inputs again now (the timers do it while the dialog shows).
  void Refresh();

  QTreeWidget* PortList = nullptr;
  QLineEdit* NameEdit = nullptr;
  QComboBox* RateBox = nullptr;
  QComboBox* DataBitsBox = nullptr;
  QComboBox* ParityBox = nullptr;
  QComboBox* StopBitsBox = nullptr;
  QComboBox* FlowBox = nullptr;
  QLabel* ModemLabel = nullptr;
  QLabel* ReasonLabel = nullptr;
  QPushButton* OpenButton = nullptr;
  QPushButton* ClosePortButton = nullptr;
  QPushButton* CancelButton = nullptr;

  const TPortDialogModel& Model() const { return model_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void FieldsToModel();
  void ModelToFields();
  // Puts `name` into the name field, its bytes kept while the field is not edited.
  void ShowName(const std::string& name);
  void RefreshPorts();
  void RefreshModem();

  TWindowSide side_;
  TPortDialogModel model_;
  // The name as the model has it and as the name field shows it: the field's text is the model's
  // bytes again only while it stays as shown.
  std::string nameBytes_;
  QString nameShown_;
  QTimer portTimer_;
  QTimer modemTimer_;
};
