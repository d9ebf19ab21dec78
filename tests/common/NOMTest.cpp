/*
 * Exercises the node tree of common/NOM.h: binding children to classes, declaring and converting
 * attributes, growing lists, and merging and searching class maps. Two schema classes do the work:
 * a list names the classes of its children through ChildClass and files each item added to it,
 * while an item creates its port attribute on request and checks it. Validation is asked of a root
 * and has to reach items far below it. A shared counter, moved by the item's constructor and
 * destructor, shows whether freeing a tree frees its nodes.
 */
#include "common/NOM.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int LiveItems = 0;

// A schema class that files its Item children and checks its port.
class TXML_Item : public TNOMNode {
 public:
  explicit TXML_Item(const std::wstring& name) : TNOMNode(name) { ++LiveItems; }
  ~TXML_Item() override { --LiveItems; }
  TNOMAttr* Port() { return DeclaredAttr(L"port", NOMZeroText); }
  // Port() adds the attribute when it is missing, so validating can change the node. A missing
  // port passes, because its default "0" is an integer.
  bool Validate() override { return Port()->IsInteger() && TNOMNode::Validate(); }
};

class TXML_List : public TNOMNode {
 public:
  using TNOMNode::TNOMNode;
  TNOMNodeClass ChildClass(const std::wstring& name) override {
    return FindNodeClass(name, Map());
  }
  int32_t AddChildNode(std::unique_ptr<TNOMNode> node) override {
    // The raw pointer is taken before the move, which empties the unique_ptr. The base class then
    // owns the node and gives the index to return.
    TNOMNode* added = node.get();
    int32_t index = TNOMNode::AddChildNode(std::move(node));
    if (auto* item = dynamic_cast<TXML_Item*>(added)) Items.push_back(item);
    return index;
  }
  // The map is built on the first call and lives until the program ends, so the returned reference
  // stays valid. It names TXML_List itself, so lists can nest.
  static const TNOMNodeClassMapDynArray& Map() {
    static const TNOMNodeClassMapDynArray map = {{L"Item", NewNOMNode<TXML_Item>},
                                                 {L"List", NewNOMNode<TXML_List>}};
    return map;
  }
  // Pointers to children the base class owns, in the order they were added; nothing is deleted
  // through them.
  std::vector<TXML_Item*> Items;
};

// Schema nodes below plain nodes (whose children are plain) are added as
// code building a document would.
TXML_List* AddList(TNOMNode* parent) {
  auto list = std::make_unique<TXML_List>(L"List");
  TXML_List* result = list.get();
  parent->AddChildNode(std::move(list));
  return result;
}

}  // namespace

TEST(NOM, ChildrenAreBoundToTheClassesTheParentMaps) {
  TXML_List list(L"List");
  TNOMNode* item = list.AddChild(L"Item");
  TNOMNode* other = list.AddChild(L"Other");  // not in the map: a plain node
  TNOMNode* second = list.AddChild(L"Item");
  // The nested item is filed by the inner list, so the outer list holds two items but four
  // children.
  TNOMNode* nested = list.AddChild(L"List")->AddChild(L"Item");

  EXPECT_NE(nullptr, dynamic_cast<TXML_Item*>(item));
  EXPECT_EQ(typeid(TNOMNode), typeid(*other));
  EXPECT_NE(nullptr, dynamic_cast<TXML_Item*>(nested));
  ASSERT_EQ(2u, list.Items.size());
  EXPECT_EQ(item, list.Items[0]);
  EXPECT_EQ(second, list.Items[1]);
  EXPECT_EQ(4, list.ChildCount());

  EXPECT_EQ(item, list.FindChild(L"Item"));
  EXPECT_EQ(nullptr, list.FindChild(L"item"));  // letter case counts
  EXPECT_EQ((TNOMNodeDynArray{item, second}), list.GetChildren(L"Item"));
  EXPECT_EQ(other, list.GetOrCreateChild(L"Other"));
  TNOMNode* created = list.GetOrCreateChild(L"New");
  EXPECT_EQ(5, list.ChildCount());
  EXPECT_EQ(created, list.Child(4));
}

