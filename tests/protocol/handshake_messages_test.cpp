/*
 * Checks the exact XML bodies built for handshake, authorisation, save, preference and option
 * messages, and how each reader fills its record. The helpers frame a record with a reply or
 * request creator and cut the 16-byte header off again, leaving only the body to compare. Reader
 * tests cover defaults for missing attributes, non-numeric or malformed values, wrong roots, long
 * names and size limits. A failed parse must leave the record as it was.
 */
#include "FrameTestSupport.h"

#include "media/devices/OptionRecords.h"
#include "media/SharedConstants.h"
#include "media/SyncDate.h"
#include "media/devices/SyncDevice.h"
#include "protocol/HandshakeMessages.h"
#include "protocol/MessageAssembly.h"
#include "protocol/MessageHeader.h"

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

std::vector<char> Body(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

// The body of a framed message.
std::string BodyOf(const std::vector<char>& message)
{
    // A message shorter than a header yields an empty body, so such a test fails on the comparison
    // instead of reading out of range.
    return message.size() < 16 ? std::string() : std::string(message.begin() + 16, message.end());
}

template <class T>
std::string ReplyBody(const T& record, int status = 0, int command = eStandardResponse)
{
    CResponseCreatorServer creator("12345-SY");
    // Request id 1 and the command only affect the header, which BodyOf strips.
    return BodyOf(PrepareResponseBuffer(creator, record, StandardResponse(status), 1, command));
}

template <class T>
std::string RequestBody(const T& record)
{
    CXMLCreator creator("12345-GU");
    // The eStartStop command number only lands in the stripped header.
    return BodyOf(PrepareRequestBuffer(creator, record, eStartStop, 1));
}

// Captures the log, so tests can check with LogHas what the readers logged.
class MessagesTest : public frametest::LogCapture {};

} // namespace

TEST(HandshakeConstants, MarkerAndSentinelHaveTheirForm)
{
    // 38 characters is the braced GUID layout: braces, then 8-4-4-4-12 hex digits with hyphens at
    // 9, 14, 19 and 24.
    EXPECT_EQ(38u, strApplicationMarker.size());
    EXPECT_EQ('{', strApplicationMarker.front());
    EXPECT_EQ('}', strApplicationMarker.back());
    const size_t hyphens[] = {9, 14, 19, 24};
    for (size_t i = 1; i + 1 < strApplicationMarker.size(); ++i) {
        const bool hyphen = std::find(std::begin(hyphens), std::end(hyphens), i) != std::end(hyphens);
        EXPECT_EQ(hyphen, strApplicationMarker[i] == '-') << i;
        if (!hyphen) {
            EXPECT_TRUE(isxdigit(static_cast<unsigned char>(strApplicationMarker[i]))) << i;
        }
    }
    // The sentinel is checked only for length and for letters, digits and underscores.
    EXPECT_EQ(30u, strNoPinSentinel.size());
    for (char c : strNoPinSentinel)
        EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '_');
}

