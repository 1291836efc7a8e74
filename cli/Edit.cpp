#include "Edit.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#include "Exit.h"
#include "Input.h"
#include "Output.h"

namespace cli {
namespace {

// A place N of NAME[N] has at most this many digits, so it fits an int32_t.
constexpr size_t kMostPlaceDigits = 9;

// The N of NAME[N]: a decimal number from 1.
bool ParsePlace(std::string_view digits, int32_t& place) {
    if (digits.empty() || digits.size() > kMostPlaceDigits) return false;
    int32_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    place = value;
    return value > 0;
}

// Reads one element step, NAME or NAME[N].
bool ParseStep(std::string_view text, PathStep& step, std::string& error) {
    if (!text.empty() && text.front() == '@') {
        error = "an attribute (@NAME) ends a PATH";
        return false;
    }
    const size_t open = text.find('[');
    step.Name = std::string(text.substr(0, open));
    if (step.Name.empty() || step.Name.find_first_of("]@") != std::string::npos) {
        error = "'" + std::string(text) + "' is not an element name";
        return false;
    }
    if (open == std::string_view::npos) return true;
    if (text.back() != ']' ||
        !ParsePlace(text.substr(open + 1, text.size() - open - 2), step.Place)) {
        error = "'" + std::string(text) + "' is not NAME[N] with N a number from 1";
        return false;
    }
    return true;
}

// "/root/child[2]" for the first `count` steps of `path`.
std::string StepsText(const TreePath& path, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        const PathStep& step = path.Steps[i];
        text += "/" + step.Name;
        if (step.Place != 0) text += "[" + std::to_string(step.Place) + "]";
    }
    return text;
}

bool IsElementNamed(const nxml::TXMLNode& node, std::string_view name) {
    return node.Kind() == nxml::TXMLKind::Element && std::string_view(node.Name) == name;
}

// Where a path's element steps lead: the element, its parent and its index
// there (the document element has no parent).
struct Located {
    nxml::TXMLNode* Element = nullptr;
    nxml::TXMLNode* Parent = nullptr;
    int32_t Index = -1;
};

// The child of `parent` that `step` names; false with `error` set when it
// names none, or, without a place, several.
bool FindChild(nxml::TXMLNode& parent, const PathStep& step, const std::string& parentPath,
               Located& found, std::string& error) {
    int32_t seen = 0;
    for (int32_t i = 0; i < parent.Count(); ++i) {
        nxml::TXMLNode* child = parent.GetNode(i);
        if (!IsElementNamed(*child, step.Name)) continue;
        ++seen;
        if (seen == step.Place || (step.Place == 0 && seen == 1)) found = {child, &parent, i};
    }
    const std::string count = std::to_string(seen) + " element" + (seen == 1 ? "" : "s");
    if (seen == 0) {
        error = parentPath + " has no element " + step.Name;
    } else if (step.Place == 0 && seen > 1) {
        error = parentPath + " has " + count + " " + step.Name + ": say which with " + step.Name +
                "[1] to " + step.Name + "[" + std::to_string(seen) + "]";
    } else if (step.Place > seen) {
        error =
            parentPath + " has " + count + " " + step.Name + ", not " + std::to_string(step.Place);
    } else {
        return true;
    }
    return false;
}

// Follows the element steps of `path` from the document element.
bool Locate(nxml::TXMLParser& doc, const TreePath& path, Located& found, std::string& error) {
    assert(!path.Steps.empty());
    const PathStep& root = path.Steps.front();
    if (!IsElementNamed(doc, root.Name) || root.Place > 1) {
        error = "the document element is " + std::string(std::string_view(doc.Name)) +
                ", the only one: " + StepsText(path, 1) + " matches nothing";
        return false;
    }
    found = {&doc, nullptr, -1};
    for (size_t i = 1; i < path.Steps.size(); ++i) {
        if (!FindChild(*found.Element, path.Steps[i], StepsText(path, i), found, error)) {
            return false;
        }
    }
    return true;
}

void ApplySet(const Located& at, const Edit& edit) {
    if (edit.Path.Attribute.empty()) {
        at.Element->SetPlainText(edit.Value);
    } else {
        at.Element->Params.SetPlainValue(edit.Path.Attribute, edit.Value);
    }
}

bool ApplyDelete(const Located& at, const Edit& edit, std::string& error) {
    if (edit.Path.Attribute.empty()) {
        assert(at.Parent != nullptr);  // EditFits refuses the document element
        at.Parent->Delete(at.Index);
        return true;
    }
    const int32_t index = at.Element->Params.IndexOfParam(edit.Path.Attribute);
    if (index < 0) {
        error = StepsText(edit.Path, edit.Path.Steps.size()) + " has no attribute " +
                edit.Path.Attribute;
        return false;
    }
    at.Element->Params.Delete(index);
    return true;
}

bool ApplyAdd(const Located& at, const Edit& edit, std::string& error) {
    nxml::TXMLNode* added = at.Element->NewNode(edit.Name);
    if (added == nullptr) {
        error =
            "elements nest at most " + std::to_string(nxml::TXMLNode::MaxLevel) + " levels deep";
        return false;
    }
    if (!edit.Value.empty()) added->SetPlainText(edit.Value);
    return true;
}

// Applies one edit; false with `error` set when its path matches nothing.
bool Apply(nxml::TXMLParser& doc, const Edit& edit, std::string& error) {
    Located at;
    if (!Locate(doc, edit.Path, at, error)) return false;
    switch (edit.Does) {
        case Edit::Set: ApplySet(at, edit); return true;
        case Edit::Delete: return ApplyDelete(at, edit, error);
        case Edit::Add: return ApplyAdd(at, edit, error);
    }
    return false;
}

// Says why a file is not edited; its exit status, or kExitOK when it is.
int RefuseUnfit(const ParsedFile& parsed, const EditSettings& settings) {
    switch (parsed.Is) {
        case ParsedFile::Unreadable: Complain(parsed.Line); return kExitTrouble;
        // A document whose text the tree leaves part of would lose it.
        case ParsedFile::Faulty:
        case ParsedFile::Incomplete: ShowFault(parsed); return kExitFault;
        case ParsedFile::Good: break;
    }
    if (settings.InPlace && parsed.Utf16 != nxml::TUtf16Order::None) {
        Complain(ShownName(settings.File) +
                 ": a UTF-16 file is not edited in place (the file would be saved as UTF-8); "
                 "leave out -i to write it to standard output");
        return kExitTrouble;
    }
    return kExitOK;
}

// Writes the edited document over its file, safely. SaveToFile reads the
// text back first and refuses one that reads otherwise; only that refusal
// sets the thread's status, which the parse of the file left at xeOK.
int SaveInPlace(const nxml::TXMLParser& doc, const std::string& file) {
    assert(nxml::XMLErrorCode == nxml::xeOK);
    errno = 0;
    if (doc.SaveToFile(file)) return kExitOK;
    const nxml::TXMLFault refusal = nxml::XMLLastFault();
    if (refusal.Code != nxml::xeOK) {
        Complain(file + ": the edited document would not read back: " + refusal.Reason +
                 "; nothing written");
        return kExitNoMatch;
    }
    const std::string why =
        errno != 0 ? std::strerror(errno) : "not a regular file of one name, nothing written";
    Complain(file + ": cannot replace the file: " + why);
    return kExitTrouble;
}

}  // namespace

