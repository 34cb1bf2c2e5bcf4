/*
 * Writes and reads the file-list and upload messages. To read a device's file list, the code first
 * tries ScanListedFiles on a text within the size limit, and falls back to a CXMLParser tree. Both
 * paths hand the same five attribute pointers, null when absent, to AddListedFile, so an entry is
 * built the same way either way. The defaults are the unknown file name, the unknown date, type 1
 * and offset 0.
 */
#include "protocol/FileMessages.h"

#include <cstdint>

#include "media/MediaFile.h"
#include "media/lists/MediaFileList.h"
#include "media/SharedConstants.h"
#include "media/SyncDate.h"
#include "protocol/FileListScan.h"

namespace pt = boost::property_tree;

namespace {

// The date text of an attribute, or the default when it is absent or not a date.
std::string DateText(const std::string* value)
{
    const std::string text = CKRXMLWorker::TextOr(value, strUnknownDate);
    // A text that parses to a special time, such as not-a-date, is replaced by strUnknownDate.
    return CSyncDate(text).m_Time.is_special() ? strUnknownDate : text;
}

std::string DateText(const pt::ptree& node, const std::string& path)
{
    const boost::optional<std::string> text = node.get_optional<std::string>(path);
    return DateText(text.get_ptr());
}

// One File entry of a device's list from its attribute values (null: absent).
void AddListedFile(CMediaFileList& out, const std::string* relative, const std::string* date,
                   const std::string* type, const std::string* offset, const std::string* absolute)
{
    // Built once. The narrow name is widened one char to one wchar_t.
    static const std::wstring unknown(strUnknownFileName.begin(), strUnknownFileName.end());
    static const CSyncDate unknownDate(strUnknownDate);
    // The date is read once: a text that is not one stands for the default.
    CMediaFile entry;
    entry.SetFilePath(CKRXMLWorker::WTextOr(relative, unknown));
    // One CSyncDate is made from the text and replaced by the default when special, instead of
    // checking the text and parsing it again.
    entry.m_LastModDate = CSyncDate(CKRXMLWorker::TextOr(date, strUnknownDate));
    if (entry.m_LastModDate.m_Time.is_special())
        entry.m_LastModDate = unknownDate;
    entry.m_FileType = CKRXMLWorker::IntOr(type, 1);
    entry.m_llLastReceivedByte = CKRXMLWorker::UInt64Or(offset, 0);
    // The absolute path is the list key; the relative path sits in the entry.
    out.AddFileToList(CKRXMLWorker::WTextOr(absolute, unknown), std::move(entry));
}

} // namespace

void CreateNodeData(CResponseCreatorServer& creator, const EndFileReceiveResponse& record)
{
    pt::ptree& element = AppendChild(creator.GetRootNode(), "EndFileReceive");
    CKRXMLWorker::PutWText(element, "<xmlattr>.path", record.m_wstrPath);
}

void CreateNodeData(CResponseCreatorServer& creator, const CMediaFileList& record)
{
    pt::ptree& list = AppendChild(creator.GetRootNode(), "FileList");
    for (const auto& entry : record.m_mapFiles) {
        pt::ptree& file = AppendChild(list, "File");
        CKRXMLWorker::PutWText(file, "<xmlattr>.relativepath", entry.second.m_wstrPath);
        CKRXMLWorker::PutWText(file, "<xmlattr>.absolutepath", entry.first);
        CKRXMLWorker::PutInt(file, "<xmlattr>.filetype", entry.second.m_FileType);
        CKRXMLWorker::PutUInt64(file, "<xmlattr>.lastreceivedbyte", entry.second.m_llLastReceivedByte);
    }
}

bool ParseRecord(const std::vector<char>& body, CTransferMediaFileInfo& out, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    const pt::ptree& tree = parser.m_Tree;
    // Absent packetsize reads as UINT64_MAX and absent hash reads as strInvalidHash.
    out.m_Info.m_llSize = CKRXMLWorker::GetUInt64(tree, "Root.TransferInfo.<xmlattr>.packetsize", UINT64_MAX);
    out.m_Info.m_strHash = CKRXMLWorker::GetText(tree, "Root.TransferInfo.<xmlattr>.hash", strInvalidHash);
    out.m_File = CMediaFile(CKRXMLWorker::GetWText(tree, "Root.File.<xmlattr>.relativepath",
                                                   std::wstring(strUnknownFileName.begin(), strUnknownFileName.end())),
                            DateText(tree, "Root.File.<xmlattr>.lastmoddate"),
                            CKRXMLWorker::GetInt(tree, "Root.File.<xmlattr>.filetype", 1),
                            CKRXMLWorker::GetUInt64(tree, "Root.File.<xmlattr>.lastreceivedbyte", 0));
    return true;
}

bool ParseRecord(const std::vector<char>& body, CMediaFileList& out, XMLSizeLimit limit)
{
    // A long list in the plain form is read without a tree, which would take several times the
    // memory of the list itself.
    const std::size_t size = XMLTextLength(body);
    // Too long a text, or one not in the plain form, falls through to the tree reader. A failed
    // scan delivered nothing, so out only gets entries from one path.
    if (XMLTextWithin(body.data(), size, limit) &&
        ScanListedFiles(body.data(), size, [&out](const CScannedAttributes& file) {
            AddListedFile(out, file.Find("relativepath"), file.Find("lastmoddate"), file.Find("filetype"),
                          file.Find("lastreceivedbyte"), file.Find("absolutepath"));
        }))
        return true;
    // The full parser applies the limit itself and reports failure through m_bFailed.
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    CKRXMLWorker::ReadList(parser.m_Tree, "Root.FileList", "File", [&](const pt::ptree& file) {
        // An absent attribute gives an empty optional, whose get_ptr is null, matching a null from
        // Find.
        const auto attribute = [&file](const char* name) {
            return file.get_optional<std::string>(std::string("<xmlattr>.") + name);
        };
        const auto relative = attribute("relativepath");
        const auto date = attribute("lastmoddate");
        const auto type = attribute("filetype");
        const auto offset = attribute("lastreceivedbyte");
        const auto absolute = attribute("absolutepath");
        AddListedFile(out, relative.get_ptr(), date.get_ptr(), type.get_ptr(), offset.get_ptr(), absolute.get_ptr());
    });
    return true;
}
