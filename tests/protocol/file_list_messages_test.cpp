/*
 * Tests that file-list, transfer, balanced-list, count and device messages are written as exact
 * XML bodies. They check that requests are read with their defaults and that unreadable bodies
 * leave records unchanged. They also check that the straight writers (BuildFileListReply,
 * PrepareFileListReply) give the same bytes as the property-tree writer PrepareResponseBuffer.
 * ReplyBody builds a whole reply and drops its fixed-size header, so most checks compare XML only.
 * The LogCapture fixture supplies LogText, which lets one test compare the log lines the two
 * writers produce.
 */
#include "XMLTestSupport.h"

#include <algorithm>

#include "media/send/BalancedFileInfo.h"
#include "media/MediaFile.h"
#include "media/lists/MediaFileList.h"
#include "protocol/FileListMessages.h"
#include "protocol/FileListReply.h"
#include "protocol/FileMessages.h"
#include "protocol/ListingReply.h"
#include "protocol/MessageAssembly.h"
#include "protocol/MessageHeader.h"

using xmltest::Body;
using xmltest::kDeclaration;

namespace {

// Every reply built by ReplyBody uses StandardResponse(0), so this element always comes right
// after <Root> and before the record's own element.
const std::string kOk = "<StandardResponse code=\"0\" text=\"OK\"/>";

// Builds a code-0 reply with message number 1, then skips kMessageHeaderSize bytes so only the XML
// declaration and body remain.
template <class T>
std::string ReplyBody(const T& record)
{
    CResponseCreatorServer creator("12345-BR");
    const std::vector<char> message = PrepareResponseBuffer(creator, record, StandardResponse(0), 1, eStandardResponse);
    return std::string(message.begin() + kMessageHeaderSize, message.end());
}

// Every entry gets the same owner MAC, a 64-character hash of 'a' and the new flag set, so the
// tests below only vary the path and date.
CMediaFileExt Listed(const std::string& path, const std::string& date)
{
    return CMediaFileExt(path, date, 1, "02:00:00:00:00:01", 0, 10, std::string(64, 'a'), true);
}

class FileListMessages : public xmltest::LogCapture {};

} // namespace

TEST_F(FileListMessages, TransferAnnouncementsHaveTheirExactBodies)
{
    // The largest 64-bit unsigned value must come out in full decimal.
    EXPECT_EQ(ReplyBody(CTransferInfo(18446744073709551615ull, "abc")),
              kDeclaration + "<Root>" + kOk + "<TransferInfo packetsize=\"18446744073709551615\" hash=\"abc\"/></Root>");

    // Built as a request, not a reply, so the body has no StandardResponse element; the wide name
    // must come out as UTF-8 bytes with & escaped.
    CTransferInfoExt push;
    push.m_Info = CTransferInfo(5, "h");
    push.m_wstrFileName = L"R\u00e9sum\u00e9 & co.pdf";
    CResponseCreatorServer creator("12345-PE");
    const std::vector<char> request = PrepareRequestBuffer(creator, push, eSendPendingFile, 0);
    EXPECT_EQ(std::string(request.begin() + kMessageHeaderSize, request.end()),
              kDeclaration + "<Root><TransferInfoExt packetsize=\"5\" hash=\"h\" name=\"R\xC3\xA9sum\xC3\xA9 &amp; co.pdf\"/></Root>");
}

