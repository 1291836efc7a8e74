// The node tree: construction, attaching, levels, text and ownership.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "NXmlParser.h"

using namespace nxml;

namespace {

// Gives one string per child, in child order: a named node gives its name, a nameless one gives
// "#" and its text. An element b followed by a text "x" comes out as {"b", "#x"}, and an empty
// text as a bare "#", so one comparison checks order, kind and text together.
std::vector<std::string> ChildNames(const TXMLNode& node) {
    std::vector<std::string> names;
    for (const TXMLNode& child : node)
        names.push_back(child.Name.empty() ? "#" + child.Text : std::string(child.Name));
    return names;
}

TEST(Tree, NewNodesStartEmpty) {
    TXMLNode node("e");
    EXPECT_EQ(node.Name, "e");
    EXPECT_EQ(node.Level, 0);
    EXPECT_EQ(node.Parent, nullptr);
    EXPECT_EQ(node.Count(), 0);
    EXPECT_EQ(node.Params.Count(), 0);
    EXPECT_EQ(node.Text, "");
    EXPECT_EQ(node.Content, "");
    EXPECT_EQ(node.LineBreak, "\r\n");
    TXMLParser doc;
    EXPECT_EQ(doc.Name, "");
    EXPECT_EQ(doc.Version, "");
    EXPECT_EQ(doc.Encoding, "");
}

TEST(Tree, NewNodeAttachesAPlainNodeOneLevelDown) {
    TXMLParser doc("root");
    TXMLNode* child = doc.NewNode("c");
    ASSERT_NE(child, nullptr);
    // The parent is a TXMLParser, so this checks the dynamic type: a document's children must be
    // plain nodes, not further documents.
    EXPECT_EQ(typeid(*child), typeid(TXMLNode));
    EXPECT_EQ(child->Level, 1);
    EXPECT_EQ(child->Parent, &doc);
    EXPECT_EQ(doc.GetNode(0), child);
}

TEST(Tree, DepthLimitStopsTheTwoHundredFiftySeventhLevel) {
    TXMLNode root("r");
    TXMLNode* node = &root;
    // The root stands at level 0, so 256 attachments end at level 256, which is the 257th level
    // and the last one allowed.
    for (int i = 1; i <= 256; ++i) {
        node = node->NewNode("n");
        ASSERT_NE(node, nullptr) << i;
        ASSERT_EQ(node->Level, i);
    }
    EXPECT_EQ(node->NewNode("n"), nullptr);
    EXPECT_EQ(node->Count(), 0);
    auto orphan = std::make_unique<TXMLNode>("x");
    // AddNode takes the caller's pointer by reference. A refusal returns -1 and must leave the
    // node owned by the caller, with its level and parent untouched.
    EXPECT_EQ(node->AddNode(orphan), -1);
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(orphan->Level, 0);
    EXPECT_EQ(orphan->Parent, nullptr);
    // SetText at the limit removes the text children and adds none.
    node->SetText("t");
    EXPECT_EQ(node->Count(), 0);
}

TEST(Tree, AddNodeRenumbersTheAttachedSubtree) {
    TXMLNode root("r");
    TXMLNode* deep = root.NewNode("1")->NewNode("2")->NewNode("3");
    deep->NewNode("sibling");
    auto sub = std::make_unique<TXMLNode>("s");
    TXMLNode* grandchild = sub->NewNode("c")->NewNode("g");
    // Taken before the call, because a successful AddNode empties sub.
    TXMLNode* raw = sub.get();
    // The sibling already holds index 0, so the subtree lands at 1. Its levels go from 0, 1, 2 to
    // 4, 5, 6, since deep is at level 3.
    EXPECT_EQ(deep->AddNode(sub), 1);
    EXPECT_EQ(sub, nullptr);
    EXPECT_EQ(raw->Level, 4);
    EXPECT_EQ(raw->Parent, deep);
    EXPECT_EQ(raw->GetNode(0)->Level, 5);
    EXPECT_EQ(grandchild->Level, 6);
}

TEST(Tree, AddNodeRefusesNullSelfAndAncestors) {
    TXMLNode root("r");
    TXMLNode* child = root.NewNode("c");
    std::unique_ptr<TXMLNode> none;
    EXPECT_EQ(root.AddNode(none), -1);

    // A node handed over that is already the receiver or above it would make
    // a cycle; the caller's pointer keeps it.
    std::unique_ptr<TXMLNode> self(new TXMLNode("x"));
    TXMLNode* selfRaw = self.get();
    EXPECT_EQ(selfRaw->AddNode(self), -1);
    EXPECT_EQ(self.get(), selfRaw);

    auto top = std::make_unique<TXMLNode>("top");
    // Two levels apart, so looking only at the direct parent would not be enough to refuse top.
    TXMLNode* below = top->NewNode("a")->NewNode("b");
    EXPECT_EQ(below->AddNode(top), -1);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->Level, 0);
    EXPECT_EQ(child->Count(), 0);
}

