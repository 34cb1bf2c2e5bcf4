// The real korvelsyncd keeps a device's named values across connections, ends a
// synchronisation by storing its date and writing the hash store, and leaves the web-option
// and certificate requests unanswered.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/BrowseWire.h"
#include "support/DeviceClient.h"
#include "support/SharedService.h"

using namespace testing_support;
using namespace browse_test;

namespace {

// Separate devices keep the tests' named values apart; the limits test below shows that the name
// count is kept per device.
const TestDevice kKeeper{"Keeper", "02:00:00:00:06:01", 1};
const TestDevice kOther{"Other", "02:00:00:00:06:02", 1};
const TestDevice kNamer{"Namer", "02:00:00:00:06:03", 1};
const TestDevice kHoarder{"Hoarder", "02:00:00:00:06:04", 1};

// Text as the content of a double-quoted XML attribute.
std::string Escaped(const std::string& text)
{
    // Only these five characters are replaced. A newline becomes &#10; because XML attribute-value
    // normalisation would otherwise turn a literal newline into a space.
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "&#10;"; break;
        default: out += c;
        }
    }
    return out;
}

int Save(SyncTestClient& client, const std::string& name, const std::string& value)
{
    // Both name and value are escaped here, so callers pass raw text; a name a&b goes out as
    // a&amp;b. The result is the reply's status code.
    return client.Request(2100, SavesBody(Escaped(name), Escaped(value)));
}

class SyncSaves : public server_testing::SharedSyncService {
protected:
    static void SetUpTestSuite()
    {
        StartService([](int port) { return SyncServiceConfig(port, FreeLoopbackPort(), {kKeeper, kOther, kNamer, kHoarder}); });
    }

    static std::string Get(SyncTestClient& client, const std::string& name)
    {
        // 2101 reads a value; the name goes into the body as given, so it must already be valid
        // attribute text.
        EXPECT_EQ(client.Request(2101, SavesBody(name, "")), 0);
        // The reply must echo the name in the form it was sent.
        EXPECT_EQ(AttributeOf(client.last.body, "Save", "name"), AttributeOf(SavesBody(name, ""), "Save", "name"));
        // The value comes back with entities decoded, as the motto check shows.
        return AttributeOf(client.last.body, "Save", "value");
    }
};

} // namespace

TEST_F(SyncSaves, NamedValuesRoundTripAndStayWithTheirDevice)
{
    {
        // This client leaves scope at the end of the block, so the later reads come from a fresh
        // connection.
        SyncTestClient client;
        OpenAuthorised(client, 1, kKeeper);
        // An unset name reads as empty text, not as an error.
        EXPECT_EQ(Get(client, "level"), "");
        ASSERT_EQ(client.Request(2100, SavesBody("level", "7")), 0);
        // Sent already escaped, so the stored value is the UTF-8 bytes followed by "& <tea>".
        ASSERT_EQ(client.Request(2100, SavesBody("motto", "caf\xC3\xA9 &amp; &lt;tea&gt;")), 0);
        EXPECT_EQ(Get(client, "level"), "7");
        // Saving an existing name replaces its value.
        ASSERT_EQ(client.Request(2100, SavesBody("level", "8")), 0);
        EXPECT_EQ(Get(client, "level"), "8");
    }
    SyncTestClient again;
    OpenAuthorised(again, 1, kKeeper);
    EXPECT_EQ(Get(again, "level"), "8");
    EXPECT_EQ(Get(again, "motto"), "caf\xC3\xA9 & <tea>");

    SyncTestClient other;
    OpenAuthorised(other, 1, kOther);
    // Other sees none of Keeper's values.
    EXPECT_EQ(Get(other, "level"), "");
    // A request that is not XML ends the connection without a reply.
    ASSERT_TRUE(other.Send(2100, "<Root><Save"));
    EXPECT_TRUE(other.ClosedByPeer(5000));
}

TEST_F(SyncSaves, EndOfSyncStoresTheDateAndWritesTheHashStore)
{
    const std::string bytes = "uploaded before the end of the sync";
    SyncTestClient client;
    OpenAuthorised(client, 1, kKeeper);
    UploadPiece piece;
    // Sent as DCIM/end.jpg but expected in the hash store as Photo/end.jpg.
    piece.path = "DCIM/end.jpg";
    piece.size = bytes.size();
    piece.hash = Sha256Hex(bytes);
    ASSERT_EQ(client.SendPiece(piece, bytes.data(), bytes.size()), 0);
    // 2006 ends the synchronisation and carries the date that config.cfg must then hold.
    ASSERT_EQ(client.Request(2006, SyncCompletedBody("2024-05-06 07:08:09")), 0);

    // Read at once, because the date is expected to be stored by the time of the reply, unlike the
    // hash store.
    EXPECT_NE(ReadWholeFile(s_service->ConfigDir() + "/config.cfg").find("{SyncDate} = \"2024-05-06 07:08:09\""),
              std::string::npos);
    // The hash store is written behind the reply.
    const std::string entry = "<File path=\"Photo/end.jpg\" hash=\"" + Sha256Hex(bytes) + "\"/>";
    std::string hashes;
    // Polled for up to 5000 ms.
    EXPECT_TRUE(server_testing::WaitFor(
        [&] {
            hashes = ReadWholeFile(s_service->ConfigDir() + "/hashes.cfg");
            return hashes.find(entry) != std::string::npos;
        },
        5000));
    // Entries sit under a Device element keyed by the device's MAC.
    EXPECT_NE(hashes.find("<Device mac=\"" + kKeeper.mac + "\">"), std::string::npos);

    // A listing reports the recorded hash of the received file.
    ASSERT_EQ(client.Request(1501, ListRequestBody(kKeeper.mac, 1)), 0);
    // 1501 lists the device's files; the map key is the owner's MAC and the path joined by a
    // space.
    const std::map<std::string, ListedEntry> listed = ByOwnerAndPath(ListedEntries(client.last.body));
    EXPECT_EQ(listed.at(kKeeper.mac + " end.jpg").hash, Sha256Hex(bytes));
}