TEST_F(FileListMessages, BrowsableListIsWrittenNewestFirst)
{
    CMediaFileListExt list;
    // The first argument is the sort key, and the body must list entries with larger keys first;
    // the two entries with key 20 come out in the reverse of the order they were added.
    list.AddFileToList(10, Listed("ten.jpg", "2024-01-01 00:00:10"));
    list.AddFileToList(30, Listed("thirty.jpg", "2024-01-01 00:00:30"));
    list.AddFileToList(20, Listed("twenty-first.jpg", "2024-01-01 00:00:20"));
    list.AddFileToList(20, Listed("twenty-second.jpg", "2024-01-01 00:00:20"));
    // Sets values that differ from Listed's defaults (type 2, largest size, new=false) to check
    // they are written as given.
    CMediaFileExt old = Listed("sub/old.png", "2023-05-06 07:08:09");
    old.m_File.m_FileType = 2;
    old.m_llFileSize = 18446744073709551615ull;
    old.m_bNew = false;
    // Set only to check, at the assertion checking that "77" is absent, that the list writer never
    // writes the last received byte.
    old.m_File.m_llLastReceivedByte = 77;
    list.AddFileToList(1, old);
    const std::string body = ReplyBody(list);
    std::vector<size_t> at;
    for (const char* name : {"thirty.jpg", "twenty-second.jpg", "twenty-first.jpg", "ten.jpg", "sub/old.png"})
        at.push_back(body.find(std::string("relativepath=\"") + name));
    for (size_t i = 0; i + 1 < at.size(); ++i)
        EXPECT_LT(at[i], at[i + 1]) << i;
    // Checks the exact attribute order, and that the last entry is the one that closes
    // FileListExt.
    EXPECT_NE(body.find("<FileExt relativepath=\"sub/old.png\" lastmoddate=\"2023-05-06 07:08:09\" filetype=\"2\" "
                        "ownermac=\"02:00:00:00:00:01\" filesize=\"18446744073709551615\" hash=\"" +
                        std::string(64, 'a') + "\" new=\"false\"/></FileListExt>"),
              std::string::npos);
    EXPECT_EQ(body.find("77"), std::string::npos);

    // An empty list is written as a self-closing element.
    EXPECT_EQ(ReplyBody(CMediaFileListExt()), kDeclaration + "<Root>" + kOk + "<FileListExt/></Root>");
}

TEST_F(FileListMessages, BalancedListCountAndDevicesHaveTheirExactBodies)
{
    CBalancedFileList balanced;
    // Of the constructor's values, only path, hash, 12 as size, date and 3 as lrb reach the body;
    // 128 and the absolute path are not written.
    balanced.AddFileToList(CBalancedFile("docs/a.txt", "2024-03-01 10:20:30", 128, 3, 12, "hh", "/abs/docs/a.txt"));
    EXPECT_EQ(ReplyBody(balanced), kDeclaration + "<Root>" + kOk +
                                       "<BalancedFileList><File relp=\"docs/a.txt\" hash=\"hh\" size=\"12\" "
                                       "lmd=\"2024-03-01 10:20:30\" lrb=\"3\"/></BalancedFileList></Root>");

    CNewFilesInfo count;
    count.m_llCount = 42;
    EXPECT_EQ(ReplyBody(count), kDeclaration + "<Root>" + kOk + "<NewFilesInfo quantity=\"42\"/></Root>");

    // An empty device vector still writes a self-closing DeviceList.
    EXPECT_EQ(ReplyBody(std::vector<CDeviceShortInfo>()), kDeclaration + "<Root>" + kOk + "<DeviceList/></Root>");
    std::vector<CDeviceShortInfo> devices(2);
    devices[0].m_wstrName = L"T\u00e9l";
    devices[0].m_strMac = "02:00:00:00:00:01";
    devices[0].m_DeviceType = static_cast<DeviceType>(1);
    devices[0].m_DeviceOS = static_cast<DeviceOS>(2);
    // The second device keeps its default fields, which are written as an empty mac and 0 for type
    // and os.
    devices[1].m_wstrName = L"B";
    const std::string body = ReplyBody(devices);
    EXPECT_EQ(body, kDeclaration + "<Root>" + kOk +
                        "<DeviceList><Device name=\"T\xC3\xA9l\" mac=\"02:00:00:00:00:01\" type=\"1\" os=\"2\"/>"
                        "<Device name=\"B\" mac=\"\" type=\"0\" os=\"0\"/></DeviceList></Root>");

    // Starts with one element to show that parsing appends: the two parsed devices land at indexes
    // 1 and 2, giving size 3.
    std::vector<CDeviceShortInfo> read(1);
    ASSERT_TRUE(ParseRecord(Body(body), read));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[1].m_wstrName, L"T\u00e9l");
    EXPECT_EQ(read[1].m_DeviceOS, 2);
    EXPECT_EQ(read[2].m_strMac, "");
}

