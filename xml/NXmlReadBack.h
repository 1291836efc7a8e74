// Internal to the library: the read-back check behind TXMLNode::FindUnreadable
// and SaveToFile. Not installed.
#ifndef NXML_NXMLREADBACK_H
#define NXML_NXMLREADBACK_H

#include <string>

#include "NXmlParser.h"

namespace nxml::detail {

// FindUnreadable of `top`; `written` is the text top.GetXML() gives, when the
// caller has it already, or null (it is then written if the check needs it).
TXMLUnreadable FindUnreadable(const TXMLNode& top, const std::string* written);

// Whether `written`, a text that another layout than GetXML's gives for
// `top` (GetDataXML, or the text a document read with KeepLayout gives),
// reads back through SetXML of the same node as the same tree, compared as
// FindUnreadable compares; `withBlanks` reads it with the document's
// AcceptBlanks too. No node is placed in that text: a parse fault gives its
// own position and reason, a difference the first node that differs at
// Where 0.
TXMLUnreadable FindUnreadableText(const TXMLNode& top, const std::string& written,
                                  bool withBlanks = false);

}  // namespace nxml::detail

#endif  // NXML_NXMLREADBACK_H
