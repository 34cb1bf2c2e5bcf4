#include "protocol/FileListReply.h"

#include <exception>
#include <string>

#include "media/MediaFileList.h"
#include "platform/Functions.h"
#include "platform/XmlText.h"
#include "protocol/FileListMessages.h"
#include "protocol/MessageAssembly.h"
#include "protocol/MessageHeader.h"

namespace {

const char kEmptyList[] = "<FileListExt/>";

// The FileExt elements of the list, newest first, as the tree writer writes them.
std::string ListEntries(const CMediaFileListExt& list)
{
    std::string text = "<FileListExt>";
    text.reserve(list.m_mapFilesByTime.size() * 256);
    for (auto it = list.m_mapFilesByTime.rbegin(); it != list.m_mapFilesByTime.rend(); ++it) {
        const CMediaFileExt& entry = it->second;
        text += "<FileExt";
        AppendXmlAttribute(text, "relativepath", utf16_to_utf8(entry.m_File.m_wstrPath));
        AppendXmlAttribute(text, "lastmoddate", entry.m_File.m_LastModDate.ToStr(CSyncDate::GeneralMask, false));
        AppendXmlAttribute(text, "filetype", std::to_string(entry.m_File.m_FileType));
        AppendXmlAttribute(text, "ownermac", entry.m_strOwnerMac);
        AppendXmlAttribute(text, "filesize", std::to_string(entry.m_llFileSize));
        AppendXmlAttribute(text, "hash", entry.m_strHash);
        AppendXmlAttribute(text, "new", entry.m_bNew ? "true" : "false");
        text += "/>";
    }
    return text + "</FileListExt>";
}

} // namespace

std::vector<char> PrepareFileListReply(CResponseCreatorServer& creator, const CMediaFileListExt& list, int code,
                                       int requestId)
{
    if (list.m_mapFilesByTime.empty())
        return PrepareResponseBuffer(creator, list, StandardResponse(code), requestId, eStandardResponse);
    std::vector<char> body;
    const bool built = message_assembly::BuildBody(creator, [&] {
        creator.CreateNodeData(StandardResponse(code));
        message_assembly::AddRecord(creator, CMediaFileListExt());
    }, body);
    if (!built)
        return {};
    std::string text(body.begin(), body.end());
    std::vector<char>().swap(body);
    const size_t at = text.rfind(kEmptyList);
    if (at == std::string::npos)
        return {};
    try {
        text.replace(at, sizeof(kEmptyList) - 1, ListEntries(list));
    } catch (const std::exception& error) {
        message_assembly::LogFailure(creator.m_strLogPrefix, error);
        return {};
    }
    body.assign(text.begin(), text.end());
    std::string().swap(text);
    message_assembly::LogResponse(creator.m_strLogPrefix, body);
    return message_assembly::FrameBody(body, eStandardResponse, requestId);
}
