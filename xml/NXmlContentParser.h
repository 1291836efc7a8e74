// Internal to the library: the content parser, which turns the tags of a
// text into nodes, and what the parsers share. Not installed.
#ifndef NXML_NXMLCONTENTPARSER_H
#define NXML_NXMLCONTENTPARSER_H

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "NXmlModel.h"
#include "NXmlParser.h"
#include "NXmlScanner.h"

namespace nxml::detail {

inline std::string_view Piece(std::string_view text, int64_t start, int64_t length) {
    if (length <= 0 || start < 1 || start > static_cast<int64_t>(text.size())) return {};
    return text.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(length));
}

// The stretch from..to (1-based, inclusive) without blanks at either end.
inline std::string_view TrimmedPiece(std::string_view text, int32_t from, int32_t to) {
    std::string_view piece = Piece(text, from, static_cast<int64_t>(to) - from + 1);
    while (!piece.empty() && IsBlank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && IsBlank(piece.back())) piece.remove_suffix(1);
    return piece;
}

// The depth limit stopped the parse: a node could not be made for the
// construct that starts at `pos`.
inline void ReportDepthLimit(int32_t pos) {
    XMLErrorCode = xeUndefinedError;
    XMLErrorPos = pos;
}

inline bool RefuseLongText(std::string_view data) {
    if (data.size() <= MaxTextLength) return false;
    XMLErrorCode = xeUndefinedError;
    XMLErrorPos = 0;
    return true;
}

inline bool CurrentStrictness() {
    return XMLStrictParams.load(std::memory_order_relaxed);
}

// Makes the nodes of a parse on `owner`, the node the parse runs on: the new
// nodes live in its pool. A node gets its children in one go, with room for
// exactly that many, when its content is done (or when a fault stops the
// parse, so that the nodes made so far stay in the tree); a node with many
// children gets them in batches, its list growing as usual.
class ContentParser {
public:
    ContentParser(TextScanner& scanner, TXMLNode& owner)
        : Scanner(scanner), Data(scanner.Text()), Owner(owner) {}

    // Fills `node` from the range, one element of the text after another;
    // nested content goes on a work list instead of the call stack.
    void Parse(TXMLNode& node, TTextRange range) {
        Stack.clear();
        Stack.push_back({&node, range.First, range.Last, false, Pending.size()});
        while (!Stack.empty()) {
            if (Stack.back().Done) {
                CloseFrame();
                // A fault inside the nested content stops every enclosing level.
                if (XMLErrorCode != xeOK) break;
                continue;
            }
            if (!Step()) break;
        }
        while (!Stack.empty()) CloseFrame();
    }

    // Takes the first tag of the text as the node itself.
    void ParseFirstTag(TXMLNode& node) {
        TTagInfo tag{};
        if (!Scanner.ScanTag(tag, {1, static_cast<int32_t>(Data.size())})) {
            if (XMLErrorCode == xeNotATag) {
                node.Text.assign(Data);
                XMLErrorCode = xeOK;
            }
            return;
        }
        node.Name.assign(Piece(Data, tag.NameStart, tag.NameLen));
        ReadParams(node, tag);
        if (tag.Kind == tkSpecial) {
            node.Content.assign(Piece(Data, tag.ContentStart, tag.ContentLen));
        } else if (tag.ContentLen > 0) {
            Parse(node, ContentRange(tag));
        }
    }

private:
    struct Frame {
        TXMLNode* Node;
        int32_t Pos;   // where the next scan of this node's content starts
        int32_t Last;  // the content's last position
        bool Done;
        size_t FirstChild;  // where this node's children begin in Pending
    };

    static TTextRange ContentRange(const TTagInfo& tag) {
        return {tag.ContentStart, tag.ContentStart + tag.ContentLen - 1};
    }

    // The attribute items of the tag just scanned; the scanner may have
    // taken the run apart already.
    void ReadParams(TXMLNode& node, const TTagInfo& tag) {
        if (tag.ParamsLen <= 0) return;
        const std::vector<TTextRange>* plain = Scanner.PlainItems();
        if (plain == nullptr || node.Params.Count() > 0) {
            ParseParams(Piece(Data, tag.ParamsStart, tag.ParamsLen), node.Params, Scanner.Strict());
            return;
        }
        std::vector<std::string>& items = StringListAccess::Items(node.Params);
        items.reserve(plain->size());
        for (const TTextRange& item : *plain) {
            items.emplace_back(Piece(Data, item.First, int64_t{item.Last} - item.First + 1));
        }
    }

