/*
 * Checks the device file list reader against Boost's property tree reader on the same text. Read
 * writes the text to a file and collects each (MAC, attributes) pair that ReadDeviceFilesXml
 * delivers, and ReadByTree builds the same pairs with a ptree. Documents in the form
 * CDeviceFilesXmlText writes are expected to be accepted by ScanDeviceFilesXml, and any other form
 * makes it return false. In both cases Read must match the tree, and a truncated document must
 * deliver nothing.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "media/lists/DeviceFilesXml.h"
#include "support/TempDir.h"
#include "support/TempLog.h"

namespace pt = boost::property_tree;
using media_test::TempDir;

namespace {

::testing::Environment* const g_log = ::testing::AddGlobalTestEnvironment(new media_test::TempLog);

const std::string kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// One File element as read: the device's MAC and the attributes in document order.
using Entry = std::pair<std::string, XmlAttributes>;

// Every call rewrites the same files.xml in the directory. The callback appends in delivery order,
// so comparing with ReadByTree also checks the order of devices, files and attributes.
std::vector<Entry> Read(const TempDir& dir, const std::string& text)
{
    media_test::WriteFile(dir.File("files.xml"), text);
    std::vector<Entry> entries;
    ReadDeviceFilesXml(dir.File("files.xml"), "test",
                       [&](const std::string& mac, const XmlAttributes& file) { entries.emplace_back(mac, file); });
    return entries;
}

// What the property tree makes of the same document.
std::vector<Entry> ReadByTree(const std::string& text)
{
    pt::ptree document;
    std::istringstream in(text);
    // trim_whitespace keeps indentation between elements from turning into element data. get_child
    // throws if there is no Root element.
    pt::read_xml(in, document, pt::xml_parser::trim_whitespace);
    std::vector<Entry> entries;
    for (const auto& device : document.get_child("Root")) {
        if (device.first != "Device")
            continue;
        // A Device without a mac attribute yields an empty MAC here, and its files are still
        // listed.
        const std::string mac = device.second.get<std::string>("<xmlattr>.mac", "");
        for (const auto& file : device.second) {
            if (file.first != "File")
                continue;
            XmlAttributes attributes;
            // A File with no attributes has no <xmlattr> child, so it still counts as an entry,
            // with an empty attribute list.
            if (const auto listed = file.second.get_child_optional("<xmlattr>"))
                for (const auto& attribute : *listed)
                    attributes.emplace_back(attribute.first, attribute.second.data());
            entries.emplace_back(mac, attributes);
        }
    }
    return entries;
}

// Covers the five XML markup characters, multi-byte UTF-8, a value of spaces only, an empty value,
// a second attribute name and a device that gets no files.
std::string Written()
{
    CDeviceFilesXmlText text;
    text.StartDevice("02:00:00:00:00:01");
    text.AddFile("path", "Photo/a&b <c> \"d\" 'e'.jpg", "hash", "00ff");
    text.AddFile("path", "Photo/\xc3\xa9t\xc3\xa9 \xe2\x98\x80.jpg", "hash", "   ");
    text.AddFile("path", "Video/x.mp4", "hash", "");
    // This device is followed at once by another StartDevice, so it holds no File elements.
    text.StartDevice("");
    text.StartDevice("02:00:00:00:00:02");
    text.AddFile("path", "Photo/>.jpg", "lmd", "2024-03-01 10:20:30");
    return text.Finish();
}

} // namespace

TEST(DeviceFilesXml, WhatTheServiceWritesIsReadStraightAndAsTheTreeReadsIt)
{
    TempDir dir;
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"written", Written()},
        {"empty root", kHead + "<Root/>"},
        {"device without files", kHead + "<Root><Device mac=\"m\"/></Root>"},
        {"file without attributes", kHead + "<Root><Device><File/></Device></Root>"},
        {"repeated attribute", kHead + "<Root><Device mac=\"m\"><File path=\"a\" path=\"b\"/></Device></Root>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scanner must accept each form the writer can produce, including the degenerate
        // hand-written ones.
        EXPECT_TRUE(ScanDeviceFilesXml(c.text, [](const std::string&, const XmlAttributes&) {}));
        EXPECT_EQ(Read(dir, c.text), ReadByTree(c.text));
    }
    // Three files under the first device plus one under the last; the empty-MAC device contributes
    // none.
    ASSERT_EQ(Read(dir, Written()).size(), 4u);
    // The first attribute of the first file is path, with its escaped characters restored.
    EXPECT_EQ(Read(dir, Written())[0].second[0].second, "Photo/a&b <c> \"d\" 'e'.jpg");
}

TEST(DeviceFilesXml, AnyOtherFormIsLeftToTheTreeAndReadTheSame)
{
    TempDir dir;
    const std::string file = "<File path=\"p.jpg\" hash=\"h\"/>";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"indented", kHead + "<Root>\n  <Device mac=\"m\">\n    " + file + "\n  </Device>\n</Root>\n"},
        {"no declaration", "<Root><Device mac=\"m\">" + file + "</Device></Root>"},
        {"comment", kHead + "<!-- kept by hand --><Root><Device mac=\"m\">" + file + "</Device></Root>"},
        {"character references", kHead + "<Root><Device mac=\"m\"><File path=\"&#233;&#x41;.jpg\"/></Device></Root>"},
        {"single quotes", kHead + "<Root><Device mac='m'><File path='q.jpg'/></Device></Root>"},
        {"other elements", kHead + "<Root><Other/><Device mac=\"m\"><Note/>" + file + "</Device></Root>"},
        {"tab in a value", kHead + "<Root><Device mac=\"m\"><File path=\"a\tb.jpg\"/></Device></Root>"},
        {"end tag with space", kHead + "<Root><Device mac=\"m\">" + file + "</Device ></Root>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case differs from the written form in one way, and the scanner is expected to
        // decline it.
        EXPECT_FALSE(ScanDeviceFilesXml(c.text, [](const std::string&, const XmlAttributes&) {}));
        const std::vector<Entry> read = Read(dir, c.text);
        EXPECT_EQ(read, ReadByTree(c.text));
        // Guards against the equality holding only because both readers returned nothing.
        EXPECT_FALSE(read.empty());
    }
}

TEST(DeviceFilesXml, ADamagedFileDeliversNothing)
{
    TempDir dir;
    const std::string whole = Written();
    // Two cuts: one without the last three bytes, which fall inside the closing Root tag, and one
    // at the halfway point.
    for (const std::string& text : {whole.substr(0, whole.size() - 3), whole.substr(0, whole.size() / 2)}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ScanDeviceFilesXml(text, [](const std::string&, const XmlAttributes&) {}));
        // Nothing is delivered, not even the devices that lie wholly before the cut.
        EXPECT_TRUE(Read(dir, text).empty());
    }
}
