// A program of a library user: built against an installed or embedded copy
// of nxml, it touches each kind of thing the library exports.
#include <nxml/NXmlParser.h>

#include <cstdio>
#include <string>

namespace {

// Failed checks are counted rather than ending the run, so one run prints them all before main
// turns the count into its exit status.
int failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main() {
    nxml::TXMLParser doc;
    doc.SetXML("<?xml version='1.0'?>\n<r a='1' b=\"2\"><c/>text</r>");
    Check(nxml::XMLErrorCode == nxml::xeOK, "a good document parses");
    Check(doc.Version == "1.0" && doc.Name == "r", "version and root name");
    Check(doc.Params.ValueOf("b") == "2", "attribute value");

    const nxml::TXMLNode& root = doc;
    std::string seen;
    for (const nxml::TXMLNode& child : root) seen += child.Name.empty() ? child.Text : child.Name;
    for (const auto& item : root.Params) seen += " " + item;
    // The text node has an empty name, so its Text is taken: "c" and "text" give "ctext". Items of
    // Params keep their quotes as written, while ValueOf gives the bare value.
    Check(seen == "ctext a='1' b=\"2\"", "range-for over children and attributes");

    nxml::TXMLParser broken;
    const char* text = "<r>\n <a>\n</r>";
    broken.SetXML(text);
    const nxml::TLineColumn where = nxml::XMLLineColumn(text, nxml::XMLErrorPos);
    // The unclosed <a> is at fault, not the root: three characters of "<r>", the line feed and a
    // space put its '<' at 6.
    Check(nxml::XMLErrorText(nxml::XMLErrorCode) == "XML ERROR: NO LAST TAG" &&
              nxml::XMLErrorPos == 6 && where.Line == 2 && where.Column == 2,
          "fault with position, line and column");

    // The setting is global, so it is put back before any later parse.
    nxml::XMLStrictParams = false;
    broken.SetXML("<r a=1/>");
    nxml::XMLStrictParams = true;
    Check(nxml::XMLErrorCode == nxml::xeOK, "unquoted values when not strict");

    nxml::TXMLParser built("doc");
    built.NewNode("item")->Params.SetValue("id", "7");
    Check(built.GetXML() == "\r\n<doc>\r\n <item id=\"7\"/>\r\n</doc>\r\n", "writer");

    Check(std::string(nxml::Version()) == NXML_VERSION_STRING, "version");
    if (failures == 0) std::printf("consumer ok, nxml %s\n", nxml::Version());
    return failures == 0 ? 0 : 1;
}
