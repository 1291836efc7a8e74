#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

#include "NXmlModel.h"
#include "NXmlParser.h"

namespace nxml {

TXMLNode::TXMLNode() = default;

TXMLNode::TXMLNode(std::string name) : Name(std::move(name)) {}

TXMLNode::~TXMLNode() {
    Clear();
}

void TXMLNode::CheckIndex(int32_t index) const {
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("node index " + std::to_string(index) + " out of bounds (count " +
                                std::to_string(Count()) + ")");
    }
}

TXMLNode* TXMLNode::GetNode(int32_t index) {
    CheckIndex(index);
    return Children[static_cast<size_t>(index)].get();
}

const TXMLNode* TXMLNode::GetNode(int32_t index) const {
    CheckIndex(index);
    return Children[static_cast<size_t>(index)].get();
}

void TXMLNode::Delete(int32_t index) {
    CheckIndex(index);
    ChildPtr removed = std::move(Children[static_cast<size_t>(index)]);
    Children.erase(Children.begin() + index);
}

void TXMLNode::Clear() noexcept {
    // Frees the subtree without recursing once per level: every node taken
    // off the work list hands its own children to the list before it goes.
    // The pools of the nodes freed here are released last, once no node
    // that lives in them is left.
    std::vector<ChildPtr> pending = std::move(Children);
    Children.clear();
    std::vector<std::unique_ptr<detail::NodePool>> pools;
    while (!pending.empty()) {
        ChildPtr node = std::move(pending.back());
        pending.pop_back();
        if (!node) continue;
        while (!node->Children.empty()) {
            pending.push_back(std::move(node->Children.back()));
            node->Children.pop_back();
        }
        if (node->Pool) pools.push_back(std::move(node->Pool));
    }
}

void TXMLNode::ClearNode() noexcept {
    Clear();
    Params.Clear();
    Name.clear();
    Text.clear();
    Content.clear();
}

bool TXMLNode::CanAdopt(const TXMLNode* node) const {
    if (node == nullptr || Level >= MaxLevel) return false;
    if (node->Children.empty()) return node != this;
    // Attaching this node or one of its ancestors would make a cycle.
    for (const TXMLNode* up = this; up != nullptr; up = up->Parent) {
        if (up == node) return false;
    }
    return true;
}

int32_t TXMLNode::Adopt(TXMLNode* node) {
    ChildPtr owned(node);
    node->SetLevel(detail::NextLevel(Level));
    node->Parent = this;
    Children.push_back(std::move(owned));
    return Count() - 1;
}

TXMLNode* TXMLNode::NewNode(std::string_view name) {
    if (Level >= MaxLevel) return nullptr;
    try {
        std::unique_ptr<TXMLNode> node = std::make_unique<TXMLNode>(std::string(name));
        TXMLNode* made = node.get();
        return AddNode(node) >= 0 ? made : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void TXMLNode::SetText(std::string_view text) {
    if (Name.empty()) {
        Clear();
        Params.Clear();
        Content.clear();
        Text.assign(text);
        return;
    }
    // Every text child goes, in one pass; the others keep their order.
    Children.erase(std::remove_if(Children.begin(), Children.end(),
                                  [](const ChildPtr& child) { return child->Name.empty(); }),
                   Children.end());
    if (TXMLNode* textNode = NewNode("")) textNode->Text.assign(text);
}

void TXMLNode::SetLevel(int32_t level) {
    if (level == Level) return;
    Level = level;
    UpdateLevels();
}

void TXMLNode::UpdateLevels() {
    if (Children.empty()) return;
    // A work list instead of recursion: a tree built in code may be of any
    // depth. A subtree whose level is already right is left alone.
    std::vector<TXMLNode*> pending{this};
    while (!pending.empty()) {
        TXMLNode* node = pending.back();
        pending.pop_back();
        const int32_t childLevel = detail::NextLevel(node->Level);
        for (const ChildPtr& child : node->Children) {
            if (child->Level == childLevel) continue;
            child->Level = childLevel;
            pending.push_back(child.get());
        }
    }
}

}  // namespace nxml
