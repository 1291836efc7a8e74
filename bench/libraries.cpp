/*
 * Puts TXMLParser, under several thread settings, and up to five other XML libraries behind the
 * one Library interface, so that the same steps can be run on each. Parse builds a tree that the
 * adapter keeps, Write turns it into text kept beside it and returns a size, and DropWritten and
 * Free give back text and tree. Write needs the tree of a successful Parse, and DropWritten
 * belongs between two writes, since some adapters append to the old text. A macro for each outside
 * library decides whether its adapter is compiled and which of the two lists at the end names it.
 */
#include "libraries.h"

#include <iterator>
#include <utility>

#include "NXmlParser.h"

#ifdef NXML_BENCH_PUGIXML
#include <pugixml.hpp>
#endif
#ifdef NXML_BENCH_RAPIDXML
#include <rapidxml/rapidxml.hpp>
// rapidxml_print.hpp calls its helpers before declaring them, which a
// conforming compiler rejects; declaring them first is the usual cure.
namespace rapidxml::internal {
// Lookup by argument type searches rapidxml, where xml_node lives, but not the nested internal
// namespace, so the print header's templates find these helpers only if they are declared ahead of
// it. The declarations come after rapidxml.hpp because they need xml_node.
template <class OutIt, class Ch>
inline OutIt print_children(OutIt out, const xml_node<Ch>* node, int flags, int indent);
template <class OutIt, class Ch>
inline OutIt print_attributes(OutIt out, const xml_node<Ch>* node, int flags);
template <class OutIt, class Ch>
inline OutIt print_data_node(OutIt out, const xml_node<Ch>* node, int flags, int indent);
template <class OutIt, class Ch>
inline OutIt print_cdata_node(OutIt out, const xml_node<Ch>* node, int flags, int indent);
template <class OutIt, class Ch>
inline OutIt print_element_node(OutIt out, const xml_node<Ch>* node, int flags, int indent);
template <class OutIt, class Ch>
inline OutIt print_declaration_node(OutIt out, const xml_node<Ch>* node, int flags, int indent);
template <class OutIt, class Ch>
inline OutIt print_comment_node(OutIt out, const xml_node<Ch>* node, int flags, int indent);
template <class OutIt, class Ch>
inline OutIt print_doctype_node(OutIt out, const xml_node<Ch>* node, int flags, int indent);
template <class OutIt, class Ch>
inline OutIt print_pi_node(OutIt out, const xml_node<Ch>* node, int flags, int indent);
}  // namespace rapidxml::internal
#include <rapidxml/rapidxml_print.hpp>
#endif
#ifdef NXML_BENCH_TINYXML2
#include <tinyxml2.h>
#endif
#ifdef NXML_BENCH_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif
#ifdef NXML_BENCH_QT
#include <QByteArray>
#include <QDomDocument>
#include <QString>
#endif

