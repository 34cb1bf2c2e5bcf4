#pragma once
// Helpers for the XML layer tests: bodies as byte vectors and a private log file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/Log.h"

namespace xmltest {

inline const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

inline std::vector<char> Body(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

inline std::string Text(const std::vector<char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Sends the log to a file of its own for the test's duration.
class LogCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/korvel-xml-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_previous = CKRLog::FileName();
        CKRLog::SetLogFileName(m_dir + "/test.log");
    }
    void TearDown() override
    {
        CKRLog::SetLogFileName(m_previous);
        EXPECT_EQ(std::system(("rm -rf " + m_dir).c_str()), 0);
    }
    std::string LogText() const
    {
        std::ifstream in(m_dir + "/test.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string m_dir;
    std::string m_previous;
};

} // namespace xmltest
