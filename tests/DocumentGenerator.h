// The generator of small documents that the parser tests compare parsers on:
// mostly well-formed, often not. Each seed gives one document.
#ifndef NXML_TESTS_DOCUMENTGENERATOR_H
#define NXML_TESTS_DOCUMENTGENERATOR_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "NXmlParser.h"

namespace nxml::testing {

// Generates small documents that are mostly well-formed and often not:
// prologs, same-name nesting, attributes of every kind, special tags, blanks
// and control bytes, then random damage.
class Generator {
public:
    explicit Generator(uint64_t seed) : Rng(seed) {}

    // Documents without damage, faults or constructs that only lenient
    // readers take (instructions, DOCTYPE, odd names and attributes), though
    // markup inside comments, CDATA sections and values stays: what a reader
    // that goes through a text once must get right in depth.
    bool Ordinary = false;

    int Below(int n) { return static_cast<int>(Rng() % static_cast<uint64_t>(n)); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <size_t N>
    const char* Pick(const char* const (&items)[N]) {
        return items[Below(static_cast<int>(N))];
    }

    std::string Document() {
        std::string doc;
        if (Chance(3)) doc += "\xEF\xBB\xBF";
        if (Chance(30)) doc += Blanks();
        const int prolog = Chance(50) ? Below(4) : 0;
        for (int i = 0; i < prolog; ++i) {
            switch (Ordinary ? 3 + Below(7) : Below(10)) {
                case 0:
                case 1: doc += Instruction(); break;
                case 2: doc += Doctype(); break;
                default: doc += Chance(60) ? Declaration() : Comment(); break;
            }
            if (Chance(60)) doc += Blanks();
        }
        if (Chance(10)) doc += Text();
        // A chain of one name costs the scanner depth x depth x length, so
        // such chains are short and start near the limit instead.
        const int chain = Below(1000);
        if (chain < 10) {
            doc += Deep(false, 250 + Below(12));
        } else if (chain < 20) {
            const int depth = 30 + Below(30);
            doc += Deep(true, depth);
            NearLimit = TXMLNode::MaxLevel - depth + Below(8);
        } else {
            doc += Element(0);
        }
        if (Chance(30)) doc += Blanks();
        if (Chance(15)) doc += Chance(50) ? Text() : Element(3);
        return Damage(doc);
    }

    // Set by Document when the root needs this level for the document to
    // reach the depth limit; 0 otherwise.
    int32_t NearLimit = 0;

    // An attribute run as a tag holds it, for ParseParams alone.
    std::string Run() {
        std::string run;
        const int n = Below(5);
        for (int i = 0; i < n; ++i) run += Separator() + Attribute();
        if (Chance(20)) run += Separator();
        return Chance(20) ? Damage(run) : run;
    }

private:
    std::string Name() {
        static const char* const names[] = {"a", "a", "a", "b", "b", "ab", "r", "x1", "\xC3\xA9"};
        if (Odd(3)) return Pick({"a\tb", "!DOCTYPE", "?pi", "A", "a/", "a=", "a'"});
        return Pick(names);
    }

    std::string Blanks() {
        static const char* const blanks[] = {" ", "  ", "\t", "\r\n", "\n", "\r\n  ", " \t "};
        std::string s = Pick(blanks);
        if (Chance(5)) s += std::string(1, '\0');
        if (Chance(3)) s += "\x01";
        return s;
    }

    std::string Separator() {
        static const char* const seps[] = {" ", " ", " ", "  ", "\t", "\r\n", "\n", "\r", " \t"};
        if (Odd(3)) return std::string(1, '\0');
        if (Odd(3)) return "";
        return Pick(seps);
    }

    std::string Value(char quote) {
        static const char* const pieces[] = {"1", "x", "1.0", "a b", "utf-8", "<",  ">",
                                             "/", "=", "&",   "\t",  "\r\n",  "/>", "\xC3\xBC"};
        std::string v;
        const int n = Below(3);
        for (int i = 0; i < n; ++i) v += Pick(pieces);
        if (Chance(10)) v += quote == '"' ? "'" : "\"";
        if (Odd(5)) v += std::string(2, quote);
        if (Odd(3)) v += std::string(1, '\0');
        return v;
    }

    std::string AttributeName() {
        static const char* const names[] = {"x", "y", "id", "version", "encoding", "a", "Version"};
        if (Odd(3)) return Pick({"", "=", "a\tb", "'q'"});
        return Pick(names);
    }

    std::string Attribute() {
        const char quote = Chance(50) ? '"' : '\'';
        const std::string name = AttributeName();
        switch (Ordinary ? 17 : Below(18)) {
            case 0: return name + "=" + Value(quote);          // unquoted
            case 1: return name + "=" + quote + Value(quote);  // unclosed
            case 2: return name + "=" + quote + Value(quote) + (quote == '"' ? '\'' : '"');
            case 3: return name;  // no '='
            case 4: return name + " = " + quote + Value(quote) + quote;
            case 5: return name + "=" + quote + Value(quote) + quote + "z='1'";  // no blank after
            case 6: return name + "\t=" + quote + Value(quote) + quote;
            case 7: return name + "=";
            // Runs the scanner accepts and the split takes apart differently.
            case 8: return name + "='1'\t" + AttributeName() + "=\"2\"";
            case 9: return "=" + name + "='1'";
            case 10: return name + "='a" + std::string(1, '\0') + "b'";
            default: return name + "=" + quote + Value(quote) + quote;
        }
    }

    std::string Attributes() {
        std::string run;
        const int n = Chance(50) ? 0 : 1 + Below(3);
        for (int i = 0; i < n; ++i) {
            run += (i == 0 && Chance(85)) ? " " : Separator();
            run += Attribute();
        }
        if (Chance(15)) run += Separator();
        return run;
    }

    std::string Text() {
        static const char* const words[] = {"x",   "text", "a b", "<",  "< b", "&amp;", ">", "]]>",
                                            "-->", "?>",   "</",  "<<", "\t",  "=",     "'", "\""};
        std::string t;
        const int n = 1 + Below(3);
        for (int i = 0; i < n; ++i) {
            if (Chance(40)) t += Blanks();
            // No reader takes a '<' in ordinary text as text.
            std::string_view word = Pick(words);
            while (Ordinary && word.find('<') != std::string_view::npos) word = Pick(words);
            t += word;
        }
        if (Chance(5)) t += std::string(1, '\0');
        if (Chance(30)) t += Blanks();
        return t;
    }

    std::string CData() {
        static const char* const inner[] = {"",   " raw ",    "<a>",       "</a>", "<b/>",
                                            "]]", "<!-- -->", "<![CDATA[", "-->",  "x"};
        std::string s = "<![CDATA[";
        s += Pick(inner);
        if (Chance(50)) s += Pick(inner);
        if (!Odd(5)) s += "]]>";
        return s;
    }

    std::string Comment() {
        static const char* const inner[] = {
            "", " note ", "<a>", "</a>", "<b x='1'>", "<![CDATA[x]]>", "-", "?>", "<!--"};
        std::string s = "<!--";
        s += Pick(inner);
        if (Chance(30)) s += Pick(inner);
        if (!Odd(5)) s += "-->";
        return s;
    }

    std::string Declaration() {
        static const char* const bodies[] = {"",
                                             " version='1.0'",
                                             " version=\"1.0\" encoding=\"utf-8\"",
                                             " version='1.1' encoding='x'",
                                             " encoding='windows-1251'",
                                             "-stylesheet href='a.xsl'",
                                             " version=1.0",
                                             " version='1.0'\tencoding='x'",
                                             " version='1''0'",
                                             " Version='2' version='3'",
                                             " version='1.0' ",
                                             " version='<a>'"};
        std::string s = "<?xml";
        // The first five are read alike by every reader.
        s += Ordinary ? bodies[Below(5)] : Pick(bodies);
        if (Chance(10)) s += Attributes();
        if (!Odd(5)) s += "?>";
        return s;
    }

    // Processing instructions, and now and then the XML declaration, which
    // only a target of exactly "xml" is.
    std::string Instruction() {
        static const char* const targets[] = {"pi", "xml-stylesheet", "php", "XML", "xml", "",
                                              "p:q"};
        static const char* const bodies[] = {"",   " href='a.xsl'", " a>b", " <r/>",
                                             " ?", "</a>",          " '?>", "\t-->"};
        std::string s = std::string("<?") + Pick(targets) + Pick(bodies);
        if (!Chance(8)) s += "?>";
        return s;
    }

    // DOCTYPE declarations with ids and internal subsets, some unterminated.
    std::string Doctype() {
        static const char* const ids[] = {"", " SYSTEM \"a.dtd\"",
                                          " PUBLIC \"-//A//DTD B//EN\" 'b>c.dtd'", " SYSTEM 'x]y'",
                                          " SYSTEM \"unclosed"};
        static const char* const declarations[] = {"<!ELEMENT r ANY>",
                                                   "<!ENTITY e \"a]>b\">",
                                                   "<!ATTLIST r x CDATA 'y>z'>",
                                                   "<!-- ]> -->",
                                                   "<?pi ]> ?>",
                                                   "%e;",
                                                   "\r\n ",
                                                   "<!-- unclosed",
                                                   "<?pi",
                                                   "'",
                                                   "]"};
        std::string s = std::string("<!DOCTYPE r") + Pick(ids);
        if (Chance(50)) {
            s += " [";
            const int n = Below(4);
            for (int i = 0; i < n; ++i) s += Pick(declarations);
            if (!Chance(5)) s += "]";
        }
        if (!Chance(5)) s += ">";
        return s;
    }

    std::string Content(int depth) {
        std::string s;
        const int n = Below(depth >= 4 ? 2 : 5);
        for (int i = 0; i < n; ++i) {
            switch (Below(10)) {
                case 0:
                case 1:
                case 2: s += Text(); break;
                case 3: s += CData(); break;
                case 4: s += Comment(); break;
                case 5: s += Chance(30) ? Declaration() : Blanks(); break;
                case 6: s += Odd(40) ? Instruction() : Element(depth + 1); break;
                default: s += Element(depth + 1); break;
            }
        }
        return s;
    }

    std::string Element(int depth) {
        const std::string name = Name();
        std::string s = "<" + name + Attributes();
        if (Chance(30)) return s + (Chance(80) ? "/>" : " />");
        s += ">";
        if (depth < 6) s += Content(depth);
        switch (Ordinary ? 3 : Below(20)) {
            case 0: return s;  // no end tag
            case 1: return s + "</" + name + " >";
            case 2: return s + "</" + Name() + ">";
            default: return s + "</" + name + ">";
        }
    }

    // A chain of nested elements with a little of everything inside.
    std::string Deep(bool oneName, int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            const std::string name = oneName ? "d" : "d" + std::to_string(i);
            open += "<" + name + (Chance(5) ? " k='v'" : "") + ">";
            if (Chance(3)) open += Text();
            close = "</" + name + ">" + close;
        }
        return open + Content(4) + close;
    }

