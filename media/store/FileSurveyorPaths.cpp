/*
 * Builds the storage path of a device's media file below the main folder and refuses any path that
 * could lead out of it. GetDeviceFilePath checks the file's relative path and then gets the device
 * folder. That folder must have a plain folder name, must not be named like the mark, and must
 * stay inside. The type folder and the relative part are then joined, and the result is checked
 * again. A refusal is logged and returns an empty path, which callers must test for.
 */
#include <climits>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "media/store/FileSurveyor.h"
#include "media/store/MainFolderMark.h"
#include "media/store/PathElements.h"
#include "platform/Functions.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

namespace {

std::string LastElement(const std::string& text)
{
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Splits on '/' and reports whether any element is exactly "..". "a/../b" is true, while "a..b"
// and "" are false.
bool HasParentElement(const std::string& text)
{
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        const size_t end = slash == std::string::npos ? text.size() : slash;
        if (text.compare(start, end - start, "..") == 0)
            return true;
        if (slash == std::string::npos)
            return false;
        start = slash + 1;
    }
}

// Custom and sync-folder files keep their whole relative path; other types keep only the file
// name.
bool StoresWholePath(int type) { return type == eFileTypeCustom || type == eFileTypeSyncFolder; }

bool StartsWith(const std::vector<std::string>& elements, const std::vector<std::string>& prefix)
{
    if (prefix.size() > elements.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (elements[i] != prefix[i])
            return false;
    return true;
}

// True when p lies lexically below main and every symbolic link met on the way down from
// main resolves to a place inside main. What does not exist yet follows no link.
bool StaysBelow(const fs::path& main, const fs::path& p)
{
    const std::vector<std::string> mainElements = PathElements(main);
    const std::vector<std::string> pathElements = PathElements(p);
    // An empty main folder refuses everything, and so does a path that does not start with all of
    // main's elements.
    if (main.empty() || !StartsWith(pathElements, mainElements))
        return false;
    for (size_t i = mainElements.size(); i < pathElements.size(); ++i)
        if (pathElements[i] == "..")
            return false;

    boost::system::error_code ec;
    // Main's real path is needed only once a link is met.
    std::vector<std::string> realMainElements;
    fs::path current = main;
    for (size_t i = mainElements.size(); i < pathElements.size(); ++i) {
        current /= pathElements[i];
        const fs::file_status status = fs::symlink_status(current, ec);
        // Once an element is missing, nothing below it exists and so no link can lead out; the
        // path is accepted.
        if (status.type() == fs::file_not_found)
            return true;
        if (status.type() == fs::status_error)
            return false;
        if (!fs::is_symlink(status))
            continue;
        // The canonical main folder is resolved once, at the first link, and compared with the
        // canonical target. A plain comparison with main would fail whenever main itself contains
        // a link.
        if (realMainElements.empty()) {
            const fs::path realMain = fs::canonical(main, ec);
            if (ec)
                return false;
            realMainElements = PathElements(realMain);
        }
        const fs::path target = fs::canonical(current, ec);
        if (ec || !StartsWith(PathElements(target), realMainElements))
            return false;
    }
    return true;
}

} // namespace

// Refuses empty names, "." and "..", names containing '/' or NUL, and names whose UTF-8 form is
// longer than NAME_MAX bytes. A failed conversion gives an empty path, which is refused too.
bool CFileSurveyor::IsFolderName(const std::wstring& name)
{
    if (name.empty() || name == L"." || name == L"..")
        return false;
    for (wchar_t c : name)
        if (c == L'/' || c == L'\0')
            return false;
    const fs::path path = PathFromWide(name);
    return !path.empty() && path.string().size() <= NAME_MAX;
}

bool CFileSurveyor::IsSafeRelativePath(const CMediaFile& file)
{
    const std::string& raw = file.m_Path;
    if (raw.find('\0') != std::string::npos)
        return false;
    std::string cleared = raw;
    // Both the raw text and the text with ":nopm:" removed are tested, so "..:nopm:", which turns
    // into "..", is refused.
    ReplaceAll(cleared, ":nopm:", "");
    if (HasParentElement(raw) || HasParentElement(cleared))
        return false;
    // A path ending in '/' or "." has no usable file name and is refused.
    const std::string last = LastElement(raw);
    return !last.empty() && last != ".";
}

std::string CFileSurveyor::GetFolderByFileType(MediaFileType type)
{
    switch (type) {
    case eFileTypeScreenshot:
        return "Screenshot";
    case eFileTypeVideo:
        return "Video";
    case eFileTypeCustom:
        return "Custom";
    case eFileTypeSyncFolder:
        return "Sync Folder";
    // Unknown type values fall back to the "Photo" folder.
    default:
        return "Photo";
    }
}

fs::path CFileSurveyor::GetFilePathInDeviceFolder(const CMediaFile& file)
{
    const fs::path folder(GetFolderByFileType(static_cast<MediaFileType>(file.m_FileType)));
    const fs::path relative(file.m_Path);
    // A screenshot with m_Path "a/b/c.png" gives "Screenshot/c.png"; a custom file gives
    // "Custom/a/b/c.png".
    return StoresWholePath(file.m_FileType) ? folder / relative : folder / relative.filename();
}

fs::path CFileSurveyor::GetDeviceFolderPath(const std::wstring& deviceName)
{
    if (!IsFolderName(deviceName)) {
        CKRLog::LogData("Storage path refused: the device name is not a folder name");
        return fs::path();
    }
    if (PathFromWide(deviceName) == kMainFolderMarkName) {
        CKRLog::LogData("Storage path refused: the device name is that of the storage folder's mark");
        return fs::path();
    }
    const fs::path folder = GetMainFolder() / PathFromWide(deviceName);
    if (!StaysInMainFolder(folder)) {
        CKRLog::LogData("Storage path refused: " + folder.string());
        return fs::path();
    }
    return folder;
}

fs::path CFileSurveyor::GetDeviceFilePath(const std::wstring& deviceName, const CMediaFile& file)
{
    if (!IsSafeRelativePath(file)) {
        CKRLog::LogData("Storage path refused: unsafe relative path " + file.m_Path);
        return fs::path();
    }
    const fs::path folder = GetDeviceFolderPath(deviceName);
    if (folder.empty())
        return fs::path();
    // The check is repeated because links inside the device folder could lead the relative part
    // out of the main folder.
    const fs::path path = folder / GetFilePathInDeviceFolder(file);
    if (!StaysInMainFolder(path)) {
        CKRLog::LogData("Storage path refused: " + path.string());
        return fs::path();
    }
    return path;
}

bool CFileSurveyor::StaysInMainFolder(const fs::path& p) { return StaysBelow(GetMainFolder(), p); }

fs::path CFileSurveyor::PathFromWide(const std::wstring& text)
{
    // A conversion error is logged and yields an empty path, which IsFolderName and
    // GetDeviceFolderPath treat as refusal.
    try {
        return fs::path(utf16_to_utf8(text));
    } catch (const std::exception&) {
        CKRLog::LogData("Can't convert a wide text to a path");
        return fs::path();
    }
}

std::wstring CFileSurveyor::WideFromPath(const fs::path& p) { return utf8_to_utf16(p.string()); }
