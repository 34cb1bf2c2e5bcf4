#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "common/ServiceProcess.h"
#include "platform/Functions.h"
#include "platform/Log.h"

using testing_support::ReadWholeFile;

namespace {

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/korvel-log-XXXXXX";
        m_dir = mkdtemp(pattern);
        m_path = m_dir + "/test.log";
        CKRLog::SetLogFileName(m_path);
    }
    void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }
    std::string m_dir;
    std::string m_path;
};

} // namespace

TEST_F(LogFileTest, LineIsStampSeparatorMessageAndLineFeed)
{
    CKRLog::LogData("first");
    CKRLog::LogData("");
    CKRLog::LogData("two\nlines");
    const std::string content = ReadWholeFile(m_path);
    const std::regex pattern("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  -  first\n"
                             "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  -  \n"
                             "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  -  two\nlines\n");
    EXPECT_TRUE(std::regex_match(content, pattern)) << content;
}

TEST_F(LogFileTest, FileRemovedWhileRunningIsCreatedAgain)
{
    CKRLog::LogData("a");
    unlink(m_path.c_str());
    CKRLog::LogData("b");
    EXPECT_NE(ReadWholeFile(m_path).find("  -  b\n"), std::string::npos);
}

TEST_F(LogFileTest, UnwritableFileDropsTheLineQuietly)
{
    CKRLog::SetLogFileName(m_dir + "/missing/dir/x.log");
    CKRLog::LogData("dropped");
    SUCCEED();
}

TEST(TrimXMLHeader, Cases)
{
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    const std::string upper = "<?XML VERSION=\"1.0\" ENCODING=\"UTF-8\"?>";
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {upper + "\n\n<a/>", "<a/>"},
        {decl + "<a/>", "<a/>"},
        {decl + "\r\n<a/>", "\r\n<a/>"},
        {" " + decl + "<a/>", " " + decl + "<a/>"},
        {"<?xml", "<?xml"},
        {decl, ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKRLog::TrimXMLHeader(c.input), c.expected) << c.input;
}
