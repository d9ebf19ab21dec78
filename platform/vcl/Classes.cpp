/*
 * Keeps the ownership tree: each component sits in its owner's list and points back at the owner.
 * InsertComponent and RemoveComponent change both sides together, and construction, destruction
 * and ChangeOwner all go through them.
 */
#include "platform/vcl/Classes.h"

#include <windows.h>

#include <algorithm>
#include <typeinfo>

#include "common/Exceptions.h"

namespace vcl {

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  FDestroying = true;
  // Newest first, as they were built on top of each other.
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    // Unlinked first, so that the child's own destructor finds no owner and leaves this list
    // alone.
    RemoveComponent(last);
    Free(last);
  }
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::Free(TComponent* component) {
  if (!component) return;
  if (!component->FBeforeDestructionDone) {
    component->FBeforeDestructionDone = true;
    component->FDestroying = true;
    component->BeforeDestruction();
  }
  delete component;
}

std::wstring TComponent::ClassName() const {
  std::wstring name = DemangledTypeName(typeid(*this));
  const size_t colon = name.rfind(L"::");
  if (colon != std::wstring::npos) name.erase(0, colon + 2);
  return name;
}

void TComponent::SetName(const std::wstring& name) { FName = name; }

TComponent* TComponent::FindComponent(const std::wstring& name) const {
  // Unnamed components have an empty name, so an empty search must not match them.
  if (name.empty()) return nullptr;
  for (TComponent* component : FComponents)
    if (lstrcmpiW(component->FName.c_str(), name.c_str()) == 0) return component;
  return nullptr;
}

void TComponent::ChangeOwner(TComponent* owner) {
  if (owner == FOwner) return;
  if (FOwner) FOwner->RemoveComponent(this);
  if (owner) owner->InsertComponent(this);
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::InsertComponent(TComponent* component) {
  FComponents.push_back(component);
  component->FOwner = this;
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  // Told while the component is still listed. When its destructor calls this, its derived parts
  // are already gone, so a handler should use the pointer for comparison only.
  Notification(component, opRemove);
  auto it = std::find(FComponents.begin(), FComponents.end(), component);
  if (it != FComponents.end()) FComponents.erase(it);
  component->FOwner = nullptr;
}

}  // namespace vcl
