// The component base: an owner that destroys what it owns, a name, and the component state with
// its design-mode flag. Built on QObject, whose parent is the owner, so that a Qt window can own
// components directly and destroys them with itself.
#pragma once

#include "SerialPortDriverExport.h"

#include <QObject>
#include <cstdint>

using TObject = QObject;

enum TComponentStateFlag : std::uint32_t {
  csLoading = 0x1,
  csDesigning = 0x2,
  csDestroying = 0x4,
};
using TComponentState = std::uint32_t;

class SERIALPORTDRIVER_EXPORT TComponent : public QObject {
 public:
  // The new component joins `owner` (when not null) and inherits its design mode.
  explicit TComponent(QObject* owner);
  ~TComponent() override;

  QObject* Owner() const { return parent(); }
  TComponentState ComponentState() const { return FComponentState; }
  bool Designing() const { return (FComponentState & csDesigning) != 0; }

  // Switches design mode on or off, as a designer does for the components it edits.
  void SetDesigning(bool value);

 private:
  TComponentState FComponentState = 0;
};
