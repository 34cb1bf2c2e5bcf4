/*
 * MaskPinInBody is checked in three ways. A table gives each body and the exact text it must
 * become, covering quoting, blanks, case, prefixes, entities and cut-off bodies. A second list
 * holds text that must stay as it is. A third set places pin text inside other values, where only
 * the absence of the digits is required.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/PinMask.h"

namespace {

// The string is taken by value because MaskPinInBody rewrites its argument in place, so the
// caller's text is left alone.
std::string Masked(std::string text)
{
    MaskPinInBody(text);
    return text;
}

} // namespace

TEST(PinMask, EveryWayOfCarryingThePinIsMasked)
{
    // Values are masked as raw characters, not decoded: "&#49;&#x32;34" is 5 + 6 + 2 = 13
    // characters, so it becomes 13 stars. A quote of the other kind inside a value is one more
    // character to mask.
    struct Case {
        const char* body;
        const char* masked;
    } cases[] = {
        {"<AuthData pin=\"1234\"/>", "<AuthData pin=\"****\"/>"},
        {"<AuthData pin='1234'/>", "<AuthData pin='****'/>"},
        {"<AuthData pin = \"1234\"/>", "<AuthData pin = \"****\"/>"},
        {"<AuthData\n\tpin\r\n=\n'1234'/>", "<AuthData\n\tpin\r\n=\n'****'/>"},
        {"<AuthData pin=\"&#49;&#x32;34\"/>", "<AuthData pin=\"*************\"/>"},
        {"<AuthData pin=\"12'4\"/>", "<AuthData pin=\"****\"/>"},
        {"<AuthData pin='12\"4'/>", "<AuthData pin='****'/>"},
        {"<AuthData pin=\"&quot;1\"/>", "<AuthData pin=\"*******\"/>"},
        {"<AuthData PIN=\"1234\"/>", "<AuthData PIN=\"****\"/>"},
        {"<AuthData pin=1234/>", "<AuthData pin=*****>"},
        {"<AuthData pin=1234 x=\"y\">", "<AuthData pin=**** x=\"y\">"},
        {"<AuthData pin=\"1234", "<AuthData pin=\"****"},
        {"<AuthData pin=", "<AuthData pin="},
        {"<AuthData pin=\"1\" pin=\"2\"/>", "<AuthData pin=\"*\" pin=\"*\"/>"},
        {"<A:AuthData a:pin=\"77\"/>", "<A:AuthData a:pin=\"**\"/>"},
        {"pin=\"9\"", "pin=\"*\""},
        {"<AuthData pin=\"\"/>", "<AuthData pin=\"\"/>"},
    };
    // An unquoted value is masked up to the next blank or '>', so in "pin=1234/>" the five
    // characters "1234/" become five stars. A bare "pin=" at the end, or an empty value, stays as
    // it is.
    for (const Case& c : cases)
        EXPECT_EQ(c.masked, Masked(c.body)) << c.body;
}

TEST(PinMask, OtherTextStaysAsItIs)
{
    // Only an attribute named exactly pin counts. Longer names such as spin, pinx and mapin, a
    // value reading "pin", loose words and texts too short to hold it are all left alone.
    const char* unchanged[] = {
        "<Device name=\"spin=1234\" mac=\"pinx\"/>",
        "<Device name=\"pinned\" mapin=\"5\"/>",
        "<Save name=\"pin\" value=\"x\"/>",
        "pin pin pin",
        "",
        "p",
        "pi",
    };
    for (const char* text : unchanged)
        EXPECT_EQ(text, Masked(text)) << text;
}

TEST(PinMask, PinTextInsideAnotherValueNeverUncoversThePin)
{
    // A name holding "pin=" hides what follows it rather than risk a PIN in the log.
    EXPECT_EQ("<Device name=\"x pin=***><AuthData pin=\"****\"/>",
              Masked("<Device name=\"x pin=1\"/><AuthData pin=\"4821\"/>"));
    // Here a quote opens inside another value, comment or CDATA section, or the pin attribute has
    // no blank before it. In none of these may the real digits come through.
    const char* crafted[] = {
        "<Device name='pin=\"'/><AuthData pin=\"4821\"/>",
        "<Device name=\"pin='\"/><AuthData pin='4821'/>",
        "<!-- pin=\" --><AuthData pin=\"4821\"/>",
        "<![CDATA[ pin=' ]]><AuthData pin=\"4821\"/>",
        "<Device name=\"a\"pin=\"4821\"/>",
    };
    for (const char* text : crafted)
        EXPECT_EQ(std::string::npos, Masked(text).find("4821")) << text << " -> " << Masked(text);
}
