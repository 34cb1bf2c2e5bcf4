/*
 * Reads and writes the per-device XML lists with Boost.PropertyTree. Reading loads the whole file
 * and checks nesting depth before parsing. It then requires the first non-comment top element to
 * be Root and calls onFile for each File child of each Device child. Writing serializes in the
 * classic locale and hands the bytes to ReplaceFileAtomically.
 */
#include "media/DeviceFilesXml.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>

#include <boost/property_tree/xml_parser.hpp>

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/XMLNesting.h"

namespace pt = boost::property_tree;

namespace {

// Root, Device, File and its attributes: these files never nest deeper than this, and the
// XML reader recurses per level, so it must not be handed thousands of them.
const int kMaxNesting = 32;

} // namespace

void ReadDeviceFilesXml(const boost::filesystem::path& path, const std::string& consequence,
                        const std::function<void(const std::string&, const pt::ptree&)>& onFile)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    // A file that cannot be opened, such as one that does not exist, reads as empty without a log.
    if (!in)
        return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() after the whole read catches a failure partway through, which the open check above
    // cannot.
    if (in.bad()) {
        CKRLog::LogData("Can't read " + path.string() + "; " + consequence);
        return;
    }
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
        // The classic locale keeps parsing independent of the process locale.
        stream.imbue(std::locale::classic());
        pt::read_xml(stream, document, pt::xml_parser::trim_whitespace);
    } catch (const pt::ptree_error& e) {
        damaged(e.what());
        return;
    }
    // Comments before the root are skipped. A document holding only comments has no root and reads
    // as empty without a log.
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
        if (device.first != "Device")
            continue;
        // A Device without a mac attribute gives the empty string, and its files are still passed
        // on.
        const std::string mac = device.second.get<std::string>("<xmlattr>.mac", "");
        for (const pt::ptree::value_type& file : device.second) {
            if (file.first == "File")
                onFile(mac, file.second);
        }
    }
}

bool WriteDeviceFilesXml(const boost::filesystem::path& path, const pt::ptree& document)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    try {
        pt::write_xml(text, document, pt::xml_writer_settings<std::string>(' ', 0, "utf-8"));
    } catch (const pt::ptree_error& e) {
        CKRLog::LogData("Can't build " + path.string() + ": " + e.what());
        return false;
    }
    // A nonzero result is an error number, which is why it is passed to strerror.
    const int error = ReplaceFileAtomically(path.string(), text.str());
    if (error != 0)
        CKRLog::LogData("Can't write " + path.string() + ": " + std::strerror(error));
    return error == 0;
}
