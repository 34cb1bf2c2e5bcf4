#pragma once
#include <vector>

#include "protocol/ServerXMLWorker.h"

class CBalancedFileList;
class CMediaFileList;
class CListingReply;

// The replies that carry a list as long as the store: byte for byte what PrepareResponseBuffer
// makes of the status and the list (and logged the same way), but with the list written
// straight rather than through the property tree, so a long list costs no tree. Empty (one
// log line) when the reply cannot be built. The message is written behind the room kept for its
// header, never copied whole.
// The files a presence check finds still needed.
std::vector<char> PrepareFileListReply(CResponseCreatorServer& creator, const CMediaFileList& list, int code,
                                       int requestId);
// The Sync Folder files of a balancing: those still needed when the device wins, every one
// with its size and hash when the computer wins.
std::vector<char> PrepareFileListReply(CResponseCreatorServer& creator, const CBalancedFileList& list, int code,
                                       int requestId);

// The same replies not yet logged, so that a long one goes to the device before its log line is
// written (LogFileListReply, with the bytes as sent).
// A browsable listing, as a CMediaFileListExt of the same records is written; the records are
// put newest first.
std::vector<char> BuildFileListReply(CResponseCreatorServer& creator, CListingReply& list, int code, int requestId);
std::vector<char> BuildFileListReply(CResponseCreatorServer& creator, const CMediaFileList& list, int code,
                                     int requestId);
std::vector<char> BuildFileListReply(CResponseCreatorServer& creator, const CBalancedFileList& list, int code,
                                     int requestId);
// The " Response: " line of a reply built so, from its framed bytes.
void LogFileListReply(CResponseCreatorServer& creator, const std::vector<char>& reply);
