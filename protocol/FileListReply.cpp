/*
 * Builds framed reply messages whose list element is written as text instead of through the
 * property tree. BuildStraightReply has the tree writer produce the reply with an empty list
 * element, finds that empty tag in the text, and splices the real entries in its place, behind
 * kMessageHeaderSize bytes kept for the header that FrameInPlace fills at the end. AppendEntries,
 * Count and Estimate are overloaded per list type, so the template gets the writer, the size and
 * the reserve from the list it is given. TreeListOf names the list type the tree writer is called
 * with. Prepare variants log the finished reply; Build variants leave that to LogFileListReply.
 */
#include "protocol/FileListReply.h"

#include <charconv>
#include <exception>
#include <string>

#include "media/lists/MediaFileList.h"
#include "protocol/ListingReply.h"
#include "platform/Functions.h"
#include "platform/XmlText.h"
#include "protocol/FileListMessages.h"
#include "protocol/FileMessages.h"
#include "protocol/MessageAssembly.h"
#include "protocol/MessageHeader.h"

namespace {

using Text = std::vector<char>;

// Twenty-four bytes hold the twenty digits of the largest 64-bit value, so to_chars has room and
// written.ptr marks the end of the digits.
void AppendNumber(Text& text, const char* name, std::uint64_t value)
{
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof(digits), value);
    AppendXmlAttribute(text, name, std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
}

// Sixteen bytes hold a 32-bit int with its sign, at most eleven characters.
void AppendNumber(Text& text, const char* name, int value)
{
    char digits[16];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof(digits), value);
    AppendXmlAttribute(text, name, std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
}

// The FileExt elements of a listing, newest first.
void AppendEntries(Text& text, CListingReply& list)
{
    // Reorders the list in place, which is why the listing is taken non-const; Path, Owner and
    // Hash give each entry's texts from the list.
    list.PutNewestFirst();
    for (const CListingReply::Entry& entry : list.Entries()) {
        AppendText(text, "<FileExt");
        AppendXmlAttribute(text, "relativepath", list.Path(entry));
        AppendXmlAttribute(text, "lastmoddate", entry.m_Date.ToStr(CSyncDate::GeneralMask, false));
        AppendNumber(text, "filetype", entry.m_nType);
        AppendXmlAttribute(text, "ownermac", list.Owner(entry));
        AppendNumber(text, "filesize", entry.m_llSize);
        AppendXmlAttribute(text, "hash", list.Hash(entry));
        // The flag is written as the literal words true or false.
        AppendXmlAttribute(text, "new", entry.m_bNew ? "true" : "false");
        AppendText(text, "/>");
    }
}

// The File elements of the files still needed, in key order.
void AppendEntries(Text& text, const CMediaFileList& list)
{
    // The map's key is the absolute path and its value carries the relative path, so entries come
    // out in absolute-path key order.
    for (const auto& entry : list.m_mapFiles) {
        AppendText(text, "<File");
        AppendXmlAttribute(text, "relativepath", utf16_to_utf8(entry.second.m_wstrPath));
        AppendXmlAttribute(text, "absolutepath", utf16_to_utf8(entry.first));
        AppendNumber(text, "filetype", entry.second.m_FileType);
        AppendNumber(text, "lastreceivedbyte", entry.second.m_llLastReceivedByte);
        AppendText(text, "/>");
    }
}

// The File elements of a balancing, in list order.
void AppendEntries(Text& text, const CBalancedFileList& list)
{
    // Path, date and offset come from the entry's m_File; hash and size come from the entry
    // itself.
    for (const CBalancedFile& entry : list.m_listFiles) {
        AppendText(text, "<File");
        AppendXmlAttribute(text, "relp", utf16_to_utf8(entry.m_File.m_wstrPath));
        AppendXmlAttribute(text, "hash", entry.m_strHash);
        AppendNumber(text, "size", entry.m_llSize);
        AppendXmlAttribute(text, "lmd", entry.m_File.m_LastModDate.ToStr(CSyncDate::GeneralMask, false));
        AppendNumber(text, "lrb", entry.m_File.m_llLastReceivedByte);
        AppendText(text, "/>");
    }
}

std::size_t Count(const CListingReply& list) { return list.Entries().size(); }
std::size_t Count(const CMediaFileList& list) { return list.m_mapFiles.size(); }
std::size_t Count(const CBalancedFileList& list) { return list.m_listFiles.size(); }

// Bytes a list's elements take at most but for escapes and long numbers, for the room kept.
std::size_t Estimate(const CListingReply& list) { return list.TextBytes() + Count(list) * 160; }
// Per-entry guesses used only for reserve: 1000 balanced entries reserve 176000 bytes on top of
// the header. A longer text still fits, because the vector grows.
std::size_t Estimate(const CMediaFileList& list) { return Count(list) * 160; }
std::size_t Estimate(const CBalancedFileList& list) { return Count(list) * 176; }

// The list its reply's tree is made with, empty: the tree writes the element the straight
// list goes into.
template <class List>
struct TreeListOf {
    using Type = List;
};
// A CListingReply is written by the tree as a CMediaFileListExt, so the empty tree list must be of
// that type.
template <>
struct TreeListOf<CListingReply> {
    using Type = CMediaFileListExt;
};

// The reply with the list element written straight into the place the tree writer gives an
// empty list of that element, behind the room kept for the header, which is then written there.
template <class List>
std::vector<char> BuildStraightReply(CResponseCreatorServer& creator, List& list, const std::string& element,
                                     int code, int requestId, bool log)
{
    using TreeList = typename TreeListOf<List>::Type;
    // An empty list that is to be logged goes through the ordinary tree path. Build variants (log
    // false) go on and write the empty tag themselves.
    if (Count(list) == 0 && log)
        return PrepareResponseBuffer(creator, TreeList(), StandardResponse(code), requestId, eStandardResponse);
    std::vector<char> frame;
    // Runs the lambda to write the status and an empty list into frame; false when that fails.
    const bool built = message_assembly::BuildBody(creator, [&] {
        creator.CreateNodeData(StandardResponse(code));
        message_assembly::AddRecord(creator, TreeList());
    }, frame);
    if (!built)
        return {};
    // Swapping with a fresh vector frees frame's capacity, which clear would keep.
    const std::string head(frame.begin(), frame.end());
    std::vector<char>().swap(frame);
    const std::string empty = "<" + element + "/>";
    // The list is added after the status, so the last match is the list's own tag. For FileList
    // the empty tag is "<FileList/>", eleven characters.
    const size_t at = head.rfind(empty);
    if (at == std::string::npos)
        return {};
    // One message is built, logged and sent.
    Text message;
    try {
        // The 5 extra bytes are the brackets and slash of the open and close tags: "<FileList>"
        // and "</FileList>" take 21 bytes, twice the name's 8 plus 5.
        message.reserve(kMessageHeaderSize + head.size() + element.size() * 2 + 5 + Estimate(list));
        // Leaves room for the header, which FrameInPlace writes once the body is known.
        message.resize(kMessageHeaderSize);
        AppendText(message, std::string_view(head).substr(0, at));
        if (Count(list) == 0) {
            AppendText(message, empty);
        } else {
            AppendText(message, "<" + element + ">");
            AppendEntries(message, list);
            AppendText(message, "</" + element + ">");
        }
        AppendText(message, std::string_view(head).substr(at + empty.size()));
    } catch (const std::exception& error) {
        message_assembly::LogFailure(creator.m_strLogPrefix, error);
        return {};
    }
    message_assembly::FrameInPlace(message, eStandardResponse, requestId);
    if (log)
        LogFileListReply(creator, message);
    return message;
}

} // namespace