TEST_F(MessagesTest, EachMessageHasItsExactBody)
{
    HandShakeResponse handshake;
    handshake.m_nVersionMajor = 4;
    handshake.m_nVersionMinor = 0;
    handshake.m_strServerId = "srv-1";
    // Every reply puts StandardResponse first with code 0 and text OK, then the record, with
    // attributes in a fixed order.
    EXPECT_EQ(kDeclaration + "<Root><StandardResponse code=\"0\" text=\"OK\"/><HandShakeResponse versionmajor=\"4\" "
                             "versionminor=\"0\" serverid=\"srv-1\"/></Root>",
              ReplyBody(handshake));

    // StandardResponseOnly adds no record element. The code alone selects the status text.
    EXPECT_EQ(kDeclaration + "<Root><StandardResponse code=\"102\" text=\"Server is stopped. Please start it\"/></Root>",
              ReplyBody(StandardResponseOnly(), 102));

    AuthorizationResponse authorization;
    authorization.m_nNewFilesCount = 7;
    // m_nNewFilesCount is never written, so the element stays empty. Code 2003 changes only the
    // status text.
    EXPECT_EQ(kDeclaration + "<Root><StandardResponse code=\"0\" text=\"OK\"/><AuthorizationResponse/></Root>",
              ReplyBody(authorization));
    EXPECT_EQ(kDeclaration + "<Root><StandardResponse code=\"2003\" text=\"Bad PIN code. Please refresh web-server "
                             "page and try again\"/><AuthorizationResponse/></Root>",
              ReplyBody(authorization, 2003));

    DiscoveryResponse discovery;
    discovery.m_strServerId = "a1b2";
    // Wide text is written as UTF-8, and both & and double quotes are escaped as entities.
    discovery.m_wstrServerName = L"K\u00f6rvel & \"Co\"";
    EXPECT_EQ(kDeclaration + "<Root><StandardResponse code=\"0\" text=\"OK\"/><DiscoveryResponse serverid=\"a1b2\" "
                             "servername=\"K\xC3\xB6rvel &amp; &quot;Co&quot;\"/></Root>",
              ReplyBody(discovery, 0, eDiscoveryResponse));

    CRequestSaves save;
    save.m_strName = "last";
    // UTF-8 bytes pass through unchanged, while < and > are escaped.
    save.m_strValue = "\xE2\x82\xAC 5 <x>";
    EXPECT_EQ(kDeclaration + "<Root><StandardResponse code=\"0\" text=\"OK\"/><Save name=\"last\" "
                             "value=\"\xE2\x82\xAC 5 &lt;x&gt;\"/></Root>",
              ReplyBody(save));

    CDataServerPreferences preferences;
    preferences.m_wstrName = L"Study";
    preferences.m_wstrStorage = L"/media/Sp\u00e4ter";
    preferences.m_nStatus = 2;
    preferences.m_strLang = "de";
    EXPECT_EQ(kDeclaration + "<Root><StandardResponse code=\"0\" text=\"OK\"/><Preferences name=\"Study\" "
                             "storage=\"/media/Sp\xC3\xA4ter\" status=\"2\" lang=\"de\"/></Root>",
              ReplyBody(preferences));

    CDataServiceOptions options;
    options.m_bEnable = true;
    // Request bodies carry no StandardResponse, and the bool is written as 1 or 0.
    EXPECT_EQ(kDeclaration + "<Root><Options enable=\"1\"/></Root>", RequestBody(options));
    options.m_bEnable = false;
    EXPECT_EQ(kDeclaration + "<Root><Options enable=\"0\"/></Root>", RequestBody(options));

    HandShakeRequest request;
    request.m_strMarker = strApplicationMarker;
    request.m_ConnType = 3;
    EXPECT_EQ(kDeclaration + "<Root><HandShakeRequest marker=\"" + strApplicationMarker + "\" syncthread=\"3\"/></Root>",
              RequestBody(request));
}

TEST_F(MessagesTest, HandshakeRequestReading)
{
    // A missing marker reads as unknownGUID. A missing or non-numeric syncthread reads as 1. An
    // empty marker stays empty. Under a root other than Root, both fields get their defaults.
    struct Case {
        std::string body;
        std::string marker;
        int type;
    } cases[] = {
        {"<Root><HandShakeRequest marker=\"" + strApplicationMarker + "\" syncthread=\"2\"/></Root>",
         strApplicationMarker, 2},
        {"<Root><HandShakeRequest syncthread=\"0\"/></Root>", "unknownGUID", 0},
        {"<Root><HandShakeRequest marker=\"m\"/></Root>", "m", 1},
        {"<Root><HandShakeRequest marker=\"\" syncthread=\"x3\"/></Root>", "", 1},
        {"<Body><HandShakeRequest marker=\"m\" syncthread=\"0\"/></Body>", "unknownGUID", 1},
    };
    for (const Case& c : cases) {
        HandShakeRequest record;
        EXPECT_TRUE(ParseRecord(Body(kDeclaration + c.body), record)) << c.body;
        EXPECT_EQ(c.marker, record.m_strMarker) << c.body;
        EXPECT_EQ(c.type, record.m_ConnType) << c.body;
    }

    HandShakeRequest untouched;
    untouched.m_strMarker = "before";
    untouched.m_ConnType = 9;
    // A truncated body fails to parse, logs the error and leaves both fields as they were.
    EXPECT_FALSE(ParseRecord(Body("<Root><HandShakeRequest marker="), untouched));
    EXPECT_EQ("before", untouched.m_strMarker);
    EXPECT_EQ(9, untouched.m_ConnType);
    EXPECT_TRUE(LogHas("Incoming XML is incorrect!"));

    HandShakeResponse response;
    EXPECT_TRUE(ParseRecord(Body("<Root><HandShakeResponse versionmajor=\"4\" versionminor=\"0\" serverid=\"s\"/></Root>"),
                            response));
    EXPECT_EQ(4, response.m_nVersionMajor);
    EXPECT_EQ(0, response.m_nVersionMinor);
    EXPECT_EQ("s", response.m_strServerId);
    // A successful parse without the element resets the record to defaults instead of keeping the
    // last values.
    EXPECT_TRUE(ParseRecord(Body("<Root/>"), response));
    EXPECT_EQ(0, response.m_nVersionMajor);
    EXPECT_EQ("", response.m_strServerId);
}