TEST_F(SyncSaves, WebOptionRequestsAreNotActedUpon)
{
    SyncTestClient client;
    OpenAuthorised(client, 1, kOther);
    // 2000 gets no reply within 500 ms, yet the connection stays usable, as the following 2101
    // shows.
    ASSERT_TRUE(client.Send(2000, ""));
    WireMessage message;
    EXPECT_FALSE(client.ReceiveReply(message, 500));
    EXPECT_EQ(client.Request(2101, SavesBody("x", "")), 0);
    client.Close();
    // 2001, 2002 and 2003 instead end the connection, so each is tried on a fresh one.
    for (const int command : {2001, 2002, 2003}) {
        SCOPED_TRACE(command);
        SyncTestClient closing;
        OpenAuthorised(closing, 1, kOther);
        ASSERT_TRUE(closing.Send(command, ""));
        EXPECT_TRUE(closing.ClosedByPeer(5000));
    }
}

TEST_F(SyncSaves, AnyNameRoundTripsAndPlainNamesKeepTheirStoredForm)
{
    // Names with punctuation, non-ASCII bytes, a space, a newline and config-like syntax; the last
    // two contain only letters, digits and an underscore.
    const std::string names[] = {"photo.last-id", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "a b", "line\nfeed",
                                 "{x} = \"y\"", "[Root]", "x70686f746f", "plain_Name9"};
    {
        SyncTestClient client;
        OpenAuthorised(client, 1, kNamer);
        // Every name is saved on one connection and read back on another.
        for (const std::string& name : names)
            EXPECT_EQ(Save(client, name, "value of " + name), 0) << name;
    }
    SyncTestClient again;
    OpenAuthorised(again, 1, kNamer);
    for (const std::string& name : names) {
        // Escaped here because Get would pass the name unchanged.
        EXPECT_EQ(again.Request(2101, SavesBody(Escaped(name), "")), 0) << name;
        EXPECT_EQ(AttributeOf(again.last.body, "Save", "value"), "value of " + name) << name;
    }
    const std::string config = ReadWholeFile(s_service->ConfigDir() + "/config.cfg");
    // Both names are found verbatim between braces in config.cfg.
    EXPECT_NE(config.find("{plain_Name9} = \"value of plain_Name9\""), std::string::npos);
    EXPECT_NE(config.find("{x70686f746f} = \"value of x70686f746f\""), std::string::npos);
}

TEST_F(SyncSaves, ValuesBeyondTheLimitsAreRefusedWithNothingChanged)
{
    SyncTestClient client;
    OpenAuthorised(client, 1, kHoarder);
    // 256 names fill the device's allowance; the next new name is refused.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(Save(client, "name" + std::to_string(i), "v"), 0) << i;
    const std::string config = s_service->ConfigDir() + "/config.cfg";
    // A snapshot to show that each refused save leaves config.cfg byte for byte the same.
    const std::string before = ReadWholeFile(config);

    struct Case {
        const char* what;
        std::string name;
        std::string value;
        int code;
    };
    // Each case is one past a limit: a 257th name, a 256-byte name, a 65537-byte value. All are
    // refused with 1002; name.256 shows the count applies to names of any form.
    const Case cases[] = {
        {"a 257th name", "name256", "v", 1002},
        {"a 257th name outside the plain set", "name.256", "v", 1002},
        {"a name of 256 bytes", std::string(256, 'n'), "v", 1002},
        {"a value of 64 KiB and one byte", "name1", std::string(64 * 1024 + 1, 'v'), 1002},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Save(client, c.name, c.value), c.code) << c.what;
        EXPECT_EQ(ReadWholeFile(config), before) << c.what;
    }
    // name1 keeps its old value after the refused oversized write.
    EXPECT_EQ(client.Request(2101, SavesBody("name1", "")), 0);
    EXPECT_EQ(AttributeOf(client.last.body, "Save", "value"), "v");

    // A name already kept may still change, up to the limits.
    EXPECT_EQ(Save(client, "name1", std::string(64 * 1024, 'w')), 0);
    EXPECT_EQ(Save(client, "name2", "w"), 0);
    SyncTestClient other;
    OpenAuthorised(other, 1, kOther);
    // 255 bytes is accepted as a name, and Other has room because the 256 names belong to Hoarder.
    EXPECT_EQ(Save(other, std::string(255, 'n'), "long name"), 0);
    EXPECT_EQ(other.Request(2101, SavesBody(std::string(255, 'n'), "")), 0);
    EXPECT_EQ(AttributeOf(other.last.body, "Save", "value"), "long name");
}