void LogFileListReply(CResponseCreatorServer& creator, const std::vector<char>& reply)
{
    // Logs only the body after the header; a reply no longer than the header, such as an empty
    // failure, logs nothing.
    if (reply.size() > kMessageHeaderSize)
        message_assembly::LogResponse(creator.m_strLogPrefix, reply.data() + kMessageHeaderSize,
                                      reply.size() - kMessageHeaderSize);
}

std::vector<char> BuildFileListReply(CResponseCreatorServer& creator, CListingReply& list, int code, int requestId)
{
    return BuildStraightReply(creator, list, "FileListExt", code, requestId, false);
}

std::vector<char> PrepareFileListReply(CResponseCreatorServer& creator, const CMediaFileList& list, int code,
                                       int requestId)
{
    return BuildStraightReply(creator, list, "FileList", code, requestId, true);
}

std::vector<char> BuildFileListReply(CResponseCreatorServer& creator, const CMediaFileList& list, int code, int requestId)
{
    return BuildStraightReply(creator, list, "FileList", code, requestId, false);
}

std::vector<char> PrepareFileListReply(CResponseCreatorServer& creator, const CBalancedFileList& list, int code,
                                       int requestId)
{
    return BuildStraightReply(creator, list, "BalancedFileList", code, requestId, true);
}

std::vector<char> BuildFileListReply(CResponseCreatorServer& creator, const CBalancedFileList& list, int code, int requestId)
{
    return BuildStraightReply(creator, list, "BalancedFileList", code, requestId, false);
}