namespace nxml::bench {

namespace {

bool IsElement(const TXMLNode& node) {
    return node.Kind() == TXMLKind::Element;
}

// `threads` is what XMLParseThreads holds for each of its calls: 1, the
// calling thread alone; 0, all cores; N, N threads. It is set before every call, so that
// the setting of another adapter never leaks into this one.
class Nxml : public Library {
public:
    // Only a view of the name is kept, so its characters must outlive the adapter.
    Nxml(std::string_view name, int32_t threads) : Label(name), Threads(threads) {}
    std::string_view Name() const override { return Label; }
    bool Threaded() const override { return Threads != 1; }
    bool Parse(std::string_view input) override {
        XMLParseThreads = Threads;
        // The new parser is made before the old one is destroyed, so a tree that was not freed
        // beforehand goes here, within the parse.
        Doc = std::make_unique<TXMLParser>();
        Doc->SetXML(input);
        // Copied at once, so that Failure describes this parse even after XMLErrorCode and
        // XMLErrorPos have changed.
        Code = XMLErrorCode;
        Pos = XMLErrorPos;
        return Code == xeOK;
    }
    std::size_t Write() override {
        XMLParseThreads = Threads;
        Out = Doc->GetXML();
        return Out.size();
    }
    // Swapping with an empty string gives back the memory; clear() would keep the capacity.
    void DropWritten() override { std::string().swap(Out); }
    void Free() override {
        XMLParseThreads = Threads;
        Doc.reset();
    }
    int64_t Elements() const override {
        if (!Doc) return 0;
        int64_t count = IsElement(*Doc) ? 1 : 0;
        // An explicit stack instead of recursion, so that deep nesting takes heap and not call
        // stack. Each node below the document is pushed once and counted at that moment if it is
        // an element; the document object, itself a node, is checked before the loop.
        std::vector<const TXMLNode*> pending{Doc.get()};
        while (!pending.empty()) {
            const TXMLNode* node = pending.back();
            pending.pop_back();
            for (const TXMLNode& child : *node) {
                if (IsElement(child)) ++count;
                pending.push_back(&child);
            }
        }
        return count;
    }
    std::string Failure() const override {
        return XMLErrorText(Code) + " at " + std::to_string(Pos);
    }

private:
    std::string_view Label;
    int32_t Threads;
    std::unique_ptr<TXMLParser> Doc;
    std::string Out;
    int32_t Code = 0;
    int32_t Pos = 0;
};

#ifdef NXML_BENCH_PUGIXML
// Default options plus comments, so that the tree holds what ours holds.
class Pugixml : public Library {
public:
    std::string_view Name() const override { return "pugixml"; }
    bool Parse(std::string_view input) override {
        Doc = std::make_unique<pugi::xml_document>();
        // load_buffer parses a copy of its own, so the input stays unchanged and need not outlive
        // the call.
        Result = Doc->load_buffer(input.data(), input.size(),
                                  pugi::parse_default | pugi::parse_comments);
        return static_cast<bool>(Result);
    }
    std::size_t Write() override {
        // pugixml hands the text over in pieces, which StringWriter appends. Without DropWritten
        // beforehand the size returned would include the earlier text.
        Doc->save(Out, " ", pugi::format_indent);
        return Out.Text.size();
    }
    void DropWritten() override { std::string().swap(Out.Text); }
    // The document's destruction gives back its pages.
    void Free() override { Doc.reset(); }
    int64_t Elements() const override {
        int64_t count = 0;
        struct Counter : pugi::xml_tree_walker {
            // A local class cannot use the variables of the function around it, hence the pointer
            // to `count`.
            int64_t* Count;
            explicit Counter(int64_t* c) : Count(c) {}
            bool for_each(pugi::xml_node& node) override {
                if (node.type() == pugi::node_element) ++*Count;
                return true;
            }
        } counter(&count);
        if (Doc) Doc->traverse(counter);
        return count;
    }
    std::string Failure() const override { return Result.description(); }

private:
    struct StringWriter : pugi::xml_writer {
        std::string Text;
        void write(const void* data, size_t size) override {
            Text.append(static_cast<const char*>(data), size);
        }
    };
    std::unique_ptr<pugi::xml_document> Doc;
    pugi::xml_parse_result Result;
    StringWriter Out;
};
#endif

#ifdef NXML_BENCH_RAPIDXML
// Parses in place, so each parse copies the input first (inside the timed
// work: it is the price of its in-place design for a caller whose text is
// read-only, as it is for every other library here).
class Rapidxml : public Library {
public:
    std::string_view Name() const override { return "RapidXML"; }
    bool Parse(std::string_view input) override {
        Buffer.assign(input.begin(), input.end());
        // The parser finds the end of its text by a zero byte, which a string_view does not
        // promise to have.
        Buffer.push_back('\0');
        Doc = std::make_unique<rapidxml::xml_document<char>>();
        try {
            // Comments enter the tree only with this flag. The nodes point into Buffer, which must
            // therefore stay unchanged for as long as the tree is used.
            Doc->parse<rapidxml::parse_comment_nodes>(Buffer.data());
        } catch (const rapidxml::parse_error& error) {
            Message = error.what();
            return false;
        }
        return true;
    }
    std::size_t Write() override {
        Out.reserve(Buffer.size());
        // Flag 0 prints with indentation. The iterator appends, so Out has to be empty beforehand
        // for the size to be that of this document alone.
        rapidxml::print(std::back_inserter(Out), *Doc, 0);
        return Out.size();
    }
    void DropWritten() override { std::string().swap(Out); }
    // Destroying the document clears its memory pool, which gives back the
    // nodes; the copy the tree points into goes with it.
    void Free() override {
        Doc.reset();
        std::vector<char>().swap(Buffer);
    }
    std::string Failure() const override { return Message; }

private:
    std::vector<char> Buffer;
    std::unique_ptr<rapidxml::xml_document<char>> Doc;
    std::string Out;
    std::string Message;
};
#endif

#ifdef NXML_BENCH_TINYXML2
class Tinyxml2 : public Library {
public:
    std::string_view Name() const override { return "TinyXML-2"; }
    bool Parse(std::string_view input) override {
        Doc = std::make_unique<tinyxml2::XMLDocument>();
        return Doc->Parse(input.data(), input.size()) == tinyxml2::XML_SUCCESS;
    }
    std::size_t Write() override {
        Printer = std::make_unique<tinyxml2::XMLPrinter>();
        Doc->Print(Printer.get());
        return static_cast<std::size_t>(Printer->CStrSize());
    }
    // The printer owns the printed text, so the text goes with it.
    void DropWritten() override { Printer.reset(); }
    void Free() override { Doc.reset(); }
    // The error text belongs to the document, so it has to be asked for before Free; afterwards
    // the result is empty.
    std::string Failure() const override { return Doc ? Doc->ErrorStr() : ""; }

private:
    std::unique_ptr<tinyxml2::XMLDocument> Doc;
    std::unique_ptr<tinyxml2::XMLPrinter> Printer;
};
#endif

#ifdef NXML_BENCH_LIBXML2
// Blank-only text makes no node (as in ours); no network, no size limits.
class Libxml2 : public Library {
public:
    Libxml2() { xmlInitParser(); }
    ~Libxml2() override { Drop(*this); }
    std::string_view Name() const override { return "libxml2"; }
    bool Parse(std::string_view input) override {
        // The result is null for a document that is not well-formed. Doc is a plain pointer that
        // is overwritten here, so an earlier tree must be freed before the next parse.
        Doc = xmlReadMemory(input.data(), static_cast<int>(input.size()), nullptr, nullptr,
                            XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_HUGE |
                                XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        return Doc != nullptr;
    }
    std::size_t Write() override {
        int size = 0;
        // libxml2 allocates the text and stores its address in Out, so text from an earlier write
        // must be dropped first. The last argument asks for indented output.
        xmlDocDumpFormatMemory(Doc, &Out, &size, 1);
        return static_cast<std::size_t>(size);
    }
    void DropWritten() override {
        // Text from libxml2 has to go back through xmlFree. The pointer is then set to null, so a
        // second call finds nothing to free.
        if (Out != nullptr) xmlFree(Out);
        Out = nullptr;
    }
    void Free() override {
        if (Doc != nullptr) xmlFreeDoc(Doc);
        Doc = nullptr;
    }
    std::string Failure() const override {
        const xmlError* error = xmlGetLastError();
        // There may be no recorded error, or one without a message; both cases give a plain word,
        // as a std::string cannot be built from null.
        return error != nullptr && error->message != nullptr ? error->message : "refused";
    }

private:
    xmlDocPtr Doc = nullptr;
    xmlChar* Out = nullptr;
};
#endif

#ifdef NXML_BENCH_QT
// Without namespace processing, which ours does not do either.
class QtDom : public Library {
public:
    std::string_view Name() const override { return "Qt DOM"; }
    bool Parse(std::string_view input) override {
        Doc = std::make_unique<QDomDocument>();
        // fromRawData makes no copy; `bytes` refers to the caller's input and lives only until
        // Parse returns.
        const QByteArray bytes =
            QByteArray::fromRawData(input.data(), static_cast<qsizetype>(input.size()));
        return Doc->setContent(bytes, false, &Message);
    }
    std::size_t Write() override {
        Out = Doc->toByteArray(1);
        return static_cast<std::size_t>(Out.size());
    }
    void DropWritten() override { Out = QByteArray(); }
    void Free() override { Doc.reset(); }
    std::string Failure() const override { return Message.toStdString(); }

private:
    std::unique_ptr<QDomDocument> Doc;
    QByteArray Out;
    QString Message;
};
#endif

}  // namespace

std::vector<std::unique_ptr<Library>> AvailableLibraries() {
    std::vector<std::unique_ptr<Library>> libraries;
    libraries.push_back(std::make_unique<Nxml>(kNxmlOneThread, 1));
    libraries.push_back(std::make_unique<Nxml>(kNxmlAllCores, 0));
    // One more adapter for each row of the table, differing from the two above only in label and
    // thread setting.
    for (const NxmlThreads& row : kNxmlThreadCounts) {
        libraries.push_back(std::make_unique<Nxml>(row.Name, row.Threads));
    }
#ifdef NXML_BENCH_PUGIXML
    libraries.push_back(std::make_unique<Pugixml>());
#endif
#ifdef NXML_BENCH_RAPIDXML
    libraries.push_back(std::make_unique<Rapidxml>());
#endif
#ifdef NXML_BENCH_TINYXML2
    libraries.push_back(std::make_unique<Tinyxml2>());
#endif
#ifdef NXML_BENCH_LIBXML2
    libraries.push_back(std::make_unique<Libxml2>());
#endif
#ifdef NXML_BENCH_QT
    libraries.push_back(std::make_unique<QtDom>());
#endif
    return libraries;
}

// Each name repeats the Name() of the adapter guarded by the same macro, and a new library needs a
// block here as well as in AvailableLibraries.
std::vector<std::string> MissingLibraries() {
    std::vector<std::string> missing;
#ifndef NXML_BENCH_PUGIXML
    missing.emplace_back("pugixml");
#endif
#ifndef NXML_BENCH_RAPIDXML
    missing.emplace_back("RapidXML");
#endif
#ifndef NXML_BENCH_TINYXML2
    missing.emplace_back("TinyXML-2");
#endif
#ifndef NXML_BENCH_LIBXML2
    missing.emplace_back("libxml2");
#endif
#ifndef NXML_BENCH_QT
    missing.emplace_back("Qt DOM");
#endif
    return missing;
}

}  // namespace nxml::bench