TEST_F(MessagesTest, AuthorisationRequestReading)
{
    CSyncDevice device(L"before", "00:00");
    device.m_bAllowBrowsing = false;
    AuthRequestInfo auth;
    // Height and width arrive in that order in the XML but land in separate fields. Priority 0
    // maps to ePriorityDevice.
    const std::string body = "<Root><Device name=\"Ph\xC3\xB6ne\" mac=\"aa:bb\" displheight=\"1920\" "
                             "displwidth=\"1080\" type=\"2\" os=\"3\" priority=\"0\"/>"
                             "<AuthData pin=\"4821\"/></Root>";
    ASSERT_TRUE(ParseRecord(Body(kDeclaration + body), device, auth));
    EXPECT_EQ(L"Ph\u00f6ne", device.m_wstrName);
    EXPECT_EQ("aa:bb", device.m_strMac);
    EXPECT_EQ(1080, device.m_nDisplayWidth);
    EXPECT_EQ(1920, device.m_nDisplayHeight);
    EXPECT_EQ(2, device.m_DeviceType);
    EXPECT_EQ(3, device.m_DeviceOS);
    EXPECT_EQ(ePriorityDevice, device.m_SyncPriority);
    EXPECT_FALSE(device.m_bAllowBrowsing) << "fields the message does not carry keep their values";
    EXPECT_EQ("4821", auth.m_strPin);

    CSyncDevice bare(L"x", "y");
    bare.m_nDisplayWidth = 1;
    bare.m_nDisplayHeight = 2;
    // An empty Root overwrites every field the reader handles with its default. That covers name,
    // MAC, 300 by 500 display, type and OS 1, computer priority and the no-PIN sentinel.
    ASSERT_TRUE(ParseRecord(Body("<Root/>"), bare, auth));
    EXPECT_EQ(L"unknownDevice", bare.m_wstrName);
    EXPECT_EQ("unknownMac", bare.m_strMac);
    EXPECT_EQ(300, bare.m_nDisplayWidth);
    EXPECT_EQ(500, bare.m_nDisplayHeight);
    EXPECT_EQ(1, bare.m_DeviceType);
    EXPECT_EQ(1, bare.m_DeviceOS);
    EXPECT_EQ(ePriorityComputer, bare.m_SyncPriority);
    EXPECT_EQ(strNoPinSentinel, auth.m_strPin);

    // 5000 characters alternating ä and a take 7500 UTF-8 bytes. The name is cut to 4095 wide
    // characters, not bytes, so index 4094, an even position, holds ä.
    std::string longName;
    for (int i = 0; i < 5000; ++i)
        longName += (i % 2) ? "a" : "\xC3\xA4";
    ASSERT_TRUE(ParseRecord(Body("<Root><Device name=\"" + longName + "\"/></Root>"), bare, auth));
    ASSERT_EQ(4095u, bare.m_wstrName.size());
    EXPECT_EQ(L'\u00e4', bare.m_wstrName[4094]);

    CSyncDevice untouched(L"keep", "keep");
    AuthRequestInfo kept;
    kept.m_strPin = "kept";
    // The Device element is never closed, so the body is malformed and neither record changes.
    EXPECT_FALSE(ParseRecord(Body("<Root><Device name=\"x\"><AuthData pin=\"1\"/></Root>"), untouched, kept));
    EXPECT_EQ(L"keep", untouched.m_wstrName);
    EXPECT_EQ("kept", kept.m_strPin);
}

