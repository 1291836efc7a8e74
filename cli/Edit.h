// nxml edit: changes made to a document from the command line, by path.
#ifndef NXML_CLI_EDIT_H
#define NXML_CLI_EDIT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Document.h"

namespace cli {

/// One element step of a PATH: a name and, when written as NAME[N], the
/// element's 1-based place among its siblings of that name.
struct PathStep {
    std::string Name;
    int32_t Place = 0;  ///< 0: not given; the name must then be the only one
};

/// "/root/child[2]/leaf/@attr": the element steps from the document element
/// down, and the attribute at the end, if any.
struct TreePath {
    std::string Written;  ///< as the user wrote it, for messages
    std::vector<PathStep> Steps;
    std::string Attribute;  ///< empty: the path names the element itself
};

/// Reads a PATH; false with `error` set (a phrase) when it is not one.
bool ParsePath(std::string_view text, TreePath& path, std::string& error);

/// One edit, as given on the command line.
struct Edit {
    enum Kind {
        Set,     ///< an attribute set or added, or an element's text replaced, to Value
        Delete,  ///< an element or an attribute removed
        Add      ///< a new last child element Name of the element, holding Value
    } Does = Set;
    std::string Option;  ///< "--set", "--delete" or "--add", for messages
    TreePath Path;
    std::string Name;
    std::string Value;  ///< plain text: escaped on the way in
};

/// Whether the edit names something it can change; false with `error` set
/// (an element-only edit on an attribute, the document element deleted).
bool EditFits(const Edit& edit, std::string& error);

struct EditSettings {
    ParseSettings Parse;   ///< KeepLayout, KeepText: on whatever it says
    std::string File;      ///< "-": standard input
    bool InPlace = false;  ///< write back to File instead of standard output
    std::vector<Edit> Edits;
};

/// Reads the file, applies the edits in order and writes the result to
/// standard output, or over the file. Nothing is written when the document
/// has a fault or leaves part of its text out, or when an edit does not
/// apply. Returns the exit status: 0 done, 1 a fault in the document, 2
/// input/output trouble, 3 an edit that does not apply.
int RunEdit(const EditSettings& settings);

}  // namespace cli

#endif  // NXML_CLI_EDIT_H
