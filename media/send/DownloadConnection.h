#pragma once
#include <cstddef>
#include <string>

#include "media/MediaFile.h"
#include "media/devices/SyncDevice.h"

// What the storage code needs of the device connection a file or thumbnail goes out on; the
// server's device connection implements it.
class IDownloadConnection {
public:
    virtual ~IDownloadConnection() = default;

    // The paired device on the other end (its display sizes the thumbnails).
    virtual CSyncDevice GetPairedDevice() = 0;
    // The connection's id, which opens its log lines.
    virtual std::string GetConnectionId() = 0;
    // The keep-alive around a long operation on the connection's own thread.
    virtual bool StartLongTerm() = 0;
    virtual void StopLongTerm() = 0;
    // A status-only reply to the current request; true when sent.
    virtual bool SendBuffer(int code) = 0;
    // The announcement of the raw bytes with the first of them behind it, in one write: a reply
    // with status 0 to the current request, or the push request (command 2013, request id 0).
    // True when every byte was sent.
    virtual bool SendTransferInfo(const CTransferInfo& info, const char* first, std::size_t firstSize) = 0;
    virtual bool SendTransferRequest(const CTransferInfoExt& info, const char* first, std::size_t firstSize) = 0;
    // Raw bytes, sent as they are; true when every byte was sent.
    virtual bool SendRawBytes(const char* data, std::size_t size) = 0;
};