TEST(Tree, SetLevelWithTheCurrentValueChangesNothingBelow) {
    TXMLNode root("r");
    TXMLNode* child = root.NewNode("c");
    child->Level = 40;  // an open field: SetLevel(0) on root must not repair it
    root.SetLevel(0);
    EXPECT_EQ(child->Level, 40);
    // Unlike SetLevel, this renumbers even when the node's own level is already right.
    root.UpdateLevels();
    EXPECT_EQ(child->Level, 1);
    root.SetLevel(10);
    EXPECT_EQ(child->Level, 11);
}

TEST(Tree, SetTextOnAnElementKeepsOneTextChildAtTheEnd) {
    TXMLNode e("e");
    e.NewNode("")->Text = "t1";
    e.NewNode("b");
    e.NewNode("")->Text = "t2";
    e.NewNode("!--");
    // Both text children go, wherever they stood; the others keep their order and the new text is
    // appended last.
    e.SetText("x");
    EXPECT_EQ(ChildNames(e), (std::vector<std::string>{"b", "!--", "#x"}));
    e.SetText("y");
    EXPECT_EQ(ChildNames(e), (std::vector<std::string>{"b", "!--", "#y"}));
    EXPECT_EQ(e.Text, "");
    TXMLNode empty("e");
    // An empty text still makes a text child, so this element ends up with one child, not none.
    empty.SetText("");
    EXPECT_EQ(ChildNames(empty), (std::vector<std::string>{"#"}));
    TXMLNode comment("!--");
    comment.Content = "c";
    comment.SetText("x");
    EXPECT_EQ(comment.Count(), 1);
    EXPECT_EQ(comment.Content, "c");
}

TEST(Tree, SetTextOnATextNodeDropsChildrenAndAttributes) {
    // Without a name the node is itself a text, so SetText fills its own Text field instead of
    // adding a child.
    TXMLNode text;
    text.NewNode("child");
    text.Params.Add("a=1");
    text.Content = "c";
    text.SetText("x");
    EXPECT_EQ(text.Count(), 0);
    EXPECT_EQ(text.Params.Count(), 0);
    EXPECT_EQ(text.Content, "");
    EXPECT_EQ(text.Text, "x");
}

TEST(Tree, ChildListOperations) {
    TXMLNode root("r");
    for (const char* name : {"a", "b", "c", "d"}) root.NewNode(name);
    root.Delete(1);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"a", "c", "d"}));
    const TXMLNode& constRoot = root;
    EXPECT_EQ(constRoot.GetNode(2)->Name, "d");
    // Three children remain after the deletion, so -1 and 3 are the nearest indexes outside the
    // valid 0 to 2.
    for (int32_t bad : {-1, 3}) {
        EXPECT_THROW(root.GetNode(bad), std::out_of_range);
        EXPECT_THROW(constRoot.GetNode(bad), std::out_of_range);
        EXPECT_THROW(root.Delete(bad), std::out_of_range);
    }
    root.Clear();
    EXPECT_EQ(root.Count(), 0);
}

// A chain built bottom-up with levels already right, so that attaching costs
// nothing: each new top takes the level one above the chain.
std::unique_ptr<TXMLNode> Chain(int32_t depth) {
    auto top = std::make_unique<TXMLNode>("n");
    // The leaf stays at level 0 and each new parent goes one lower: a depth of 3 adds levels -1
    // and -2.
    for (int32_t level = -1; level > -depth; --level) {
        auto parent = std::make_unique<TXMLNode>("n");
        parent->Level = level;
        EXPECT_EQ(parent->AddNode(top), 0);
        top = std::move(parent);
    }
    return top;
}

TEST(Tree, AMillionLevelsAreRenumberedAndFreedWithoutRecursion) {
    std::unique_ptr<TXMLNode> top = Chain(1000000);
    // The top stands at -999999, so this is a real change that has to reach every node below.
    top->SetLevel(0);
    const TXMLNode* node = top.get();
    int32_t depth = 0;
    while (node->Count() > 0) {
        node = node->GetNode(0);
        ++depth;
    }
    EXPECT_EQ(depth, 999999);
    EXPECT_EQ(node->Level, 999999);
    // Frees the whole chain here; destructors nested one per level could run out of stack.
    top.reset();
}

}  // namespace