TEST(NOM, DeclaredAttributesAndValidation) {
  TXML_List list(L"List");
  auto* item = static_cast<TXML_Item*>(list.AddChild(L"Item"));
  EXPECT_EQ(0, item->AttrCount());
  TNOMAttr* port = item->Port();  // reading adds the declared attribute
  EXPECT_EQ(1, item->AttrCount());
  EXPECT_EQ(L"0", port->Value);
  EXPECT_EQ(L"0", port->Default);
  EXPECT_EQ(1, port->Declared);
  EXPECT_TRUE(port->IsDefault());
  EXPECT_EQ(port, item->Port());
  port->SetValue(L"8080");
  EXPECT_FALSE(port->IsDefault());
  EXPECT_TRUE(list.Validate());

  // A bad value deep below plain nodes is still found.
  auto* deep = static_cast<TXML_Item*>(
      AddList(list.AddChild(L"Plain")->AddChild(L"Plain"))->AddChild(L"Item"));
  // IsInteger takes the whole text, so digits followed by a letter fail, while a negative number
  // passes: no port range is checked.
  deep->Port()->SetValue(L"80x");
  EXPECT_FALSE(list.Validate());
  deep->Port()->SetValue(L"-80");
  EXPECT_TRUE(list.Validate());

  // The search for an attribute runs from the last entry backwards.
  TNOMNode node(L"n");
  // Two entries may share a name, since AddAttr does not look for an existing one.
  node.AddAttr(std::make_unique<TNOMAttr>(L"k", L"", 0));
  node.AddAttr(std::make_unique<TNOMAttr>(L"k", L"", 0));
  EXPECT_EQ(node.Attr(1), node.FindAttr(L"k"));
  EXPECT_FALSE(node.Attr(0)->IsDefault());  // not declared
}

// IsInteger accepts the 64-bit range, but AsInteger gives 0 outside 32 bits, and AsBool agrees
// with AsInteger being nonzero. So 2147483648 is an integer that reads as 0 and false.
TEST(NOM, IntegerConversions) {
  struct Case {
    const wchar_t* Text;
    bool IsInteger;
    int32_t AsInteger;
    bool AsBool;
  } cases[] = {
      {L"1", true, 1, true},
      {L"0", true, 0, false},
      {L"yes", false, 0, false},
      {L"true", false, 0, false},
      {L"", false, 0, false},
      {L"-17", true, -17, true},
      {L"+5", true, 5, true},
      {L" 5", false, 0, false},
      {L"5 ", false, 0, false},
      {L"-", false, 0, false},
      {L"2147483647", true, 2147483647, true},
      {L"-2147483648", true, INT32_MIN, true},
      {L"2147483648", true, 0, false},  // 64-bit only
      {L"9223372036854775807", true, 0, false},
      {L"-9223372036854775808", true, 0, false},
      {L"9223372036854775808", false, 0, false},
      {L"0x10", false, 0, false},
  };
  for (const Case& c : cases) {
    TNOMAttr attr(L"a", c.Text, 0);
    EXPECT_EQ(c.IsInteger, attr.IsInteger()) << "text '" << ::testing::PrintToString(std::wstring(c.Text)) << "'";
    EXPECT_EQ(c.AsInteger, attr.AsInteger()) << ::testing::PrintToString(std::wstring(c.Text));
    EXPECT_EQ(c.AsBool, attr.AsBool()) << ::testing::PrintToString(std::wstring(c.Text));
  }
}

TEST(NOM, ListsGrowByTheLibrarysSteps) {
  TNOMNode node(L"n");
  std::vector<int32_t> capacities;
  for (int i = 0; i < 9; ++i) {
    node.AddAttr(std::make_unique<TNOMAttr>(L"a" + std::to_wstring(i), L"", 0));
    // Records a capacity when it differs from the last one: the first entry gives 4, the fifth 8
    // and the ninth 12.
    if (capacities.empty() || capacities.back() != node.Attributes().Capacity)
      capacities.push_back(node.Attributes().Capacity);
  }
  EXPECT_EQ((std::vector<int32_t>{4, 8, 12}), capacities);
  for (int i = 0; i < 70; ++i) node.AddChild(L"c");
  EXPECT_EQ(76, node.Children().Capacity);  // 4, 8, 12, 28, 44, 60, 76
}

