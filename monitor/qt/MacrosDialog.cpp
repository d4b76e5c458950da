/*
 * Builds one text field per macro key and closes on OK only if the callback given at construction
 * takes the texts. FillFrom loads the fields, and accept reads them back through Texts and passes
 * them to take_. An empty answer closes the dialog; other words are shown under the rows, and
 * accept then asks MacroRefusal key by key which field they belong to.
 */
#include "MacrosDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

TMacrosDialog::TMacrosDialog(QWidget* parent, std::function<std::string(const TMacros::TTexts&)> take)
    : QDialog(parent), take_(std::move(take)) {
  setWindowTitle(QStringLiteral("Macros"));
  auto* layout = new QVBoxLayout(this);
  auto* rows = new QFormLayout;
  for (int key = 1; key <= TMacros::kKeys; ++key) {
    QLineEdit* field = new QLineEdit(this);
    const QString name = QStringLiteral("F%1").arg(key);
    field->setObjectName(name);
    // About 40 characters of the field's font: room for a command and its escapes.
    field->setMinimumWidth(field->fontMetrics().averageCharWidth() * 40);
    rows->addRow(name, field);
    // Keys count from 1 and slots from 0, so F1 sits in Fields[0]; FillFrom, Texts and accept rely
    // on the same shift.
    Fields[key - 1] = field;
  }
  layout->addLayout(rows);
  ReasonLabel = new QLabel(this);
  ReasonLabel->setWordWrap(true);
  ReasonLabel->setTextFormat(Qt::PlainText);
  ReasonLabel->hide();
  layout->addWidget(ReasonLabel);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  OkButton = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &TMacrosDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TMacrosDialog::reject);
  layout->addWidget(buttons);
}

void TMacrosDialog::FillFrom(const TMacros& macros) {
  for (int key = 1; key <= TMacros::kKeys; ++key) Fields[key - 1]->setText(QString::fromStdString(macros.Text(key)));
  ReasonLabel->clear();
  ReasonLabel->hide();
  Fields[0]->setFocus();
}

TMacros::TTexts TMacrosDialog::Texts() const {
  TMacros::TTexts texts;
  for (int key = 1; key <= TMacros::kKeys; ++key) texts[key - 1] = Fields[key - 1]->text().toStdString();
  return texts;
}

void TMacrosDialog::accept() {
  const TMacros::TTexts texts = Texts();
  const std::string why = take_(texts);
  if (why.empty()) {
    QDialog::accept();
    return;
  }
  ReasonLabel->setText(QString::fromStdString(why));
  ReasonLabel->show();
  // The words start with the key they name ("F3: ...").
  for (int key = 1; key <= TMacros::kKeys; ++key)
    if (MacroRefusal(key, texts[key - 1]) == why) {
      // The first key whose own refusal equals the words shown gets the focus. When none matches,
      // the words still show and the focus stays put.
      Fields[key - 1]->setFocus();
      Fields[key - 1]->selectAll();
      break;
    }
}
