#include "Component.h"

TComponent::TComponent(QObject* owner) : QObject(owner) {
  if (auto* ownerComponent = dynamic_cast<TComponent*>(owner); ownerComponent != nullptr)
    SetDesigning(ownerComponent->Designing());
}

TComponent::~TComponent() { FComponentState |= csDestroying; }

void TComponent::SetDesigning(bool value) {
  if (value)
    FComponentState |= csDesigning;
  else
    FComponentState &= ~static_cast<TComponentState>(csDesigning);
}
