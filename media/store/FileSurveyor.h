#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "media/move/BackgroundDeletion.h"
#include "media/store/MainFolderStamp.h"
#include "media/MediaEnums.h"
#include "media/MediaFile.h"
#include "media/SyncDate.h"
#include "media/devices/SyncDevice.h"
#include "platform/utils.h"

class CBalancedFileList;
class CFileListBrowsed;
class CFolderWalk;
class CMediaFileList;
class IListingSink;
class CStorageEvents;
class IDownloadConnection;
class IFreeSpace;
struct CBalancedFileInfo;
struct CFolderTotals;
class CUploadTmpFile;
class IUploadConnection;

// The one owner of the main storage folder M and of every file operation below it.
// Layout: M/<device name>/<type folder>/<file>. Paths are UTF-8 narrow text.
class CFileSurveyor {
public:
    // The storage code's failure, carrying a status code; never leaves CFileSurveyor.
    class FSException : public std::exception {
    public:
        explicit FSException(int code) : m_nCode(code) {}
        ~FSException() override;
        const char* what() const noexcept override;

        int m_nCode;
    };

    static const std::wstring strTmpSuffix;  // "_tmp"
    static const std::string strCopySuffix;  // " - Copy"
    static const std::string strUnlinkedSuffix; // " (unlinked)"
    static constexpr std::size_t nHashBlockSize = 32768;
    static constexpr std::uint64_t nFirstPartSize = 30 * nHashBlockSize; // 983,040 bytes

    static CFileSurveyor& Instance();

    CFileSurveyor(const CFileSurveyor&) = delete;
    CFileSurveyor& operator=(const CFileSurveyor&) = delete;

    // Start-up check: on a first run creates M, otherwise reports storage lost when M is missing
    // or is another folder than the one recorded.
    void Initialize();
    // True when the first-run marker existed; the marker is then deleted.
    bool IsFirstRun();
    bool MainFolderExists();
    // Whether M is there and is the folder it was while present (CMainFolderStamp::Look).
    CMainFolderStamp::Presence LookAtMainFolder();
    // 0 when M exists or was created with its parents, and is recorded as the main folder;
    // 1 when that failed.
    int RecreateMainFolder();
    void SetMainFolder(const boost::filesystem::path& path);
    boost::filesystem::path GetMainFolder();
    std::wstring GetMainFolderPathWStr();
    // Where "storage lost" goes; null reports nowhere.
    void SetStorageEvents(CStorageEvents* events);

    // 0, 103 (M missing) or 1003: creates M/name and M/name/Sync Folder.
    int CheckDeviceStorage(const std::wstring& deviceName);
    // True when the device folder now has the new name or did not exist.
    bool RenameDevice(const std::wstring& oldName, const std::wstring& newName);
    // Deletes the device folder, or moves it to a free "<name> (unlinked)" name.
    int UnlinkDevice(const CSyncDevice& device, bool deleteFiles);

    // Composition of paths from what a device sends: empty when the name is not one folder
    // name or is the name of M's mark, the relative path is unsafe, or a symbolic link on the
    // way leads out of M.
    boost::filesystem::path GetDeviceFolderPath(const std::wstring& deviceName);
    boost::filesystem::path GetDeviceFilePath(const std::wstring& deviceName, const CMediaFile& file);
    // True when p lies lexically below M and no symbolic link on the way leads out of M.
    bool StaysInMainFolder(const boost::filesystem::path& p);

    // One path element: not empty, ".", "..", too long, and without '/' or NUL.
    static bool IsFolderName(const std::wstring& name);
    // No ".." element (also after ":nopm:" markers are removed), no NUL, and the part that is
    // stored does not end in an empty or "." element.
    static bool IsSafeRelativePath(const CMediaFile& file);

    static std::string GetFolderByFileType(MediaFileType type);
    // The type folder, then the file name (Photo, Screenshot, Video, other) or the whole
    // relative path (Custom, Sync Folder).
    static boost::filesystem::path GetFilePathInDeviceFolder(const CMediaFile& file);

