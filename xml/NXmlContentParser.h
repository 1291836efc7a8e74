// Internal to the library: the content parser, which turns the tags of a
// text into nodes, and what the parsers share. Not installed.
#ifndef NXML_NXMLCONTENTPARSER_H
#define NXML_NXMLCONTENTPARSER_H

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "NXmlModel.h"
#include "NXmlParallel.h"
#include "NXmlParser.h"
#include "NXmlScanner.h"
#include "NXmlSearch.h"
#include "NXmlStandardXml.h"
#include "NXmlStatus.h"

namespace nxml::detail {

// The depth limit stopped the parse: a node could not be made for the
// construct that starts at `pos`, placed at `where` (`pos` unless the
// construct is empty and starts past the text).
inline void ReportDepthLimit(int32_t pos, int32_t where) {
    SetFault(xeUndefinedError, pos, where, "nested deeper than 256 levels");
}

// Runs a parse. Running out of memory ends it with std::bad_alloc, which goes
// on to the caller; the status says so too, so that it tells of no other fault
// and of no success. The text as a whole could not be parsed: position 0,
// placed at its start.
template <class Parse>
void NotingOutOfMemory(Parse&& parse) {
    try {
        parse();
    } catch (const std::bad_alloc&) {
        SetFault(xeUndefinedError, 0, 1, "out of memory");
        throw;
    }
}

// A text whose positions would not fit is refused as a whole; the fault is
// placed at its start.
inline bool RefuseLongText(std::string_view data) {
    if (data.size() <= MaxTextLength) return false;
    SetFault(xeUndefinedError, 0, 1, "text is longer than the parser accepts");
    return true;
}

// Whether the '<' at `open` starts a processing instruction other than the
// XML declaration: "<?" and a target that is not exactly "xml", such as
// "<?xml-stylesheet" or "<?php".
inline bool IsInstructionAt(std::string_view text, int32_t open) {
    if (!IsStrAt("<?", text, open)) return false;
    if (!IsStrAt("<?xml", text, open)) return true;
    const auto afterTarget = static_cast<size_t>(open) + 4;  // 0-based, right after "xml"
    return afterTarget < text.size() && !IsBlank(text[afterTarget]) && text[afterTarget] != '?';
}

// Where the processing instruction at `open` ends (right after its "?>",
// looked for up to `last`), or 0 with the fault recorded.
inline int32_t InstructionEnd(std::string_view text, int32_t open, int32_t last) {
    const int32_t close = FindStr("?>", text, {open + 2, last});
    if (close > 0) return close + 2;
    SetFault(xeWrongTag, open, open, kInstructionNotClosed);
    return 0;
}

inline bool CurrentStrictness() {
    return XMLStrictParams.load(std::memory_order_relaxed);
}

// Makes the nodes of a parse on `owner`, the node the parse runs on: the new
// nodes live in its pool. A node gets its children in one go, with room for
// exactly that many, when its content is done (or when a fault stops the
// parse, so that the nodes made so far stay in the tree); a node with many
// children gets them in batches, its list growing as usual. When memory runs
// out, the nodes not yet handed to their parents are freed and the tree
// keeps those that were.
//
// A parse allowed several threads hands the rest of a big content range to
// the workers in segments (NXmlParallel.cpp): each worker parses its segments
// with a scanner and a parser of its own, and the calling thread joins them.
class ContentParser {
public:
    ContentParser(TextScanner& scanner, TXMLNode& owner)
        : Scanner(scanner), Data(scanner.Text()), Owner(owner) {}
    ~ContentParser() { FreeLastFirst(Pending); }
    ContentParser(const ContentParser&) = delete;
    ContentParser& operator=(const ContentParser&) = delete;

    // Processing instructions in content are then stepped over and make no
    // node: the text on each side of one becomes a text node of its own, as
    // beside a comment.
    void StepOverInstructions(bool on) { SkipInstructions = on; }

