/*
 * Holds a tree of named nodes with text values and attributes, and the sorted tables that map a
 * node name to the function creating its node. Each node owns its children and attributes through
 * two value lists; look-ups hand out plain pointers into them. AddChild asks ChildClass which kind
 * of node to build, so a schema class shapes the tree while it grows. Freeing and validating walk
 * plain nodes with an explicit stack, so that deep trees do not exhaust the call stack.
 * FindNodeClass relies on the order that MergeNOMNodeClassMap establishes, and both compare
 * through CompareNames.
 */
#include "common/NOM.h"

#include <algorithm>
#include <iterator>
#include <typeinfo>
#include <utility>

#include "common/Containers.h"

namespace {

// Optional sign and decimal digits, within [minimum, maximum].
bool TextToInteger(const std::wstring& text, int64_t minimum, int64_t maximum, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  // Empty text and a lone sign are refused here; value is left untouched on every failure.
  if (i == text.size()) return false;
  // Accumulated as a negative number so that the minimum of int64 fits.
  int64_t result = 0;
  // With the 32-bit range "2147483648" accumulates to -2147483648, below the limit -2147483647,
  // and fails, while "-2147483648" has that number as its limit and passes.
  const int64_t limit = negative ? minimum : -maximum;
  for (; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c < L'0' || c > L'9') return false;
    if (__builtin_mul_overflow(result, 10, &result) ||
        __builtin_sub_overflow(result, c - L'0', &result) || result < limit)
      return false;
  }
  value = negative ? result : -result;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- values

bool TNOMValue::IsInteger() const {
  int64_t value = 0;
  return TextToInteger(Value, INT64_MIN, INT64_MAX, value);
}

// Value starts as the default, so a declared attribute answers IsDefault until its text changes.
TNOMAttr::TNOMAttr(const std::wstring& name, const std::wstring& defaultValue, uint8_t declared)
    : TNOMValue(name), Default(defaultValue), Declared(declared) {
  Value = defaultValue;
}

int32_t TNOMAttr::AsInteger() const {
  int64_t value = 0;
  // Text that is no number or lies outside 32 bits reads as 0, so AsBool answers false for "true"
  // as well.
  if (!TextToInteger(Value, INT32_MIN, INT32_MAX, value)) return 0;
  return static_cast<int32_t>(value);
}

bool TNOMAttr::AsBool() const { return AsInteger() != 0; }

bool TNOMAttr::IsDefault() const { return Declared != 0 && Value == Default; }

// ---------------------------------------------------------------- lists

int32_t TNOMNode::TNOMValueList::Add(std::unique_ptr<TNOMValue> value) {
  // Capacity is tracked beside the vector, so GrowListCapacity decides the growth steps; the
  // answer is the new value's index.
  if (Count() >= Capacity) {
    Capacity = GrowListCapacity(Capacity);
    Items.reserve(static_cast<size_t>(Capacity));
  }
  Items.push_back(std::move(value));
  return Count() - 1;
}

// Frees the values from last to first, then gives the storage back and resets Capacity to match.
void TNOMNode::TNOMValueList::Clear() {
  while (!Items.empty()) Items.pop_back();
  Items.shrink_to_fit();
  Capacity = 0;
}

// ---------------------------------------------------------------- nodes

TNOMNode::TNOMNode(const std::wstring& name) : TNOMValue(name) {}

TNOMNode::~TNOMNode() {
  FAttributes.Clear();
  if (FChildren.Items.empty()) return;
  // Without recursion: a node is freed after its children have been moved
  // to the pending list, so no destructor frees a subtree.
  TNOMValueDynArray pending = std::move(FChildren.Items);
  // Resets the list after the move, so its Capacity does not describe storage that pending now
  // holds.
  FChildren.Clear();
  while (!pending.empty()) {
    std::unique_ptr<TNOMValue> last = std::move(pending.back());
    pending.pop_back();
    // The cast requires that the child list holds nothing but TNOMNode objects, which AddChildNode
    // ensures by its parameter type.
    TNOMNode& node = static_cast<TNOMNode&>(*last);
    if (!node.FChildren.Items.empty()) {
      std::move(node.FChildren.Items.begin(), node.FChildren.Items.end(),
                std::back_inserter(pending));
      // Drops the emptied pointers; when last goes out of scope, the node's own destructor finds
      // no children and returns early.
      node.FChildren.Clear();
    }
  }
}

TNOMNodeClass TNOMNode::ChildClass(const std::wstring&) { return nullptr; }

int32_t TNOMNode::AddChildNode(std::unique_ptr<TNOMNode> node) {
  return FChildren.Add(std::move(node));
}

// Walks depth first in child order and stops at the first schema node that fails; plain nodes
// never fail by themselves.
bool TNOMNode::Validate() {
  // Plain TNOMNode children validate exactly like this routine, so their
  // subtrees are walked here with a stack of (node, next child) instead of
  // recursing; schema nodes answer for their own subtree.
  std::vector<std::pair<const TNOMNode*, int32_t>> stack;
  stack.emplace_back(this, 0);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next >= node->ChildCount()) {
      stack.pop_back();
      continue;
    }
    // The index must advance before emplace_back below, which may reallocate the stack and leave
    // node and next dangling.
    TNOMNode* child = node->Child(next++);
    // The exact type is compared because a derived class may bring its own Validate, which a cast
    // test would bypass.
    if (typeid(*child) == typeid(TNOMNode)) {
      stack.emplace_back(child, 0);
    } else if (!child->Validate()) {
      return false;
    }
  }
  return true;
}

