/*
 * kTable pairs each status code, in ascending order, with the text KRTextErrors gives for it. The
 * first test checks that the enumerators have the listed numbers and that every text matches. The
 * second checks that any other code yields "Unknown error" from one shared instance. The
 * StandardResponse tests write each code, check that the element carries exactly a code and a text
 * attribute, and read the code back. An absent or unreadable code reads as 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XMLTestSupport.h"
#include "protocol/KRTextErrors.h"
#include "protocol/KRXMLWorker.h"
#include "protocol/StatusCodes.h"

using xmltest::Body;

namespace {

struct CodeText {
    int code;
    std::string text;
};

// Some codes have an entry with empty text. That differs from codes with no entry at all, which
// get "Unknown error".
const std::vector<CodeText> kTable = {
    {eStatusOK, "OK"},
    {eStatusFailed, "Failed!"},
    {eStatusServerBusy, "Server is busy. Please try again later"},
    {eStatusServerStopped, "Server is stopped. Please start it"},
    {eStatusStorageNotFound, "Storage not found. Please check server settings"},
    {eStatusPathChangeFailed, "Failed to change path! Please check the path specified"},
    {eStatusSettingsNotSaved, "Settings are not saved! Probably the config file is corrupted"},
    {eStatusFileSystemError, "Filesystem error!"},
    {eStatusChecksumMismatch, "Some errors during file transfer. Checksums aren't equal"},
    {eStatusConnectionError, "Connection error"},
    {eStatusNotEnoughSpace, "Not enough free space available to get a file! Please check free space on the server"},
    {eStatusRelocationFailed, "Can't change main folder path! Probably there is not enough free space to relocate data"},
    {eStatusFolderNotEmpty, "Unable to use non-empty folder. Please choose an empty one"},
    {eStatusRelocationWhileSyncing,
     "Can't relocate storage during synchronization process! Please, retry after it is finished"},
    {eStatusResumeOffsetMismatch, ""},
    {eStatusFileNotFound, ""},
    {eStatusAccessDenied, "Access is denied! Please close all opened files and repeat the operation"},
    {eStatusRelocationInsideStorage, "Can't relocate storage inside previous storage folder! Please choose another one"},
    {eStatusUnknownDevice, ""},
    {eStatusDuplicateDeviceName, "Another device with the same name has been already connected to server"},
    {eStatusBadPin, "Bad PIN code. Please refresh web-server page and try again"},
    {eStatusBrowsingNotAllowed, ""},
    {eStatusConnectionPending, "Another connection from this device is pending. Please retry later"},
    {eStatusWebPortBindFailed, ""},
    {eStatusWebRestartFailed, ""},
    {eStatusNoThumbnail, "Can't create thumbnail for a file of this type"},
};

} // namespace

TEST(KRTextErrors, EveryCodeHasItsText)
{
    const std::vector<int> codes = {0, 1, 101, 102, 103, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008,
                                    1009, 1010, 1011, 1012, 1013, 2001, 2002, 2003, 2004, 2005, 4001, 4003, 5000};
    // The two lists line up by index, so a new code must go into both at the same place.
    ASSERT_EQ(kTable.size(), codes.size());
    for (size_t i = 0; i < kTable.size(); ++i) {
        EXPECT_EQ(kTable[i].code, codes[i]);
        EXPECT_EQ(KRTextErrors::Instance().GetErrorText(kTable[i].code), kTable[i].text) << kTable[i].code;
    }
}

TEST(KRTextErrors, OtherCodesAreUnknown)
{
    // The neighbours of each known range and both ends of int are tried. The smallest int is
    // spelled -2147483647 - 1 because the literal 2147483648 does not fit in int.
    for (int code : {4, -1, 2, 100, 104, 1000, 1014, 2000, 2006, 3000, 4002, 4999, 5001, -2147483647 - 1})
        EXPECT_EQ(KRTextErrors::Instance().GetErrorText(code), "Unknown error") << code;
    EXPECT_EQ(&KRTextErrors::Instance(), &KRTextErrors::Instance());
}

TEST(StandardResponseElement, EveryCodeIsWrittenWithItsTextAndReadBack)
{
    for (const CodeText& entry : kTable) {
        CXMLCreator creator("00001-SY");
        creator.CreateNodeData(StandardResponse(entry.code));
        std::vector<char> body;
        creator.PTreeToVector(body);

        CXMLParser parser(body, XMLSizeLimit::eNotAuthorised);
        ASSERT_FALSE(parser.m_bFailed);
        const auto& attributes = parser.m_Tree.get_child("Root.StandardResponse.<xmlattr>");
        // There are exactly two attributes, code before text, even when the text is empty.
        ASSERT_EQ(attributes.size(), 2u);
        EXPECT_EQ(attributes.front().first, "code");
        EXPECT_EQ(attributes.back().first, "text");
        EXPECT_EQ(attributes.back().second.data(), entry.text) << entry.code;

        StandardResponse status(-1);
        CXMLParser reader(body, status);
        EXPECT_EQ(status.m_nCode, entry.code);
    }
}

TEST(StandardResponseElement, CodeReadsAsZeroWhenAbsentOrUnreadable)
{
    for (const std::string& text :
         {std::string("<Root><StandardResponse text=\"Failed!\"/></Root>"),
          std::string("<Root><StandardResponse code=\"abc\"/></Root>"),
          std::string("<Root><StandardResponse code=\"\"/></Root>"), std::string("<Root/>")}) {
        // The record starts at 1003 so the reset to 0 is visible, and none of these bodies counts
        // as a failed parse.
        StandardResponse status(1003);
        CXMLParser parser(Body(text), status);
        EXPECT_FALSE(parser.m_bFailed);
        EXPECT_EQ(status.m_nCode, 0) << text;
    }
}
