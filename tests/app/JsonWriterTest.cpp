/*
 * Compares JSON output with exact expected text, first for the quoting of single strings, then for
 * the separators and layout a writer adds around chained calls.
 */
#include <gtest/gtest.h>

#include "app/JsonWriter.h"

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsValidUtf8) {
    const std::pair<std::string, std::string> Cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\""},
        {std::string("\x01\x1f\x7f\0", 4), "\"\\u0001\\u001f\\u007f\\u0000\""},
        {"猫 €", "\"猫 €\""},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        // Bytes outside valid UTF-8 (a lone byte, an overlong slash, an encoded surrogate, a cut
        // sequence) each come out as \udcXX.
        {"a\xffz", "\"a\\udcffz\""},
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
        {"\xe7\x8c", "\"\\udce7\\udc8c\""},
    };
    for (const auto& [In, Want] : Cases) EXPECT_EQ(JsonString(In), Want);
}

TEST(JsonWriter, NestsCompactAndIndented) {
    // One call sequence feeds both writers, so their texts may differ only in whitespace.
    const auto Build = [](TJsonWriter& W) {
        W.BeginObject().Key("a").Int(-3).Key("b").BeginArray().Bool(true).Null().Number(0.25).EndArray();
        W.Key("c").BeginObject().EndObject().Key("d").BeginArray().EndArray().EndObject();
    };
    TJsonWriter Compact;
    Build(Compact);
    EXPECT_EQ(Compact.Text(), "{\"a\":-3,\"b\":[true,null,0.250],\"c\":{},\"d\":[]}");
    TJsonWriter Indented(2);
    Build(Indented);
    // Each level adds two spaces, so array items sit at four; empty containers stay on one line.
    EXPECT_EQ(Indented.Text(), "{\n  \"a\": -3,\n  \"b\": [\n    true,\n    null,\n    0.250\n  ],\n  \"c\": {},\n  \"d\": []\n}");
}
