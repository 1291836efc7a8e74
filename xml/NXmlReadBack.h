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

}  // namespace nxml::detail

#endif  // NXML_NXMLREADBACK_H