    // File primitives; they never throw and log their failures.
    static bool IsDirectory(const boost::filesystem::path& p);
    static bool CreateDirectories(const boost::filesystem::path& p);
    // Plain rename (an empty target folder is replaced); 0 or a mapped failure.
    static int Rename(const boost::filesystem::path& from, const boost::filesystem::path& to);
    // Renames to wanted, or to the first free " - Copy" name of it, never replacing what
    // exists; placed (when given) receives the name taken. 0 or a mapped failure.
    static int MoveToFreeName(const boost::filesystem::path& from, const boost::filesystem::path& wanted,
                              boost::filesystem::path* placed);
    // Renames when nothing exists at to, logging nothing: 0, EEXIST when to is taken, or the
    // errno of another failure.
    static int RenameIfFree(const boost::filesystem::path& from, const boost::filesystem::path& to);
    // Moves p to its aside name for modDate (or a free " - Copy" name of that).
    static int MoveAside(const boost::filesystem::path& p, const CSyncDate& modDate,
                         boost::filesystem::path* movedTo);
    // Never overwrites an existing target.
    static bool CopyFile(const boost::filesystem::path& from, const boost::filesystem::path& to);
    // Nothing (0) when p is not a directory, or is not empty and force is false.
    static int DeleteDirectory(const boost::filesystem::path& p, bool force);
    // 0 also when nothing was there.
    static int DeleteFile(const boost::filesystem::path& p);
    // Whole seconds, UTC; unset on failure.
    static CSyncDate GetLastModDate(const boost::filesystem::path& p);
    static bool GetFileSize(const boost::filesystem::path& p, std::uint64_t& size);
    // Both from one status read (links followed); false, logged, when it fails.
    static bool GetDateAndSize(const boost::filesystem::path& p, CSyncDate& date, std::uint64_t& size);
    // The same for the entry a folder walk is visiting; p names it in the log.
    static bool GetDateAndSize(const CFolderWalk& walk, const boost::filesystem::path& p, CSyncDate& date,
                               std::uint64_t& size);
    // The last element as wide text; "unknown_filename" for an empty path.
    static std::wstring GetFileName(const boost::filesystem::path& p);

    // 64 lowercase hexadecimal characters; firstPartOnly hashes at most nFirstPartSize bytes.
    static bool CalculateSHA256(const boost::filesystem::path& p, std::string& out, bool firstPartOnly);
    // The same; status receives the status of the file read (links followed) when it answers true.
    static bool CalculateSHA256(const boost::filesystem::path& p, std::string& out, bool firstPartOnly,
                                struct stat& status);
    static std::string CalculateSHA256(const std::vector<char>& data);

    // Naming rules.
    static bool FileIsHidden(const boost::filesystem::path& p);
    static bool IsTmpFile(const std::wstring& name);
    // A UTF-8 file name that is neither hidden nor a temporary file's.
    static bool IsOrdinaryFileName(const std::string& name);
    // Inserts suffix between the stem and the extension of the last element.
    static void AppendStem(boost::filesystem::path& p, const std::string& suffix);
    // p, or the first of its " - Copy" names where nothing exists.
    static boost::filesystem::path GetUniqueFilePath(const boost::filesystem::path& p);
    static boost::filesystem::path GetTmpFilePath(const boost::filesystem::path& target);
    static boost::filesystem::path GetAsidePath(const boost::filesystem::path& p, const CSyncDate& modDate);

    // Uploads (FileSurveyorUpload.cpp). One piece: its raw bytes are pulled through the
    // connection into the temporary file; the piece that carries the hash finishes the file.
    // A refused piece's bytes are read and dropped, except after 1006. A status code; 101 at once
    // while another upload prepares, writes or places the same target (CUploadTarget).
    int RecieveMediaFile(const CTransferMediaFileInfo& info, IUploadConnection& connection);
    // Finishes a file whose pieces have all arrived. A status code, 101 as for a piece.
    int EndFileReceive(const CTransferMediaFileInfo& info, const CSyncDevice& device);
    // Checks and places the temporary file (open in file, or opened here), then records the
    // transfer date and the file's hash. Throws FSException.
    void EndFileReceive(const boost::filesystem::path& target, const boost::filesystem::path& tmp,
                        const CTransferMediaFileInfo& info, const CSyncDevice& device, CUploadTmpFile& file);
    // The target of an upload, its folders made; a stored file with another modification date
    // is moved aside first (not a Sync Folder file of a device whose Sync Folder wins). Empty
    // when the path is refused or cannot be made.
    boost::filesystem::path GetAbsolutePath(const CSyncDevice& device, const CTransferMediaFileInfo& info);
    // Puts a verified, synced temporary file at the target and syncs the folder. A file still at
    // the target is replaced in one step when replaceStored, otherwise moved to a free " - Copy"
    // name first; nothing else is ever overwritten. Returns where the file now lies; throws.
    static boost::filesystem::path CheckAndOrderFS(const boost::filesystem::path& target,
                                                   const boost::filesystem::path& tmp, bool replaceStored);
    // The entries of the device's list that are not stored with their modification date, each
    // with the size of its partial upload as resume offset. 0 or 1003.
    int CheckFileListPresence(const CSyncDevice& device, const CMediaFileList& list, CMediaFileList& out);

