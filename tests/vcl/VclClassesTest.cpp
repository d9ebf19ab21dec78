// Components: ownership, names and freeing, without windows.
#include "platform/vcl/Classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vcl {
namespace {

// Shared by all TLogged objects. Tests that compare it clear it first, because objects from an
// earlier test may have left entries.
std::vector<std::wstring> Log;

// Writes one line before destruction and one from the destructor, so a test can read the order in
// which components go. Name() still works in the destructor because the TComponent base is
// destroyed after it.
class TLogged : public TComponent {
 public:
  TLogged(TComponent* owner, const std::wstring& name) : TComponent(owner) { SetName(name); }
  ~TLogged() override { Log.push_back(L"delete " + Name()); }
  void BeforeDestruction() override { Log.push_back(L"before " + Name()); }
};

TEST(Classes, OwnerFreesWhatItOwnsNewestFirst) {
  Log.clear();
  auto* owner = new TLogged(nullptr, L"owner");
  new TLogged(owner, L"a");
  auto* b = new TLogged(owner, L"b");
  new TLogged(b, L"b1");
  new TLogged(owner, L"c");
  TComponent::Free(owner);
  // "delete owner" comes before the children because the owner's destructor body runs first and
  // the base class then frees them. The children go in reverse order of creation: c, then b with
  // its own b1, then a.
  EXPECT_EQ(Log, (std::vector<std::wstring>{L"before owner", L"delete owner", L"before c",
                                            L"delete c", L"before b", L"delete b",
                                            L"before b1", L"delete b1", L"before a",
                                            L"delete a"}));
}

TEST(Classes, FreeingAnOwnedComponentTakesItOutOfItsOwner) {
  Log.clear();
  TComponentPtr<TLogged> owner(new TLogged(nullptr, L"owner"));
  auto* a = new TLogged(owner.get(), L"Alpha");
  auto* b = new TLogged(owner.get(), L"Beta");
  EXPECT_EQ(owner->FindComponent(L"alpha"), a);
  EXPECT_EQ(owner->FindComponent(L"BETA"), b);
  // An empty name must find nothing, although a component may have no name.
  EXPECT_EQ(owner->FindComponent(L""), nullptr);
  TComponent::Free(a);
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->FindComponent(L"Alpha"), nullptr);
  // A plain delete also leaves the owner consistent.
  delete b;
  EXPECT_EQ(owner->ComponentCount(), 0);
}

TEST(Classes, ChangeOwnerMovesTheComponent) {
  TComponentPtr<TComponent> first(new TComponent(nullptr));
  TComponentPtr<TComponent> second(new TComponent(nullptr));
  auto* child = new TComponent(first.get());
  child->ChangeOwner(second.get());
  EXPECT_EQ(first->ComponentCount(), 0);
  ASSERT_EQ(second->ComponentCount(), 1);
  // Both sides of the link have to change: the lists of the two owners and the child's own
  // pointer.
  EXPECT_EQ(child->Owner(), second.get());
  EXPECT_EQ(child->ClassName(), L"TComponent");
}

}  // namespace
}  // namespace vcl
