/*
 * Maps a status code to fixed English text for display. Most codes have their own sentence, one
 * group of codes deliberately yields an empty string, and any other value yields "Unknown error".
 */
#include "protocol/KRTextErrors.h"

#include "protocol/StatusCodes.h"

std::string KRTextErrors::GetErrorText(int code) const
{
    // Each case returns at once; the only shared branch is the group that returns no text.
    switch (code) {
    case eStatusOK: return "OK";
    case eStatusFailed: return "Failed!";
    case eStatusServerBusy: return "Server is busy. Please try again later";
    case eStatusServerStopped: return "Server is stopped. Please start it";
    case eStatusStorageNotFound: return "Storage not found. Please check server settings";
    case eStatusPathChangeFailed: return "Failed to change path! Please check the path specified";
    case eStatusSettingsNotSaved: return "Settings are not saved! Probably the config file is corrupted";
    case eStatusFileSystemError: return "Filesystem error!";
    case eStatusChecksumMismatch: return "Some errors during file transfer. Checksums aren't equal";
    case eStatusConnectionError: return "Connection error";
    case eStatusNotEnoughSpace:
        return "Not enough free space available to get a file! Please check free space on the server";
    case eStatusRelocationFailed:
        return "Can't change main folder path! Probably there is not enough free space to relocate data";
    case eStatusFolderNotEmpty: return "Unable to use non-empty folder. Please choose an empty one";
    case eStatusRelocationWhileSyncing:
        return "Can't relocate storage during synchronization process! Please, retry after it is finished";
    case eStatusAccessDenied: return "Access is denied! Please close all opened files and repeat the operation";
    case eStatusRelocationInsideStorage:
        return "Can't relocate storage inside previous storage folder! Please choose another one";
    case eStatusDuplicateDeviceName: return "Another device with the same name has been already connected to server";
    case eStatusBadPin: return "Bad PIN code. Please refresh web-server page and try again";
    case eStatusConnectionPending: return "Another connection from this device is pending. Please retry later";
    case eStatusNoThumbnail: return "Can't create thumbnail for a file of this type";
    // These codes yield an empty string rather than the default text, so a caller can tell that a
    // code is known but has no message.
    case eStatusResumeOffsetMismatch:
    case eStatusFileNotFound:
    case eStatusUnknownDevice:
    case eStatusBrowsingNotAllowed:
    case eStatusWebPortBindFailed:
    case eStatusWebRestartFailed:
        return std::string();
    // Any value not named above, including negative or out-of-range codes, ends here.
    default: return "Unknown error";
    }
}
