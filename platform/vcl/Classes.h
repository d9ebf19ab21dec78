// Classes: the component base of the user-interface layer.
//
// A TComponent has an owner, a Name, a Tag and the list of the components
// it owns; freeing a component frees what it owns (newest first) and takes
// it out of its owner's list. FindComponent looks an owned component up by
// name (case-insensitive), which is how forms built in code find their
// required controls.
//
// Freeing: use Free (or the TComponentPtr deleter) rather than a plain
// delete, so that BeforeDestruction runs while the object is still whole
// (forms fire OnDestroy there). A plain delete still frees the owned
// components.
//
// Threads: user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "common/TimerUtil.h"

namespace vcl {

// Notification callback with the sending object (the common library's type).
using TNotifyEvent = ::TNotifyEvent;

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // Runs BeforeDestruction, then deletes. Null is ignored.
  static void Free(TComponent* component);

  // The unqualified C++ class name of the most derived class ("TButton");
  // window classes of forms and controls carry this name.
  virtual std::wstring ClassName() const;

  TComponent* Owner() const { return FOwner; }
  const std::wstring& Name() const { return FName; }
  virtual void SetName(const std::wstring& name);
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t tag) { FTag = tag; }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents[index]; }
  // The owned component of that name, or null.
  TComponent* FindComponent(const std::wstring& name) const;

  // Moves the component to another owner (null: none).
  void ChangeOwner(TComponent* owner);

  // Runs once the object is built (forms: Loaded, then OnCreate).
  virtual void AfterConstruction() {}
  // Runs before the object is freed through Free.
  virtual void BeforeDestruction() {}

 protected:
  // Told when an owned component is inserted or about to be removed.
  enum TOperation { opInsert, opRemove };
  virtual void Notification(TComponent* component, TOperation operation);
  bool Destroying() const { return FDestroying; }

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  TComponent* FOwner = nullptr;
  std::wstring FName;
  intptr_t FTag = 0;
  std::vector<TComponent*> FComponents;
  bool FDestroying = false;
  bool FBeforeDestructionDone = false;
};

// Owning pointer that frees through TComponent::Free.
struct TComponentDeleter {
  void operator()(TComponent* component) const { TComponent::Free(component); }
};
template <class T>
using TComponentPtr = std::unique_ptr<T, TComponentDeleter>;

}  // namespace vcl
