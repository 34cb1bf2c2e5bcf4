/*
 * Exercises the settings store end to end against one real file in a temporary folder. Values are
 * set and read back through the static CKRSettings calls, and the file's text, inode, mode and
 * folder listing show whether and how each change was saved. A global environment creates the
 * folder, points the log there and initializes the store once. Each fixture instance then works in
 * a fresh namespace that it removes afterwards, so the tests share the file but not their values.
 * Every save writes a new file and renames it, so a changed inode from Inode is the sign that a
 * save took place.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/HeldTransaction.h"
#include "common/ServiceProcess.h"
#include "platform/KRSettings.h"
#include "platform/Log.h"

using testing_support::ReadWholeFile;

namespace {

namespace fs = std::filesystem;

std::string g_base;   // holds the log and the configuration folder
std::string g_folder; // the configuration folder
std::string g_config; // the settings file

// Returns 0 when stat fails, so a missing file gives 0 instead of aborting the test.
ino_t Inode(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::set<std::string> FolderEntries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Renders a namespace tree in the store's file format, so a reloaded tree can be compared with the
// file text it came from.
std::string Print(const CKRSettingsNameSpace& root)
{
    std::ostringstream out;
    root.PrintNameSpaceToStream(out);
    return out.str();
}

// The store loads once per process: every test shares one settings file.
class StoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable
        // std::string passed as &pattern[0]; a null result means no folder was made.
        std::string pattern = (fs::temp_directory_path() / "korvel-store-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        g_base = pattern;
        g_folder = g_base + "/conf";
        g_config = g_folder + "/config.cfg";
        fs::create_directory(g_folder);
        // The log goes into the temporary folder so the failure tests can search it for the
        // store's "not saved" lines.
        CKRLog::SetLogFileName(g_base + "/test.log");
        CKRSettings::Initialize(std::wstring(g_config.begin(), g_config.end()));
    }
    void TearDown() override { fs::remove_all(g_base); }
};

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new StoreEnvironment);

// Each test works below a namespace of its own, removed afterwards.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The static counter gives Test1, Test2 and so on in run order, so no two tests in one run
        // share a namespace.
        static int counter = 0;
        m_ns = "Test" + std::to_string(++counter);
        // Setting Seed creates the namespace, and the later checks expect it as the first value
        // name, as in the list {"Seed", "A", "B"}.
        ASSERT_TRUE(CKRSettings::SetStdString("Seed", m_ns, "1"));
    }
    void TearDown() override
    {
        // Commit comes first so that a transaction a test left open is closed and the removal
        // below is saved rather than held.
        CKRSettings::Commit();
        CKRSettings::RemoveNameSpace(m_ns);
    }
    std::string m_ns;
};

// The int8_t underlying type with a negative member checks that signed enumeration values are
// stored with their sign, here "-1".
enum class Priority : int8_t { Low = -1, High = 7 };
// An unscoped enumeration, to check that plain enums also go through SetInt.
enum Plain { PlainZero, PlainOne, PlainTwo };

} // namespace

TEST_F(SettingsStoreTest, IntegerAndBoolReading)
{
    struct Case {
        std::string stored;
        std::optional<int> asInt;   // none: the default
        std::optional<bool> asBool; // none: the default
    };
    // Worked readings from this table: " 42a" gives 42 because leading blanks are skipped and
    // trailing text is ignored. "99999999999" and "-2147483649" lie outside int and fall back to
    // the default. "true" is no number and so no bool either, while any nonzero number such as "2"
    // reads as true.
    const Case cases[] = {
        {"", {}, {}},          {"abc", {}, {}},         {" 42a", 42, true}, {"99999999999", {}, {}},
        {"-17", -17, true},    {"2", 2, true},          {"0", 0, false},    {"true", {}, {}},
        {"\t 5", 5, true},     {"2147483647", 2147483647, true},             {"-2147483649", {}, {}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(CKRSettings::SetStdString("V", m_ns, c.stored));
        int number = 0;
        // On failure GetInt returns false and still writes the default 999 into number, which the
        // next line checks.
        EXPECT_EQ(CKRSettings::GetInt("V", m_ns, 999, number), c.asInt.has_value()) << c.stored;
        EXPECT_EQ(number, c.asInt.value_or(999)) << c.stored;
        for (bool def : {false, true}) {
            // flag starts as the opposite of the default, so a failed read that left it untouched
            // would show up as a mismatch.
            bool flag = !def;
            EXPECT_EQ(CKRSettings::GetBool("V", m_ns, def, flag), c.asBool.has_value()) << c.stored;
            EXPECT_EQ(flag, c.asBool.value_or(def)) << c.stored;
        }
    }

    int number = 0;
    bool flag = false;
    EXPECT_FALSE(CKRSettings::GetInt("Missing", m_ns, 5, number));
    EXPECT_EQ(number, 5);
    // An unknown path behaves like an unknown name: the call returns false and writes out the
    // default true.
    EXPECT_FALSE(CKRSettings::GetBool("V", "NoSuchPath", true, flag));
    EXPECT_TRUE(flag);
}

TEST_F(SettingsStoreTest, IntegerAndEnumerationTypesAreStoredAsDecimalNumbers)
{
    // 4000000000 exceeds int but fits unsigned, so the store must keep the unsigned value and not
    // a wrapped negative one.
    EXPECT_TRUE(CKRSettings::SetInt("U", m_ns, 4000000000u));
    EXPECT_TRUE(CKRSettings::SetInt("C", m_ns, static_cast<signed char>(-5)));
    EXPECT_TRUE(CKRSettings::SetInt("E", m_ns, Priority::Low));
    EXPECT_TRUE(CKRSettings::SetInt("P", m_ns, PlainTwo));
    EXPECT_TRUE(CKRSettings::SetInt("L", m_ns, INT64_MIN));
    EXPECT_TRUE(CKRSettings::SetBool("T", m_ns, true));
    EXPECT_TRUE(CKRSettings::SetBool("F", m_ns, false));
    EXPECT_EQ(CKRSettings::GetStdString("U", m_ns, ""), "4000000000");
    EXPECT_EQ(CKRSettings::GetStdString("C", m_ns, ""), "-5");
    EXPECT_EQ(CKRSettings::GetStdString("E", m_ns, ""), "-1");
    EXPECT_EQ(CKRSettings::GetStdString("P", m_ns, ""), "2");
    EXPECT_EQ(CKRSettings::GetStdString("L", m_ns, ""), "-9223372036854775808");
    EXPECT_EQ(CKRSettings::GetStdString("T", m_ns, ""), "1");
    EXPECT_EQ(CKRSettings::GetStdString("F", m_ns, ""), "0");

    Priority priority = Priority::High;
    EXPECT_TRUE(CKRSettings::GetInt("E", m_ns, Priority::High, priority));
    EXPECT_EQ(priority, Priority::Low);
    unsigned int u = 0;
    EXPECT_TRUE(CKRSettings::GetInt("U", m_ns, 1u, u));
    EXPECT_EQ(u, 4000000000u);
    EXPECT_FALSE(CKRSettings::GetInt("C", m_ns, 1u, u)); // "-5" is no unsigned number
    EXPECT_EQ(u, 1u);
    signed char small = 0;
    // 200 lies above the signed char maximum of 127, so the read fails and small receives the
    // default 3.
    ASSERT_TRUE(CKRSettings::SetInt("S", m_ns, 200));
    EXPECT_FALSE(CKRSettings::GetInt("S", m_ns, static_cast<signed char>(3), small));
    EXPECT_EQ(small, 3);
}

TEST_F(SettingsStoreTest, WideStringsAreFourRawBytesPerCharacter)
{
    // Wide strings are kept as the raw bytes of their wchar_t units, so GetBinary sees those bytes
    // and the file text contains them unchanged.
    ASSERT_TRUE(CKRSettings::SetWString("W", m_ns, L"A\u00e9\U0001F600"));
    std::vector<char> bytes;
    ASSERT_TRUE(CKRSettings::GetBinary("W", m_ns, bytes));
    const char expected[] = {'A', 0, 0, 0, '\xe9', 0, 0, 0, 0, '\xf6', 1, 0};
    EXPECT_EQ(bytes, std::vector<char>(expected, expected + sizeof(expected)));
    EXPECT_EQ(CKRSettings::GetWString("W", m_ns, L"-"), L"A\u00e9\U0001F600");
    EXPECT_NE(ReadWholeFile(g_config).find(std::string(expected, sizeof(expected))), std::string::npos);

    // Five bytes are one whole unit plus one leftover byte; the expected result turns the leftover
    // into a second character instead of dropping it.
    CKRSettings::SetBinary("B", m_ns, {'a', 0, 0, 0, 'e'});
    const std::wstring odd = CKRSettings::GetWString("B", m_ns, L"-");
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[0], L'a');
    EXPECT_EQ(odd[1], L'e');
    // These four bytes make no valid character, so GetWString gives the default.
    CKRSettings::SetBinary("NotUnicode", m_ns, {'a', 'b', 'c', 'd'});
    EXPECT_EQ(CKRSettings::GetWString("NotUnicode", m_ns, L"-"), L"-");

    // An empty wide string is a stored value and reads back empty, unlike a missing name, which
    // gives the default.
    ASSERT_TRUE(CKRSettings::SetWString("Empty", m_ns, L""));
    EXPECT_EQ(CKRSettings::GetWString("Empty", m_ns, L"-"), L"");
    EXPECT_EQ(CKRSettings::GetWString("Missing", m_ns, L"-"), L"-");
}

TEST_F(SettingsStoreTest, ReplacingAValueKeepsItsPlace)
{
    ASSERT_TRUE(CKRSettings::SetStdString("A", m_ns, "1"));
    ASSERT_TRUE(CKRSettings::SetStdString("B", m_ns, "2"));
    // Overwriting A keeps it before B in both the name list and the file, so order follows first
    // insertion.
    ASSERT_TRUE(CKRSettings::SetStdString("A", m_ns, "3"));
    EXPECT_EQ(CKRSettings::GetValuesNames(m_ns), (std::list<std::string>{"Seed", "A", "B"}));
    const std::string text = ReadWholeFile(g_config);
    EXPECT_LT(text.find("{A} = \"3\""), text.find("{B} = \"2\""));
}

TEST_F(SettingsStoreTest, PathsAndMissingEntries)
{
    // Backslashes and forward slashes both separate levels, and a trailing separator is ignored,
    // so all three spellings reach the same Leaf.
    ASSERT_TRUE(CKRSettings::SetStdString("V", m_ns + "\\Sub\\Leaf", "x"));
    EXPECT_EQ(CKRSettings::GetStdString("V", m_ns + "/Sub/Leaf", "-"), "x");
    EXPECT_EQ(CKRSettings::GetStdString("V", m_ns + "/Sub/Leaf/", "-"), "x");
    EXPECT_EQ(CKRSettings::GetSubNameSpaces(m_ns + "/"), (std::list<std::string>{"Sub"}));
    EXPECT_EQ(CKRSettings::GetSubNameSpaces(m_ns + "\\Sub"), (std::list<std::string>{"Leaf"}));

    // No path reaches "Root" itself: the empty path names a child with an empty name.
    EXPECT_TRUE(CKRSettings::GetSubNameSpaces("").empty());
    // The expected text puts V under a section with an empty name, indented one level below the
    // root; RemoveNameSpace("") takes that section away again.
    ASSERT_TRUE(CKRSettings::SetStdString("V", "", "e"));
    EXPECT_EQ(CKRSettings::GetStdString("V", "/", "-"), "e");
    EXPECT_NE(ReadWholeFile(g_config).find("    []\n        {V} = \"e\"\n    [/]\n"), std::string::npos);
    EXPECT_TRUE(CKRSettings::RemoveNameSpace(""));

    // out starts non-empty so the checks below can see that a failed GetBinary leaves it as it
    // was.
    std::vector<char> out = {'k'};
    EXPECT_FALSE(CKRSettings::GetBinary("V", m_ns + "/Nope", out));
    EXPECT_FALSE(CKRSettings::GetBinary("Nope", m_ns + "/Sub/Leaf", out));
    EXPECT_EQ(out, std::vector<char>{'k'});
    EXPECT_EQ(CKRSettings::GetStdString("V", m_ns + "/Sub/Nope", "-"), "-");
    EXPECT_TRUE(CKRSettings::GetValuesNames(m_ns + "/Nope").empty());
    EXPECT_TRUE(CKRSettings::GetSubNameSpaces(m_ns + "/Nope").empty());
}

TEST_F(SettingsStoreTest, RemovalSavesOnlyWhenSomethingWasRemoved)
{
    ASSERT_TRUE(CKRSettings::SetStdString("V", m_ns + "/Sub/Leaf", "x"));
    // An unchanged inode after the three failed removals shows that none of them saved.
    const ino_t before = Inode(g_config);
    EXPECT_FALSE(CKRSettings::RemoveNameSpace(m_ns + "/Nope"));
    EXPECT_FALSE(CKRSettings::RemoveValue("Nope", m_ns));
    EXPECT_FALSE(CKRSettings::RemoveValue("Seed", m_ns + "/Nope"));
    EXPECT_EQ(Inode(g_config), before);

    // Removing Seed leaves the namespace in place with no values; removing Sub takes Leaf and its
    // value with it.
    EXPECT_TRUE(CKRSettings::RemoveValue("Seed", m_ns));
    EXPECT_TRUE(CKRSettings::GetValuesNames(m_ns).empty());
    EXPECT_TRUE(CKRSettings::RemoveNameSpace(m_ns + "/Sub"));
    EXPECT_TRUE(CKRSettings::GetSubNameSpaces(m_ns).empty());
    EXPECT_EQ(CKRSettings::GetStdString("V", m_ns + "/Sub/Leaf", "-"), "-");
    const std::string text = ReadWholeFile(g_config);
    EXPECT_EQ(text.find("Sub"), std::string::npos);
    EXPECT_EQ(text.find("{Seed}"), std::string::npos);
}

TEST_F(SettingsStoreTest, TransactionWritesOnceAtCommit)
{
    const ino_t before = Inode(g_config);
    // Two starts and one commit: nothing reaches the file before Commit, and afterwards, as the
    // last check shows, each change saves at once again.
    CKRSettings::StartTransaction();
    EXPECT_TRUE(CKRSettings::SetStdString("A", m_ns, "1"));
    CKRSettings::StartTransaction();
    EXPECT_TRUE(CKRSettings::SetInt("B", m_ns, 2));
    // The removal inside the transaction is held back as well.
    EXPECT_TRUE(CKRSettings::RemoveValue("Seed", m_ns));
    EXPECT_EQ(Inode(g_config), before);
    EXPECT_EQ(ReadWholeFile(g_config).find("{A}"), std::string::npos);

    EXPECT_TRUE(CKRSettings::Commit());
    const std::string text = ReadWholeFile(g_config);
    EXPECT_NE(text.find("{A} = \"1\""), std::string::npos);
    EXPECT_NE(text.find("{B} = \"2\""), std::string::npos);
    EXPECT_EQ(text.find("{Seed}"), std::string::npos);

    const ino_t committed = Inode(g_config);
    EXPECT_TRUE(CKRSettings::SetStdString("C", m_ns, "3"));
    EXPECT_NE(Inode(g_config), committed);
}

TEST_F(SettingsStoreTest, AnotherThreadsSaveIsInTheFileWhenItAnswersWhileATransactionIsOpen)
{
    // HeldTransaction is given "Mine", m_ns and "1"; the checks below expect that value in the
    // file together with the other thread's value.
    testing_support::HeldTransaction held("Mine", m_ns, "1");
    ASSERT_TRUE(held.Opened());

    std::atomic<bool> answered{false};
    bool otherResult = false;
    std::string fileAtAnswer;
    // The thread records the file text right after its own call returns, so the text shows what
    // had been saved by the time it answered.
    std::thread other([&] {
        otherResult = CKRSettings::SetStdString("Theirs", m_ns, "2");
        fileAtAnswer = ReadWholeFile(g_config);
        answered = true;
    });
    // The other thread's save waits for the transaction instead of answering unsaved.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // answered is atomic because this thread reads it while the other thread may write it.
    EXPECT_FALSE(answered);
    EXPECT_TRUE(held.Commit());
    other.join();

    EXPECT_TRUE(otherResult);
    EXPECT_NE(fileAtAnswer.find("{Theirs} = \"2\""), std::string::npos) << fileAtAnswer;
    EXPECT_NE(fileAtAnswer.find("{Mine} = \"1\""), std::string::npos) << fileAtAnswer;
}

TEST_F(SettingsStoreTest, SaveWritesANewFileOfMode0600AndRenamesIt)
{
    const std::string old = g_folder + "/old.cfg";
    // A second hard link keeps the old inode reachable, so its content can be checked after the
    // save.
    ASSERT_EQ(link(g_config.c_str(), old.c_str()), 0);
    ASSERT_EQ(chmod(g_config.c_str(), 0644), 0);
    const std::string oldText = ReadWholeFile(g_config);
    const ino_t before = Inode(g_config);

    // The mask is cleared so that the 0600 seen afterwards comes from the store and not from the
    // process umask; the old mask is put back before any assertion can return early.
    const mode_t mask = umask(0);
    const bool saved = CKRSettings::SetStdString("New", m_ns, "1");
    umask(mask);
    ASSERT_TRUE(saved);

    // The old file was never truncated: its other name still holds the old content.
    EXPECT_EQ(ReadWholeFile(old), oldText);
    EXPECT_NE(Inode(g_config), before);
    struct stat st;
    ASSERT_EQ(stat(g_config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the two names are listed, so no temporary file is left beside the settings file.
    EXPECT_EQ(FolderEntries(g_folder), (std::set<std::string>{"config.cfg", "old.cfg"}));
    unlink(old.c_str());
}

TEST_F(SettingsStoreTest, FailedSaveReturnsFalseAndTheChangeWaitsInMemory)
{
    const std::string away = g_base + "/away";
    // Moving the whole folder away makes every save fail while the in-memory store stays intact.
    ASSERT_EQ(rename(g_folder.c_str(), away.c_str()), 0);
    EXPECT_FALSE(CKRSettings::SetStdString("S", m_ns, "1"));
    EXPECT_FALSE(CKRSettings::SetWString("W", m_ns, L"2"));
    EXPECT_FALSE(CKRSettings::SetBool("B", m_ns, true));
    EXPECT_FALSE(CKRSettings::SetInt("I", m_ns, 4));
    // SetBinary returns nothing, so its change is checked only in the file written later.
    CKRSettings::SetBinary("X", m_ns, {'5'});
    CKRSettings::StartTransaction();
    // Inside a transaction the set succeeds because nothing is written yet; the failure shows at
    // Commit.
    EXPECT_TRUE(CKRSettings::SetStdString("T", m_ns, "6"));
    EXPECT_FALSE(CKRSettings::Commit());
    ASSERT_EQ(rename(away.c_str(), g_folder.c_str()), 0);

    EXPECT_EQ(CKRSettings::GetStdString("S", m_ns, "-"), "1");
    EXPECT_EQ(FolderEntries(g_folder), (std::set<std::string>{"config.cfg"}));
    // The log line carries the system error text, here for the missing folder.
    EXPECT_NE(ReadWholeFile(g_base + "/test.log").find("not saved: No such file or directory"), std::string::npos);

    // One successful save writes every change that waited in memory, the transaction's T included.
    ASSERT_TRUE(CKRSettings::SetStdString("After", m_ns, "7"));
    const std::string text = ReadWholeFile(g_config);
    for (const char* line : {"{S} = \"1\"", "{B} = \"1\"", "{I} = \"4\"", "{X} = \"5\"", "{T} = \"6\""})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(SettingsStoreTest, FailedWriteLeavesTheOldFileWhole)
{
    const std::string oldText = ReadWholeFile(g_config);
    // One mebibyte, four times the 256 KiB file size limit set below.
    const std::string big(1 << 20, 'x');

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 256 * 1024;
    // With SIGXFSZ ignored, passing RLIMIT_FSIZE makes the write fail with "File too large"
    // instead of ending the process; the limit and the handler are restored before any check.
    sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool result = CKRSettings::SetStdString("Big", m_ns, big);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(result);
    EXPECT_EQ(ReadWholeFile(g_config), oldText);
    EXPECT_EQ(FolderEntries(g_folder), (std::set<std::string>{"config.cfg"}));
    EXPECT_NE(ReadWholeFile(g_base + "/test.log").find("not saved: File too large"), std::string::npos);
    // The value stays in memory after the failed save, and removing it keeps later saves of the
    // shared file small.
    EXPECT_TRUE(CKRSettings::RemoveValue("Big", m_ns));
}

TEST_F(SettingsStoreTest, NamesTheFileCannotCarryBackAreRefused)
{
    struct Case {
        std::string name;
        std::string path; // below the test's namespace
    };
    // Refused names hold blanks, dashes, line breaks, braces, quotes or non-ASCII bytes. Refused
    // path parts hold blanks, colons, dots, underscores, non-ASCII bytes or brackets, while
    // underscores are accepted in value names, as a_B9 below shows.
    const Case refused[] = {
        {"a b", ""},  {"a-b", ""},      {"a\nb", ""},     {"a}b", ""},       {"a\"b", ""},
        {"\xc3\xa4", ""}, {"ok", "/Dev ices"}, {"ok", "/aa:bb:cc"}, {"ok", "/x.y"}, {"ok", "/a_b"},
        {"ok", "/\xc3\xa4"}, {"ok", "/A]"},
    };
    for (const Case& c : refused) {
        const std::string path = m_ns + c.path;
        const ino_t before = Inode(g_config);
        EXPECT_FALSE(CKRSettings::SetStdString(c.name, path, "v")) << c.name << c.path;
        EXPECT_FALSE(CKRSettings::SetWString(c.name, path, L"v")) << c.name << c.path;
        EXPECT_FALSE(CKRSettings::SetBool(c.name, path, true)) << c.name << c.path;
        EXPECT_FALSE(CKRSettings::SetInt(c.name, path, 1)) << c.name << c.path;
        CKRSettings::SetBinary(c.name, path, {'v'});
        // No refused case may save, so the inode stays the same, SetBinary included.
        EXPECT_EQ(Inode(g_config), before) << c.name << c.path;
        // In a transaction the refusal happens at the set itself, and the commit with nothing in
        // it succeeds.
        CKRSettings::StartTransaction();
        EXPECT_FALSE(CKRSettings::SetStdString(c.name, path, "v")) << c.name << c.path;
        EXPECT_TRUE(CKRSettings::Commit());
    }
    EXPECT_EQ(CKRSettings::GetValuesNames(m_ns), (std::list<std::string>{"Seed"}));
    EXPECT_TRUE(CKRSettings::GetSubNameSpaces(m_ns).empty());
    EXPECT_EQ(ReadWholeFile(g_config).find("ok"), std::string::npos);

    // A value with quotes and a line break, under a path with digits and a backslash, must survive
    // a save and a fresh load.
    ASSERT_TRUE(CKRSettings::SetStdString("a_B9", m_ns + "/Sub9\\X", "\"quoted\"\nand more"));
    CKRSettingsNameSpace reread("Root", nullptr);
    size_t badLine = 0;
    ASSERT_EQ(CKRSettings::LoadFile(g_config, &reread, badLine), 0);
    // Printing the reloaded tree must give the file's exact text, so saving and loading mirror
    // each other.
    EXPECT_EQ(Print(reread), ReadWholeFile(g_config));
    EXPECT_EQ(reread.FindNameSpace(m_ns + "/Sub9/X")->GetStdStringValue("a_B9", "-"), "\"quoted\"\nand more");
}
