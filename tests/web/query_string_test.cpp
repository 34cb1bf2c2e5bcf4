/*
 * Checks the helpers for queries, URLs and page text with tables of inputs and their exact
 * outputs. Parsing a query keeps each value raw, with %xx and + left as they are. Decoding happens
 * only when a decode call reads a value, so the parse tests and the decode tests can be read
 * separately. The remaining helpers split a URL, read integers, escape text for single-quoted
 * script strings and for URL paths, and format a device name.
 */
#include <gtest/gtest.h>

#include "web/HttpServFuncs.h"

namespace {

TEST(ParseQueryString, SplitsAtAmpersandsAndTheLastOfANameWins)
{
    struct Case {
        const char* query;
        QueryParams expected;
    } cases[] = {
        {"a=1&a=2&b", {{"a", "2"}}},
        {"=x", {{"", "x"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"&&a=1&", {{"a", "1"}}},
        {"", {}},
        {"Folder=%2Fhome%2F&x=a+b", {{"Folder", "%2Fhome%2F"}, {"x", "a+b"}}},
        {"a=&b=2", {{"a", ""}, {"b", "2"}}},
    };
    // Empty pieces and a name without = add nothing. Only the first = splits, so a=b=c gives a the
    // value b=c, and a later a replaces an earlier one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        QueryParams params;
        parseQueryString(params, c.query);
        EXPECT_EQ(c.expected, params);
    }

    // Parsing into a map that already has entries adds to them instead of clearing it.
    QueryParams kept = {{"z", "old"}};
    parseQueryString(kept, "y=1");
    EXPECT_EQ((QueryParams{{"y", "1"}, {"z", "old"}}), kept);
}

TEST(GetQueryParam, RawValueOrEmptyWhenAbsent)
{
    QueryParams params;
    parseQueryString(params, "Login=chief%21&Password=");
    // Values come back still encoded, and names match case-sensitively, so login does not find
    // Login.
    EXPECT_EQ("chief%21", getQueryParam(params, "Login"));
    EXPECT_EQ("", getQueryParam(params, "Password"));
    EXPECT_EQ("", getQueryParam(params, "login"));
    EXPECT_EQ("", getQueryParam(params, "Missing"));
}

TEST(DecodeURLString, PercentEscapesEndEarlyWhenMalformed)
{
    struct Case {
        const char* input;
        std::string expected;
    } cases[] = {
        {"%41%42", "AB"},
        {"a+b", "a+b"},
        {"abc%2", "abc"},
        {"abc%", "abc"},
        {"ab%zzcd", "ab"},
        {"%4g!", std::string("\x04!", 2)},
        {"%e2%82%AC", "\xe2\x82\xac"},
        {"%00x", std::string("\0x", 2)},
        {"% 4x", std::string("\x04x", 2)},
        {"%+1z", std::string("\x01z", 2)},
        {"%-1", "\xff"},
        {"100%25", "100%"},
        {"plain text", "plain text"},
        {"", ""},
    };
    // The two characters after % are read as one hex number. A space or sign before the digit is
    // accepted, and a non-hex second character ends the number, so %4g gives 0x04 and %-1 gives
    // 0xFF. With no digit read, as in %zz, or too few characters left, the output ends there. A +
    // stays a +.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.expected, decodeURLString(c.input));
    }
}

TEST(GetAndDecodeParam, DecodesUtf8AndTurnsAmpEntityIntoAmpersandOnce)
{
    QueryParams params;
    // %C3%28 is a lead byte followed by an ASCII character, which is not valid UTF-8.
    parseQueryString(params, "n=%C3%A9t%C3%A9&bad=%C3%28&amp=a%26amp%3Bb&twice=%26amp%3Bamp%3B&plus=a+b&pct=50%25");
    EXPECT_EQ(L"\u00e9t\u00e9", getAndDecodeParam(params, "n"));
    // The wide form of invalid UTF-8 is empty.
    EXPECT_EQ(L"", getAndDecodeParam(params, "bad"));
    EXPECT_EQ(L"a&b", getAndDecodeParam(params, "amp"));
    // %26amp%3Bamp%3B decodes to &amp;amp; and one replacement of &amp; leaves &amp;, so the
    // entity is undone only once.
    EXPECT_EQ(L"&amp;", getAndDecodeParam(params, "twice"));
    EXPECT_EQ(L"a+b", getAndDecodeParam(params, "plus"));
    EXPECT_EQ(L"50%", getAndDecodeParam(params, "pct"));
    EXPECT_EQ(L"", getAndDecodeParam(params, "missing"));

    // The narrow form keeps the decoded bytes as they are, invalid UTF-8 included.
    EXPECT_EQ("\xc3\xa9t\xc3\xa9", getAndDecodeParamStr(params, "n"));
    EXPECT_EQ("\xc3(", getAndDecodeParamStr(params, "bad"));
    EXPECT_EQ("a&b", getAndDecodeParamStr(params, "amp"));
    EXPECT_EQ("&amp;", getAndDecodeParamStr(params, "twice"));
}

TEST(GetDomainAndPagePartsFromURL, HostBeforeAnyPortAndThePageAfterTheFirstSlash)
{
    struct Case {
        const char* url;
        const char* host;
        const char* page;
    } cases[] = {
        {"http://example.org:8084/index.html", "example.org", "index.html"},
        {"https://host/a/b?c", "host", "a/b?c"},
        {"127.0.0.1:8085", "127.0.0.1", "unchanged"},
        {"localhost", "localhost", "unchanged"},
        {"[::1]:8084", "[", "unchanged"},
        {"", "", "unchanged"},
    };
    // The host is what follows any :// up to the first colon or slash, so [::1]:8084 gives only [.
    // The page is set only when a slash follows the host; otherwise it keeps its value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string host = "junk";
        std::string page = "unchanged";
        getDomainAndPagePartsFromURL(c.url, host, page);
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.page, page);
    }
}

