/*
 * Tests the settings file format that CKRSettingsNameSpace writes and CKRSettings::LoadFile reads.
 * Blocks in square brackets nest with four spaces per level, values sit in braces followed by
 * quoted text, and a line feed inside a value continues on the next quoted line. Trees are
 * printed, loaded back and printed again to prove the round trip. Other cases feed the loader
 * hand-written text to pin down which lines it tolerates, which code each rejected line gets and
 * which line number it reports. The last test drives the process-wide store's Initialize over a
 * bad file.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/ServiceProcess.h"
#include "platform/KRSettings.h"
#include "platform/Log.h"

using testing_support::ReadWholeFile;

namespace {

namespace fs = std::filesystem;

// Writing in binary, truncating mode makes the file hold exactly these bytes, CR and NUL included.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string Print(const CKRSettingsNameSpace& root)
{
    std::ostringstream out;
    root.PrintNameSpaceToStream(out);
    return out.str();
}

// Copies the characters byte for byte, NUL included, for comparison with what GetBinaryValue
// returns.
std::vector<char> Bytes(const std::string& s)
{
    return std::vector<char>(s.begin(), s.end());
}

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "korvel-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Loads text through the settings loader into a fresh tree.
    int Load(const std::string& text, size_t* badLine = nullptr)
    {
        const std::string path = m_dir + "/in.cfg";
        WriteFile(path, text);
        // Each load starts from a new root named "Root", so nothing carries over between cases.
        m_loaded = std::make_unique<CKRSettingsNameSpace>("Root", nullptr);
        size_t line = 0;
        const int result = CKRSettings::LoadFile(path, m_loaded.get(), line);
        if (badLine)
            *badLine = line;
        return result;
    }

    std::string m_dir;
    std::unique_ptr<CKRSettingsNameSpace> m_loaded;
};

} // namespace

TEST_F(SettingsFileTest, WriterLaysOutNestedBlocksChildrenBeforeValues)
{
    CKRSettingsNameSpace root("Root", nullptr);
    CKRSettingsNameSpace* media = root.AddChildNameSpace("Media");
    media->SetStdStringValue("InterfaceLanguage", "");
    media->SetStdStringValue("Port", "5000");
    media->AddChildNameSpace("Web")->SetStdStringValue("Https_On", "1");
    root.AddChildNameSpace("Devices");

    // Child blocks come before the block's own values, and both keep insertion order: Web is
    // inside Media, and Media comes before Devices. An empty value is written as two quotes.
    EXPECT_EQ(Print(root), "[Root]\n"
                           "    [Media]\n"
                           "        [Web]\n"
                           "            {Https_On} = \"1\"\n"
                           "        [/Web]\n"
                           "        {InterfaceLanguage} = \"\"\n"
                           "        {Port} = \"5000\"\n"
                           "    [/Media]\n"
                           "    [Devices]\n"
                           "    [/Devices]\n"
                           "[/Root]\n");
}

TEST_F(SettingsFileTest, ValueBytesRoundTrip)
{
    struct Case {
        std::string bytes;
        std::string lines; // as written below "[Media]"; empty: not checked
    };
    // Eight bytes with embedded NULs and a byte above 0x7F, written raw between the quotes.
    const std::string wideWithZeros("A\0\0\0\xe9\0\0\0", 8);
    // A quote is doubled. Each line feed ends the quoted text and continues the value on a new
    // line indented 14 spaces, under the opening quote, so a value with n line feeds takes n + 1
    // lines.
    const Case cases[] = {
        {"a\"b", "        {V} = \"a\"\"b\"\n"},
        {"x\ny", "        {V} = \"x\"\n"
                 "              \"y\"\n"},
        {"\n", "        {V} = \"\"\n"
               "              \"\"\n"},
        {"\"\"", "        {V} = \"\"\"\"\"\"\n"},
        {"end\n\n", "        {V} = \"end\"\n"
                    "              \"\"\n"
                    "              \"\"\n"},
        {wideWithZeros, "        {V} = \"" + wideWithZeros + "\"\n"},
        {"cr\r\nlf \t tab \x80\xff", ""},
        {"", "        {V} = \"\"\n"},
        {"\"\n\"", ""},
    };
    for (const Case& c : cases) {
        CKRSettingsNameSpace root("Root", nullptr);
        root.AddChildNameSpace("Media")->SetBinaryValue("V", Bytes(c.bytes));
        const std::string text = Print(root);
        // Cases with an empty lines field are checked only by the round trip below.
        if (!c.lines.empty()) {
            EXPECT_EQ(text, "[Root]\n    [Media]\n" + c.lines + "    [/Media]\n[/Root]\n");
        }

        ASSERT_EQ(Load(text), 0) << text;
        std::vector<char> back;
        ASSERT_TRUE(m_loaded->FindNameSpace("Media")->GetBinaryValue("V", back));
        EXPECT_EQ(back, Bytes(c.bytes)) << text;
        // Printing the loaded tree must give the same text, so nothing is added or reordered on
        // the way back.
        EXPECT_EQ(Print(*m_loaded), text);
    }
}

TEST_F(SettingsFileTest, TreeRoundTripKeepsOrderAndEmptyNames)
{
    CKRSettingsNameSpace root("Root", nullptr);
    CKRSettingsNameSpace* devices = root.AddChildNameSpace("Devices");
    devices->AddChildNameSpace("b2")->SetStdStringValue("Name", "second");
    // A wide value holding a character outside the Basic Multilingual Plane must survive the write
    // and the load.
    devices->AddChildNameSpace("a1")->SetWStringValue("Name", L"first \u00e9\U0001F600");
    devices->SetIntValue("Count", 2);
    // An empty block name and an empty value name are accepted and round-trip.
    root.AddChildNameSpace("")->SetStdStringValue("", "empty names");
    root.AddChildNameSpace("Media")->SetStdStringValue("z_last", "1");
    // Adding a_first after z_last shows that values keep insertion order rather than being sorted.
    root.FindNameSpace("Media")->SetStdStringValue("a_first", "2");
    const std::string text = Print(root);

    ASSERT_EQ(Load(text), 0);
    EXPECT_EQ(Print(*m_loaded), text);
    EXPECT_EQ(m_loaded->FindNameSpace("Devices")->ChildrenNameSpacesNames(),
              (std::list<std::string>{"b2", "a1"}));
    EXPECT_EQ(m_loaded->FindNameSpace("Media")->ChildrenValuesNames(),
              (std::list<std::string>{"z_last", "a_first"}));
    // FindNameSpace takes a slash-separated path into nested blocks.
    EXPECT_EQ(m_loaded->FindNameSpace("Devices/a1")->GetWStringValue("Name", L""), L"first \u00e9\U0001F600");
    EXPECT_EQ(m_loaded->FindNameSpace("")->GetStdStringValue("", "-"), "empty names");
}

TEST_F(SettingsFileTest, LoaderAcceptsWhatTheWriterNeverWrites)
{
    // The loader tolerates comments, blank or all-space lines, spaces inside brackets and braces,
    // and text outside the quotes. Spaces are dropped from names, so "{ Interface Language }"
    // becomes InterfaceLanguage.
    const std::string text = "# comment\n"
                             "\n"
                             "      \n"
                             "   [ Root ]  trailing text\n"
                             "    [Media]\n"
                             "        { Interface Language } = ignored \"en\" rest\n"
                             "        {Note} = \"a\"\n"
                             "    [ / Media ]\n"
                             "                \"b\"\n"
                             "    # comment inside\n"
                             "[/Root]\n";
    ASSERT_EQ(Load(text), 0);
    const CKRSettingsNameSpace* media = m_loaded->FindNameSpace("Media");
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->GetStdStringValue("InterfaceLanguage", "-"), "en");
    // A continuation line after the closing tag still extends the last value.
    EXPECT_EQ(media->GetStdStringValue("Note", "-"), "a\nb");
}

TEST_F(SettingsFileTest, LineEndingsAndOddStarts)
{
    struct Case {
        const char* what;
        std::string text;
        int code;
        size_t line;
    };
    // Code 12 marks a line the loader cannot read, and 8 a block opened twice under the same
    // parent. A CR alone on a line is rejected, and so are a byte-order mark and a tab before the
    // tag. A missing closing tag and an empty file are accepted.
    const Case cases[] = {
        {"CRLF without empty lines", "[Root]\r\n    [Media]\r\n        {A} = \"x\"\r\n    [/Media]\r\n[/Root]\r\n", 0, 0},
        {"CRLF with an empty line", "[Root]\r\n\r\n[/Root]\r\n", 12, 2},
        {"byte-order mark", "\xEF\xBB\xBF[Root]\n[/Root]\n", 12, 1},
        {"tab in indentation", "[Root]\n  \t[Media]\n[/Root]\n", 12, 2},
        {"no closing tag of Root", "[Root]\n    [Media]\n        {A} = \"x\"\n", 0, 0},
        {"two blocks of Root", "[Root]\n[Media]\n[/Media]\n[/Root]\n[Root]\n[Media]\n[/Media]\n[/Root]\n", 8, 6},
        {"empty file", "", 0, 0},
    };
    for (const Case& c : cases) {
        size_t line = 0;
        EXPECT_EQ(Load(c.text, &line), c.code) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(line, c.line) << c.what;
        }
    }

    ASSERT_EQ(Load("[Root]\r\n    [Media]\r\n        {A} = \"x\"\r\n    [/Media]\r\n[/Root]\r\n"), 0);
    EXPECT_EQ(m_loaded->FindNameSpace("Media")->GetStdStringValue("A", "-"), "x");

    // A second Root block adds to the first, and blocks with different names are merged into one
    // tree.
    ASSERT_EQ(Load("[Root]\n[Media]\n[/Media]\n[/Root]\n[Root]\n[Web]\n{A} = \"1\"\n[/Web]\n[/Root]\n"), 0);
    EXPECT_EQ(m_loaded->ChildrenNameSpacesNames(), (std::list<std::string>{"Media", "Web"}));
}

TEST_F(SettingsFileTest, RejectedLinesAndTheirCodes)
{
    struct Case {
        std::string line; // placed as line 3, inside an open "Media"
        int code;
    };
    // Codes by case: 1 is a slash, 2 a bracket and 3 a dot in a block name; 4 is a brace and 5 a
    // dash in a value name; 7 closes a block that is not open; 8 reopens a block; 11 sets a value
    // twice; 12 is an unreadable line; 13 lacks the closing quote; 14 lacks the opening quote; 15
    // is a quoted line right after an opening tag.
    const Case cases[] = {
        {"[Me/dia]", 1},         {"[//Media]", 1},   {"[Me[dia]", 2},     {"[Me.dia]", 3},
        {"{a{b} = \"\"", 4},    {"{a-b} = \"\"", 5}, {"[/Web]", 7},       {"[Sub]\n[Sub2]\n[/Sub2]\n[/Sub]\n[Sub]", 8},
        {"{A} = \"1\"\n{A} = \"2\"", 11},             {"x", 12},           {"{A} = \"open", 13},
        {"{A} = no quote", 14}, {"{A} = \"1\"\n[Fresh]\n\"orphan\"", 15},
    };
    for (const Case& c : cases) {
        const std::string text = "[Root]\n[Media]\n" + c.line + "\n[/Media]\n[/Root]\n";
        size_t line = 0;
        EXPECT_EQ(Load(text, &line), c.code) << c.line;
        // The reported line is the last one of the case: the third, plus one for each line feed it
        // holds.
        EXPECT_EQ(line, 3 + static_cast<size_t>(std::count(c.line.begin(), c.line.end(), '\n'))) << c.line;
    }

    size_t line = 0;
    EXPECT_EQ(Load("[/Root]\n", &line), 6);
    EXPECT_EQ(Load("[Media]\n", &line), 9);
    EXPECT_EQ(Load("{A} = \"1\"\n", &line), 10);
    EXPECT_EQ(Load("[Root]\n[/Root]\n[/Root]\n", &line), 6);
    EXPECT_EQ(line, 3u);
}

TEST_F(SettingsFileTest, LoadStopsAtTheRejectedLineKeepingWhatCameBefore)
{
    // The value whose quote never closes is still created, empty, before the load stops, and the
    // line after it is never read.
    ASSERT_EQ(Load("[Root]\n[Media]\n{Kept} = \"1\"\n{Empty} = \"unterminated\n{Lost} = \"2\"\n[/Media]\n"), 13);
    const CKRSettingsNameSpace* media = m_loaded->FindNameSpace("Media");
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->GetStdStringValue("Kept", "-"), "1");
    EXPECT_EQ(media->GetStdStringValue("Empty", "-"), "");
    EXPECT_EQ(media->FindValueByName("Lost"), nullptr);

    // A continuation line without its closing quote adds nothing, not even its line feed.
    ASSERT_EQ(Load("[Root]\n[Media]\n{A} = \"x\"\n        \"y\n"), 13);
    EXPECT_EQ(m_loaded->FindNameSpace("Media")->GetStdStringValue("A", "-"), "x");
}

TEST_F(SettingsFileTest, UnreadableFileIsReportedApartFromRejectedLines)
{
    fs::create_directory(m_dir + "/folder.cfg");
    CKRSettingsNameSpace root("Root", nullptr);
    size_t line = 0;
    // A folder at the path cannot be read as a file, which gives a negative code, kept apart from
    // the positive codes of rejected lines.
    EXPECT_LT(CKRSettings::LoadFile(m_dir + "/folder.cfg", &root, line), 0);
    // An absent file returns 0 and leaves the tree empty.
    EXPECT_EQ(CKRSettings::LoadFile(m_dir + "/absent.cfg", &root, line), 0);
    EXPECT_TRUE(root.ChildrenNameSpacesNames().empty());
}

// The store itself loads once per process: this is the only test here that initialises it.
TEST_F(SettingsFileTest, BadLoadKeepsTheOriginalAndLogsOneLine)
{
    const std::string config = m_dir + "/config.cfg";
    const std::string original = "[Root]\n"
                                 "    [Media]\n"
                                 "        {Kept} = \"yes\"\n"
                                 "    [/Media]\n"
                                 "    [Bad-Name]\n"
                                 "        {Secret} = \"unread\"\n"
                                 "    [/BadName]\n"
                                 "[/Root]\n";
    WriteFile(config, original);
    const std::string log = m_dir + "/test.log";
    CKRLog::SetLogFileName(log);

    CKRSettings::Initialize(std::wstring(config.begin(), config.end()));

    EXPECT_EQ(CKRSettings::GetStdString("Kept", "Media", "-"), "yes");
    EXPECT_EQ(ReadWholeFile(config + ".bad"), original);
    EXPECT_EQ(ReadWholeFile(config), original);
    struct stat st;
    ASSERT_EQ(stat((config + ".bad").c_str(), &st), 0);
    // The copy is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string logged = ReadWholeFile(log);
    // A single log line names where loading stopped and where the copy is, without quoting any
    // value from the file.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find("stopped loading at line 5"), std::string::npos) << logged;
    EXPECT_NE(logged.find(config + ".bad"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("unread"), std::string::npos) << logged;

    // Saving writes the loaded tree back to the file, so the rejected block is gone from it while
    // the .bad copy stays as it was.
    ASSERT_TRUE(CKRSettings::SetStdString("Added", "Media", "1"));
    EXPECT_EQ(ReadWholeFile(config + ".bad"), original);
    EXPECT_EQ(ReadWholeFile(config).find("Bad"), std::string::npos);
}
