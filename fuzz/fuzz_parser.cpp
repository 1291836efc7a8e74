// Fuzz target: a whole document through TXMLParser::SetXML, the tree it
// leaves, and GetXML. The first byte picks the strictness setting (its lowest
// bit set: unquoted values allowed); the rest is the document.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "NXmlParser.h"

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
        for (const std::string& item : node.Params) FUZZ_CHECK(nxml::IsValidParam(item, strict));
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool strict = (data[0] & 1) == 0;
    nxml::XMLStrictParams = strict;
    const std::string_view text = fuzz::AsText(data + 1, size - 1);

    nxml::TXMLParser doc;
    doc.SetXML(text);
    CheckStatus(text.size());
    CheckTree(doc, text, strict);
    const std::string written = doc.GetXML();
    FUZZ_CHECK(written.size() >= doc.LineBreak.size());

    // The content parser alone, on a node that already holds a tree.
    nxml::TXMLNode node("old");
    node.NewNode("child");
    node.SetXML(text);
    CheckStatus(text.size());
    CheckTree(node, text, strict);
    (void)node.GetXML();
    return 0;
}
