// Fuzz target: a document parsed on one thread and split among the workers
// must come out the same: tree, levels, parents, status, fault record (with
// its hint), what a document's parse left out and written text, through
// TXMLParser::SetXML and TXMLNode::SetXML, and the fault record the thread
// keeps after a parse that ends well. The first byte picks the settings:
// bit 0 unquoted values allowed, bit 1 cuts at any '<', bits 2-3 how small a
// next child must be to split, bits 4-5 the thread count, bit 6 the node
// parse deep in a tree, bit 7 the document parse with AcceptBlanks; the rest
// is the document.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "NXmlParallel.h"
#include "NXmlParser.h"
#include "NXmlStatus.h"
#include "TreeDump.h"

namespace {

struct Observed {
    std::string Tree, Written, Version, Encoding;
    int32_t Code, Pos, FaultCode, FaultPos, FaultWhere;
    std::string FaultReason;
    bool FaultHint;
    int32_t KeptCode, KeptWhere;  // the record XMLLastFault gives again for its code
    std::string KeptReason;
    int32_t DroppedWhere = 0;  // a document's: what its parse left out

    bool operator==(const Observed& o) const {
        return Tree == o.Tree && Written == o.Written && Version == o.Version &&
               Encoding == o.Encoding && Code == o.Code && Pos == o.Pos &&
               FaultCode == o.FaultCode && FaultPos == o.FaultPos && FaultWhere == o.FaultWhere &&
               FaultReason == o.FaultReason && FaultHint == o.FaultHint &&
               KeptCode == o.KeptCode && KeptWhere == o.KeptWhere && KeptReason == o.KeptReason &&
               DroppedWhere == o.DroppedWhere;
    }
};

Observed Take(const nxml::TXMLNode& root) {
    const nxml::TXMLFault fault = nxml::XMLLastFault();
    const nxml::detail::TStatus kept = nxml::detail::SaveStatus();
    return {dump::Full(root),      root.GetXML(), {},         {},          nxml::XMLErrorCode,
            nxml::XMLErrorPos,     fault.Code,    fault.Pos,  fault.Where, fault.Reason,
            fault.NeedsStandardXml, kept.RecordCode, kept.Where, kept.Reason};
}

// The same status and fault record before every parse.
void Prime() {
    nxml::TXMLParser earlier;
    earlier.SetXML("<r><b></r>");
}

Observed ParseDocument(std::string_view text, bool blanks) {
    Prime();
    nxml::TXMLParser doc;
    doc.AcceptBlanks = blanks;
    doc.SetXML(text);
    Observed seen = Take(doc);
    seen.Version = doc.Version;
    seen.Encoding = doc.Encoding;
    seen.DroppedWhere = doc.Dropped().Where;
    return seen;
}

Observed ParseNode(std::string_view text, int32_t level) {
    Prime();
    nxml::TXMLNode node("old");
    node.SetLevel(level);
    node.NewNode("child");
    node.SetXML(text);
    return Take(node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t settings = data[0];
    nxml::XMLStrictParams = (settings & 1) == 0;
    const std::string_view text = fuzz::AsText(data + 1, size - 1);
    const int32_t level = (settings & 64) != 0 ? 250 : 0;
    const bool blanks = (settings & 128) != 0;

    nxml::XMLParseThreads = 1;
    const Observed document = ParseDocument(text, blanks);
    const Observed node = ParseNode(text, level);

    static constexpr int32_t kThreads[] = {0, 2, 3, 8};
    static constexpr int32_t kSmallChild[] = {1, 2, 4, 8};
    nxml::detail::SplitPolicy& policy = nxml::detail::ParallelSplit;
    policy.MinRange = 1;
    policy.MinSegment = 1;
    policy.SegmentsPerThread = 16;
    // Long searches and the kept copy go on threads too, in small parts.
    policy.MinSearchPerThread = 64;
    policy.MinCopyPerThread = 64;
    policy.AnyAngleBracket = (settings & 2) != 0;
    policy.SmallChild = kSmallChild[(settings >> 2) & 3];
    nxml::XMLParseThreads = kThreads[(settings >> 4) & 3];
    FUZZ_CHECK(ParseDocument(text, blanks) == document);
    FUZZ_CHECK(ParseNode(text, level) == node);
    return 0;
}
