#pragma once

// Media kind of a file; each value also names a device sub-folder, and the
// values combine into a listing mask.
enum MediaFileType : int {
    eFileTypePhoto = 1,
    eFileTypeScreenshot = 2,
    eFileTypeVideo = 4,
    eFileTypeCustom = 64,
    eFileTypeSyncFolder = 128
};

// What a download of a stored file delivers.
enum FileScaleType : int {
    eScaleSquare = 0,     // centred 200x200 thumbnail
    eScaleFitDisplay = 1, // longer side = larger side of the device's display
    eScaleOriginal = 2    // the stored file from its resume offset on
};

// Which side wins when a device's Sync Folder is balanced.
enum SyncPriority : int {
    ePriorityDevice = 0,
    ePriorityComputer = 1
};
