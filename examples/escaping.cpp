// XMLEscape and XMLUnescape: what the library never does on its own.
#include <nxml/NXmlParser.h>

#include <iostream>

int main() {
    std::cout << nxml::XMLEscape("if (a < b && c > \"d\") 'e'") << "\n";

    // The five entities and character references, decimal or hexadecimal,
    // become their characters (references in UTF-8).
    std::cout << nxml::XMLUnescape("&lt;&#47;&gt; caf&#xE9; &#8364;5 &#x1F600;") << "\n";

    // Anything else stays exactly as written: unknown entities, a reference
    // without its ';', and references to no Unicode character (0, surrogates).
    std::cout << nxml::XMLUnescape("&nbsp; &copy; &amp &#0; &#xD800; AT&T") << "\n";

    // Or let the plain accessors do it: they escape what they are given and
    // decode what they give; SetValue, ValueOf, SetText and ChildText keep
    // the text as written.
    nxml::TXMLParser doc("doc");
    nxml::TXMLNode* title = doc.NewNode("title");
    title->Params.SetPlainValue("note", "He said \"hi\"");
    title->SetPlainText("Q&A <draft>");
    std::cout << doc.GetXML();
    std::cout << title->Params.PlainValueOf("note") << " | " << title->ChildPlainText() << "\n";
}
