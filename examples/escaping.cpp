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
}
