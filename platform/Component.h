// The component base: an owner that destroys what it owns, a name, and the component state with
// its design-mode flag.
//
// On Linux it is built on QObject, whose parent is the owner, so that a Qt window can own
// components directly and destroys them with itself (and QPointer can watch them). On Windows
// there is no Qt: TComponent keeps its own list of the components it owns and destroys them, last
// first, when it is destroyed. The interface below is the same on both; `TComponentOwner` is what a
// component's constructor takes as its owner.
#pragma once

#include "SerialPortDriverExport.h"

#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <vector>
#else
#include <QObject>
#endif

enum TComponentStateFlag : std::uint32_t {
  csLoading = 0x1,
  csDesigning = 0x2,
  csDestroying = 0x4,
};
using TComponentState = std::uint32_t;

#if defined(_WIN32)

class SERIALPORTDRIVER_EXPORT TObject {
 public:
  virtual ~TObject() = default;
};

class TComponent;
using TComponentOwner = TComponent;

#else

using TObject = QObject;
using TComponentOwner = QObject;

#endif

#if defined(_WIN32)
class SERIALPORTDRIVER_EXPORT TComponent : public TObject {
#else
class SERIALPORTDRIVER_EXPORT TComponent : public QObject {
#endif
 public:
  // The new component joins `owner` (when not null) and inherits its design mode.
  explicit TComponent(TComponentOwner* owner);
  ~TComponent() override;

  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponentOwner* Owner() const;
  std::string Name() const;
  void SetName(const std::string& name);
  TComponentState ComponentState() const { return FComponentState; }
  bool Designing() const { return (FComponentState & csDesigning) != 0; }

  // Switches design mode on or off, as a designer does for the components it edits.
  void SetDesigning(bool value);

#if defined(_WIN32)
  // The components this one owns, in the order they joined it.
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents.at(static_cast<std::size_t>(index)); }
#endif

 private:
  TComponentState FComponentState = 0;
#if defined(_WIN32)
  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
#endif
};