    // Chance(percent), but never for ordinary documents.
    bool Odd(int percent) { return !Ordinary && Chance(percent); }

    std::string Damage(std::string s) {
        static const char damage[] = "<>/=\"'! \t\r\n-[]?xa";
        if (!Odd(30) || s.empty()) return s;
        const int n = 1 + Below(3);
        for (int i = 0; i < n && !s.empty(); ++i) {
            const auto at = static_cast<size_t>(Below(static_cast<int>(s.size())));
            switch (Below(5)) {
                case 0: s.resize(at); break;
                case 1: s.erase(at, 1); break;
                case 2: s[at] = Chance(10) ? '\0' : damage[Below(sizeof damage - 1)]; break;
                case 3:
                    s.insert(at, 1, Chance(10) ? '\0' : damage[Below(sizeof damage - 1)]);
                    break;
                default: s.insert(at, s.substr(at, static_cast<size_t>(Below(8)))); break;
            }
        }
        return s;
    }

    std::mt19937_64 Rng;
};

// A root level that is mostly 0 and sometimes near the depth limit or odd.
inline int32_t RootLevel(Generator& gen) {
    if (gen.NearLimit != 0) return gen.NearLimit;
    if (!gen.Chance(8)) return 0;
    static const int32_t levels[] = {250, 253, 255, 256, 257, 1000, -2};
    return levels[gen.Below(7)];
}

}  // namespace nxml::testing

#endif  // NXML_TESTS_DOCUMENTGENERATOR_H