TEST(StrToInt, ReadsALeadingDecimalThatFitsIn32Bits)
{
    struct Case {
        const char* text;
        int value;
        bool ok;
    } cases[] = {
        {" 42abc", 42, true}, {"-7", -7, true},  {"+5", 5, true},        {"abc", 0, false},
        {"", 0, false},       {"2147483647", 2147483647, true},          {"2147483648", 2147483647, false},
    };
    // 2147483648 is one past the largest int. The result is held at 2147483647 and the flag
    // reports failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The flag starts at the opposite of the expected value, so the check proves strToInt
        // writes it in every case.
        bool ok = !c.ok;
        EXPECT_EQ(c.value, strToInt(c.text, &ok));
        EXPECT_EQ(c.ok, ok);
    }
    // The flag pointer may be left out.
    EXPECT_EQ(12, strToInt("12"));
}

TEST(EscapeJSString, QuotesBackslashesAndControlCharacters)
{
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"it's", "it\\'s"},
        {"C:\\dir", "C:\\\\dir"},
        {"100% done", "100% done"},
        {"a\nb\tc", "a\\u000ab\\u0009c"},
        {std::string("\0", 1), "\\u0000"},
        {"\x1f\x20", "\\u001f "},
        {"\xc3\xa9\"", "\xc3\xa9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.expected, escapeJSString(c.input));
    }
}

TEST(EncodeURLPath, KeepsUnreservedAndSlashesAndEncodesTheRest)
{
    // Letters, digits, - . _ ~ and / stay. Every other byte becomes %XX in upper-case hex,
    // including %, CR, LF and NUL, so a line break in a path comes out as %0D%0A.
    EXPECT_EQ("/a-b._~/Z9", encodeURLPath("/a-b._~/Z9"));
    EXPECT_EQ("/x%0D%0ASet-Cookie%3A%20a", encodeURLPath("/x\r\nSet-Cookie: a"));
    EXPECT_EQ("/100%25/%C3%A9", encodeURLPath("/100%/\xc3\xa9"));
    EXPECT_EQ("/%00", encodeURLPath(std::string("/\0", 2)));
}

TEST(FormatPhysicalDeviceName, LetterLabelAndSharedMark)
{
    // The letter goes in parentheses, then the label. An empty label is shown as Empty, and the
    // flag adds (Shared).
    EXPECT_EQ("(C:) System", FormatPhysicalDeviceName('C', "System", false));
    EXPECT_EQ("(-) Empty (Shared)", FormatPhysicalDeviceName('-', "", true));
}

} // namespace
