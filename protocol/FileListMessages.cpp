/*
 * Builds the XML trees of several responses and reads several request bodies. Each CreateNodeData
 * overload appends one element under the creator's root node. It writes the record's fields as
 * attributes through "<xmlattr>." paths, which is how the property tree names attributes; lists
 * get one child per entry. Each ParseRecord overload parses a body with CXMLParser under the given
 * size limit and answers false when parsing failed. Otherwise it fills its output from attributes
 * under "Root", with a default passed for each attribute.
 */
#include "protocol/FileListMessages.h"

#include "media/send/BalancedFileInfo.h"
#include "media/MediaEnums.h"
#include "media/MediaFile.h"
#include "media/lists/MediaFileList.h"
#include "media/SharedConstants.h"
#include "media/SyncDate.h"

namespace pt = boost::property_tree;

void CreateNodeData(CResponseCreatorServer& creator, const CTransferInfo& record)
{
    pt::ptree& element = AppendChild(creator.GetRootNode(), "TransferInfo");
    // Each TransferInfo element carries packetsize and hash; the Ext form below adds a name.
    CKRXMLWorker::PutUInt64(element, "<xmlattr>.packetsize", record.m_llSize);
    CKRXMLWorker::PutText(element, "<xmlattr>.hash", record.m_strHash);
}

void CreateNodeData(CResponseCreatorServer& creator, const CTransferInfoExt& record)
{
    pt::ptree& element = AppendChild(creator.GetRootNode(), "TransferInfoExt");
    CKRXMLWorker::PutUInt64(element, "<xmlattr>.packetsize", record.m_Info.m_llSize);
    CKRXMLWorker::PutText(element, "<xmlattr>.hash", record.m_Info.m_strHash);
    // The file name is a wide string, so it goes through PutWText rather than PutText.
    CKRXMLWorker::PutWText(element, "<xmlattr>.name", record.m_wstrFileName);
}

void CreateNodeData(CResponseCreatorServer& creator, const CBalancedFileList& record)
{
    pt::ptree& list = AppendChild(creator.GetRootNode(), "BalancedFileList");
    // Entries are written in list order, each as one File element with relp, hash, size, lmd and
    // lrb attributes.
    for (const CBalancedFile& entry : record.m_listFiles) {
        pt::ptree& file = AppendChild(list, "File");
        CKRXMLWorker::PutWText(file, "<xmlattr>.relp", entry.m_File.m_wstrPath);
        CKRXMLWorker::PutText(file, "<xmlattr>.hash", entry.m_strHash);
        CKRXMLWorker::PutUInt64(file, "<xmlattr>.size", entry.m_llSize);
        CKRXMLWorker::PutDate(file, "<xmlattr>.lmd", entry.m_File.m_LastModDate);
        CKRXMLWorker::PutUInt64(file, "<xmlattr>.lrb", entry.m_File.m_llLastReceivedByte);
    }
}

void CreateNodeData(CResponseCreatorServer& creator, const CMediaFileListExt& record)
{
    pt::ptree& list = AppendChild(creator.GetRootNode(), "FileListExt");
    // Reverse iteration writes the files from the map's last key to its first.
    for (auto it = record.m_mapFilesByTime.rbegin(); it != record.m_mapFilesByTime.rend(); ++it) {
        const CMediaFileExt& entry = it->second;
        pt::ptree& file = AppendChild(list, "FileExt");
        CKRXMLWorker::PutWText(file, "<xmlattr>.relativepath", entry.m_File.m_wstrPath);
        CKRXMLWorker::PutDate(file, "<xmlattr>.lastmoddate", entry.m_File.m_LastModDate);
        CKRXMLWorker::PutInt(file, "<xmlattr>.filetype", entry.m_File.m_FileType);
        CKRXMLWorker::PutText(file, "<xmlattr>.ownermac", entry.m_strOwnerMac);
        CKRXMLWorker::PutUInt64(file, "<xmlattr>.filesize", entry.m_llFileSize);
        CKRXMLWorker::PutText(file, "<xmlattr>.hash", entry.m_strHash);
        CKRXMLWorker::PutBool(file, "<xmlattr>.new", entry.m_bNew);
    }
}

void CreateNodeData(CResponseCreatorServer& creator, const CNewFilesInfo& record)
{
    pt::ptree& element = AppendChild(creator.GetRootNode(), "NewFilesInfo");
    // Only the count is written, as the quantity attribute.
    CKRXMLWorker::PutUInt64(element, "<xmlattr>.quantity", record.m_llCount);
}