bool ParsePath(std::string_view text, TreePath& path, std::string& error) {
    path = TreePath{};
    path.Written = std::string(text);
    if (text.empty() || text.front() != '/') {
        error = "a PATH starts with '/' and the document element's name";
        return false;
    }
    text.remove_prefix(1);
    while (true) {
        const size_t slash = text.find('/');
        const std::string_view part = text.substr(0, slash);
        if (!part.empty() && part.front() == '@' && slash == std::string_view::npos) {
            path.Attribute = std::string(part.substr(1));
            if (path.Attribute.empty()) {
                error = "'@' needs an attribute name after it";
                return false;
            }
            break;
        }
        PathStep step;
        if (!ParseStep(part, step, error)) return false;
        path.Steps.push_back(std::move(step));
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    if (path.Steps.empty()) {
        error = "a PATH starts with the document element's name";
        return false;
    }
    return true;
}

bool EditFits(const Edit& edit, std::string& error) {
    if (edit.Does == Edit::Delete && edit.Path.Steps.size() == 1 && edit.Path.Attribute.empty()) {
        error = "the document element cannot be deleted";
        return false;
    }
    if (edit.Does == Edit::Add) {
        if (!edit.Path.Attribute.empty()) {
            error = "a new element goes into an element, not an attribute";
            return false;
        }
        // The library tells a text, a comment or a CDATA section by its name.
        if (nxml::TXMLNode(edit.Name).Kind() != nxml::TXMLKind::Element) {
            error = "'" + edit.Name + "' is not an element name";
            return false;
        }
    }
    return true;
}

int RunEdit(const EditSettings& settings) {
    nxml::TXMLParser doc;
    ParseSettings parse = settings.Parse;
    parse.KeepLayout = true;
    parse.KeepText = true;
    const FileKinds kinds = settings.InPlace ? FileKinds::RegularOnly : FileKinds::Any;
    const ParsedFile parsed = ParseFile(settings.File, kinds, parse, doc);
    if (const int refused = RefuseUnfit(parsed, settings)) return refused;

    const std::string shownName = ShownName(settings.File);
    // Where the library does not give the text back as it was, the edits
    // would go out with every other byte rewritten, or worse.
    if (doc.GetXML() != parsed.Text) {
        Complain(shownName +
                 ": the document's layout is not kept (unchanged, it is written back "
                 "otherwise than read); nothing written");
        return kExitTrouble;
    }
    for (const Edit& edit : settings.Edits) {
        std::string error;
        if (!Apply(doc, edit, error)) {
            Complain(shownName + ": " + edit.Option + " " + edit.Path.Written + ": " + error +
                     "; nothing written");
            return kExitNoMatch;
        }
    }
    // SaveToFile reads the text back before it writes; standard output gets
    // the same refusal of a name that would not read back.
    if (settings.InPlace) return SaveInPlace(doc, settings.File);
    const nxml::TXMLUnreadable unreadable = doc.FindUnreadable();
    if (unreadable.Node != nullptr) {
        Complain(shownName + ": the edited document would not read back: " + unreadable.Reason +
                 "; nothing written");
        return kExitNoMatch;
    }
    std::string text;
    std::string error;
    if (!OutputText(doc, parsed, OutputForm::Indented, text, error)) {
        Complain(shownName + ": " + error);
        return kExitTrouble;
    }
    return WriteOutput(text) ? kExitOK : kExitTrouble;
}

}  // namespace cli