    // The parse is a document's: a fault that stops it at standard XML that
    // the document reads only on request says so (NoteStandardXml).
    void ParsesDocument() { Document = true; }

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
            if (Stack.size() == 1 && Filling != nullptr && AtSegmentEnd(Stack.back())) break;
            if (!Step()) break;
        }
        while (!Stack.empty()) CloseFrame();
    }

    // Keeps a copy of the range for the nodes that the parse makes, when the
    // pool they go to is the owner's own and holds no node yet: their
    // strings then view the copy, which goes with the last of them. Into a
    // pool that holds nodes already, or one the owner lives in, the strings
    // are copied one by one, so that parsing and deleting again and again
    // does not pile up copies.
    void KeepText(TTextRange range) {
        if (Owner.Pooled || range.First < 1 || range.First > range.Last) return;
        NodePool& pool = OwnerPool();
        if (pool.Live() > 0) return;
        Pool = &pool;
        Copy = KeepTextIn(
            pool,
            Data.substr(static_cast<size_t>(range.First) - 1,
                        static_cast<size_t>(range.Last) - static_cast<size_t>(range.First) + 1),
            Threads > 1 ? &CopyOnThreads : nullptr);
    }

    // Takes the first tag of the text as the node itself; returns the
    // stretch it was made from, the tag through its end tag (First 0 when
    // the text holds no tag or the scan failed).
    TTextRange ParseFirstTag(TXMLNode& node) {
        Threads = ParseThreadsNow();
        const auto length = static_cast<int32_t>(Data.size());
        TTagInfo tag{};
        if (!Scanner.ScanTag(tag, {1, length})) {
            if (XMLErrorCode == xeNotATag) {
                node.Text.assign(Data);
                XMLErrorCode = xeOK;
            } else {
                NoteScanFault(1, length, true);
            }
            return {0, -1};
        }
        node.Name.assign(Piece(Data, tag.NameStart, tag.NameLen));
        ReadParams(node, tag);
        if (tag.Kind == tkSpecial) {
            node.Content.assign(Piece(Data, tag.ContentStart, tag.ContentLen));
        } else if (tag.ContentLen > 0) {
            KeepText(ContentRange(tag));
            Parse(node, ContentRange(tag));
        }
        return {tag.NameStart - 1, tag.RestStart - 1};
    }

