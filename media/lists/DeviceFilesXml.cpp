/*
 * Reads and writes the per-device file lists. Reading tries the exact-form scanner first and turns
 * to the property-tree reader only for texts the scanner rejects, after a nesting check. Writing
 * appends to one string and tracks which start tag still lacks its '>', so that an element with no
 * children can close as "/>".
 */
#include "media/lists/DeviceFilesXml.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/XMLNesting.h"
#include "platform/XmlText.h"

namespace pt = boost::property_tree;

namespace {

// Root, Device, File and its attributes: these files never nest deeper than this, and the
// XML reader recurses per level, so it must not be handed thousands of them.
const int kMaxNesting = 32;

} // namespace

void ReadDeviceFilesXml(const boost::filesystem::path& path, const std::string& consequence,
                        const DeviceFileVisit& onFile)
{
    // A file that cannot be opened, a missing one included, reads as empty with no log entry.
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        CKRLog::LogData("Can't read " + path.string() + "; " + consequence);
        return;
    }
    if (ScanDeviceFilesXml(text, onFile))
        return;
    const auto damaged = [&](const std::string& reason) {
        CKRLog::LogData("Damaged " + path.string() + " (" + reason + "); " + consequence);
    };
    if (!XMLNestingWithin(text.data(), text.size(), kMaxNesting)) {
        damaged("nesting");
        return;
    }
    pt::ptree document;
    try {
        std::istringstream stream(text);
        // The classic locale keeps the parse independent of the process's global locale.
        stream.imbue(std::locale::classic());
        pt::read_xml(stream, document, pt::xml_parser::trim_whitespace);
    } catch (const pt::ptree_error& e) {
        damaged(e.what());
        return;
    }
    // The first element that is not a comment must be Root; a document holding only comments
    // yields nothing and is not logged.
    const pt::ptree* root = nullptr;
    for (const pt::ptree::value_type& child : document) {
        if (child.first == "<xmlcomment>")
            continue;
        if (child.first != "Root") {
            damaged("no Root");
            return;
        }
        root = &child.second;
        break;
    }
    if (!root)
        return;
    for (const pt::ptree::value_type& device : *root) {
        // Other children, such as Root's own attributes, are skipped, as are non-File children of
        // a Device.
        if (device.first != "Device")
            continue;
        // A Device without a mac attribute passes an empty MAC to onFile.
        const std::string mac = device.second.get<std::string>("<xmlattr>.mac", "");
        for (const pt::ptree::value_type& file : device.second) {
            if (file.first != "File")
                continue;
            XmlAttributes attributes;
            if (const auto listed = file.second.get_child_optional("<xmlattr>"))
                for (const pt::ptree::value_type& attribute : *listed)
                    attributes.emplace_back(attribute.first, attribute.second.data());
            onFile(mac, attributes);
        }
    }
}

CDeviceFilesXmlText::CDeviceFilesXmlText()
    : m_Text("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root"), m_bRootOpen(true), m_bDeviceOpen(false),
      m_bDeviceHasFiles(false)
{
}

void CDeviceFilesXmlText::CloseDevice()
{
    if (!m_bDeviceOpen)
        return;
    // A device that got Files ends with an end tag; one without them closes its start tag as an
    // empty element.
    m_Text += m_bDeviceHasFiles ? "</Device>" : "/>";
    m_bDeviceOpen = false;
}

void CDeviceFilesXmlText::StartDevice(const std::string& mac)
{
    CloseDevice();
    if (m_bRootOpen) {
        m_Text += '>';
        m_bRootOpen = false;
    }
    m_Text += "<Device";
    AppendXmlAttribute(m_Text, "mac", mac);
    m_bDeviceOpen = true;
    m_bDeviceHasFiles = false;
}

void CDeviceFilesXmlText::AddFile(const char* firstName, std::string_view firstValue, const char* secondName,
                                  std::string_view secondValue)
{
    // The first File of a device completes the Device start tag; so AddFile must come after a
    // StartDevice.
    if (!m_bDeviceHasFiles) {
        m_Text += '>';
        m_bDeviceHasFiles = true;
    }
    m_Text += "<File";
    AppendXmlAttribute(m_Text, firstName, firstValue);
    AppendXmlAttribute(m_Text, secondName, secondValue);
    m_Text += "/>";
}

std::string CDeviceFilesXmlText::Finish()
{
    CloseDevice();
    // With no device started, the root closes as "<Root/>". Otherwise the last device is closed
    // and "</Root>" follows, so StartDevice and then Finish give <Root><Device mac="..."/></Root>
    // after the declaration.
    m_Text += m_bRootOpen ? "/>" : "</Root>";
    return std::move(m_Text);
}

bool WriteDeviceFilesXml(const boost::filesystem::path& path, const std::string& text)
{
    const int error = ReplaceFileAtomically(path.string(), text);
    // A nonzero result is taken as an errno value for the log text.
    if (error != 0)
        CKRLog::LogData("Can't write " + path.string() + ": " + std::strerror(error));
    return error == 0;
}
