// Fuzz target: ParseParams and the attribute-item functions. Byte 0 holds
// flags (bit 0: unquoted values allowed; bit 1: the list already holds items,
// taken from the run's first line); the rest is the attribute run.
//
// The items are checked against a plain transcription of the splitting rule
// kept here: split at space, tab, CR and LF outside quotes, stop at the first
// NUL, drop what the validity check rejects. The fault record of a dropped
// item points into the run, at the first item dropped (the run's start for
// an item that was in the list before).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "NXmlParser.h"

namespace {

std::vector<std::string> SplitRun(std::string_view run) {
    const size_t nul = run.find('\0');
    if (nul != std::string_view::npos) run = run.substr(0, nul);
    std::vector<std::string> items;
    std::string item;
    char quote = 0;
    for (const char c : run) {
        if (quote == 0 && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (!item.empty()) items.push_back(item);
            item.clear();
            continue;
        }
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (c == quote) {
            quote = 0;
        }
        item += c;
    }
    if (!item.empty()) items.push_back(item);
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool strict = (data[0] & 1) == 0;
    nxml::XMLStrictParams = strict;
    std::string_view run = fuzz::AsText(data + 1, size - 1);

    nxml::TXMLParams list;
    std::vector<std::string> expected;
    if ((data[0] & 2) != 0) {
        const size_t lineEnd = run.find('\n');
        const std::string_view firstLine = run.substr(0, lineEnd);
        for (std::string& item : SplitRun(firstLine)) list.Add(item);
        run = lineEnd == std::string_view::npos ? std::string_view() : run.substr(lineEnd + 1);
    }
    std::vector<std::string> all(list.begin(), list.end());
    for (std::string& item : SplitRun(run)) all.push_back(std::move(item));
    for (const std::string& item : all) {
        if (nxml::IsValidParam(item, strict)) expected.push_back(item);
    }
    const bool dropsSome = expected.size() != all.size();

    nxml::XMLErrorCode = nxml::xeNoLastTag;  // a code the call may only replace by 3
    nxml::XMLErrorPos = 12345;
    const int32_t count = nxml::ParseParams(run, list);
    FUZZ_CHECK(count == list.Count());
    FUZZ_CHECK(std::vector<std::string>(list.begin(), list.end()) == expected);
    FUZZ_CHECK(nxml::XMLErrorCode == (dropsSome ? nxml::xeWrongParameter : nxml::xeNoLastTag));
    FUZZ_CHECK(nxml::XMLErrorPos == 12345);
    if (dropsSome) {
        const nxml::TXMLFault fault = nxml::XMLLastFault();
        FUZZ_CHECK(fault.Where >= 1 &&
                   static_cast<size_t>(fault.Where) <= std::max<size_t>(run.size(), 1));
        FUZZ_CHECK(std::string_view(fault.Reason) == "attribute item is not name=\"value\"");
        if (fault.Where > 1) {
            const char before = run[static_cast<size_t>(fault.Where) - 2];
            FUZZ_CHECK(before == ' ' || before == '\t' || before == '\r' || before == '\n');
        }
    }

    for (int32_t i = 0; i < list.Count(); ++i) {
        const std::string name = list.NameAt(i);
        const std::string value = list.ValueAt(i);
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(name.size() + value.size() < list.Get(i).size());
        FUZZ_CHECK(list.IndexOfParam(name) <= i);
        (void)list.ValueOf(name);
    }
    if (list.Count() > 0) {
        const std::string name = list.NameAt(0);
        const std::string value(run.substr(0, 8));
        const int32_t index = list.SetValue(name, value);
        FUZZ_CHECK(index == 0 && list.ValueAt(0) == value);
    }
    (void)list.ParamsText();
    return 0;
}
