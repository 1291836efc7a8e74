// The data-keeping writer read back by another XML reader: every element
// name, attribute and text it sees must be the tree's own, blanks included.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NXmlParser.h"

using namespace nxml;

namespace {

// Every kind but Element returns from inside the switch; Element breaks out to the last return,
// which also gives the function a value on every path.
pugi::xml_node_type TypeOf(const TXMLNode& node) {
    switch (node.Kind()) {
        case TXMLKind::Text: return pugi::node_pcdata;
        case TXMLKind::CData: return pugi::node_cdata;
        case TXMLKind::Comment: return pugi::node_comment;
        case TXMLKind::Element: break;
    }
    return pugi::node_element;
}

// The first difference between `tree` and what the other reader made of its
// text, as a path of names and a reason; empty when there is none. Walked
// without recursion, as the trees may be deep.
std::string FirstDifference(const TXMLNode& tree, const pugi::xml_node& read) {
    // One element still being walked, on both sides. Next indexes the tree's children while
    // ReadNext points at the sibling pugixml has in the same place, so the two must move together.
    struct Frame {
        const TXMLNode* Node;
        pugi::xml_node Read;
        int32_t Next;
        pugi::xml_node ReadNext;
    };
    std::vector<Frame> open{{&tree, read, 0, read.first_child()}};
    // Holds the root's name plus one "/name" for each node below it on the way down. For
    // <r><a/>x</r> it goes r, r/a, r, r/#text, r. Cutting at the last '/' relies on names without
    // a slash.
    std::string path = tree.Name;
    const auto differs = [&](const std::string& why) { return path + ": " + why; };
    if (std::string(read.name()) != tree.Name) return differs("other name");
    while (!open.empty()) {
        Frame& frame = open.back();
        // The tree's children are used up here, so a sibling still waiting on the other side is
        // one the tree never had.
        if (frame.Next == frame.Node->Count()) {
            if (frame.ReadNext) return differs("more nodes read");
            open.pop_back();
            // After the root's own frame is popped the path has no '/', and resizing to npos would
            // throw, hence the test.
            if (!open.empty()) path.resize(path.rfind('/'));
            continue;
        }
        const TXMLNode& node = *frame.Node->GetNode(frame.Next++);
        if (!frame.ReadNext) return differs("node missing");
        const pugi::xml_node other = frame.ReadNext;
        // Both cursors move on before anything is compared, because the push_back for an element
        // may reallocate the vector and leave `frame` dangling.
        frame.ReadNext = other.next_sibling();
        path += "/" + (node.Name.empty() ? std::string("#text") : std::string(node.Name));
        if (other.type() != TypeOf(node)) return differs("other kind");
        switch (node.Kind()) {
            case TXMLKind::Text:
                // The tree keeps text in its escaped form while pugixml has already resolved
                // entities, so the tree's side is unescaped first: "a &amp; b" must match "a & b".
                if (other.value() != XMLUnescape(node.Text)) {
                    return differs("text \"" + std::string(other.value()) + "\"");
                }
                break;
            case TXMLKind::CData:
            case TXMLKind::Comment:
                if (other.value() != std::string(node.Content)) return differs("other content");
                break;
            case TXMLKind::Element: {
                if (other.name() != std::string(node.Name)) return differs("other name");
                pugi::xml_attribute attribute = other.first_attribute();
                // Attributes are matched by position, so a changed order counts as a difference.
                // Running out on the read side gives a null attribute, which is caught first.
                for (const TXMLAttribute& a : node.Params.Attributes()) {
                    if (!attribute || attribute.name() != std::string(a.Name) ||
                        attribute.value() != XMLUnescape(a.Value)) {
                        return differs("attribute " + std::string(a.Name));
                    }
                    attribute = attribute.next_attribute();
                }
                if (attribute) return differs("more attributes read");
                open.push_back({&node, other, 0, other.first_child()});
                // Goes on with the outer loop and skips the resize below: the path keeps this
                // element's name until its frame is popped.
                continue;
            }
        }
        path.resize(path.rfind('/'));
    }
    return {};
}

// What the other reader makes of the text GetDataXML writes for `doc`.
std::string ReadBackByOther(const TXMLParser& doc, const TXMLWriteOptions& options) {
    const std::string text = doc.GetDataXML(options);
    pugi::xml_document other;
    // parse_default leaves comments out, and without parse_comments each comment in the tree would
    // be reported as a difference. It also turns CRLF into LF, so both line break options are held
    // to the same tree.
    const pugi::xml_parse_result result =
        other.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_comments);
    if (!result) return std::string("not read: ") + result.description();
    return FirstDifference(doc, other.document_element());
}

