// Attribute items and the attribute list.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "NXmlAttributeItems.h"
#include "NXmlParser.h"
#include "TestSupport.h"

using namespace nxml;

namespace {

struct ItemCase {
    const char* item;
    const char* name;
    const char* value;
};

const ItemCase kItems[] = {
    {"a=\"1\"", "a", "1"},
    {"a='1'", "a", "1"},
    {"a=1", "a", "1"},
    {"a=\"\"", "a", ""},
    {"a=\"", "a", ""},
    {"a=\"x", "a", "\"x"},
    {"a=x\"", "a", "x\""},
    {"a=\"x'", "a", "\"x'"},
    {"a=\"x\"y\"", "a", "x\"y"},
    {"a=b=c", "a", "b=c"},
    {"a=", "a", ""},
    {"=x", "", ""},
    {"abc", "", ""},
    {"", "", ""},
    {"a =\"1\"", "a ", "1"},
    {"a= \"x\"", "a", " \"x\""},
};

TEST(AttributeItem, NameAndValue) {
    for (const ItemCase& c : kItems) {
        EXPECT_EQ(ParamName(c.item), c.name) << c.item;
        EXPECT_EQ(ParamValue(c.item), c.value) << c.item;
    }
}

TXMLParams ListOf(std::initializer_list<const char*> items) {
    TXMLParams list;
    for (const char* item : items) list.Add(item);
    return list;
}

TEST(AttributeList, ParamsTextJoinsWithSingleSpaces) {
    EXPECT_EQ(ListOf({}).ParamsText(), "");
    EXPECT_EQ(ListOf({"a=\"1\""}).ParamsText(), "a=\"1\"");
    EXPECT_EQ(ListOf({"a=\"1\"", "b='2'"}).ParamsText(), "a=\"1\" b='2'");
    EXPECT_EQ(ListOf({"", "x", ""}).ParamsText(), " x ");
}

TEST(AttributeList, LookupsFindTheFirstItemOfAName) {
    TXMLParams list = ListOf({"a=\"1\"", "a=\"2\""});
    EXPECT_EQ(list.ValueOf("a"), "1");
    EXPECT_EQ(list.IndexOfParam("a"), 0);
    EXPECT_EQ(list.SetValue("a", "3"), 0);
    EXPECT_EQ(list.Get(0), "a=\"3\"");
    EXPECT_EQ(list.Get(1), "a=\"2\"");
    EXPECT_EQ(list.IndexOfParam("b"), -1);
    EXPECT_EQ(list.ValueOf("b"), "");
}

TEST(AttributeList, NamesAreCaseSensitiveAndExact) {
    TXMLParams list = ListOf({"a=\"1\""});
    EXPECT_EQ(list.SetValue("A", "2"), 1);
    EXPECT_EQ(list.Get(1), "A=\"2\"");
    EXPECT_EQ(ListOf({"a =\"1\""}).IndexOfParam("a"), -1);
    // An empty name matches the first item without a name.
    EXPECT_EQ(ListOf({"a=1", "flag", "=x"}).IndexOfParam(""), 1);
}

TEST(AttributeList, SetValueAtRebuildsTheItemDoubleQuoted) {
    TXMLParams list = ListOf({"b='x'", "flag"});
    list.SetValueAt(0, "y");
    list.SetValueAt(1, "y");
    EXPECT_EQ(list.Get(0), "b=\"y\"");
    EXPECT_EQ(list.Get(1), "=\"y\"");
}

TEST(AttributeList, ValuesAreNotEscaped) {
    TXMLParams list;
    EXPECT_EQ(list.SetValue("a", "x\"y"), 0);
    EXPECT_EQ(list.Get(0), "a=\"x\"y\"");
    EXPECT_EQ(list.ValueOf("a"), "x\"y");
    list.SetValue("e", "");
    EXPECT_EQ(list.Get(1), "e=\"\"");
    EXPECT_EQ(list.ValueOf("e"), "");
}

TEST(AttributeList, ListOperations) {
    TXMLParams list;
    EXPECT_EQ(list.Add("a=1"), 0);
    EXPECT_EQ(list.Add("b=2"), 1);
    EXPECT_EQ(list.Add("a=1"), 2);  // duplicates allowed, never sorted
    list.Put(1, "c=3");
    list.Delete(0);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(0), "c=3");
    EXPECT_EQ(list.Get(1), "a=1");
    std::string joined;
    for (const auto& item : list) joined += item + ";";
    EXPECT_EQ(joined, "c=3;a=1;");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(AttributeList, IndexesOutsideTheListThrow) {
    TXMLParams list = ListOf({"a=1"});
    for (int32_t bad : {-1, 1, 100}) {
        EXPECT_THROW(list.Get(bad), std::out_of_range);
        EXPECT_THROW(list.Put(bad, "x"), std::out_of_range);
        EXPECT_THROW(list.Delete(bad), std::out_of_range);
        EXPECT_THROW(list.NameAt(bad), std::out_of_range);
        EXPECT_THROW(list.ValueAt(bad), std::out_of_range);
        EXPECT_THROW(list.SetValueAt(bad, "v"), std::out_of_range);
    }
    EXPECT_EQ(list.Get(0), "a=1");
}

}  // namespace

