#pragma once

// Status codes of uploads (the message layer holds their texts).
namespace UploadStatus {
enum Code : int {
    eOK = 0,
    eConnectionFailed = 1,
    eServerBusy = 101,
    eFileSystemError = 1003,
    eChecksumMismatch = 1004,
    eConnectionBroken = 1005,
    eNotEnoughSpace = 1006,
    eResumeOffsetMismatch = 1010
};
} // namespace UploadStatus
