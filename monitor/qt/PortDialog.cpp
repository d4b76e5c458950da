/*
 * Moves a port's settings between widgets and model_, and opens or closes the port on the window's
 * driver. FillFrom goes from model to fields; OpenPort goes from fields to model, lets the model
 * do the opening, and reports the outcome through the window's callbacks. Two timers, running from
 * showEvent to hideEvent, keep the port list and the modem line current. side_.driver is used
 * without a test, already in the constructor, so it must be set and must outlive the dialog's use
 * of it.
 */
#include "PortDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

namespace {

// An entry shows the choice's text and carries its word as item data. SelectWord and WordOf go by
// the word, so the visible text can change without touching the settings.
QComboBox* ChoiceBox(QWidget* parent, const std::vector<TFieldChoice>& choices) {
  auto* box = new QComboBox(parent);
  for (const TFieldChoice& choice : choices)
    box->addItem(QString::fromStdString(choice.text), QString::fromStdString(choice.word));
  return box;
}

void SelectWord(QComboBox* box, const std::string& word) {
  const int index = box->findData(QString::fromStdString(word));
  // findData answers -1 for a word the box does not have; the box then keeps its present choice.
  if (index >= 0) box->setCurrentIndex(index);
}

std::string WordOf(const QComboBox* box) { return box->currentData().toString().toStdString(); }

}  // namespace

TPortDialog::TPortDialog(QWidget* parent, TWindowSide side) : QDialog(parent), side_(std::move(side)) {
  setWindowTitle(QStringLiteral("Port"));
  setObjectName(QStringLiteral("PortDialog"));

  PortList = new QTreeWidget(this);
  PortList->setColumnCount(3);
  PortList->setHeaderLabels({tr("Port"), tr("Description"), tr("Held by")});
  PortList->setRootIsDecorated(false);
  PortList->setMinimumSize(460, 110);
  PortList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  auto* portsLabel = new QLabel(tr("Serial &ports present:"), this);
  portsLabel->setBuddy(PortList);

  NameEdit = new QLineEdit(this);
  RateBox = new QComboBox(this);
  RateBox->setEditable(true);
  // A rate typed by hand is used as it is but not added to the list.
  RateBox->setInsertPolicy(QComboBox::NoInsert);
  for (const std::string& rate : TPortDialogModel::CommonRates()) RateBox->addItem(QString::fromStdString(rate));
  DataBitsBox = ChoiceBox(this, TPortDialogModel::DataBitsChoices());
  ParityBox = ChoiceBox(this, TPortDialogModel::ParityChoices());
  StopBitsBox = ChoiceBox(this, TPortDialogModel::StopBitsChoices());
  FlowBox = ChoiceBox(this, TPortDialogModel::FlowChoices());
  ModemLabel = new QLabel(this);
  ModemLabel->setTextFormat(Qt::PlainText);
  // The reason names the device as typed or remembered: shown as it stands, never as HTML (whose
  // images would be read from any path the name gives).
  ReasonLabel = new QLabel(this);
  ReasonLabel->setTextFormat(Qt::PlainText);
  ReasonLabel->setWordWrap(true);
  ReasonLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ReasonLabel->setStyleSheet(QStringLiteral("color: #b00000"));
  ReasonLabel->hide();

  auto* form = new QFormLayout;
  form->addRow(tr("&Name:"), NameEdit);
  form->addRow(tr("&Bit rate:"), RateBox);
  form->addRow(tr("&Data bits:"), DataBitsBox);
  form->addRow(tr("Pa&rity:"), ParityBox);
  form->addRow(tr("&Stop bits:"), StopBitsBox);
  form->addRow(tr("&Flow control:"), FlowBox);
  form->addRow(tr("Modem inputs:"), ModemLabel);

  auto* buttons = new QDialogButtonBox(this);
  OpenButton = buttons->addButton(tr("&Open"), QDialogButtonBox::AcceptRole);
  ClosePortButton = buttons->addButton(tr("C&lose port"), QDialogButtonBox::ActionRole);
  CancelButton = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
  OpenButton->setDefault(true);
  OpenButton->setAutoDefault(true);
  // With autoDefault left on, a focused button would take Enter away from Open.
  ClosePortButton->setAutoDefault(false);
  CancelButton->setAutoDefault(false);
  // The dialog closes only after a successful open; a failed one leaves it up with the reason.
  connect(OpenButton, &QPushButton::clicked, this, [this] {
    if (OpenPort()) accept();
  });
  connect(ClosePortButton, &QPushButton::clicked, this, [this] { ClosePort(); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(portsLabel);
  layout->addWidget(PortList);
  layout->addLayout(form);
  layout->addWidget(ReasonLabel);
  layout->addWidget(buttons);

  // A port picked from the list goes to the name field.
  connect(PortList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // The focus test lets a row chosen in the list through, while a row set by code with the focus
    // elsewhere cannot overwrite a name being typed. The item is null when no row is current.
    if (item != nullptr && PortList->hasFocus()) ShowName(item->data(0, Qt::UserRole).toByteArray().toStdString());
  });
  connect(PortList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    // A double click on the row that was already current raises no change of item, so the name is
    // put in the field here before opening.
    ShowName(item->data(0, Qt::UserRole).toByteArray().toStdString());
    if (OpenPort()) accept();
  });

  portTimer_.setInterval(1000);
  connect(&portTimer_, &QTimer::timeout, this, &TPortDialog::RefreshPorts);
  modemTimer_.setInterval(250);
  connect(&modemTimer_, &QTimer::timeout, this, &TPortDialog::RefreshModem);
  setTabOrder(NameEdit, RateBox);
  // Gives the modem line and the Close port button their right state before the dialog is first
  // shown.
  RefreshModem();
}

