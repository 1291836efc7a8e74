// Parses on several threads at once: each thread has its own status.
#include <nxml/NXmlParser.h>

#include <functional>
#include <iostream>
#include <string>
#include <thread>

struct Result {
    int32_t Code = -1;
    int32_t Pos = -1;
    std::string Name;
};

// Each thread owns its document and reads the record the parse left in it.
void ParseOn(const std::string& text, Result& result) {
    nxml::TXMLParser doc;
    doc.SetXML(text);
    result.Code = doc.Fault().Code;
    result.Pos = doc.Fault().Pos;
    result.Name = doc.Name;
}

int main() {
    Result good, bad;
    std::thread one(ParseOn, "<good><a/></good>", std::ref(good));
    std::thread two(ParseOn, "<bad><a></bad>", std::ref(bad));
    one.join();
    two.join();

    std::cout << good.Name << ": " << nxml::XMLErrorText(good.Code) << "\n";
    std::cout << bad.Name << ": " << nxml::XMLErrorText(bad.Code) << " at " << bad.Pos << "\n";
    // This thread parsed nothing, so its own status is untouched.
    std::cout << "main thread: " << nxml::XMLErrorText(nxml::XMLErrorCode) << "\n";
}