TEST_F(FileListMessages, RequestsAreReadWithTheirDefaults)
{
    CMediaFileExt file;
    // Starts at -5 so the check that it becomes 1 proves the FileScaleType element was read.
    int scale = -5;
    ASSERT_TRUE(ParseRecord(Body(kDeclaration +
                                 "<Root><FileExt ownermac=\"02:00:00:00:00:09\" relativepath=\"sub/:nopm:a.jpg\" "
                                 "filetype=\"4\" lastmoddate=\"2024-03-01 10:20:30\" lastreceivedbyte=\"99\" "
                                 "filesize=\"5\" hash=\"x\" new=\"true\"/><FileScaleType type=\"1\"/></Root>"),
                            file, scale));
    EXPECT_EQ(file.m_strOwnerMac, "02:00:00:00:00:09");
    EXPECT_EQ(file.m_File.m_wstrPath, L"sub/:nopm:a.jpg");
    // The wide path keeps the ":nopm:" marker, while the narrow path has it removed.
    EXPECT_EQ(file.m_File.m_Path, "sub/a.jpg");
    EXPECT_EQ(file.m_File.m_FileType, 4);
    EXPECT_EQ(file.m_File.m_LastModDate, CSyncDate(std::string("2024-03-01 10:20:30")));
    EXPECT_EQ(file.m_File.m_llLastReceivedByte, 99u);
    // The body carries filesize, hash and new, yet the reader leaves them at 0, empty and false.
    EXPECT_EQ(file.m_llFileSize, 0u);
    EXPECT_EQ(file.m_strHash, "");
    EXPECT_FALSE(file.m_bNew);
    EXPECT_EQ(scale, 1);

    // Reusing the same record shows that absent attributes are reset to defaults (empty MAC and
    // path, type 1, epoch date), not kept; "-1" reads as 0, and a missing FileScaleType gives 2.
    ASSERT_TRUE(ParseRecord(Body(kDeclaration + "<Root><FileExt lastreceivedbyte=\"-1\"/></Root>"), file, scale));
    EXPECT_EQ(file.m_strOwnerMac, "");
    EXPECT_EQ(file.m_File.m_Path, "");
    EXPECT_EQ(file.m_File.m_FileType, 1);
    EXPECT_EQ(file.m_File.m_LastModDate, CSyncDate(std::string("1970-01-01 00:00:00")));
    EXPECT_EQ(file.m_File.m_llLastReceivedByte, 0u);
    EXPECT_EQ(scale, 2);

    CBalancedFileInfo balanced;
    // Preset so that keeping "kept" proves the balanced reader ignores the body's ownermac.
    balanced.m_strOwnerMac = "kept";
    ASSERT_TRUE(ParseRecord(Body(kDeclaration + "<Root><BalancedFile relp=\"d/\xC3\xA9.txt\" lrb=\"12\" "
                                                "ownermac=\"other\"/></Root>"),
                            balanced));
    EXPECT_EQ(balanced.m_wstrPath, L"d/\u00e9.txt");
    EXPECT_EQ(balanced.m_llLastReceivedByte, 12u);
    EXPECT_EQ(balanced.m_strOwnerMac, "kept");
    // A Root without BalancedFile still succeeds and resets path and lrb to empty and 0.
    ASSERT_TRUE(ParseRecord(Body(kDeclaration + "<Root/>"), balanced));
    EXPECT_EQ(balanced.m_wstrPath, L"");
    EXPECT_EQ(balanced.m_llLastReceivedByte, 0u);

    CRequestMediaFileList request;
    ASSERT_TRUE(ParseRecord(Body(kDeclaration + "<Root><FileListInfo mac=\"02:00:00:00:00:01\" filetypes=\"6\"/></Root>"),
                            request));
    EXPECT_EQ(request.m_strMac, "02:00:00:00:00:01");
    EXPECT_EQ(request.m_nFileTypes, 6);
    // A non-numeric filetypes reads as -1, and the missing mac resets m_strMac to empty.
    ASSERT_TRUE(ParseRecord(Body(kDeclaration + "<Root><FileListInfo filetypes=\"many\"/></Root>"), request));
    EXPECT_EQ(request.m_strMac, "");
    EXPECT_EQ(request.m_nFileTypes, -1);
}

