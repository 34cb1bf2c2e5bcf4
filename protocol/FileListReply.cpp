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
// Bytes of one FileExt element with a short name.
const size_t kEntryEstimate = 224;

// Appends the FileExt elements of the list, newest first, as the tree writer writes them.
void AppendEntries(std::string& text, const CMediaFileListExt& list)
{
    text += "<FileListExt>";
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
    text += "</FileListExt>";
}

} // namespace

std::vector<char> PrepareFileListReply(CResponseCreatorServer& creator, const CMediaFileListExt& list, int code,
                                       int requestId)
{
    if (list.m_mapFilesByTime.empty())
        return PrepareResponseBuffer(creator, list, StandardResponse(code), requestId, eStandardResponse);
    std::vector<char> frame;
    const bool built = message_assembly::BuildBody(creator, [&] {
        creator.CreateNodeData(StandardResponse(code));
        message_assembly::AddRecord(creator, CMediaFileListExt());
    }, frame);
    if (!built)
        return {};
    const std::string head(frame.begin(), frame.end());
    std::vector<char>().swap(frame);
    const size_t at = head.rfind(kEmptyList);
    if (at == std::string::npos)
        return {};
    // One text is built and logged, and one framed copy of it is sent.
    std::string text;
    try {
        text.reserve(head.size() + list.m_mapFilesByTime.size() * kEntryEstimate);
        text.append(head, 0, at);
        AppendEntries(text, list);
        text.append(head, at + sizeof(kEmptyList) - 1, std::string::npos);
    } catch (const std::exception& error) {
        message_assembly::LogFailure(creator.m_strLogPrefix, error);
        return {};
    }
    message_assembly::LogResponse(creator.m_strLogPrefix, text.data(), text.size());
    return message_assembly::FrameBody(text.data(), text.size(), eStandardResponse, requestId);
}
