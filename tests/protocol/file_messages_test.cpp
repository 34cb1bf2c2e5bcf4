/*
 * Tests that upload pieces and file lists are read with their defaults, and that the
 * needed-file-list and end-of-receive replies have exact bodies. The last test checks that
 * ParseRecord reads the same entries as TreeRead, a reference reader built on the property tree.
 * It runs this over XML variants, some of which ScanListedFiles accepts (returns true) and some of
 * which it rejects. Map fields are compared entry by entry in key order.
 */
#include "XMLTestSupport.h"

#include "media/MediaFile.h"
#include "media/lists/MediaFileList.h"
#include "protocol/FileListScan.h"
#include "protocol/FileMessages.h"
#include "protocol/MessageAssembly.h"
#include "protocol/MessageHeader.h"

using xmltest::Body;
using xmltest::kDeclaration;

namespace {

// Same as the other reply helper: a code-0 reply with message number 1 and the header bytes
// dropped.
template <class T>
std::string ReplyBody(const T& record)
{
    CResponseCreatorServer creator("12345-SY");
    const std::vector<char> message = PrepareResponseBuffer(creator, record, StandardResponse(0), 1, eStandardResponse);
    return std::string(message.begin() + kMessageHeaderSize, message.end());
}

class FileMessages : public xmltest::LogCapture {};

} // namespace

TEST_F(FileMessages, UploadPieceIsReadWithItsDefaults)
{
    CTransferMediaFileInfo info;
    ASSERT_TRUE(ParseRecord(Body(kDeclaration +
                                 "<Root><TransferInfo packetsize=\"1000\" hash=\"0\"/>"
                                 "<File relativepath=\"DCIM/\xC3\xA9t\xC3\xA9.jpg\" lastmoddate=\"2024-03-01 10:20:30\" "
                                 "filetype=\"4\" lastreceivedbyte=\"4000\"/></Root>"),
                            info));
    EXPECT_EQ(info.m_Info.m_llSize, 1000u);
    EXPECT_EQ(info.m_Info.m_strHash, "0");
    // The wide path is decoded from UTF-8, while the narrow path keeps the same bytes.
    EXPECT_EQ(info.m_File.m_wstrPath, L"DCIM/\u00e9t\u00e9.jpg");
    EXPECT_EQ(info.m_File.m_Path, "DCIM/\xC3\xA9t\xC3\xA9.jpg");
    EXPECT_EQ(info.m_File.m_LastModDate, CSyncDate(std::string("2024-03-01 10:20:30")));
    EXPECT_EQ(info.m_File.m_FileType, 4);
    EXPECT_EQ(info.m_File.m_llLastReceivedByte, 4000u);

    CTransferMediaFileInfo bare;
    // With no TransferInfo, size becomes UINT64_MAX and the hash "invalid_hash"; a missing
    // relativepath gives "unknownFilename", and the date "yesterday" falls back to the epoch.
    ASSERT_TRUE(ParseRecord(Body(kDeclaration + "<Root><File lastmoddate=\"yesterday\"/></Root>"), bare));
    EXPECT_EQ(bare.m_Info.m_llSize, UINT64_MAX);
    EXPECT_EQ(bare.m_Info.m_strHash, "invalid_hash");
    EXPECT_EQ(bare.m_File.m_Path, "unknownFilename");
    EXPECT_EQ(bare.m_File.m_LastModDate, CSyncDate(std::string("1970-01-01 00:00:00")));
    EXPECT_EQ(bare.m_File.m_FileType, 1);
    EXPECT_EQ(bare.m_File.m_llLastReceivedByte, 0u);

    // A File tag that is never closed makes the read fail.
    EXPECT_FALSE(ParseRecord(Body("<Root><File></Root>"), bare));
}

