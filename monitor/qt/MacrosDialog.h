// The Macros dialog (title "Macros") of the Linux window: twelve rows, F1 to F12, each a text
// field holding what the key sends (with the escapes \r \n \t \\ \xNN). OK (the default button,
// Enter) hands the texts to the window; a text the window refuses keeps the dialog open with the
// words why under the rows and the key's field focused. Cancel and Esc change nothing.
#pragma once

#include "Macros.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <array>
#include <functional>
#include <string>

class TMacrosDialog : public QDialog {
 public:
  // `take`: the texts given, answering empty when taken, else the words of the refusal.
  TMacrosDialog(QWidget* parent, std::function<std::string(const TMacros::TTexts&)> take);

  // The fields filled from `macros`, the words of a refusal gone.
  void FillFrom(const TMacros& macros);
  TMacros::TTexts Texts() const;

  void accept() override;

  std::array<QLineEdit*, TMacros::kKeys> Fields{};
  QLabel* ReasonLabel = nullptr;
  QPushButton* OkButton = nullptr;

 private:
  std::function<std::string(const TMacros::TTexts&)> take_;
};