TEST(NOM, NameComparisonAndClassMaps) {
  // The result is the difference of the first unequal characters, or of the lengths when one name
  // begins the other: "a" against "A" is 97 - 65 = 32, "ab" against "abcd" is 2 - 4 = -2.
  struct Case {
    const wchar_t* A;
    const wchar_t* B;
    int32_t Expected;
  } cases[] = {
      {L"", L"", 0},      {L"", L"abc", -3},  {L"ab", L"", 2},   {L"abc", L"abc", 0},
      {L"abc", L"abd", -1}, {L"b", L"a", 1},  {L"ab", L"abcd", -2}, {L"a", L"A", 32},
      {L"\xFFFF", L"a", 0xFFFF - 0x61},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Expected, CompareNames(c.A, c.B)) << ::testing::PrintToString(std::wstring(c.A))
                                                  << " vs " << ::testing::PrintToString(std::wstring(c.B));

  TNOMNodeClass x = NewNOMNode<TXML_List>;
  TNOMNodeClass y = NewNOMNode<TXML_Item>;
  TNOMNodeClass z = NewNOMNode<TNOMNode>;
  TNOMNodeClassMapDynArray map = {{L"b", x}};
  TNOMNodeClassMap pairs[] = {{L"a", y}, {L"b", z}};
  MergeNOMNodeClassMap(map, pairs, 2);
  ASSERT_EQ(2u, map.size());
  EXPECT_EQ(L"a", map[0].Name);
  EXPECT_EQ(y, map[0].NodeClass);
  EXPECT_EQ(L"b", map[1].Name);
  EXPECT_EQ(x, map[1].NodeClass);  // the existing entry wins

  // The added pairs are unsorted and name "Zed" twice. The first of the two is kept, and the
  // merged map is in character code order, capitals first.
  TNOMNodeClassMap more[] = {{L"Zed", z}, {L"c", y}, {L"Zed", x}, {L"B", y}};
  MergeNOMNodeClassMap(map, more, 4);
  std::vector<std::wstring> names;
  for (const auto& entry : map) names.push_back(entry.Name);
  EXPECT_EQ((std::vector<std::wstring>{L"B", L"Zed", L"a", L"b", L"c"}), names);
  EXPECT_EQ(z, FindNodeClass(L"Zed", map));
  for (const auto& entry : map) EXPECT_EQ(entry.NodeClass, FindNodeClass(entry.Name, map));
  EXPECT_EQ(nullptr, FindNodeClass(L"zed", map));
  EXPECT_EQ(nullptr, FindNodeClass(L"", map));
  EXPECT_EQ(nullptr, FindNOMNodeClass(L"a", nullptr, 0));
  // The count decides, not the pointer: "a" is in the map, yet a count of 0 finds nothing.
  EXPECT_EQ(nullptr, FindNodeClass(L"a", map.data(), 0));
}

TEST(NOM, DeepAndWideTreesAreWalkedAndFreedWithoutRecursion) {
  LiveItems = 0;
  {
    auto root = std::make_unique<TXML_List>(L"List");
    TNOMNode* node = root.get();
    // A call per level would exhaust the stack at this depth, so validating and freeing must work
    // without recursion.
    for (int i = 0; i < 300000; ++i) node = node->AddChild(L"d");  // plain nodes
    auto* item = static_cast<TXML_Item*>(AddList(node)->AddChild(L"Item"));
    for (int i = 0; i < 1000; ++i) root->AddChild(L"Item");
    EXPECT_EQ(1001, LiveItems);
    EXPECT_TRUE(root->Validate());
    item->Port()->SetValue(L"bad");
    EXPECT_FALSE(root->Validate());
  }
  // Checked after the block has destroyed the root, so the deep item and the 1000 shallow ones
  // must be gone.
  EXPECT_EQ(0, LiveItems);
}
