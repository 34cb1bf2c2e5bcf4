#pragma once
#include "media/devices/SyncDevice.h"

// What the storage code needs of the device connection an upload arrives on; the server's
// device connection implements it.
class IUploadConnection {
public:
    virtual ~IUploadConnection() = default;

    // The paired device on the other end.
    virtual CSyncDevice GetUploadDevice() = 0;
    // Readies the connection to deliver size raw bytes, which follow the current message.
    virtual void PrepareRecvBuffer(long long size) = 0;
    // Waits for the next chunk (at most 2 MiB) of those bytes and leaves it at RecvChunk(),
    // count bytes long. True while more chunks follow. On failure error becomes 1005 (stopped,
    // wait failed or timed out) or 1 (socket error, peer gone) and the result is true.
    virtual bool proceedHardRecv(int& error, int& count) = 0;
    virtual const char* RecvChunk() = 0;
};