void TPortDialog::FillFrom(const MonitorOptions& options) {
  model_.FillFrom(options);
  ModelToFields();
}

void TPortDialog::ModelToFields() {
  ShowName(model_.name);
  // The box is editable, so a rate missing from the common ones still appears in it.
  RateBox->setCurrentText(QString::fromStdString(model_.rate));
  SelectWord(DataBitsBox, model_.dataBits);
  SelectWord(ParityBox, model_.parity);
  SelectWord(StopBitsBox, model_.stopBits);
  SelectWord(FlowBox, model_.flow);
}

void TPortDialog::ShowName(const std::string& name) {
  // The name's bytes are kept while the field shows them unchanged: a name that is not UTF-8 would
  // come back from the field with U+FFFD in place of its bytes.
  nameBytes_ = name;
  nameShown_ = QString::fromStdString(name);
  NameEdit->setText(nameShown_);
}

void TPortDialog::FieldsToModel() {
  // An untouched field gives back the original bytes, an edited one its text as UTF-8. A name with
  // the byte 0xFF shows U+FFFD there, and the comparison keeps that substitute out of the model.
  model_.name = NameEdit->text() == nameShown_ ? nameBytes_ : NameEdit->text().toStdString();
  // Spaces around a typed rate are dropped, so " 9600 " becomes "9600"; the name above is not
  // trimmed.
  model_.rate = RateBox->currentText().trimmed().toStdString();
  model_.dataBits = WordOf(DataBitsBox);
  model_.parity = WordOf(ParityBox);
  model_.stopBits = WordOf(StopBitsBox);
  model_.flow = WordOf(FlowBox);
}

bool TPortDialog::OpenPort() {
  FieldsToModel();
  const TOpenOutcome outcome = model_.Open(*side_.driver, side_.system, side_.failure);
  // Runs before the outcome is looked at, since a failed attempt may also have changed whether the
  // driver is connected.
  RefreshModem();
  if (!outcome.opened) {
    ReasonLabel->setText(QString::fromStdString(outcome.reason));
    ReasonLabel->show();
    NameEdit->setFocus();
    // The port open before could not be opened again: the window no longer has one.
    if (outcome.previous == TOpenOutcome::TPrevious::Lost && side_.closed) side_.closed();
    return false;
  }
  ReasonLabel->clear();
  ReasonLabel->hide();
  // The window hears of the new port before the dialog closes, because the callers call accept()
  // after this returns.
  if (side_.opened) side_.opened(outcome.options);
  return true;
}

void TPortDialog::ClosePort() {
  // Disconnects first, so that the closed callback finds the port already released. The dialog
  // stays open.
  side_.driver->Disconnect();
  RefreshModem();
  if (side_.closed) side_.closed();
}

void TPortDialog::Refresh() {
  RefreshPorts();
  RefreshModem();
}

void TPortDialog::RefreshPorts() {
  if (!side_.listPorts) return;
  // When SetPorts answers false the rows stay untouched, and with them the user's selection.
  if (!model_.SetPorts(side_.listPorts())) return;
  // Clearing the list deletes its items, so the current row is remembered by its text and looked
  // up again among the new ones.
  const QString current = PortList->currentItem() ? PortList->currentItem()->text(0) : QString();
  PortList->clear();
  for (const TPortListEntry& port : model_.Ports()) {
    auto* item =
        new QTreeWidgetItem(PortList, {QString::fromStdString(port.name), QString::fromStdString(port.description),
                                       QString::fromStdString(port.heldBy)});
    item->setData(0, Qt::UserRole, QByteArray::fromStdString(port.name));  // its bytes, for the name field
    if (item->text(0) == current) PortList->setCurrentItem(item);
  }
}

void TPortDialog::RefreshModem() {
  std::optional<TModemSignals> inputs;
  // inputs stays empty without a connection, so the line status is asked for only on an open port.
  // As the timer calls this, the Close port button also follows a port that was closed elsewhere.
  if (side_.driver->Connected()) inputs = side_.driver->ReadLineStatus();
  ModemLabel->setText(QString::fromStdString(ModemInputsText(inputs)));
  ClosePortButton->setEnabled(side_.driver->Connected());
}

void TPortDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Must come before SelectedPort: the row it answers is used as an index into the list filled
  // here, whose rows follow the order of the model's ports.
  Refresh();
  // The list row of the port named, without taking the name field's text.
  const int row = model_.SelectedPort();
  if (row >= 0) {
    // If the list still has the focus, setting the row would otherwise call ShowName and replace
    // the name; the block ends with these braces.
    const QSignalBlocker block(PortList);
    PortList->setCurrentItem(PortList->topLevelItem(row));
  }
  portTimer_.start();
  modemTimer_.start();
  NameEdit->setFocus();
  // With the whole name selected, typing replaces it at once.
  NameEdit->selectAll();
}

void TPortDialog::hideEvent(QHideEvent* event) {
  // Hiding is common to Open, Cancel and closing the window, so stopping here ends the polling of
  // ports and modem inputs in each case.
  portTimer_.stop();
  modemTimer_.stop();
  QDialog::hideEvent(event);
}
