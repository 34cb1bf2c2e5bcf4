/*
 * Tests CFileHashes, a store reached through static calls that maps a device MAC and a file path
 * to a hash and persists it as XML. Each scenario runs inside InFreshProcess, and Load binds the
 * store to a file before any other call. Commit and SaveConfiguration write the file. Entries
 * reads the result back independently with a Boost property tree. The tests cover exact output
 * bytes, reloads, duplicate entries, hashing a file that has no entry, damaged input and writes
 * that fail partway.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <set>
#include <tuple>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "media/lists/FileHashes.h"
#include "media/store/FileSurveyor.h"
#include "platform/Functions.h"
#include "support/FreshProcess.h"
#include "support/TempDir.h"
#include "support/TempLog.h"

namespace fs = boost::filesystem;
using media_test::InFreshProcess;
using media_test::ReadFile;
using media_test::TempDir;
using media_test::WriteFile;

namespace {

::testing::Environment* const g_log = ::testing::AddGlobalTestEnvironment(new media_test::TempLog);

// Every saved file is expected to begin with this line.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const std::string kHashA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kHashB = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Initialize takes a UTF-16 path, so the UTF-8 temp path is converted.
void Load(const std::string& path) { CFileHashes::Initialize(utf8_to_utf16(path)); }

using Entry = std::tuple<std::string, std::string, std::string>;

// Every child of Root is treated as a device, and only its File children are kept. get throws if a
// File lacks mac, path or hash, so this is used only on files the store itself wrote. A set makes
// the comparison independent of order.
std::set<Entry> Entries(const std::string& path)
{
    boost::property_tree::ptree document;
    boost::property_tree::read_xml(path, document);
    std::set<Entry> entries;
    for (const auto& device : document.get_child("Root"))
        for (const auto& file : device.second)
            if (file.first == "File")
                entries.emplace(device.second.get<std::string>("<xmlattr>.mac"),
                                file.second.get<std::string>("<xmlattr>.path"),
                                file.second.get<std::string>("<xmlattr>.hash"));
    return entries;
}

} // namespace

TEST(FileHashes, EmptyStoreAndEmptyDevice)
{
    TempDir dir;
    const std::string file = dir.File("hashes.cfg");
    InFreshProcess([&] {
        Load(file);
        // A store with no devices is written as a self-closed Root.
        EXPECT_TRUE(CFileHashes::Commit());
        EXPECT_EQ(ReadFile(file), kDeclaration + "<Root/>");
        // A device without entries and a file that cannot be read: no hash, an empty Device.
        EXPECT_EQ(CFileHashes::GetHashForFile("aa:bb", "Photo/x.jpg", dir.File("missing.jpg")), "");
        // The failed lookup still registered the device, which is saved as an empty Device
        // element.
        EXPECT_TRUE(CFileHashes::SaveConfiguration());
        EXPECT_EQ(ReadFile(file), kDeclaration + "<Root><Device mac=\"aa:bb\"/></Root>");
    });
}

TEST(FileHashes, ExactBytesAfterAReload)
{
    TempDir dir;
    const std::string file = dir.File("hashes.cfg");
    // All five markup characters are written as named entities, while the UTF-8 bytes are written
    // unchanged.
    const std::string stored = kDeclaration + "<Root><Device mac=\"aa:bb:cc\"><File path=\"Photo/a&amp;&lt;&gt;&quot;&apos;b "
                                              "\xC3\xA9.jpg\" hash=\"" + kHashA + "\"/></Device></Root>";
    InFreshProcess([&] {
        Load(file);
        CFileHashes::AddFile("aa:bb:cc", fs::path("Photo/a&<>\"'b \xC3\xA9.jpg"), kHashA);
        EXPECT_TRUE(CFileHashes::Commit());
        EXPECT_EQ(ReadFile(file), stored);
    });
    InFreshProcess([&] {
        Load(file);
        // A stored entry is returned without touching the disk path given.
        EXPECT_EQ(CFileHashes::GetHashForFile("aa:bb:cc", "Photo/a&<>\"'b \xC3\xA9.jpg", "/nonexistent"), kHashA);
        EXPECT_TRUE(CFileHashes::Commit());
        // Loading and committing again must reproduce the file byte for byte.
        EXPECT_EQ(ReadFile(file), stored);
    });

    // Missing attributes, a value of spaces only, and children that are not File.
    WriteFile(file, kDeclaration + "<Root><Device mac=\"   \"><File hash=\"h\"/><Other/><File path=\"p\"/></Device></Root>");
    InFreshProcess([&] {
        Load(file);
        // A File without path is stored under "unknownFilename".
        EXPECT_EQ(CFileHashes::GetHashForFile("   ", "unknownFilename", "/nonexistent"), "h");
        // A File without a hash attribute is held with an empty hash.
        EXPECT_EQ(CFileHashes::GetHashForFile("   ", "p", "/nonexistent"), "");
        EXPECT_TRUE(CFileHashes::SaveConfiguration());
        const std::string saved = ReadFile(file);
        // Only the first of the three spaces in the MAC is written as a character reference. The
        // rest of the file is checked as a set through Entries.
        EXPECT_EQ(saved.find(kDeclaration + "<Root><Device mac=\"&#32;  \"><File path="), 0u) << saved;
        EXPECT_EQ(Entries(file), (std::set<Entry>{{"   ", "unknownFilename", "h"}, {"   ", "p", ""}}));
    });
}

TEST(FileHashes, ManyEntriesSurviveAReload)
{
    TempDir dir;
    const std::string file = dir.File("hashes.cfg");
    std::set<Entry> expected;
    // 5 devices times 40 files gives 200 entries, spread over three folders whose names contain a
    // space.
    for (int d = 0; d < 5; ++d)
        for (int f = 0; f < 40; ++f)
            expected.emplace("mac" + std::to_string(d), "Custom/dir " + std::to_string(f % 3) + "/f" + std::to_string(f),
                             std::to_string(d * 100 + f));
    InFreshProcess([&] {
        Load(file);
        for (const Entry& e : expected)
            CFileHashes::AddFile(std::get<0>(e), std::get<1>(e), std::get<2>(e));
        EXPECT_TRUE(CFileHashes::Commit());
    });
    EXPECT_EQ(Entries(file), expected);
    InFreshProcess([&] {
        Load(file);
        // A load followed by a commit with no changes must keep all 200 entries.
        EXPECT_TRUE(CFileHashes::Commit());
    });
    EXPECT_EQ(Entries(file), expected);
}

TEST(FileHashes, EntriesAreKeptUnlessAVerifiedVersionReplacesThem)
{
    TempDir dir;
    const std::string file = dir.File("hashes.cfg");
    WriteFile(file, kDeclaration + "<Root><Device mac=\"m\"><File path=\"Photo/a.jpg\" hash=\"first\"/>"
                                   "<File path=\"Photo/a.jpg\" hash=\"second\"/></Device></Root>");
    InFreshProcess([&] {
        Load(file);
        // When the file holds two entries for one path, the first one read wins.
        EXPECT_EQ(CFileHashes::GetHashForFile("m", "Photo/a.jpg", "/nonexistent"), "first");
        CFileHashes::AddFile("m", "Photo/b.jpg", kHashA);
        // AddFile does not overwrite an existing entry, so kHashA stays.
        CFileHashes::AddFile("m", "Photo/b.jpg", kHashB);
        EXPECT_EQ(CFileHashes::GetHashForFile("m", "Photo/b.jpg", "/nonexistent"), kHashA);
        // Paths equal element by element are one entry.
        CFileHashes::AddFile("m", "Sync Folder//docs/c.txt", kHashA);
        EXPECT_EQ(CFileHashes::GetHashForFile("m", "Sync Folder/docs/c.txt", "/nonexistent"), kHashA);
        // MAC texts are compared exactly.
        EXPECT_EQ(CFileHashes::GetHashForFile("M", "Photo/b.jpg", "/nonexistent"), "");

        // ReplaceFile does overwrite, and returns true.
        EXPECT_TRUE(CFileHashes::ReplaceFile("m", "Photo/b.jpg", kHashB));
        EXPECT_EQ(CFileHashes::GetHashForFile("m", "Photo/b.jpg", "/nonexistent"), kHashB);
        // ReplaceFile also creates the entry for a device the store has not seen.
        EXPECT_TRUE(CFileHashes::ReplaceFile("n", "Video/v.mp4", kHashA));
        EXPECT_EQ(CFileHashes::GetHashForFile("n", "Video/v.mp4", "/nonexistent"), kHashA);
    });
}

TEST(FileHashes, AMissingHashIsComputedOnceFromTheFirstPart)
{
    TempDir dir;
    const std::string file = dir.File("hashes.cfg");
    WriteFile(dir.File("small.jpg"), "abc");
    // The file is 5000 bytes longer than the part that gets hashed, so a whole-file hash would
    // differ.
    std::string big(983040 + 5000, 'q');
    WriteFile(dir.File("big.mp4"), big);
    InFreshProcess([&] {
        Load(file);
        EXPECT_EQ(CFileHashes::GetHashForFile("m", "Photo/small.jpg", dir.File("small.jpg")), kHashA);
        WriteFile(dir.File("small.jpg"), "changed");
        // The changed content is not hashed again: the hash computed on first lookup was stored.
        EXPECT_EQ(CFileHashes::GetHashForFile("m", "Photo/small.jpg", dir.File("small.jpg")), kHashA);
        const std::string first =
            CFileSurveyor::CalculateSHA256(std::vector<char>(big.begin(), big.begin() + 983040));
        EXPECT_EQ(CFileHashes::GetHashForFile("m", "Video/big.mp4", dir.File("big.mp4")), first);
    });
}

TEST(FileHashes, DamagedFilesStartAnEmptyStore)
{
    TempDir dir;
    const std::string file = dir.File("hashes.cfg");
    // Nesting that would exhaust the XML reader's stack, plain and with closing tags hidden in
    // character data and comments.
    std::string deep = "<Root>";
    std::string hidden = "<Root>";
    // 30000 levels of nesting. In the hidden variant each level also carries a closing tag inside
    // CDATA and inside a comment.
    for (int i = 0; i < 30000; ++i) {
        deep += "<a>";
        hidden += "<a><![CDATA[</a>]]><!--></a>-->";
    }
    for (int i = 0; i < 30000; ++i) {
        deep += "</a>";
        hidden += "</a>";
    }
    deep += "</Root>";
    hidden += "</Root>";
    // In order: truncated, wrong root element, not XML, deep nesting, hidden closing tags, and a
    // DOCTYPE.
    const std::string damaged[] = {
        "<Root><Device mac=\"m\"><File path=\"p\" hash=\"h\"/></Device>", // cut short
        kDeclaration + "<Other><Device mac=\"m\"><File path=\"p\" hash=\"h\"/></Device></Other>",
        "not xml at all <<<",
        deep,
        hidden,
        "<!DOCTYPE Root><Root/>",
    };
    for (const std::string& content : damaged) {
        WriteFile(file, content);
        InFreshProcess([&] {
            Load(file);
            // Nothing from the damaged file is loaded.
            EXPECT_EQ(CFileHashes::GetHashForFile("m", "p", "/nonexistent"), "");
            CFileHashes::StartTransaction();
            // The commit replaces the damaged content with a store holding only the device
            // registered by the lookup.
            EXPECT_TRUE(CFileHashes::Commit());
            EXPECT_EQ(ReadFile(file), kDeclaration + "<Root><Device mac=\"m\"/></Root>");
        });
    }
    // An empty file, a declaration alone and a lone comment all load as an empty store.
    for (const std::string& content : {std::string(), kDeclaration, std::string("<!-- nothing -->")}) {
        WriteFile(file, content);
        InFreshProcess([&] {
            Load(file);
            EXPECT_TRUE(CFileHashes::Commit());
            EXPECT_EQ(ReadFile(file), kDeclaration + "<Root/>");
        });
    }
}

TEST(FileHashes, AFailedSaveLeavesTheOldFileWhole)
{
    TempDir dir;
    const std::string file = dir.File("hashes.cfg");
    const std::string old = kDeclaration + "<Root><Device mac=\"m\"><File path=\"p\" hash=\"h\"/></Device></Root>";
    WriteFile(file, old);
    InFreshProcess([&] {
        Load(file);
        // 2000 more entries make the new content far larger than the limit set below.
        for (int i = 0; i < 2000; ++i)
            CFileHashes::AddFile("m", "Photo/" + std::to_string(i), kHashA);
        // A full disk while the new content is written: writes beyond the size limit fail.
        signal(SIGXFSZ, SIG_IGN);
        // The soft limit sits just above the old file's size. The hard limit stays unlimited so it
        // can be lifted again later.
        rlimit limit = {old.size() + 16, RLIM_INFINITY};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_FALSE(CFileHashes::Commit());
        EXPECT_EQ(ReadFile(file), old);
        // Only the old file is in the directory, so no temporary file was left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
        limit.rlim_cur = RLIM_INFINITY;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_TRUE(CFileHashes::SaveConfiguration());
        // 2001 entries: the original p plus the 2000 added ones.
        EXPECT_EQ(Entries(file).size(), 2001u);
    });
    InFreshProcess([&] {
        // The directory does not exist, so the commit must fail.
        CFileHashes::Initialize(utf8_to_utf16(dir.File("no/such/dir/hashes.cfg")));
        EXPECT_FALSE(CFileHashes::Commit());
    });
}
