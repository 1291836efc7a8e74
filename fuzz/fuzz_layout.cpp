// Fuzz target: a document read with TXMLParser::KeepLayout. The parse must
// leave what it leaves without the option (tree, status, fault record, what
// it dropped); when it ends without fault, GetXML must give the input back
// byte for byte, and, when that text passes the read-back check of
// SaveToFile, so must the text written after one edit that cannot merge two
// texts (a value set, an attribute or a child added, a child deleted that
// does not stand between two texts). The first byte
// picks the settings: bit 0 unquoted values allowed, bit 1 AcceptDoctype,
// bit 2 AcceptBlanks, bit 3 the parse split among threads, bits 4-5 the
// edit, bits 6-7 which node it changes; the rest is the document.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "NXmlLayout.h"
#include "NXmlParallel.h"
#include "NXmlParser.h"
#include "NXmlReadBack.h"
#include "TreeDump.h"

namespace {

struct Settings {
    bool Doctype, Blanks, Threads;
    int Edit, Which;
};

struct Parsed {
    std::string Tree;
    nxml::TXMLFault Fault;
    int32_t Code, Pos, DroppedWhere;
};

Parsed Parse(nxml::TXMLParser& doc, std::string_view text, const Settings& s, bool keep) {
    doc.AcceptDoctype = s.Doctype;
    doc.AcceptBlanks = s.Blanks;
    doc.KeepLayout = keep;
    nxml::XMLParseThreads = s.Threads ? 4 : 1;
    doc.SetXML(text);
    nxml::XMLParseThreads = 1;
    return {dump::Full(doc), nxml::XMLLastFault(), nxml::XMLErrorCode, nxml::XMLErrorPos,
            doc.Dropped().Where};
}

// The elements of the tree, in document order.
std::vector<nxml::TXMLNode*> Elements(nxml::TXMLNode& root) {
    std::vector<nxml::TXMLNode*> found;
    std::vector<nxml::TXMLNode*> pending{&root};
    while (!pending.empty()) {
        nxml::TXMLNode* node = pending.back();
        pending.pop_back();
        // A declaration taken for a node is no element to edit.
        if (node->Kind() != nxml::TXMLKind::Element || node->Name == "?xml") continue;
        found.push_back(node);
        for (int32_t i = node->Count() - 1; i >= 0; --i) pending.push_back(node->GetNode(i));
    }
    return found;
}

bool IsText(const nxml::TXMLNode& parent, int32_t i) {
    return i >= 0 && i < parent.Count() && parent.GetNode(i)->Kind() == nxml::TXMLKind::Text;
}

// Whether the rules keep every attribute item of the text: strict, and no
// control character but the tab and the line breaks.
bool AllItemsKept(std::string_view text, uint8_t flags) {
    if ((flags & 1) != 0) return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

// One edit of the tree; false when the node picked does not take it.
bool EditTree(nxml::TXMLParser& doc, const Settings& s) {
    const std::vector<nxml::TXMLNode*> elements = Elements(doc);
    if (elements.empty()) return false;
    nxml::TXMLNode& node = *elements[static_cast<size_t>(s.Which) % elements.size()];
    switch (s.Edit) {
        case 0:
            if (node.Params.Count() == 0) return false;
            node.Params.SetValueAt(node.Params.Count() - 1, "v");
            return true;
        case 1: node.Params.SetValue("added", "1"); return true;
        case 2: return node.NewNode("n") != nullptr;
        default:
            for (int32_t i = 0; i < node.Count(); ++i) {
                if (!(IsText(node, i - 1) && IsText(node, i + 1))) {
                    node.Delete(i);
                    return true;
                }
            }
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const std::string_view text = fuzz::AsText(data + 1, size - 1);
    nxml::XMLStrictParams = (flags & 1) == 0;
    const Settings s{(flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0, (flags >> 4) & 3,
                     flags >> 6};
    if (s.Threads) {
        nxml::detail::ParallelSplit.MinRange = 1;
        nxml::detail::ParallelSplit.MinSegment = 1;
    }

    nxml::TXMLParser plain;
    const Parsed without = Parse(plain, text, s, false);
    nxml::TXMLParser doc;
    const Parsed with = Parse(doc, text, s, true);
    FUZZ_CHECK(with.Tree == without.Tree);
    FUZZ_CHECK(with.Code == without.Code && with.Pos == without.Pos);
    FUZZ_CHECK(with.Fault.Code == without.Fault.Code && with.Fault.Where == without.Fault.Where);
    FUZZ_CHECK(std::string_view(with.Fault.Reason) == without.Fault.Reason);
    FUZZ_CHECK(with.DroppedWhere == without.DroppedWhere);
    if (with.Code != nxml::xeOK) {
        FUZZ_CHECK(doc.GetXML() == plain.GetXML());
        return 0;
    }
    FUZZ_CHECK(doc.GetXML() == text);

    // The comparison of the read-back check holds some trees for unreadable
    // whatever their text (an element named like a declaration): only a
    // document whose own text passes it is edited. Nor one whose tags may
    // hold items the rules dropped (a control character splits a quoted
    // value, unquoted values, a run with quotes the rules take for no item:
    // the layout says so): kept as written, they may read otherwise once
    // the element around them changes; nor one with text the rules
    // dropped after its element, nor one with a CDATA opener left open (such
    // text stops the search for the end tag the root gets with its first
    // child). And the
    // edited tree must be one the rules' writer can write: a text "<>" is
    // text only at the end of its element, whatever writes the child added
    // after it.
    const std::string unchanged(text);
    const size_t lastOpener = text.rfind("<![CDATA[");
    const bool openCData = lastOpener != std::string_view::npos &&
                           text.find("]]>", lastOpener) == std::string_view::npos;
    const nxml::detail::Layout* layout = nxml::detail::LayoutAccess::Of(doc);
    if (AllItemsKept(text, flags) && layout != nullptr && !layout->KeptWholeOnly() &&
        !layout->KeepsDroppedBytes() && doc.Dropped().Where == 0 && !openCData &&
        nxml::detail::FindUnreadableText(doc, unchanged, true).Node == nullptr &&
        EditTree(doc, s) && doc.FindUnreadable().Node == nullptr) {
        const std::string written = doc.GetXML();
        FUZZ_CHECK(nxml::detail::FindUnreadableText(doc, written, true).Node == nullptr);
    }
    nxml::XMLStrictParams = true;
    return 0;
}
