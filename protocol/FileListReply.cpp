#include "protocol/FileListReply.h"

#include <charconv>
#include <exception>
#include <string>

#include "media/MediaFileList.h"
#include "platform/Functions.h"
#include "platform/XmlText.h"
#include "protocol/FileListMessages.h"
#include "protocol/FileMessages.h"
#include "protocol/MessageAssembly.h"
#include "protocol/MessageHeader.h"

namespace {

void AppendNumber(std::string& text, const char* name, std::uint64_t value)
{
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof(digits), value);
    AppendXmlAttribute(text, name, std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
}

void AppendNumber(std::string& text, const char* name, int value)
{
    char digits[16];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof(digits), value);
    AppendXmlAttribute(text, name, std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
}

// The FileExt elements of a listing, newest first.
void AppendEntries(std::string& text, const CMediaFileListExt& list)
{
    for (auto it = list.m_mapFilesByTime.rbegin(); it != list.m_mapFilesByTime.rend(); ++it) {
        const CMediaFileExt& entry = it->second;
        text += "<FileExt";
        AppendXmlAttribute(text, "relativepath", utf16_to_utf8(entry.m_File.m_wstrPath));
        AppendXmlAttribute(text, "lastmoddate", entry.m_File.m_LastModDate.ToStr(CSyncDate::GeneralMask, false));
        AppendNumber(text, "filetype", entry.m_File.m_FileType);
        AppendXmlAttribute(text, "ownermac", entry.m_strOwnerMac);
        AppendNumber(text, "filesize", entry.m_llFileSize);
        AppendXmlAttribute(text, "hash", entry.m_strHash);
        AppendXmlAttribute(text, "new", entry.m_bNew ? "true" : "false");
        text += "/>";
    }
}

// The File elements of the files still needed, in key order.
void AppendEntries(std::string& text, const CMediaFileList& list)
{
    for (const auto& entry : list.m_mapFiles) {
        text += "<File";
        AppendXmlAttribute(text, "relativepath", utf16_to_utf8(entry.second.m_wstrPath));
        AppendXmlAttribute(text, "absolutepath", utf16_to_utf8(entry.first));
        AppendNumber(text, "filetype", entry.second.m_FileType);
        AppendNumber(text, "lastreceivedbyte", entry.second.m_llLastReceivedByte);
        text += "/>";
    }
}

// The File elements of a balancing, in list order.
void AppendEntries(std::string& text, const CBalancedFileList& list)
{
    for (const CBalancedFile& entry : list.m_listFiles) {
        text += "<File";
        AppendXmlAttribute(text, "relp", utf16_to_utf8(entry.m_File.m_wstrPath));
        AppendXmlAttribute(text, "hash", entry.m_strHash);
        AppendNumber(text, "size", entry.m_llSize);
        AppendXmlAttribute(text, "lmd", entry.m_File.m_LastModDate.ToStr(CSyncDate::GeneralMask, false));
        AppendNumber(text, "lrb", entry.m_File.m_llLastReceivedByte);
        text += "/>";
    }
}

std::size_t Count(const CMediaFileListExt& list) { return list.m_mapFilesByTime.size(); }
std::size_t Count(const CMediaFileList& list) { return list.m_mapFiles.size(); }
std::size_t Count(const CBalancedFileList& list) { return list.m_listFiles.size(); }

// The reply with the list element written straight into the place the tree writer gives an
// empty list of that element.
template <class List>
std::vector<char> BuildStraightReply(CResponseCreatorServer& creator, const List& list, const std::string& element,
                                     std::size_t entryEstimate, int code, int requestId, bool log)
{
    if (Count(list) == 0 && log)
        return PrepareResponseBuffer(creator, list, StandardResponse(code), requestId, eStandardResponse);
    std::vector<char> frame;
    const bool built = message_assembly::BuildBody(creator, [&] {
        creator.CreateNodeData(StandardResponse(code));
        message_assembly::AddRecord(creator, List());
    }, frame);
    if (!built)
        return {};
    const std::string head(frame.begin(), frame.end());
    std::vector<char>().swap(frame);
    const std::string empty = "<" + element + "/>";
    const size_t at = head.rfind(empty);
    if (at == std::string::npos)
        return {};
    // One text is built and logged, and one framed copy of it is sent.
    std::string text;
    try {
        text.reserve(head.size() + Count(list) * entryEstimate);
        text.append(head, 0, at);
        if (Count(list) == 0) {
            text += empty;
        } else {
            text += "<" + element + ">";
            AppendEntries(text, list);
            text += "</" + element + ">";
        }
        text.append(head, at + empty.size(), std::string::npos);
    } catch (const std::exception& error) {
        message_assembly::LogFailure(creator.m_strLogPrefix, error);
        return {};
    }
    if (log)
        message_assembly::LogResponse(creator.m_strLogPrefix, text.data(), text.size());
    return message_assembly::FrameBody(text.data(), text.size(), eStandardResponse, requestId);
}

} // namespace

void LogFileListReply(CResponseCreatorServer& creator, const std::vector<char>& reply)
{
    if (reply.size() > kMessageHeaderSize)
        message_assembly::LogResponse(creator.m_strLogPrefix, reply.data() + kMessageHeaderSize,
                                      reply.size() - kMessageHeaderSize);
}

std::vector<char> PrepareFileListReply(CResponseCreatorServer& creator, const CMediaFileListExt& list, int code,
                                       int requestId)
{
    return BuildStraightReply(creator, list, "FileListExt", 224, code, requestId, true);
}

std::vector<char> BuildFileListReply(CResponseCreatorServer& creator, const CMediaFileListExt& list, int code, int requestId)
{
    return BuildStraightReply(creator, list, "FileListExt", 224, code, requestId, false);
}

std::vector<char> PrepareFileListReply(CResponseCreatorServer& creator, const CMediaFileList& list, int code,
                                       int requestId)
{
    return BuildStraightReply(creator, list, "FileList", 160, code, requestId, true);
}

std::vector<char> BuildFileListReply(CResponseCreatorServer& creator, const CMediaFileList& list, int code, int requestId)
{
    return BuildStraightReply(creator, list, "FileList", 160, code, requestId, false);
}

std::vector<char> PrepareFileListReply(CResponseCreatorServer& creator, const CBalancedFileList& list, int code,
                                       int requestId)
{
    return BuildStraightReply(creator, list, "BalancedFileList", 176, code, requestId, true);
}

std::vector<char> BuildFileListReply(CResponseCreatorServer& creator, const CBalancedFileList& list, int code, int requestId)
{
    return BuildStraightReply(creator, list, "BalancedFileList", 176, code, requestId, false);
}
