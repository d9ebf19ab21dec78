// NOM: the node object model of the XML documents the programs read and
// write. A document is a tree of TNOMNode elements, each with a name, a text
// value, an ordered attribute list (TNOMAttr) and an ordered child list.
//
// Schema binding: typed access to a document goes through schema classes
// (names begin with TXML_) that derive from TNOMNode. A parent answers, for
// each child element name, the class to create (ChildClass, usually a
// FindNodeClass look-up in a static sorted class map), so a document is bound
// to its schema while it is built. A schema class:
//   - files children of the kinds it knows in typed lists of its own
//     (non-owning) by overriding AddChildNode after the inherited append;
//   - reads its attributes through DeclaredAttr(name, default), which adds
//     the declared attribute with its default when the document had none;
//   - checks its declared attributes in Validate and then returns
//     TNOMNode::Validate (the children).
//   class TXML_Item : public TNOMNode {
//    public:
//     using TNOMNode::TNOMNode;
//     TNOMAttr* Port() { return DeclaredAttr(L"port", NOMZeroText); }
//   };
//
// Ownership: a node owns its attributes and children; freeing the root frees
// the whole tree (attributes first, then children, each list from its last
// entry to its first). Destruction, writing and the validation of plain
// TNOMNode subtrees walk the tree without recursion, so deeply nested
// documents are safe; only a schema class's own Validate recurses.
// Threads: no locks; a tree belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"

class TNOMNode;

// The shared default text of numeric attributes of schema classes.
inline constexpr wchar_t NOMZeroText[] = L"0";

class TNOMValue : public TObject {
 public:
  TNOMValue() = default;
  explicit TNOMValue(const std::wstring& name) : Name(name) {}

  // True when Value is an optional sign and decimal digits within the signed
  // 64-bit range.
  bool IsInteger() const;

  std::wstring Value;
  std::wstring Name;
};

class TNOMAttr : public TNOMValue {
 public:
  // Name, Default = Value = defaultValue, Declared = declared.
  TNOMAttr(const std::wstring& name, const std::wstring& defaultValue, uint8_t declared);

  void SetValue(const std::wstring& value) { Value = value; }
  // Value as a signed 32-bit integer; 0 when it does not convert.
  int32_t AsInteger() const;
  // True when Value converts to a 32-bit integer other than 0 ("true" and
  // "yes" are false).
  bool AsBool() const;
  // Declared and still at its default (the writer leaves it out).
  bool IsDefault() const;

  std::wstring Default;
  uint8_t Declared = 0;  // 1: created by a schema class for a known attribute
};

using TNOMValueDynArray = std::vector<std::unique_ptr<TNOMValue>>;
using TNOMNodeDynArray = std::vector<TNOMNode*>;

// Makes a node of one class with the given name. nullptr stands for "no
// class" (a plain TNOMNode).
using TNOMNodeClass = std::unique_ptr<TNOMNode> (*)(const std::wstring& name);

template <class T>
std::unique_ptr<TNOMNode> NewNOMNode(const std::wstring& name) {
  return std::make_unique<T>(name);
}

// One entry of a class map: element name -> node class. A map is sorted by
// name with CompareNames and holds each name once.
struct TNOMNodeClassMap {
  std::wstring Name;
  TNOMNodeClass NodeClass = nullptr;
};
using TNOMNodeClassMapDynArray = std::vector<TNOMNodeClassMap>;

class TNOMNode : public TNOMValue {
 public:
  // An owning list in append order. Capacity grows by GrowListCapacity
  // (4, 8, 12, ... 64, 80, 100, ...).
  struct TNOMValueList {
    TNOMValueDynArray Items;  // size() is the count
    int32_t Capacity = 0;

    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
    // Appends (growing as above); the index.
    int32_t Add(std::unique_ptr<TNOMValue> value);
    // Frees the entries, the last first.
    void Clear();
  };

  explicit TNOMNode(const std::wstring& name);
  ~TNOMNode() override;
  TNOMNode(const TNOMNode&) = delete;
  TNOMNode& operator=(const TNOMNode&) = delete;

  // ---- virtual operations of schema classes
  // The class to create for a child element of that name; nullptr (the base)
  // means TNOMNode.
  virtual TNOMNodeClass ChildClass(const std::wstring& name);
  // Appends the node to the children (taking it over); its index.
  virtual int32_t AddChildNode(std::unique_ptr<TNOMNode> node);
  // True when every child's Validate is true (asked in order, stopping at
  // the first false).
  virtual bool Validate();

  // ---- children
  // Creates a child of the class ChildClass(name) gives (TNOMNode when none),
  // hands it to AddChildNode and returns it (owned by this node).
  TNOMNode* AddChild(const std::wstring& name);
  // First child with exactly this name, or nullptr.
  TNOMNode* FindChild(const std::wstring& name) const;
  // All children of that name, in order (owned by this node).
  TNOMNodeDynArray GetChildren(const std::wstring& name) const;
  // FindChild, or else AddChild.
  TNOMNode* GetOrCreateChild(const std::wstring& name);
  int32_t ChildCount() const { return FChildren.Count(); }
  TNOMNode* Child(int32_t index) const;
  const TNOMValueList& Children() const { return FChildren; }

  // ---- attributes
  int32_t AttrCount() const { return FAttributes.Count(); }
  TNOMAttr* Attr(int32_t index) const;
  const TNOMValueList& Attributes() const { return FAttributes; }
  // Appends an attribute (taking it over); its index.
  int32_t AddAttr(std::unique_ptr<TNOMAttr> attr);
  // The attribute of that name, searched from the last entry backwards.
  TNOMAttr* FindAttr(const std::wstring& name) const;
  // FindAttr, or else a new declared attribute at defaultValue, appended.
  // This is how schema accessors read their attributes.
  TNOMAttr* DeclaredAttr(const std::wstring& name, const std::wstring& defaultValue);

 private:
  TNOMValueList FAttributes;
  TNOMValueList FChildren;
};

// Ordinal comparison of element names: 0 when equal (or both empty); -len(b)
// for an empty a, len(a) for an empty b; otherwise the difference of the
// first differing UTF-16 code units, else the length difference. No case
// folding.
int32_t CompareNames(const std::wstring& a, const std::wstring& b);

// Binary search of a sorted class map; nullptr when absent or the map is
// empty. FindNOMNodeClass is the same search.
TNOMNodeClass FindNodeClass(const std::wstring& name, const TNOMNodeClassMap* map,
                            int32_t count);
inline TNOMNodeClass FindNOMNodeClass(const std::wstring& name, const TNOMNodeClassMap* map,
                                      int32_t count) {
  return FindNodeClass(name, map, count);
}
inline TNOMNodeClass FindNodeClass(const std::wstring& name,
                                   const TNOMNodeClassMapDynArray& map) {
  return FindNodeClass(name, map.data(), static_cast<int32_t>(map.size()));
}

// Replaces map with the union of map and the pairs, sorted by CompareNames;
// a name that occurs more than once keeps its first occurrence (the map's
// entries before the pairs, the pairs in their order).
void MergeNOMNodeClassMap(TNOMNodeClassMapDynArray& map, const TNOMNodeClassMap* pairs,
                          int32_t count);
