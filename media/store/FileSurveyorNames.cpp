/*
 * Name tests and name building for stored files. A name is hidden when it begins with a dot and is
 * neither "." nor "..". A name is temporary when it ends with strTmpSuffix. AppendStem inserts
 * text before the last extension, and both GetUniqueFilePath and GetAsidePath are built on it.
 * Wide text is converted to and from paths as UTF-8.
 */
#include <boost/filesystem/operations.hpp>

#include "media/store/FileSurveyor.h"
#include "platform/Functions.h"

namespace fs = boost::filesystem;

bool CFileSurveyor::FileIsHidden(const fs::path& p)
{
    const std::string name = p.filename().string();
    if (name == "." || name == "..")
        return false;
    return !name.empty() && name[0] == '.';
}

bool CFileSurveyor::IsTmpFile(const std::wstring& name)
{
    const size_t length = strTmpSuffix.size();
    // The length test is strict, so a name made only of the suffix does not count as temporary.
    return name.size() > length && name.compare(name.size() - length, length, strTmpSuffix) == 0;
}

bool CFileSurveyor::IsOrdinaryFileName(const std::string& name)
{
    const bool hidden = !name.empty() && name[0] == '.' && name != "." && name != "..";
    // The suffix is ASCII: it ends a UTF-8 name exactly when it ends the name's wide text.
    static const std::string suffix(strTmpSuffix.begin(), strTmpSuffix.end());
    const bool temporary =
        name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    return !hidden && !temporary;
}

// Only the last element after the final '/' changes, and the suffix goes before its last dot. With
// suffix "_x": "d/a.tar.gz" becomes "d/a.tar_x.gz", "photo" becomes "photo_x", and ".rc" becomes
// "_x.rc" because its dot is at position 0.
void CFileSurveyor::AppendStem(fs::path& p, const std::string& suffix)
{
    const std::string text = p.string();
    const size_t slash = text.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string element = text.substr(start);
    const size_t dot = element.rfind('.');
    std::string renamed;
    if (dot == std::string::npos || element == "." || element == "..")
        renamed = element + suffix;
    else
        renamed = element.substr(0, dot) + suffix + element.substr(dot);
    p = fs::path(text.substr(0, start) + renamed);
}

// symlink_status counts a dangling link as taken. A status error makes exists false, which ends
// the search with the current candidate.
fs::path CFileSurveyor::GetUniqueFilePath(const fs::path& p)
{
    fs::path candidate = p;
    boost::system::error_code ec;
    while (fs::exists(fs::symlink_status(candidate, ec)))
        AppendStem(candidate, strCopySuffix);
    return candidate;
}

fs::path CFileSurveyor::GetTmpFilePath(const fs::path& target)
{
    // The suffix follows the whole name, extension included; "a.jpg" gives "a.jpg" plus the
    // suffix.
    return fs::path(target.string() + utf16_to_utf8(strTmpSuffix));
}

fs::path CFileSurveyor::GetAsidePath(const fs::path& p, const CSyncDate& modDate)
{
    fs::path aside = p;
    AppendStem(aside, modDate.ToSuffix());
    return aside;
}

std::wstring CFileSurveyor::GetFileName(const fs::path& p)
{
    if (p.empty())
        return L"unknown_filename";
    return WideFromPath(p.filename());
}
