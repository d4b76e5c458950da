/*
 * Ties a component to its owner, through a list of its own on Windows and through QObject's parent
 * elsewhere. The owner's design mode is copied once, on construction, so switching the owner later
 * does not reach components it already has.
 */
#include "Component.h"

#if defined(_WIN32)

TComponent::TComponent(TComponentOwner* owner) : FOwner(owner) {
  if (owner != nullptr) {
    owner->FComponents.push_back(this);
    SetDesigning(owner->Designing());
  }
}

// Destroys the owned components, the last one first; each leaves this list as it goes. Then this
// component leaves its own owner's list.
TComponent::~TComponent() {
  FComponentState |= csDestroying;
  while (!FComponents.empty()) delete FComponents.back();
  if (FOwner != nullptr) {
    auto& siblings = FOwner->FComponents;
    // Searched from the back because a dying owner deletes its last component first, which is then
    // found at once.
    for (auto it = siblings.end(); it != siblings.begin();) {
      if (*--it == this) {
        // This erase lets the owner's destructor loop move on and end.
        siblings.erase(it);
        break;
      }
    }
  }
}

TComponentOwner* TComponent::Owner() const { return FOwner; }
std::string TComponent::Name() const { return FName; }
void TComponent::SetName(const std::string& name) { FName = name; }

#else

TComponent::TComponent(QObject* owner) : QObject(owner) {
  // A plain QObject owner has no design mode, so the flag stays clear.
  if (auto* ownerComponent = dynamic_cast<TComponent*>(owner); ownerComponent != nullptr)
    SetDesigning(ownerComponent->Designing());
}

TComponent::~TComponent() { FComponentState |= csDestroying; }

QObject* TComponent::Owner() const { return parent(); }
std::string TComponent::Name() const { return objectName().toStdString(); }
void TComponent::SetName(const std::string& name) { setObjectName(QString::fromStdString(name)); }

#endif

void TComponent::SetDesigning(bool value) {
  if (value)
    FComponentState |= csDesigning;
  else
    FComponentState &= ~static_cast<TComponentState>(csDesigning);
}
