/*
 * Builds the path and the shown name of each pending file, and provides the text-only path helpers
 * used on task paths: finding the last '/' and normalising an absolute path.
 */
#include "server/PendingPath.h"

#include <algorithm>

#include "media/store/FileSurveyor.h"

PendingPath::PendingPath(const std::wstring& path)
    : m_wstrPath(path), m_wstrName(CFileSurveyor::GetFileName(CFileSurveyor::PathFromWide(path)))
{
}

PendingPath::PendingPath(const std::wstring& path, const std::wstring& folder) : m_wstrPath(path)
{
    std::wstring parent = folder;
    // A trailing '/' is dropped first, so "/data/Pics/" yields the same parent "/data/" as
    // "/data/Pics".
    if (!parent.empty() && FindLastSeparator(parent) == parent.size() - 1)
        parent.pop_back();
    const std::size_t last = FindLastSeparator(parent);
    // Everything after the last '/' is erased, so the separator stays in the parent. A folder
    // without '/' leaves an empty parent, and the whole path becomes the name.
    parent.erase(last == std::wstring::npos ? 0 : last + 1);
    m_wstrName = path.substr(std::min(parent.size(), path.size()));
}

std::size_t FindLastSeparator(const std::wstring& path) { return path.rfind(L'/'); }

std::wstring LexicallyNormal(const std::wstring& absolute)
{
    std::wstring normal;
    std::size_t from = 0;
    // Using <= also handles the element after the last '/'. For example, "/a/../b" gives "", "a"
    // (normal "/a"), ".." (normal ""), then "b" (normal "/b").
    while (from <= absolute.size()) {
        std::size_t end = absolute.find(L'/', from);
        if (end == std::wstring::npos)
            end = absolute.size();
        const std::wstring element = absolute.substr(from, end - from);
        if (element == L"..")
            normal.erase(std::min(normal.size(), FindLastSeparator(normal)));
        else if (!element.empty() && element != L".")
            normal += L"/" + element;
        from = end + 1;
    }
    return normal.empty() ? L"/" : normal;
}
