#include "protocol/FileMessages.h"

#include <cstdint>

#include "media/MediaFile.h"
#include "media/MediaFileList.h"
#include "media/SharedConstants.h"
#include "media/SyncDate.h"

namespace pt = boost::property_tree;

namespace {

// The date text of an attribute, or the default when it is absent or not a date.
std::string DateText(const pt::ptree& node, const std::string& path)
{
    const std::string text = CKRXMLWorker::GetText(node, path, strUnknownDate);
    return CSyncDate(text).m_Time.is_special() ? strUnknownDate : text;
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
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    const std::wstring unknown(strUnknownFileName.begin(), strUnknownFileName.end());
    CKRXMLWorker::ReadList(parser.m_Tree, "Root.FileList", "File", [&](const pt::ptree& file) {
        const CMediaFile entry(CKRXMLWorker::GetWText(file, "<xmlattr>.relativepath", unknown),
                               DateText(file, "<xmlattr>.lastmoddate"),
                               CKRXMLWorker::GetInt(file, "<xmlattr>.filetype", 1),
                               CKRXMLWorker::GetUInt64(file, "<xmlattr>.lastreceivedbyte", 0));
        out.AddFileToList(CKRXMLWorker::GetWText(file, "<xmlattr>.absolutepath", unknown), entry);
    });
    return true;
}
