/*
 * Numeric status codes shared by operations and replies. Replies carry these numbers as ints, so
 * changing a value changes what is sent.
 */
#pragma once

// Status codes returned by operations and carried in every reply; 0 is success.
enum KRStatusCode : int {
    // 0 is also StandardResponse's default and the value read when a reply has no code attribute,
    // so a missing code counts as success.
    eStatusOK = 0,
    eStatusFailed = 1,
    eStatusServerBusy = 101,
    eStatusServerStopped = 102,
    eStatusStorageNotFound = 103,
    eStatusPathChangeFailed = 1001,
    eStatusSettingsNotSaved = 1002,
    eStatusFileSystemError = 1003,
    eStatusChecksumMismatch = 1004,
    eStatusConnectionError = 1005,
    eStatusNotEnoughSpace = 1006,
    eStatusRelocationFailed = 1007,
    eStatusFolderNotEmpty = 1008,
    eStatusRelocationWhileSyncing = 1009,
    eStatusResumeOffsetMismatch = 1010,
    eStatusFileNotFound = 1011,
    eStatusAccessDenied = 1012,
    eStatusRelocationInsideStorage = 1013,
    eStatusUnknownDevice = 2001,
    eStatusDuplicateDeviceName = 2002,
    eStatusBadPin = 2003,
    eStatusBrowsingNotAllowed = 2004,
    eStatusConnectionPending = 2005,
    eStatusWebPortBindFailed = 4001,
    eStatusWebRestartFailed = 4003,
    eStatusNoThumbnail = 5000
};
