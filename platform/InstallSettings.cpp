/*
 * Loads the installation file into a fresh settings tree and swaps it in under a lock. Reads then
 * look up values in that tree's namespace "Install", falling back to the caller's default.
 */
#include "platform/InstallSettings.h"

#include <system_error>

#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "platform/Log.h"

namespace {
const char kInstallNameSpace[] = "Install";
} // namespace

utils::CAutoSection CInstallSettings::m_mutex;
CKRSettingsNameSpace* CInstallSettings::m_pRootNameSpace = nullptr;

void CInstallSettings::Initialize(const std::wstring& path)
{
    const std::string file = utf16_to_utf8(path);
    CKRSettingsNameSpace* root = new CKRSettingsNameSpace("Root", nullptr);
    size_t badLine = 0;
    // result < 0 is a negated errno, and result > 0 is the parser's code for badLine. A missing
    // file answers 0 with an empty tree. After a parse error, the values read before the bad line
    // stay in the tree.
    const int result = CKRSettings::LoadFile(file, root, badLine);
    if (result < 0)
        CKRLog::LogData("Installation settings file " + file + " cannot be read: " +
                        std::generic_category().message(-result));
    else if (result > 0)
        CKRLog::LogData("Installation settings file " + file + " stopped loading at line " +
                        std::to_string(badLine) + " (code " + std::to_string(result) + ")");

    // The tree is built outside this lock and only swapped in under it. A reader holding the lock
    // sees either the old tree or the new one, and the old one is deleted only once no reader can
    // be inside it.
    utils::CAutoLock lock(m_mutex);
    delete m_pRootNameSpace;
    m_pRootNameSpace = root;
}

std::string CInstallSettings::GetStdString(const std::string& name, const std::string& def)
{
    utils::CAutoLock lock(m_mutex);
    const CKRSettingsNameSpace* ns = m_pRootNameSpace ? m_pRootNameSpace->FindNameSpace(kInstallNameSpace) : nullptr;
    return ns ? ns->GetStdStringValue(name, def) : def;
}

std::wstring CInstallSettings::GetWString(const std::string& name, const std::wstring& def)
{
    utils::CAutoLock lock(m_mutex);
    const CKRSettingsNameSpace* ns = m_pRootNameSpace ? m_pRootNameSpace->FindNameSpace(kInstallNameSpace) : nullptr;
    const CKRSettingsValue* value = ns ? ns->FindValueByName(name) : nullptr;
    // Stored text is UTF-8 and is converted to UTF-16 on the way out.
    return value ? utf8_to_utf16(value->ToStdString()) : def;
}
