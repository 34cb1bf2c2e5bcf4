#include "server/PendingPath.h"

#include <algorithm>

#include "media/FileSurveyor.h"

PendingPath::PendingPath(const std::wstring& path)
    : m_wstrPath(path), m_wstrName(CFileSurveyor::GetFileName(CFileSurveyor::PathFromWide(path)))
{
}

PendingPath::PendingPath(const std::wstring& path, const std::wstring& folder) : m_wstrPath(path)
{
    std::wstring parent = folder;
    if (!parent.empty() && FindLastSeparator(parent) == parent.size() - 1)
        parent.pop_back();
    const std::size_t last = FindLastSeparator(parent);
    parent.erase(last == std::wstring::npos ? 0 : last + 1);
    m_wstrName = path.substr(std::min(parent.size(), path.size()));
}

std::size_t FindLastSeparator(const std::wstring& path) { return path.rfind(L'/'); }