TNOMNode* TNOMNode::AddChild(const std::wstring& name) {
  TNOMNodeClass nodeClass = ChildClass(name);
  std::unique_ptr<TNOMNode> node =
      nodeClass ? nodeClass(name) : std::make_unique<TNOMNode>(name);
  TNOMNode* result = node.get();
  AddChildNode(std::move(node));
  return result;
}

// The first child of that name wins, whereas FindAttr searches from the end and lets the last one
// win.
TNOMNode* TNOMNode::FindChild(const std::wstring& name) const {
  for (const auto& child : FChildren.Items)
    if (child->Name == name) return static_cast<TNOMNode*>(child.get());
  return nullptr;
}

TNOMNodeDynArray TNOMNode::GetChildren(const std::wstring& name) const {
  TNOMNodeDynArray result;
  for (const auto& child : FChildren.Items)
    if (child->Name == name) result.push_back(static_cast<TNOMNode*>(child.get()));
  return result;
}

TNOMNode* TNOMNode::GetOrCreateChild(const std::wstring& name) {
  TNOMNode* child = FindChild(name);
  return child ? child : AddChild(name);
}

TNOMNode* TNOMNode::Child(int32_t index) const {
  // An index out of range raises std::out_of_range; a negative one becomes a huge size_t and
  // raises too.
  return static_cast<TNOMNode*>(FChildren.Items.at(static_cast<size_t>(index)).get());
}

TNOMAttr* TNOMNode::Attr(int32_t index) const {
  return static_cast<TNOMAttr*>(FAttributes.Items.at(static_cast<size_t>(index)).get());
}

int32_t TNOMNode::AddAttr(std::unique_ptr<TNOMAttr> attr) {
  return FAttributes.Add(std::move(attr));
}

TNOMAttr* TNOMNode::FindAttr(const std::wstring& name) const {
  // Of two attributes with the same name, the one added later is answered.
  for (size_t i = FAttributes.Items.size(); i > 0; --i)
    if (FAttributes.Items[i - 1]->Name == name)
      return static_cast<TNOMAttr*>(FAttributes.Items[i - 1].get());
  return nullptr;
}

TNOMAttr* TNOMNode::DeclaredAttr(const std::wstring& name, const std::wstring& defaultValue) {
  // An existing attribute is answered unchanged: defaultValue is ignored and its Declared flag
  // stays as it was.
  if (TNOMAttr* attr = FindAttr(name)) return attr;
  auto attr = std::make_unique<TNOMAttr>(name, defaultValue, 1);
  TNOMAttr* result = attr.get();
  AddAttr(std::move(attr));
  return result;
}

// ---------------------------------------------------------------- class maps

int32_t CompareNames(const std::wstring& a, const std::wstring& b) {
  // The order is by character code and case-sensitive, with a prefix before the longer name: "ab"
  // against "abc" gives -1, "B" against "a" gives 66 - 97 = -31.
  if (a.empty() || b.empty()) return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
  return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
}

// Binary search: the map must be sorted by CompareNames, or existing names can be missed. A count
// of 0 or less finds nothing.
TNOMNodeClass FindNodeClass(const std::wstring& name, const TNOMNodeClassMap* map,
                            int32_t count) {
  if (!map) return nullptr;
  int32_t low = 0;
  int32_t high = count - 1;
  while (low <= high) {
    int32_t middle = low + (high - low) / 2;
    int32_t c = CompareNames(map[middle].Name, name);
    if (c == 0) return map[middle].NodeClass;
    if (c < 0) low = middle + 1;
    else high = middle - 1;
  }
  return nullptr;
}

void MergeNOMNodeClassMap(TNOMNodeClassMapDynArray& map, const TNOMNodeClassMap* pairs,
                          int32_t count) {
  // Works on a copy, so map keeps its old content if an allocation fails.
  TNOMNodeClassMapDynArray merged = map;
  if (pairs) merged.insert(merged.end(), pairs, pairs + std::max(count, 0));
  auto less = [](const TNOMNodeClassMap& a, const TNOMNodeClassMap& b) {
    return CompareNames(a.Name, b.Name) < 0;
  };
  auto same = [](const TNOMNodeClassMap& a, const TNOMNodeClassMap& b) {
    return CompareNames(a.Name, b.Name) == 0;
  };
  // The sort must be stable: existing entries stand before the new pairs, and unique keeps the
  // first of equal names. Merging a:Y and b:Z into a:X therefore gives a:X and b:Z.
  std::stable_sort(merged.begin(), merged.end(), less);
  merged.erase(std::unique(merged.begin(), merged.end(), same), merged.end());
  map = std::move(merged);
}
