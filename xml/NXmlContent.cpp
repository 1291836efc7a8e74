#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "NXmlContentParser.h"
#include "NXmlOnePass.h"

namespace nxml {

void TXMLNode::ParseContent(TXMLNode* node, std::string_view data, TTextRange range) {
    if (node == nullptr) return;
    // The same limit as the parsers: a longer text is refused as a whole, and
    // the node keeps the children it has.
    if (detail::RefuseLongText(data)) return;
    range.First = std::max<int32_t>(range.First, 1);
    range.Last =
        static_cast<int32_t>(std::min<int64_t>(range.Last, static_cast<int64_t>(data.size())));
    detail::NotingOutOfMemory([&] {
        if (detail::ParseContentInOnePass(*node, data, range)) return;
        detail::TextScanner scanner(data, detail::CurrentStrictness());
        detail::ContentParser parser(scanner, *node);
        parser.KeepText(range);
        parser.Parse(*node, range);
    });
}

void TXMLNode::SetXML(std::string_view data) {
    // `data` may be a view into what the node holds now.
    const detail::OldContent old(*this);
    if (detail::RefuseLongText(data)) return;
    detail::NotingOutOfMemory([&] {
        if (detail::ParseFirstTagInOnePass(*this, data, false)) return;
        detail::TextScanner scanner(data, detail::CurrentStrictness());
        detail::ContentParser(scanner, *this).ParseFirstTag(*this);
    });
}

}  // namespace nxml