private:
    struct Frame {
        TXMLNode* Node;
        int32_t Pos;   // where the next scan of this node's content starts
        int32_t Last;  // the content's last position
        bool Done;
        size_t FirstChild;  // where this node's children begin in Pending
        // No split of this range is tried before this position: a range
        // without cuts is looked at again only half its rest further on.
        int32_t SplitAgainAt = 0;
    };

    struct Segment;
    struct Split;

    static TTextRange ContentRange(const TTagInfo& tag) {
        return {tag.ContentStart, tag.ContentStart + tag.ContentLen - 1};
    }

    // The attribute items of the tag just scanned; the scanner may have
    // taken the run apart already.
    void ReadParams(TXMLNode& node, const TTagInfo& tag) {
        if (tag.ParamsLen <= 0) return;
        const std::vector<TTextRange>* plain = Scanner.PlainItems();
        if (plain == nullptr || node.Params.Count() > 0) {
            ParseParams(Piece(Data, tag.ParamsStart, tag.ParamsLen), node.Params, Scanner.Strict(),
                        tag.ParamsStart);
            return;
        }
        ReserveItems(node.Params, plain->size(), Lender(node));
        for (const TTextRange& item : *plain) {
            StringListAccess::Append(
                node.Params,
                Copy.Keep(Piece(Data, item.First, int64_t{item.Last} - item.First + 1)));
        }
    }

    // Who lends room to the lists of `node`, if anyone.
    NodePool* Lender(const TXMLNode& node) const {
        return NodeAccess::ListLender(node, Pool, Copy);
    }

    // The pool the new nodes go to: the owner's own, or the one a pooled
    // owner lives in.
    NodePool& OwnerPool() { return Owner.Pooled ? *Owner.HomePool() : Owner.OwnPool(); }

    // Frees nodes that were made but not handed to their parents. A node is
    // made before its children, so freeing the last first frees every child
    // before its parent, while the parent can still tell which pool it is in.
    static void FreeLastFirst(std::vector<TXMLNode::ChildPtr>& made) noexcept {
        while (!made.empty()) made.pop_back();
    }

    // A new child of the innermost open node, as NewNode makes it; null when
    // that node is at the depth limit.
    TXMLNode* NewChild(std::string_view name) {
        TXMLNode& parent = *Stack.back().Node;
        if (parent.Level >= TXMLNode::MaxLevel) return nullptr;
        if (Pool == nullptr) Pool = &OwnerPool();
        TXMLString ownName = Copy.Keep(name);
        // The room first: a node once made must not be freed here, since a
        // worker may not give its slot back (EndSplit does).
        if (Pending.size() == Pending.capacity()) Pending.reserve(2 * Pending.size() + kBatch);
        auto* made = new (Pool->Take())
            TXMLNode(TXMLNode::ParsedTag{}, std::move(ownName), parent, NextLevel(parent.Level));
        Pending.emplace_back(made);
        if (Pending.size() - Stack.back().FirstChild >= kBatch) HandOver(Stack.back());
        return made;
    }

    // Adds a text node holding `text`; false (with the status set) at the
    // depth limit. `from` and `to` give the stretch the text came from.
    bool AddText(std::string_view text, int32_t from, int32_t to) {
        TXMLNode* textNode = NewChild({});
        if (textNode == nullptr) {
            const int32_t first = SkipBlanks(Data, {from, to});
            // Blanks alone (a range of ParseContent may end in them, or be
            // empty right after the text) are placed at their start, or at
            // the text's last character when they start past it.
            const int32_t pos = first > 0 ? first : from;
            const auto last = static_cast<int32_t>(std::max<size_t>(Data.size(), 1));
            ReportDepthLimit(pos, std::min(pos, last));
            return false;
        }
        textNode->Text = Copy.Keep(text);
        return true;
    }

    // Moves the children made for the innermost node to it, with room for
    // exactly that many when it has none yet. The range a segment parses
    // belongs to a node that the calling thread fills, so a segment keeps
    // that node's children apart until they are joined.
    void HandOver(const Frame& frame) {
        const auto first = Pending.begin() + static_cast<std::ptrdiff_t>(frame.FirstChild);
        if (Sink != nullptr && &frame == &Stack.front()) {
            std::move(first, Pending.end(), std::back_inserter(*Sink));
        } else {
            TXMLNode& node = *frame.Node;
            node.ReserveChildren(static_cast<size_t>(Pending.end() - first), Lender(node));
            for (auto it = first; it != Pending.end(); ++it) node.AppendChild(it->release());
        }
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
        if (SkipInstructions) {
            const int32_t open = NextInstruction(frame);
            if (open > 0) return StepOverInstruction(frame, open);
        }
        TTagInfo tag{};
        if (!Scanner.ScanTag(tag, {frame.Pos, frame.Last})) return EndContent(frame);
        if (Threads > 1 && WorthSplitting(frame, tag)) return ParseRestInParallel(frame);

        const int32_t tagPos = tag.NameStart - 1;
        if (!AddTextBefore(frame, tagPos)) return false;
        TXMLNode* child = NewChild(Piece(Data, tag.NameStart, tag.NameLen));
        if (child == nullptr) {
            ReportDepthLimit(tagPos, tagPos);
            return false;
        }
        ReadParams(*child, tag);
        if (tag.Kind == tkSpecial) {
            child->Content = Copy.Keep(Piece(Data, tag.ContentStart, tag.ContentLen));
        }
        if (tag.RestLen > 0) {
            frame.Pos = tag.RestStart;
        } else {
            frame.Done = true;
        }
        if (tag.ContentLen > 0 && tag.Kind != tkSpecial &&
            !(Filling != nullptr && ReadInOnePass(*child, tag))) {
            Stack.push_back(
                {child, tag.ContentStart, ContentRange(tag).Last, false, Pending.size()});
        }
        return true;
    }

    // The text between the scan position and the construct at `open`, when
    // it is not all blanks, as a text node; false at the depth limit.
    bool AddTextBefore(const Frame& frame, int32_t open) {
        if (frame.Pos >= open) return true;
        const std::string_view before = TrimmedPiece(Data, frame.Pos, open - 1);
        return before.empty() || AddText(before, frame.Pos, open - 1);
    }

    // The '<' of the content's next construct when it opens a processing
    // instruction, or 0. A '<' among the last two characters of the content
    // is text, as for the scanner.
    int32_t NextInstruction(const Frame& frame) const {
        const int32_t open = FindChar('<', Data, {frame.Pos, frame.Last});
        if (open == 0 || open >= frame.Last - 1) return 0;
        return IsInstructionAt(Data, open) ? open : 0;
    }

    // Steps over the processing instruction at `open`. It takes the place of
    // a scan, so it clears the code a scan would clear (a dropped attribute
    // item before it does not stop the parse).
    bool StepOverInstruction(Frame& frame, int32_t open) {
        const int32_t end = InstructionEnd(Data, open, frame.Last);
        if (end == 0) return false;
        if (!AddTextBefore(frame, open)) return false;
        XMLErrorCode = xeOK;
        if (end <= frame.Last && SkipBlanks(Data, {end, frame.Last}) > 0) {
            frame.Pos = end;
        } else {
            frame.Done = true;
        }
        return true;
    }

    // No further tag: what is left of the range becomes a text node. Any
    // other fault of the scan stops the parse.
    bool EndContent(Frame& frame) {
        if (XMLErrorCode != xeNotATag) {
            NoteScanFault(frame.Pos, frame.Last, false);
            return false;
        }
        const std::string_view rest = TrimmedPiece(Data, frame.Pos, frame.Last);
        if (!AddText(rest, frame.Pos, frame.Last)) return false;
        XMLErrorCode = xeOK;
        frame.Done = true;
        return true;
    }

    // The scan of {from, last} has failed with a fault that stops the parse;
    // the tag at fault is the range's first '<'. In a document's parse, the
    // record then tells standard XML read only on request.
    void NoteScanFault(int32_t from, int32_t last, bool firstTag) {
        if (!Document) return;
        const int32_t open = FindChar('<', Data, {from, last});
        assert(open > 0);
        TagPlace place = TagPlace::Content;
        if (firstTag) place = open == from ? TagPlace::Prolog : TagPlace::AfterText;
        NoteStandardXml(Data, open, last, place, SkipInstructions);
    }

    // Splitting the rest of a range among the workers (NXmlParallel.cpp).
    // Whether the rest of the frame's range is worth splitting, its next tag
    // being `next`; plans the cuts when it is.
    bool WorthSplitting(Frame& frame, const TTagInfo& next);
    void PlanCuts(const Frame& frame, const TTagInfo& next);
    // How the next tag of a range stands, so that its siblings are known.
    struct SiblingStart {
        bool AfterLineBreak = false;
        std::string_view Indent;  // between the line break and the '<'
    };
    int32_t NextCut(int32_t from, int32_t to, const SiblingStart& sibling) const;
    // Parses the rest of the frame's range in segments and joins them; as
    // Step for its result.
    bool ParseRestInParallel(Frame& frame);
    struct Joined;
    Joined JoinSegments(Frame& frame, Split& split, TaskBatch& batch);
    void EndSplit(Split& split, size_t count, TaskBatch& batch) noexcept;
    static void SegmentTask(void* split, size_t index, size_t slot);
    void ParseSegment(Split& split, size_t index);
    // In a segment, at the range's own level: whether the segment ends here.
    bool AtSegmentEnd(const Frame& frame);
    // In a segment, at the range's own level: whether the one pass read the
    // content of `child` (NXmlOnePass.h), or left it to the steps.
    bool ReadInOnePass(TXMLNode& child, const TTagInfo& tag);
    // Whether the one pass read the segment's top level, or left it to the
    // steps.
    bool ReadSegmentInOnePass(const Split& split, Segment& segment);

    // How many children a node collects before they are handed over.
    static constexpr size_t kBatch = 64;

    TextScanner& Scanner;
    std::string_view Data;
    TXMLNode& Owner;
    bool SkipInstructions = false;
    bool Document = false;
    NodePool* Pool = nullptr;
    TextCopy Copy;  // the kept copy the new nodes' strings view, if any
    std::vector<Frame> Stack;
    std::vector<TXMLNode::ChildPtr> Pending;  // made, not yet handed to their parents

    int32_t Threads = 1;         // how many this parse may use
    std::vector<int32_t> Cuts;   // where the planned segments after the first start
    Segment* Filling = nullptr;  // a worker's parser: the segment it parses
    std::vector<TXMLNode::ChildPtr>* Sink = nullptr;  // ... and where its range's children go
};

}  // namespace nxml::detail

#endif  // NXML_NXMLCONTENTPARSER_H