void CreateNodeData(CResponseCreatorServer& creator, const std::vector<CDeviceShortInfo>& record)
{
    pt::ptree& list = AppendChild(creator.GetRootNode(), "DeviceList");
    for (const CDeviceShortInfo& entry : record) {
        pt::ptree& device = AppendChild(list, "Device");
        CKRXMLWorker::PutWText(device, "<xmlattr>.name", entry.m_wstrName);
        CKRXMLWorker::PutText(device, "<xmlattr>.mac", entry.m_strMac);
        CKRXMLWorker::PutInt(device, "<xmlattr>.type", entry.m_DeviceType);
        CKRXMLWorker::PutInt(device, "<xmlattr>.os", entry.m_DeviceOS);
    }
}

bool ParseRecord(const std::vector<char>& body, CMediaFileExt& file, int& scale, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    // On a failed parse, false is returned and both file and scale keep their previous values.
    if (parser.m_bFailed)
        return false;
    const pt::ptree& tree = parser.m_Tree;
    // Reading into a fresh record and assigning it at the end replaces file whole. Fields the body
    // does not carry, such as the hash and size, take their default-constructed values rather than
    // keeping old ones.
    CMediaFileExt read;
    read.m_strOwnerMac = CKRXMLWorker::GetText(tree, "Root.FileExt.<xmlattr>.ownermac", "");
    read.m_File.SetFilePath(CKRXMLWorker::GetWText(tree, "Root.FileExt.<xmlattr>.relativepath", L""));
    read.m_File.m_FileType = CKRXMLWorker::GetInt(tree, "Root.FileExt.<xmlattr>.filetype", eFileTypePhoto);
    // The date starts from strUnknownDate, and the same text is the default passed for a missing
    // lastmoddate attribute.
    read.m_File.m_LastModDate = CSyncDate(strUnknownDate);
    read.m_File.m_LastModDate.SetDate(CKRXMLWorker::GetText(tree, "Root.FileExt.<xmlattr>.lastmoddate", strUnknownDate));
    read.m_File.m_llLastReceivedByte = CKRXMLWorker::GetUInt64(tree, "Root.FileExt.<xmlattr>.lastreceivedbyte", 0);
    // scale comes from a separate FileScaleType element, not from FileExt, with eScaleOriginal as
    // its default.
    scale = CKRXMLWorker::GetInt(tree, "Root.FileScaleType.<xmlattr>.type", eScaleOriginal);
    file = read;
    return true;
}

bool ParseRecord(const std::vector<char>& body, CBalancedFileInfo& out, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    // Only the path and the last received byte are set; every other field of out keeps its value.
    out.m_wstrPath = CKRXMLWorker::GetWText(parser.m_Tree, "Root.BalancedFile.<xmlattr>.relp", L"");
    out.m_llLastReceivedByte = CKRXMLWorker::GetUInt64(parser.m_Tree, "Root.BalancedFile.<xmlattr>.lrb", 0);
    return true;
}

bool ParseRecord(const std::vector<char>& body, CRequestMediaFileList& out, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    out.m_strMac = CKRXMLWorker::GetText(parser.m_Tree, "Root.FileListInfo.<xmlattr>.mac", "");
    // -1 is the default passed for filetypes when the attribute is absent.
    out.m_nFileTypes = CKRXMLWorker::GetInt(parser.m_Tree, "Root.FileListInfo.<xmlattr>.filetypes", -1);
    return true;
}

bool ParseRecord(const std::vector<char>& body, std::vector<CDeviceShortInfo>& out, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    if (parser.m_bFailed)
        return false;
    // Each Device child of Root.DeviceList is handed to the lambda. Entries are appended to out,
    // which is not cleared here, so anything it already held stays ahead of them.
    CKRXMLWorker::ReadList(parser.m_Tree, "Root.DeviceList", "Device", [&out](const pt::ptree& device) {
        CDeviceShortInfo entry;
        entry.m_wstrName = CKRXMLWorker::GetWText(device, "<xmlattr>.name", L"");
        entry.m_strMac = CKRXMLWorker::GetText(device, "<xmlattr>.mac", "");
        // Type and OS are read as ints, with 0 as the default, and cast to their enums.
        entry.m_DeviceType = static_cast<DeviceType>(CKRXMLWorker::GetInt(device, "<xmlattr>.type", 0));
        entry.m_DeviceOS = static_cast<DeviceOS>(CKRXMLWorker::GetInt(device, "<xmlattr>.os", 0));
        out.push_back(entry);
    });
    return true;
}