    // File sending (FileSurveyorSend.cpp). The announcement carries the size the file has when
    // it is opened and the SHA-256 of exactly those bytes; no byte beyond them is sent, even
    // when the file grows meanwhile. Throws FSException: 1003, or 1010 for an offset beyond the
    // end. The result is false also when the file shrank before all its bytes were sent.
    bool SendFileToSocket(IDownloadConnection& connection, const boost::filesystem::path& path,
                          std::uint64_t offset, bool asRequest);
    // The push form: the first size bytes of the open file fd (left open), as a request named
    // after the path's last element, offset 0; any failure gives false.
    bool SendFileToSocket(IDownloadConnection& connection, int fd, std::uint64_t size,
                          const boost::filesystem::path& path);
    // A pushed file of at most one chunk, read ahead while the device answers its offer: the
    // first size bytes of the open file fd into bytes and their SHA-256 into hash. False when
    // the file is larger or they cannot all be read. Reads the disk.
    static bool ReadForSending(int fd, std::uint64_t size, std::vector<char>& bytes, std::string& hash);
    // The push form of bytes read so: announced with their hash and named after the path's
    // last element; false when the send failed.
    bool SendReadBytes(IDownloadConnection& connection, const std::vector<char>& bytes, const std::string& hash,
                       const boost::filesystem::path& path);
    // The whole stored file from its resume offset, or a thumbnail; a failure before the
    // announcement is answered with its status (1003, 1010, 1011, 5000). The last send's success.
    bool SendMediaFile(const CMediaFileExt& file, IDownloadConnection& connection, FileScaleType scale);
    // A file of the owner's Sync Folder from the resume offset, answered like SendMediaFile.
    bool SendBalancedFile(const CBalancedFileInfo& info, IDownloadConnection& connection);
    // Where a requested file lies: the type folder joined with the whole requested path when a
    // file is there, otherwise the stored place of the file; empty when neither exists.
    boost::filesystem::path GetRequestedFilePath(const CSyncDevice& owner, const CMediaFile& file);

    // Balancing of the Sync Folder by the device's priority (FileSurveyorBalance.cpp). Device
    // wins: the media files the computer lacks, and Sync Folder files the list lacks are deleted.
    // Computer wins: every Sync Folder file with size and hash. 0, 1003 or a DeleteFile code.
    int BalanceFileList(const CSyncDevice& device, const CBalanceInfo& info, const CMediaFileList& list,
                        CBalancedFileList& out);
    // Deletes the ordinary Sync Folder files that the device's list does not name and that lie,
    // links resolved, inside the device's own Sync Folder.
    int RemoveNonExistant(const CSyncDevice& device, const CMediaFileList& list);
    // The ordinary files below folder at any depth, with relative paths below base; links to
    // folders are not followed.
    static void IterateFilesInFolder(CBalancedFileList& out, const boost::filesystem::path& folder,
                                     const boost::filesystem::path& base, const CSyncDevice& device);
    // Absolute paths of the files (not hidden, not temporary) below folder; directories are
    // descended into when recursive, otherwise collected too. Links to folders are passed over.
    static void IterateFiles(std::set<boost::filesystem::path>& out, const boost::filesystem::path& folder,
                             const boost::filesystem::path& base, bool recursive);