TEST_F(FileMessages, FileListKeepsTheFirstEntryOfAPathAndSkipsOtherChildren)
{
    CMediaFileList list;
    // Preset entry: the count of 3 below shows parsing adds to the map rather than clearing it.
    list.AddFileToList(L"/held", CMediaFile(std::wstring(L"held.jpg"), "2024-01-01 00:00:00", 1, 0));
    ASSERT_TRUE(ParseRecord(Body(kDeclaration +
                                 "<Root><FileList>"
                                 "<File absolutepath=\"/b\" relativepath=\"b.mp4\" filetype=\"4\" "
                                 "lastmoddate=\"2024-02-02 02:02:02\" lastreceivedbyte=\"9\"/>"
                                 "<Other absolutepath=\"/c\"/>"
                                 "<File absolutepath=\"/b\" relativepath=\"second.mp4\"/>"
                                 "<File relativepath=\"a.jpg\"/>"
                                 "</FileList></Root>"),
                            list));
    // Three keys are /held, /b and "unknownFilename": Other is skipped, the second /b is dropped
    // because the first entry wins, and a File without absolutepath is keyed by the default name.
    ASSERT_EQ(list.m_mapFiles.size(), 3u);
    const CMediaFile& b = list.m_mapFiles.at(L"/b");
    EXPECT_EQ(b.m_wstrPath, L"b.mp4");
    EXPECT_EQ(b.m_FileType, 4);
    EXPECT_EQ(b.m_llLastReceivedByte, 9u);
    EXPECT_EQ(b.m_LastModDate, CSyncDate(std::string("2024-02-02 02:02:02")));
    EXPECT_EQ(list.m_mapFiles.at(L"unknownFilename").m_wstrPath, L"a.jpg");
    EXPECT_EQ(list.m_mapFiles.count(L"/held"), 1u);
}

TEST_F(FileMessages, Replies)
{
    CMediaFileList needed;
    needed.AddFileToList(L"/z", CMediaFile(std::wstring(L"z.jpg"), "2024-01-01 00:00:00", 1, 0));
    needed.AddFileToList(L"/a", CMediaFile(std::wstring(L"\u00e9.mp4"), "2024-01-01 00:00:00", 4, 4000));
    // Entries come out in key order (/a before /z), not insertion order, and carry no date.
    EXPECT_EQ(ReplyBody(needed),
              kDeclaration + "<Root><StandardResponse code=\"0\" text=\"OK\"/><FileList>"
                             "<File relativepath=\"\xC3\xA9.mp4\" absolutepath=\"/a\" filetype=\"4\" lastreceivedbyte=\"4000\"/>"
                             "<File relativepath=\"z.jpg\" absolutepath=\"/z\" filetype=\"1\" lastreceivedbyte=\"0\"/>"
                             "</FileList></Root>");
    EXPECT_EQ(ReplyBody(EndFileReceiveResponse{L"DCIM/a.jpg"}),
              kDeclaration + "<Root><StandardResponse code=\"0\" text=\"OK\"/>"
                             "<EndFileReceive path=\"DCIM/a.jpg\"/></Root>");
}

namespace {

// A device's list as the property tree reader gives it.
CMediaFileList TreeRead(const std::string& text)
{
    CMediaFileList list;
    CXMLParser parser(Body(text), XMLSizeLimit::eAuthorised);
    const std::wstring unknown = L"unknownFilename";
    // Visits only children named File under the Root.FileList path.
    CKRXMLWorker::ReadList(parser.m_Tree, "Root.FileList", "File", [&](const boost::property_tree::ptree& file) {
        std::string date = CKRXMLWorker::GetText(file, "<xmlattr>.lastmoddate", "1970-01-01 00:00:00");
        if (CSyncDate(date).m_Time.is_special())
            date = "1970-01-01 00:00:00";
        list.AddFileToList(CKRXMLWorker::GetWText(file, "<xmlattr>.absolutepath", unknown),
                           CMediaFile(CKRXMLWorker::GetWText(file, "<xmlattr>.relativepath", unknown), date,
                                      CKRXMLWorker::GetInt(file, "<xmlattr>.filetype", 1),
                                      CKRXMLWorker::GetUInt64(file, "<xmlattr>.lastreceivedbyte", 0)));
    });
    return list;
}

} // namespace

