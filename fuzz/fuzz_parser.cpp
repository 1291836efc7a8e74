// Fuzz target: a whole document through TXMLParser::SetXML, the tree it
// leaves, and GetXML, with AcceptDoctype and AcceptBlanks each off and on
// (the reference parser drops the blanks its own plain way, and turns the
// fault's position back into one of the text given); the same text through
// TXMLNode::SetXML. Each must agree with the plain reference parser of the
// tests: status, tree and written text. Every fault recorded must be placed
// in the text at a character of its fault, and a document read with
// AcceptDoctype must read back from its written text, and FindUnreadable must
// tell which trees read back. Each parse, and ParseContent over the whole
// text, must also leave exactly what the content parser leaves without the
// one pass in front of it: the tree, the written text, the code, the position
// and the fault record, success or not. The first byte picks the strictness
// setting (its lowest bit set: unquoted values allowed); the rest is the
// document.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "FuzzCheck.h"
#include "NXmlOnePass.h"
#include "NXmlParser.h"
#include "NXmlStatus.h"
#include "RefParser.h"
#include "TreeDump.h"

namespace {

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// Facts every tree made by a parser holds, whatever the text was.
void CheckTree(const nxml::TXMLNode& root, std::string_view text, bool strict) {
    std::vector<const nxml::TXMLNode*> pending{&root};
    while (!pending.empty()) {
        const nxml::TXMLNode& node = *pending.back();
        pending.pop_back();
        FUZZ_CHECK(node.Level >= 0 && node.Level <= nxml::TXMLNode::MaxLevel);
        FUZZ_CHECK(node.Name.size() <= text.size());
        for (std::string_view item : node.Params) FUZZ_CHECK(nxml::IsValidParam(item, strict));
        if (node.Name.empty()) {
            FUZZ_CHECK(node.Count() == 0 && node.Params.Count() == 0 && node.Content.empty());
        } else {
            FUZZ_CHECK(node.Text.empty());
            FUZZ_CHECK(node.Name.find_first_of("> \r\n") == std::string::npos);
        }
        for (const nxml::TXMLNode& child : node) {
            FUZZ_CHECK(child.Parent == &node);
            FUZZ_CHECK(child.Level == node.Level + 1);
            // Text between tags is trimmed and never empty.
            if (child.Name.empty()) {
                FUZZ_CHECK(!child.Text.empty());
                FUZZ_CHECK(!IsBlank(child.Text.front()) && !IsBlank(child.Text.back()));
            }
            pending.push_back(&child);
        }
    }
}

void CheckStatus(size_t size) {
    FUZZ_CHECK(nxml::XMLErrorCode >= nxml::xeOK && nxml::XMLErrorCode <= nxml::xeUndefinedError);
    FUZZ_CHECK(nxml::XMLErrorCode != nxml::xeNotATag);
    if (nxml::XMLErrorCode != nxml::xeOK) {
        FUZZ_CHECK(nxml::XMLErrorPos >= 0);
        FUZZ_CHECK(static_cast<size_t>(nxml::XMLErrorPos) <= size);
    }
}

struct Status {
    int32_t Code;
    int32_t Pos;
};

Status Current() {
    return {nxml::XMLErrorCode, nxml::XMLErrorPos};
}

// The status after a successful parse carries no position worth comparing.
bool SameStatus(const Status& a, const Status& b) {
    return a.Code == b.Code && (a.Code == nxml::xeOK || a.Pos == b.Pos);
}

// The place of the fault the last parse left, when it recorded one.
void CheckFaultPlace(std::string_view text) {
    const nxml::TXMLFault fault = nxml::XMLLastFault();
    if (fault.Code != nxml::xeOK && *fault.Reason != '\0') {
        FUZZ_CHECK(ref::FaultPlaceFits(text, fault));
    }
}

// FindUnreadable keeps its promise for a parsed tree (one cut short by a
// fault included): it passes the tree exactly when its written text, read
// by a fresh node of the same kind and setting, gives it back, and leaves
// the status as it was.
template <class Node>
void CheckReadBack(const Node& tree, const std::string& written, bool doctype) {
    const nxml::detail::TStatus before = nxml::detail::SaveStatus();
    const nxml::TXMLUnreadable found = tree.FindUnreadable();
    const nxml::detail::TStatus after = nxml::detail::SaveStatus();
    FUZZ_CHECK(before.Code == after.Code && before.Pos == after.Pos &&
               before.RecordCode == after.RecordCode && before.Where == after.Where &&
               before.Reason == after.Reason);
    Node read;
    if constexpr (std::is_same_v<Node, nxml::TXMLParser>) read.AcceptDoctype = doctype;
    read.SetXML(written);
    const bool readsBack = nxml::XMLErrorCode == nxml::xeOK &&
                           dump::ReadBackForm(read, true) == dump::ReadBackForm(tree, false);
    FUZZ_CHECK((found.Node == nullptr) == readsBack);
    nxml::detail::RestoreStatus(before);
}

// The document parse with AcceptDoctype `doctype` and AcceptBlanks
// `blanks`, against the reference.
void CheckDocument(std::string_view text, bool strict, bool doctype, bool blanks) {
    nxml::TXMLParser doc;
    doc.AcceptDoctype = doctype;
    doc.AcceptBlanks = blanks;
    doc.SetXML(text);
    const Status docStatus = Current();
    CheckStatus(text.size());
    CheckFaultPlace(text);
    CheckTree(doc, text, strict);
    const std::string written = doc.GetXML();
    FUZZ_CHECK(written.size() >= doc.LineBreak.size());
    if (doctype && docStatus.Code == nxml::xeOK) {
        FUZZ_CHECK(ref::WriteAndReadBack(doc) != ref::ReadBack::Different);
    }

    nxml::TXMLParser refDoc;
    refDoc.AcceptDoctype = doctype;
    refDoc.AcceptBlanks = blanks;
    ref::SetDocumentXML(refDoc, text, strict);
    FUZZ_CHECK(SameStatus(docStatus, Current()));
    FUZZ_CHECK(doc.Version == refDoc.Version && doc.Encoding == refDoc.Encoding);
    FUZZ_CHECK(doc.Doctype == refDoc.Doctype);
    FUZZ_CHECK(dump::Full(doc) == dump::Full(refDoc));
    FUZZ_CHECK(written == refDoc.GetXML());
    CheckReadBack(doc, written, doctype);
}

// Everything a parse leaves: the tree, the written text, the document's own
// fields, and the whole status.
struct Left {
    std::string Tree;
    std::string Xml;
    std::string Fields;
    nxml::detail::TStatus Status;
};

bool SameLeft(const Left& a, const Left& b) {
    return a.Tree == b.Tree && a.Xml == b.Xml && a.Fields == b.Fields &&
           a.Status.Code == b.Status.Code && a.Status.Pos == b.Status.Pos &&
           a.Status.RecordCode == b.Status.RecordCode && a.Status.Where == b.Status.Where &&
           std::string_view(a.Status.Reason) == b.Status.Reason;
}

// `parse` (which returns what it left but the status) with the one pass in
// front of the content parser or not.
template <class Parse>
Left LeftBy(Parse parse, bool onePass) {
    nxml::detail::OnePassSeams.Enabled = onePass;
    // A record of an earlier parse, so that what a parse leaves alone shows.
    nxml::detail::RestoreStatus({nxml::xeWrongTag, 77, nxml::xeWrongTag, 5, "earlier"});
    Left left = parse();
    nxml::detail::OnePassSeams.Enabled = true;
    return left;
}

template <class Parse>
void CheckOnePass(Parse parse) {
    const Left fast = LeftBy(parse, true);
    FUZZ_CHECK(SameLeft(fast, LeftBy(parse, false)));
}

void CheckOnePassEverywhere(std::string_view text) {
    for (const bool doctype : {false, true}) {
        for (const bool blanks : {false, true}) {
            CheckOnePass([&] {
                nxml::TXMLParser doc("old");
                doc.AcceptDoctype = doctype;
                doc.AcceptBlanks = blanks;
                doc.NewNode("child");
                doc.SetXML(text);
                const nxml::detail::TStatus status = nxml::detail::SaveStatus();
                const nxml::TXMLFault own = doc.Fault();
                const nxml::TXMLDropped dropped = doc.Dropped();
                return Left{dump::Full(doc), doc.GetXML(),
                            doc.Version + "\n" + doc.Encoding + "\n" + doc.Doctype + "\n" +
                                std::to_string(own.Code) + "/" + std::to_string(own.Pos) + "@" +
                                std::to_string(own.Where) + own.Reason +
                                (own.NeedsStandardXml ? "!" : "") + "\n" +
                                std::to_string(dropped.Where) + dropped.Reason,
                            status};
            });
        }
    }
    CheckOnePass([&] {
        nxml::TXMLNode node("old");
        node.NewNode("child");
        node.SetXML(text);
        const nxml::detail::TStatus status = nxml::detail::SaveStatus();
        return Left{dump::Full(node), node.GetXML(), "", status};
    });
    CheckOnePass([&] {
        nxml::TXMLNode node("n");
        node.NewNode("child");
        nxml::TXMLNode::ParseContent(&node, text, {1, static_cast<int32_t>(text.size())});
        const nxml::detail::TStatus status = nxml::detail::SaveStatus();
        return Left{dump::Full(node), node.GetXML(), "", status};
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool strict = (data[0] & 1) == 0;
    nxml::XMLStrictParams = strict;
    const std::string_view text = fuzz::AsText(data + 1, size - 1);

    for (const bool blanks : {false, true}) {
        CheckDocument(text, strict, false, blanks);
        CheckDocument(text, strict, true, blanks);
    }
    CheckOnePassEverywhere(text);

    // The content parser alone, on a node that already holds a tree.
    nxml::TXMLNode node("old");
    node.NewNode("child");
    // A scanner fault left without a place must not be judged by the place
    // an earlier parse recorded.
    nxml::detail::RestoreStatus({nxml::xeOK, 0, nxml::xeOK, 0, ""});
    node.SetXML(text);
    const Status nodeStatus = Current();
    CheckStatus(text.size());
    CheckFaultPlace(text);
    CheckTree(node, text, strict);
    nxml::TXMLNode refNode("old");
    refNode.NewNode("child");
    ref::SetNodeXML(refNode, text, strict);
    FUZZ_CHECK(SameStatus(nodeStatus, Current()));
    FUZZ_CHECK(dump::Full(node) == dump::Full(refNode));
    FUZZ_CHECK(node.GetXML() == refNode.GetXML());
    CheckReadBack(node, node.GetXML(), false);
    return 0;
}