TEST_F(FileListMessages, UnreadableBodiesLeaveTheRecordsUntouched)
{
    // The body stops inside an unclosed tag, so parsing fails before any field is assigned.
    const std::vector<char> broken = Body(kDeclaration + "<Root><FileExt relativepath=\"a.jpg\"");
    CMediaFileExt file;
    file.m_strOwnerMac = "kept";
    int scale = 0;
    EXPECT_FALSE(ParseRecord(broken, file, scale));
    EXPECT_EQ(file.m_strOwnerMac, "kept");
    EXPECT_EQ(scale, 0);

    CRequestMediaFileList request;
    request.m_nFileTypes = 4;
    // One hundred '<' characters form no element, and m_nFileTypes must keep its preset 4.
    EXPECT_FALSE(ParseRecord(Body(std::string(100, '<')), request));
    EXPECT_EQ(request.m_nFileTypes, 4);

    // Forty nested BalancedFile elements that are never closed must make the read fail.
    std::string deep = kDeclaration + "<Root>";
    for (int i = 0; i < 40; ++i)
        deep += "<BalancedFile>";
    CBalancedFileInfo balanced;
    EXPECT_FALSE(ParseRecord(Body(deep), balanced));
}

TEST_F(FileListMessages, StraightListingReplyIsTheTreeWritersReplyByteForByte)
{
    struct Case {
        const char* name;
        std::vector<CMediaFileExt> entries;
        int code;
    };
    // Carries all five XML special characters in the path, a blank-only MAC and an empty hash, and
    // is sent with code 1003 to check escaping.
    CMediaFileExt special = Listed("a&b <c> \"d\" 'e'.jpg", "2024-01-01 00:00:10");
    special.m_strOwnerMac = "   ";
    special.m_strHash = "";
    // Starts with an empty path so SetFilePath alone sets it, with characters outside the BMP,
    // plus type 256 and new=false.
    CMediaFileExt wide = Listed("", "1970-01-01 00:00:00");
    wide.m_File.SetFilePath(L"Fotos/\u00e9t\u00e9 \u2600 \U0001F600.jpg");
    wide.m_File.m_FileType = 256;
    wide.m_bNew = false;
    const std::vector<Case> cases = {
        {"empty", {}, 0},
        {"one", {Listed("one.jpg", "2024-01-01 00:00:10")}, 0},
        {"same second, reverse order", {Listed("x.jpg", "2024-01-01 00:00:10"), Listed("y.jpg", "2024-01-01 00:00:10")}, 0},
        {"escaped texts", {special}, 1003},
        {"wide path and high type", {wide, Listed("z.jpg", "2025-06-07 08:09:10")}, 0},
        {"path that is not UTF-8", {Listed("bad\xFF" "name.jpg", "2024-01-01 00:00:10")}, 0},
        {"several seconds, some equal",
         {Listed("b.jpg", "2024-01-01 00:00:20"), Listed("a.jpg", "2024-01-01 00:00:10"),
          Listed("c.jpg", "2024-01-01 00:00:20"), Listed("d.jpg", "2024-01-01 00:00:30"),
          Listed("e.jpg", "2024-01-01 00:00:10")},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are given the records as a listing gives them, without wide paths.
        CMediaFileListExt list;
        CListingReply listing;
        for (const CMediaFileExt& entry : c.entries) {
            // Keys by last-modified time in seconds, so equal seconds give equal keys and the tie
            // order must match too.
            const uint64_t time = static_cast<uint64_t>(entry.m_File.m_LastModDate.ToTimeT());
            CMediaFileExt listed = entry;
            listed.m_File.m_wstrPath.clear();
            // A separate copy goes to each builder, so neither can see changes the other makes.
            CMediaFileExt straight = listed;
            list.Add(time, listed);
            listing.Add(time, straight);
        }
        CResponseCreatorServer tree("12345-BR");
        CResponseCreatorServer straight("12345-BR");
        // Taken before the tree writer runs, so treeLine holds only the log text that writer adds.
        const size_t logStart = LogText().size();
        const std::vector<char> expected = PrepareResponseBuffer(tree, list, StandardResponse(c.code), 7, eStandardResponse);
        const std::string treeLine = LogText().substr(logStart);
        const std::vector<char> built = BuildFileListReply(straight, listing, c.code, 7);
        const size_t straightStart = LogText().size();
        // Logs the straight reply; the assertion below skips the first 19 characters of both
        // lines.
        LogFileListReply(straight, built);
        ASSERT_EQ(built.size(), expected.size());
        // The header's second field is a random value; everything else is equal.
        EXPECT_TRUE(std::equal(built.begin(), built.begin() + 4, expected.begin()));
        EXPECT_TRUE(std::equal(built.begin() + 8, built.end(), expected.begin() + 8));
        // The same line, but for its time stamp.
        EXPECT_EQ(LogText().substr(straightStart + 19), treeLine.substr(19));
    }
}

TEST_F(FileListMessages, StraightNeededAndBalancedRepliesAreTheTreeWritersRepliesByteForByte)
{
    // Covers XML special characters, a date that cannot be parsed with type 256, a blank-only path
    // and the largest size.
    CMediaFile special(std::wstring(L"a&b <c> \"d\" 'e'.jpg"), "2024-01-01 00:00:10", 4, 4000);
    CMediaFile wide(std::wstring(L"Fotos/\u00e9t\u00e9 \u2600 \U0001F600.jpg"), "bad date", 256, 0);
    CMediaFile spaces(std::wstring(L"   "), "2024-01-01 00:00:10", 1, 18446744073709551615ull);
    // An empty list, a single entry, and three entries added out of key order with keys that need
    // escaping.
    const std::vector<std::vector<std::pair<std::wstring, CMediaFile>>> lists = {
        {},
        {{L"/one", special}},
        {{L"/z", spaces}, {L"/\u00e9", wide}, {L"/a&\"", special}},
    };
    const auto expectSame = [](const std::vector<char>& built, const std::vector<char>& expected) {
        ASSERT_EQ(built.size(), expected.size());
        // The header's second field is a random value; everything else is equal.
        EXPECT_TRUE(std::equal(built.begin(), built.begin() + 4, expected.begin()));
        EXPECT_TRUE(std::equal(built.begin() + 8, built.end(), expected.begin() + 8));
    };
    for (size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(i);
        CMediaFileList needed;
        CBalancedFileList balanced;
        for (const auto& entry : lists[i]) {
            needed.AddFileToList(entry.first, entry.second);
            // Each entry adds two balanced files: one made from the media file, and one with a
            // fixed date, the largest size and a hash needing escaping (empty for "/z").
            balanced.AddFileToList(CBalancedFile(entry.second));
            balanced.AddFileToList(CBalancedFile(entry.second.m_Path, "2023-02-03 04:05:06", 128, 7,
                                                 18446744073709551615ull, entry.first == L"/z" ? "" : "h&<", "/abs"));
        }
        // Both writers must agree for the OK code 0 and for the non-zero code 1003.
        for (const int code : {0, 1003}) {
            CResponseCreatorServer tree("12345-SY");
            CResponseCreatorServer straight("12345-SY");
            expectSame(PrepareFileListReply(straight, needed, code, 9),
                       PrepareResponseBuffer(tree, needed, StandardResponse(code), 9, eStandardResponse));
            expectSame(PrepareFileListReply(straight, balanced, code, 9),
                       PrepareResponseBuffer(tree, balanced, StandardResponse(code), 9, eStandardResponse));
        }
    }
}