// The split of an attribute run separates items at a tab as at a space;
// every other control character stays part of an item.
TEST(ParseParams, TabSeparatesItems) {
    nxml::testing::Strictness strict(true);
    struct Case {
        std::string_view Run;
        std::vector<std::string> Items;
        int32_t Code;
    } cases[] = {
        {"a='1'\tb='2'", {"a='1'", "b='2'"}, xeOK},
        {"\t\ta='1'\t\r\n\tb=\"2\"\t", {"a='1'", "b=\"2\""}, xeOK},
        {"a='x\ty'", {"a='x\ty'"}, xeOK},   // inside quotes it is an ordinary character
        {"a\t='1'", {}, xeWrongParameter},  // "a" and "='1'", both invalid
        {"a='1'\vb='2'", {"a='1'\vb='2'"}, xeOK},
        {"a='1'\vb=\"2\"", {}, xeWrongParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Run));
        XMLErrorCode = xeOK;
        TXMLParams list;
        ParseParams(c.Run, list);
        EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), c.Items);
        EXPECT_EQ(XMLErrorCode, c.Code);
    }
}

// A dropped item is recorded at its first character: within the run for the
// public function, at runPos plus its index for the parsers' form, and at the
// run's start for an item that was in the list before. Only the first item
// dropped is recorded; the position is left alone.
TEST(ParseParams, RecordsWhereTheFirstDroppedItemIs) {
    nxml::testing::Strictness strict(true);
    struct Case {
        std::string_view Run;
        const char* Before;  // an item already in the list, or null
        int32_t RunPos;
        int32_t Where;
    } cases[] = {
        {"a='1' b=2 c=3", nullptr, 1, 7}, {"a='1' b=2 c=3", nullptr, 40, 46},
        {"\tx", nullptr, 10, 11},         {"a='1'\vb=\"2\"", nullptr, 5, 5},
        {"b=2", "old", 20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Run));
        XMLErrorCode = xeOK;
        XMLErrorPos = 77;
        TXMLParams list;
        if (c.Before != nullptr) list.Add(c.Before);
        detail::ParseParams(c.Run, list, true, c.RunPos);
        const TXMLFault fault = XMLLastFault();
        EXPECT_EQ(fault.Code, xeWrongParameter);
        EXPECT_EQ(fault.Pos, 77);
        EXPECT_EQ(fault.Where, c.Where);
        EXPECT_STREQ(fault.Reason, "attribute item is not name=\"value\"");
    }
    XMLErrorCode = xeOK;
    TXMLParams list;
    ParseParams("a='1' b=2", list);
    EXPECT_EQ(XMLLastFault().Where, 7);
}
