#pragma once

// Status codes of file sending (the message layer holds their texts).
namespace DownloadStatus {
enum Code : int {
    eOK = 0,
    eFileSystemError = 1003,
    eResumeOffsetMismatch = 1010,
    eFileNotFound = 1011,
    eNoThumbnail = 5000
};
} // namespace DownloadStatus
