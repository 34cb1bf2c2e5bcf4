#pragma once
#include <vector>

#include "protocol/ServerXMLWorker.h"

class CMediaFileListExt;

// The reply to a browsable listing: byte for byte what PrepareResponseBuffer makes of the
// status and the list (and logged the same way), but with the list written straight rather
// than through the property tree, so a listing of a large store costs no tree. Empty (one log
// line) when the reply cannot be built.
std::vector<char> PrepareFileListReply(CResponseCreatorServer& creator, const CMediaFileListExt& list, int code,
                                       int requestId);
