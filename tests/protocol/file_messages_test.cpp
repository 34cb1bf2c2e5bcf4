#include "XMLTestSupport.h"

#include "media/MediaFile.h"
#include "media/MediaFileList.h"
#include "protocol/FileMessages.h"
#include "protocol/MessageAssembly.h"
#include "protocol/MessageHeader.h"

using xmltest::Body;
using xmltest::kDeclaration;

namespace {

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
    EXPECT_EQ(info.m_File.m_wstrPath, L"DCIM/\u00e9t\u00e9.jpg");
    EXPECT_EQ(info.m_File.m_Path, "DCIM/\xC3\xA9t\xC3\xA9.jpg");
    EXPECT_EQ(info.m_File.m_LastModDate, CSyncDate(std::string("2024-03-01 10:20:30")));
    EXPECT_EQ(info.m_File.m_FileType, 4);
    EXPECT_EQ(info.m_File.m_llLastReceivedByte, 4000u);

    CTransferMediaFileInfo bare;
    ASSERT_TRUE(ParseRecord(Body(kDeclaration + "<Root><File lastmoddate=\"yesterday\"/></Root>"), bare));
    EXPECT_EQ(bare.m_Info.m_llSize, UINT64_MAX);
    EXPECT_EQ(bare.m_Info.m_strHash, "invalid_hash");
    EXPECT_EQ(bare.m_File.m_Path, "unknownFilename");
    EXPECT_EQ(bare.m_File.m_LastModDate, CSyncDate(std::string("1970-01-01 00:00:00")));
    EXPECT_EQ(bare.m_File.m_FileType, 1);
    EXPECT_EQ(bare.m_File.m_llLastReceivedByte, 0u);

    EXPECT_FALSE(ParseRecord(Body("<Root><File></Root>"), bare));
}

TEST_F(FileMessages, FileListKeepsTheFirstEntryOfAPathAndSkipsOtherChildren)
{
    CMediaFileList list;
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
    EXPECT_EQ(ReplyBody(needed),
              kDeclaration + "<Root><StandardResponse code=\"0\" text=\"OK\"/><FileList>"
                             "<File relativepath=\"\xC3\xA9.mp4\" absolutepath=\"/a\" filetype=\"4\" lastreceivedbyte=\"4000\"/>"
                             "<File relativepath=\"z.jpg\" absolutepath=\"/z\" filetype=\"1\" lastreceivedbyte=\"0\"/>"
                             "</FileList></Root>");
    EXPECT_EQ(ReplyBody(EndFileReceiveResponse{L"DCIM/a.jpg"}),
              kDeclaration + "<Root><StandardResponse code=\"0\" text=\"OK\"/>"
                             "<EndFileReceive path=\"DCIM/a.jpg\"/></Root>");
}
