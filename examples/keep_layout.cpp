// Edits a file someone else wrote and saves it with KeepLayout: the bytes
// that were not changed come back as they were read.
#include <nxml/NXmlParser.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main() {
    std::ofstream("fonts.conf", std::ios::binary)
        << "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
           "<!-- local settings: edit with care -->\n"
           "<fontconfig>\n"
           "  <match target=\"font\">\n"
           "    <edit name=\"antialias\"  mode=\"assign\"><bool>false</bool></edit>\n"
           "    <edit name=\"hinting\" mode=\"assign\"><bool>true</bool></edit>\n"
           "  </match>\n"
           "  <dir>~/.fonts</dir>\n"
           "</fontconfig>\n";

    nxml::TXMLParser doc;
    doc.AcceptDoctype = true;  // the DOCTYPE of a real file
    doc.KeepLayout = true;     // keep what is not changed as it was read
    if (!doc.LoadFromFile("fonts.conf") || doc.Fault().Code != nxml::xeOK) return 1;

    nxml::TXMLNode* match = doc.FindNode("match");
    // One value: only its bytes change; the two blanks after it stay.
    match->GetNode(0)->Params.SetValue("mode", "append");
    // One element gone: its line goes with it.
    match->Delete(1);
    // One element added: on a line of its own, indented like its siblings.
    doc.NewNode("dir")->SetText("/opt/fonts");

    if (!doc.SaveToFile("fonts.conf")) return 1;
    std::ifstream in("fonts.conf", std::ios::binary);
    std::ostringstream saved;
    saved << in.rdbuf();
    std::cout << saved.str();
}