TEST_F(FileMessages, FileListReadStraightIsWhatTheTreeReaderReads)
{
    struct Case {
        const char* name;
        std::string text;
        // The expected result of ScanListedFiles; ParseRecord must match TreeRead either way.
        bool straight; // read without the tree
        size_t entries;
    };
    const std::string entry = "<File relativepath=\"DCIM/a.jpg\" absolutepath=\"/sd/a.jpg\" filetype=\"1\" "
                              "lastmoddate=\"2024-03-01 10:20:30\" lastreceivedbyte=\"0\"/>";
    const std::vector<Case> cases = {
        {"plain", kDeclaration + "<Root><FileList>" + entry + "</FileList></Root>", true, 1},
        {"no declaration, blanks and single quotes",
         "\n<Root >\r\n <FileList>\t<File  relativepath='b &amp; &lt;c&gt; &quot;d&quot; &apos;e&apos;.jpg' "
         "absolutepath='/sd/b'\nfiletype=' 4 ' lastreceivedbyte='007'/>\n</FileList >\n</Root>\n",
         true, 1},
        {"first of a repeated attribute, defaults, odd numbers",
         kDeclaration + "<Root><FileList><File absolutepath=\"/x\" absolutepath=\"/y\" relativepath=\"x\" "
                        "filetype=\"+2\" lastreceivedbyte=\"-1\" lastmoddate=\"soon\"/>"
                        "<File relativepath=\"\xC3\xA9t\xC3\xA9.jpg\" filetype=\"99999999999\" "
                        "lastreceivedbyte=\"99999999999999999999\"/><File/></FileList></Root>",
         true, 2},
        {"other elements, nested files and a second list",
         kDeclaration + "<Root><Other a=\"1\"><File relativepath=\"no\"/></Other><FileList><Other/>" + entry +
             "<File relativepath=\"outer\" absolutepath=\"/o\"><File relativepath=\"inner\" absolutepath=\"/i\"/>"
             "</File></FileList><FileList><File relativepath=\"late\" absolutepath=\"/l\"/></FileList></Root>",
         true, 2},
        {"numeric reference", "<Root><FileList><File relativepath=\"caf&#233;.jpg\"/></FileList></Root>", false, 1},
        {"comment", "<Root><FileList><!-- x -->" + entry + "</FileList></Root>", false, 1},
        {"character data", "<Root><FileList>text" + entry + "<![CDATA[y]]></FileList></Root>", false, 1},
        {"end tag of another name", "<Root><FileList>" + entry + "</Wrong></Root>", false, 1},
        {"blank around =", "<Root><FileList><File relativepath = \"s.jpg\"/></FileList></Root>", false, 1},
        {"raw < in a value", "<Root><FileList><File relativepath=\"a<b\"/></FileList></Root>", false, 1},
        {"unknown entity", "<Root><FileList><File relativepath=\"&nbsp;\"/></FileList></Root>", false, 1},
        {"byte order mark", "\xEF\xBB\xBF<Root><FileList>" + entry + "</FileList></Root>", false, 1},
        {"another document element first", "<Other/><Root><FileList>" + entry + "</FileList></Root>", false, 1},
        {"cut at a NUL", std::string("<Root><FileList>") + entry + "</FileList></Root>" + '\0' + "<junk", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cut at the first NUL, or left whole when there is none; the scanner and TreeRead see the
        // cut text, while ParseRecord gets the full body with the junk after the NUL.
        const std::string text = c.text.substr(0, c.text.find('\0'));
        // The callback does nothing, since only whether the scanner accepts the text is checked.
        EXPECT_EQ(ScanListedFiles(text.data(), text.size(), [](const CScannedAttributes&) {}), c.straight);
        CMediaFileList read;
        ASSERT_TRUE(ParseRecord(Body(c.text), read));
        const CMediaFileList expected = TreeRead(text);
        ASSERT_EQ(read.m_mapFiles.size(), c.entries);
        ASSERT_EQ(expected.m_mapFiles.size(), c.entries);
        // Both maps iterate in key order and have equal sizes, so walking them together pairs the
        // same keys.
        for (auto a = read.m_mapFiles.cbegin(), b = expected.m_mapFiles.cbegin(); a != read.m_mapFiles.cend(); ++a, ++b) {
            EXPECT_EQ(a->first, b->first);
            EXPECT_EQ(a->second.m_wstrPath, b->second.m_wstrPath);
            EXPECT_EQ(a->second.m_Path, b->second.m_Path);
            EXPECT_EQ(a->second.m_LastModDate, b->second.m_LastModDate);
            EXPECT_EQ(a->second.m_FileType, b->second.m_FileType);
            EXPECT_EQ(a->second.m_llLastReceivedByte, b->second.m_llLastReceivedByte);
        }
    }
    CMediaFileList list;
    // The first body lacks the final '>' and the second lacks </Root>; both must fail and add
    // nothing to the list.
    EXPECT_FALSE(ParseRecord(Body("<Root><FileList><File relativepath=\"a\"></FileList></Root"), list));
    EXPECT_FALSE(ParseRecord(Body("<Root><FileList><File relativepath=\"a\"></FileList>"), list));
    EXPECT_TRUE(list.m_mapFiles.empty());
}
