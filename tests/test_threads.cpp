// Parses on several threads at once: each thread has its own status, and
// nothing one parse does reaches another's. Built under ThreadSanitizer too
// (make test-tsan).
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "NXmlParallel.h"
#include "NXmlParser.h"

using namespace nxml;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 8;

std::string Items(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        out += "<item id='" + n + "'>text " + n + "<!-- c --><![CDATA[<" + n + ">]]></item>\r\n";
    }
    return out;
}

std::string Nested(int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += "<n" + std::to_string(i) + ">";
    for (int i = depth - 1; i >= 0; --i) out += "</n" + std::to_string(i) + ">";
    return out;
}

struct Document {
    std::string Text;
    int32_t Code;  // what a parse of it must report
};

// Different documents, each ending with a different status.
std::vector<Document> Documents() {
    const std::string decl = "<?xml version='1.0' encoding='utf-8'?>\r\n";
    return {
        {decl + "<r0>\r\n" + Items(300) + "</r0>", xeOK},
        {decl + "<r1>\r\n" + Items(200) + "<b>a < b</b></r1>", xeWrongTag},
        {"<r2>\r\n" + Items(250) + "<open></r2>", xeNoLastTag},
        {"<r3>" + Items(150) + "<b x=1/></r3>", xeWrongParameter},
        {"<r4>" + Nested(300) + "</r4>", xeUndefinedError},
        {"<!-- lead -->\r\n<r5 a='1' b='2'>" + Items(100) + "tail</r5>", xeOK},
        {std::string(4000, 't') + " no tags at all", xeOK},
        {"<?xml version=1.0?>\r\n<r7/>", xeWrongParameter},
    };
}

struct Outcome {
    int32_t Code = -1;
    int32_t Pos = -1;
    std::string Written;
    TXMLFault Fault{-1, -1, -1, ""};  // the document's record
    bool operator==(const Outcome& o) const {
        return Code == o.Code && Pos == o.Pos && Written == o.Written && SameFault(o.Fault);
    }
    bool SameFault(const TXMLFault& f) const {
        return Fault.Code == f.Code && Fault.Pos == f.Pos && Fault.Where == f.Where &&
               std::string(Fault.Reason) == f.Reason &&
               Fault.NeedsStandardXml == f.NeedsStandardXml;
    }
};

Outcome Parse(const std::string& text) {
    TXMLParser doc;
    doc.SetXML(text);
    Outcome out;
    out.Code = XMLErrorCode;
    out.Pos = XMLErrorPos;
    out.Written = doc.GetXML();
    out.Fault = doc.Fault();
    return out;
}

struct Report {
    int32_t StartCode = -1;
    int32_t StartPos = -1;
    int Mismatches = 0;
    std::string First;
};

// Parses every document on kThreads threads at once, kRounds times over, and
// compares each outcome with the one the document gives alone.
std::vector<Report> ParseAllAtOnce(const std::vector<Document>& docs,
                                   const std::vector<Outcome>& alone) {
    std::vector<Report> reports(kThreads);
    std::promise<void> go;
    const std::shared_future<void> start = go.get_future().share();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Report& report = reports[static_cast<size_t>(t)];
            report.StartCode = XMLErrorCode;
            report.StartPos = XMLErrorPos;
            start.wait();
            // Each thread walks all documents from its own one on, so at any
            // moment the threads are parsing different documents.
            for (int round = 0; round < kRounds; ++round) {
                for (int k = 0; k < kThreads; ++k) {
                    const size_t d = static_cast<size_t>((t + k) % kThreads);
                    if (Parse(docs[d].Text) == alone[d]) continue;
                    if (report.Mismatches++ == 0) {
                        report.First =
                            "document " + std::to_string(d) + ", round " + std::to_string(round);
                    }
                }
            }
        });
    }
    go.set_value();
    for (std::thread& thread : threads) thread.join();
    return reports;
}

void ExpectNoMismatch(const std::vector<Report>& reports) {
    for (int t = 0; t < kThreads; ++t) {
        const Report& report = reports[static_cast<size_t>(t)];
        EXPECT_EQ(report.StartCode, xeOK) << "thread " << t;
        EXPECT_EQ(report.StartPos, 0) << "thread " << t;
        EXPECT_EQ(report.Mismatches, 0) << "thread " << t << ", first at " << report.First;
    }
}

std::vector<Outcome> EachAlone(const std::vector<Document>& docs) {
    std::vector<Outcome> alone;
    for (const Document& doc : docs) {
        alone.push_back(Parse(doc.Text));
        EXPECT_EQ(alone.back().Code, doc.Code) << doc.Text.substr(0, 40);
    }
    return alone;
}

TEST(Threads, ParsesOnEightThreadsAtOnceKeepTheirOwnStatusAndTree) {
    XMLStrictParams = true;
    const std::vector<Document> docs = Documents();
    ASSERT_EQ(docs.size(), static_cast<size_t>(kThreads));
    ExpectNoMismatch(ParseAllAtOnce(docs, EachAlone(docs)));
}

// The same with every parse split among the workers: eight callers share
// the pool, and each still gets the one-thread result.
TEST(Threads, SplitParsesOnEightThreadsAtOnceShareTheWorkers) {
    XMLStrictParams = true;
    const std::vector<Document> docs = Documents();
    XMLParseThreads = 1;
    const std::vector<Outcome> alone = EachAlone(docs);

    const detail::SplitPolicy saved = detail::ParallelSplit;
    detail::ParallelSplit.MinRange = 256;
    detail::ParallelSplit.MinSegment = 64;
    XMLParseThreads = 4;  // at least two on any machine
    const int64_t splitsBefore = detail::ParallelCounts.Splits.load();
    const std::vector<Report> reports = ParseAllAtOnce(docs, alone);
    const int64_t splits = detail::ParallelCounts.Splits.load() - splitsBefore;
    XMLParseThreads = 1;
    detail::ParallelSplit = saved;
    ExpectNoMismatch(reports);
    EXPECT_GE(splits, kThreads * kRounds);
}

// Each thread parses every document into a document object of its own and
// only then reads their records: each one is still its own parse's, whatever
// the later parses on this thread and on the others recorded.
TEST(Threads, EachDocumentKeepsItsOwnRecord) {
    XMLStrictParams = true;
    const std::vector<Document> docs = Documents();
    const std::vector<Outcome> alone = EachAlone(docs);
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                std::vector<TXMLParser> parsed(docs.size());
                for (size_t k = 0; k < docs.size(); ++k) {
                    const size_t d = (static_cast<size_t>(t) + k) % docs.size();
                    parsed[d].SetXML(docs[d].Text);
                }
                for (size_t d = 0; d < docs.size(); ++d) {
                    if (!alone[d].SameFault(parsed[d].Fault()))
                        ++mismatches[static_cast<size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
    }
    // The records differ from one another, so a mix-up would have shown.
    EXPECT_NE(alone[1].Fault.Code, alone[2].Fault.Code);
}

// A fault on one thread leaves the status of a thread that has finished its
// own parse as it was.
TEST(Threads, AFaultElsewhereLeavesThisThreadsStatus) {
    TXMLParser mine;
    mine.SetXML("<r>a < b</r>");
    ASSERT_EQ(XMLErrorCode, xeWrongTag);
    ASSERT_EQ(XMLErrorPos, 6);
    std::thread other([] {
        TXMLParser doc;
        doc.SetXML("<r><b></r>");
    });
    other.join();
    EXPECT_EQ(XMLErrorCode, xeWrongTag);
    EXPECT_EQ(XMLErrorPos, 6);
}

}  // namespace