    // Browsable listing (FileSurveyorBrowse.cpp): the Photo, Screenshot and Video files of one
    // device or of every paired device, each put in the sink with its modification time, size,
    // hash and new mark, and each device's list of shown files saved. countingOnly puts one
    // empty record per new file and saves nothing. 0, 1003 or an FSException code.
    int GetMediaFileListExt(IListingSink& sink, const CRequestMediaFileList& request, bool countingOnly);
    // The files of every paired device that no listing has shown yet.
    int CountNewFiles(const std::string& mac, CNewFilesInfo& out);
    // The listed types of a mask, ascending: 1, 2, 4 and 256 to 8192.
    static std::vector<MediaFileType> ParseFileTypes(int mask);
    static void IterateFilesInFolder(IListingSink& sink, const boost::filesystem::path& folder,
                                     const boost::filesystem::path& base, const CSyncDevice& device,
                                     MediaFileType type, CFileListBrowsed& browsed, bool countingOnly);
    // Files of the other devices' folders modified at or after the device's last authorisation.
    int CountFilesNewerThanLastAuth(const CSyncDevice& device);

    // Main-folder relocation (FileSurveyorRelocation.cpp). The new folder, an absolute path,
    // receives a copy of the whole tree; then the setting is saved, M switched and the old tree
    // deleted. A step that fails before the switch changes nothing and removes the copy. The
    // caller keeps every writer away meanwhile. 0, 1001, 1002, 1007, 1008 or 1013, the cause of
    // each 1007 logged; 1013 also when the new folder is reached through a bind mount of a folder
    // of M; 1002 also when the move cannot be recorded beside the settings file before the copy;
    // 101 while the old tree of an earlier move is still being deleted in the background.
    int SetMainFolderPath(const std::wstring& path);
    // At start, before anything uses M: a move that a kill cut short is cleaned up. Before the
    // switch its partial copy is removed (the new folder kept when it existed before); after the
    // switch, with M there, the rest of the old tree is deleted. One log line either way, and one
    // when the old tree is gone. Waits on the disk.
    void FinishInterruptedMove();
    // The same, but the rest of an old tree is deleted on a thread of its own, so that this
    // returns at once.
    void StartInterruptedMoveCleanup();
    // Stops that deletion between two entries and waits for its thread; the move's record stays,
    // so that the next start goes on with it.
    void StopInterruptedMoveCleanup();
    // The new path is the current one or lies inside it, element by element.
    static bool IsParentPath(boost::filesystem::path current, boost::filesystem::path path);
    // The copy code of CopyDirectory, the copy checked against the count of the source and
    // synced to the disk; 4 when the source cannot be summed or does not fit in the free space at
    // to, 5 also when the sync fails. Waits on the disk.
    static int MoveMainDirectory(const boost::filesystem::path& from, const boost::filesystem::path& to);
    // 0, 1 source missing, 2 source not a folder, 3 destination not made, 5 an entry not copied.
    static int CopyDirectory(const boost::filesystem::path& from, const boost::filesystem::path& to);
    // Adds the bytes of the regular files below folder to size; false when one cannot be read.
    static bool GetDirectorySize(const boost::filesystem::path& folder, std::uint64_t& size);
    // Where MoveMainDirectory asks for free space; null restores the file system's own answer.
    static void SetFreeSpace(IFreeSpace* space);

    // errno of a failed file-system call to a status code: 1001, 1012 or 1003.
    static int StatusFromErrno(int error);

    // Wide text and paths through UTF-8; an unconvertible text gives an empty path.
    static boost::filesystem::path PathFromWide(const std::wstring& text);
    static std::wstring WideFromPath(const boost::filesystem::path& p);

private:
    CFileSurveyor();
    // The relocation from the creation of the new folder on: copy, save, switch, delete.
    int MoveMainFolderTree(const std::wstring& text, const boost::filesystem::path& current,
                           const boost::filesystem::path& target, const CFolderTotals& source);
    void CleanUpInterruptedMove(bool inBackground);

    utils::CAutoSection m_MainFolderMutex;
    boost::filesystem::path m_MainFolder;
    std::atomic<CStorageEvents*> m_pStorageEvents;
    CMainFolderStamp m_MainFolderStamp;
    // The rest of an old tree that a start found left by a move.
    CBackgroundDeletion m_OldTreeDeletion;
};