TEST_F(MessagesTest, SyncDateSavesPreferencesAndOptionsReading)
{
    CSyncDate date(12345L);
    ASSERT_TRUE(ParseRecord(Body("<Root><SyncDate date=\"2021-03-04 05:06:07\"/></Root>"), date));
    EXPECT_EQ(CSyncDate(std::string("2021-03-04 05:06:07")), date);
    // A missing date attribute reads as the epoch, not the earlier value of 12345.
    ASSERT_TRUE(ParseRecord(Body("<Root><SyncDate/></Root>"), date));
    EXPECT_EQ(CSyncDate(std::string("1970-01-01 00:00:00")), date);

    CRequestSaves save;
    // &amp; is decoded and a four-byte UTF-8 character survives. The reply escapes the ampersand
    // again.
    ASSERT_TRUE(ParseRecord(Body("<Root><Save name=\"k\" value=\"\xE2\x82\xAC &amp; \xF0\x9F\x98\x80\"/></Root>"), save));
    EXPECT_EQ("k", save.m_strName);
    EXPECT_EQ("\xE2\x82\xAC & \xF0\x9F\x98\x80", save.m_strValue);
    EXPECT_EQ(kDeclaration + "<Root><StandardResponse code=\"0\" text=\"OK\"/><Save name=\"k\" value=\"\xE2\x82\xAC "
                             "&amp; \xF0\x9F\x98\x80\"/></Root>",
              ReplyBody(save)) << "a stored value comes back byte for byte";
    ASSERT_TRUE(ParseRecord(Body("<Root><Save name=\"only\"/></Root>"), save));
    EXPECT_EQ("only", save.m_strName);
    EXPECT_EQ("", save.m_strValue);

    CDataServerPreferences preferences;
    // A non-numeric status reads as 0 and a missing lang as en. Surrounding spaces in " 4 " still
    // parse as 4.
    ASSERT_TRUE(ParseRecord(Body("<Root><Preferences name=\"N\" storage=\"/s\" status=\"abc\"/></Root>"), preferences));
    EXPECT_EQ(L"N", preferences.m_wstrName);
    EXPECT_EQ(L"/s", preferences.m_wstrStorage);
    EXPECT_EQ(0, preferences.m_nStatus);
    EXPECT_EQ("en", preferences.m_strLang);
    ASSERT_TRUE(ParseRecord(Body("<Root><Preferences status=\" 4 \" lang=\"fr\"/></Root>"), preferences));
    EXPECT_EQ(L"", preferences.m_wstrName);
    EXPECT_EQ(4, preferences.m_nStatus);
    EXPECT_EQ("fr", preferences.m_strLang);

    struct OptionCase {
        const char* body;
        bool enabled;
    } options[] = {
        {"<Root><Options enable=\"1\"/></Root>", true},
        {"<Root><Options enable=\"true\"/></Root>", true},
        {"<Root><Options enable=\"yes\"/></Root>", false},
        {"<Root><Options/></Root>", false},
        {"<Root><Options enable=\"0\"/></Root>", false},
    };
    for (const OptionCase& c : options) {
        CDataServiceOptions record;
        record.m_bEnable = !c.enabled;
        record.m_nPort = 33600;
        ASSERT_TRUE(ParseRecord(Body(c.body), record)) << c.body;
        EXPECT_EQ(c.enabled, record.m_bEnable) << c.body;
        EXPECT_EQ(0, record.m_nPort) << c.body;
    }
}

TEST_F(MessagesTest, BodyLimitsApplyToTheReaders)
{
    // A 70 KiB Save value passes the default reader. A marker of the same size fails the handshake
    // reader, leaving it empty, so that reader applies a smaller limit.
    const std::string big = "<Root><Save name=\"k\" value=\"" + std::string(70 * 1024, 'v') + "\"/></Root>";
    CRequestSaves save;
    EXPECT_TRUE(ParseRecord(Body(big), save));
    EXPECT_EQ(70u * 1024, save.m_strValue.size());
    HandShakeRequest handshake;
    EXPECT_FALSE(ParseRecord(Body("<Root><HandShakeRequest marker=\"" + std::string(70 * 1024, 'm') + "\"/></Root>"),
                             handshake));
    EXPECT_EQ("", handshake.m_strMarker);
}