struct Built {
    const char* what;
    std::function<void(TXMLParser&)> build;
};

const Built kBuilt[] = {
    {"a service's policy",
     [](TXMLParser& doc) {
         doc.Version = "1.0";
         doc.NewNode("user")->SetText("messagebus");
         TXMLNode* policy = doc.NewNode("policy");
         policy->Params.SetValue("context", "default");
         policy->NewNode("allow")->Params.SetPlainValue("send_destination", "a<b & \"c\"");
         policy->NewNode("!--")->Content = " the default ";
     }},
    {"texts with their blanks and entities",
     [](TXMLParser& doc) {
         doc.NewNode("family")->SetText("  DejaVu Sans ");
         doc.NewNode("expr")->SetPlainText("1 < 2 && 3 > 2");
         doc.NewNode("code")->NewNode("![CDATA[")->Content = " if (a < b) {}\n";
     }},
    {"mixed content at several depths",
     [](TXMLParser& doc) {
         TXMLNode* p = doc.NewNode("p");
         p->NewNode("")->Text = "A ";
         TXMLNode* b = p->NewNode("b");
         b->NewNode("")->Text = "bold ";
         b->NewNode("i")->SetText("and italic");
         p->NewNode("")->Text = " word.";
         p->NewNode("br");
         p->NewNode("!--")->Content = "c";
     }},
    {"deep nesting",
     [](TXMLParser& doc) {
         TXMLNode* node = &doc;
         // Names repeat from n0 to n6; the last is i = 199, so the text ends up in an n3, 200
         // levels below the root.
         for (int i = 0; i < 200; ++i) node = node->NewNode("n" + std::to_string(i % 7));
         node->SetText(" leaf ");
     }},
};

TEST(OtherReader, ReadsTheDataOfTreesBuiltInCode) {
    for (const TXMLLineBreak lineBreak : {TXMLLineBreak::LF, TXMLLineBreak::CRLF}) {
        TXMLWriteOptions options;
        options.LineBreak = lineBreak;
        for (const Built& c : kBuilt) {
            // A new document each time, since build adds nodes and a second run on the same one
            // would double them.
            TXMLParser doc("r");
            c.build(doc);
            EXPECT_EQ(ReadBackByOther(doc, options), "") << c.what;
        }
    }
}

// Parsed documents: the library trims their texts, and the trimmed texts
// are what the other reader must see.
TEST(OtherReader, ReadsTheDataOfParsedDocuments) {
    const char* const kDocuments[] = {
        "<?xml version=\"1.0\"?>\n<!DOCTYPE busconfig>\n<busconfig>\n  <user>messagebus</user>\n"
        "  <policy context=\"default\">\n    <allow send_destination=\"org.x\"/>\n"
        "  </policy>\n</busconfig>\n",
        "<fontconfig>\n <alias>\n  <family>DejaVu Sans</family>\n  <prefer><family>A</family>"
        "</prefer>\n </alias>\n <!-- note -->\n</fontconfig>",
        "<p>Some <b>bold</b> text, <![CDATA[<raw>]]> and &amp; more.</p>",
    };
    for (const char* text : kDocuments) {
        TXMLParser doc;
        // Must be set before SetXML, as the first document has a DOCTYPE.
        doc.AcceptDoctype = true;
        doc.SetXML(text);
        ASSERT_EQ(XMLErrorCode, xeOK) << text;
        EXPECT_EQ(ReadBackByOther(doc, {}), "") << text;
        // And the rules' writer is not such a writer: its indents are data.
        pugi::xml_document other;
        const std::string rules = doc.GetXML();
        other.load_buffer(rules.data(), rules.size(), pugi::parse_default | pugi::parse_comments);
        // pugixml drops texts made only of blanks by default, so blank lines between elements
        // would not be enough to make this differ.
        EXPECT_NE(FirstDifference(doc, other.document_element()), "") << text;
    }
}

}  // namespace