    // The pool the new nodes go to: the owner's own, or the one a pooled
    // owner lives in.
    NodePool& OwnerPool() { return Owner.Pooled ? *Owner.HomePool() : Owner.OwnPool(); }

    // A new child of the innermost open node, as NewNode makes it; null when
    // that node is at the depth limit or there is no memory.
    TXMLNode* NewChild(std::string_view name) {
        TXMLNode& parent = *Stack.back().Node;
        if (parent.Level >= TXMLNode::MaxLevel) return nullptr;
        try {
            if (Pool == nullptr) Pool = &OwnerPool();
            std::string ownName(name);
            TXMLNode::ChildPtr child(new (Pool->Take()) TXMLNode(std::move(ownName)));
            child->Pooled = true;
            child->Level = NextLevel(parent.Level);
            child->Parent = &parent;
            Pending.push_back(std::move(child));
            TXMLNode* made = Pending.back().get();
            if (Pending.size() - Stack.back().FirstChild >= kBatch) HandOver(Stack.back());
            return made;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    // Adds a text node holding `text`; false (with the status set) at the
    // depth limit. `from` and `to` give the stretch the text came from.
    bool AddText(std::string_view text, int32_t from, int32_t to) {
        TXMLNode* textNode = NewChild({});
        if (textNode == nullptr) {
            const int32_t pos = SkipBlanks(Data, {from, to});
            ReportDepthLimit(pos > 0 ? pos : from);
            return false;
        }
        textNode->Text.assign(text);
        return true;
    }

    // Moves the children made for the innermost node to it. The first batch
    // gets exactly the room it needs; later ones let the list grow as usual.
    void HandOver(const Frame& frame) {
        TXMLNode& node = *frame.Node;
        const auto first = Pending.begin() + static_cast<std::ptrdiff_t>(frame.FirstChild);
        node.ReserveChildren(static_cast<size_t>(Pending.end() - first));
        for (auto it = first; it != Pending.end(); ++it) node.AppendChild(it->release());
        Pending.erase(first, Pending.end());
    }

    void CloseFrame() {
        HandOver(Stack.back());
        Stack.pop_back();
    }

    // Scans the next tag of the innermost open content and makes its nodes;
    // false when the parse must stop.
    bool Step() {
        Frame& frame = Stack.back();
        TTagInfo tag{};
        if (!Scanner.ScanTag(tag, {frame.Pos, frame.Last})) return EndContent(frame);

        const int32_t tagPos = tag.NameStart - 1;
        if (frame.Pos < tagPos) {
            const std::string_view before = TrimmedPiece(Data, frame.Pos, tagPos - 1);
            if (!before.empty() && !AddText(before, frame.Pos, tagPos - 1)) return false;
        }
        TXMLNode* child = NewChild(Piece(Data, tag.NameStart, tag.NameLen));
        if (child == nullptr) {
            ReportDepthLimit(tagPos);
            return false;
        }
        ReadParams(*child, tag);
        if (tag.Kind == tkSpecial) {
            child->Content.assign(Piece(Data, tag.ContentStart, tag.ContentLen));
        }
        if (tag.RestLen > 0) {
            frame.Pos = tag.RestStart;
        } else {
            frame.Done = true;
        }
        if (tag.ContentLen > 0 && tag.Kind != tkSpecial) {
            Stack.push_back(
                {child, tag.ContentStart, ContentRange(tag).Last, false, Pending.size()});
        }
        return true;
    }

    // No further tag: what is left of the range becomes a text node. Any
    // other fault of the scan stops the parse.
    bool EndContent(Frame& frame) {
        if (XMLErrorCode != xeNotATag) return false;
        const std::string_view rest = TrimmedPiece(Data, frame.Pos, frame.Last);
        if (!AddText(rest, frame.Pos, frame.Last)) return false;
        XMLErrorCode = xeOK;
        frame.Done = true;
        return true;
    }

    // How many children a node collects before they are handed over.
    static constexpr size_t kBatch = 64;

    TextScanner& Scanner;
    std::string_view Data;
    TXMLNode& Owner;
    NodePool* Pool = nullptr;
    std::vector<Frame> Stack;
    std::vector<TXMLNode::ChildPtr> Pending;  // made, not yet handed to their parents
};

}  // namespace nxml::detail

#endif  // NXML_NXMLCONTENTPARSER_H
