/*
 * Reads and writes the server-wide settings: main folder, interface language and server name under
 * "Media", the service options and the web options. Getters fall back to defaults for missing
 * values. Setters of several values wrap their writes in a transaction and report only the
 * commit's result. The two passwords are stored encrypted and decrypted on reading, and an empty
 * admin name falls back to the installation's default login.
 */
#include "media/devices/SettingsManager.h"

#include "media/MediaStatus.h"
#include "media/devices/SettingsKeys.h"
#include "media/SharedConstants.h"
#include "platform/Functions.h"
#include "platform/InstallSettings.h"
#include "platform/KRSettings.h"

namespace {

const int kDefaultServicePort = 33600;
const bool kDefaultServiceEnable = true;
// These defaults differ from the 80 and 443 initialisers of CDataHttpOptions; those remain only in
// a record built without reading the settings.
const int kDefaultHttpPort = 8084;
const int kDefaultHttpsPort = 8085;

int SaveResult(bool saved)
{
    return saved ? MediaStatus::eOK : MediaStatus::eSettingsNotSaved;
}

// A port is stored unsigned: a negative stored or given number stands for the default.
int ReadPort(const std::string& name, const std::string& path, int def)
{
    int port = def;
    CKRSettings::GetInt<int>(name, path, def, port);
    // For example, a stored -1 reads as def.
    return port < 0 ? def : port;
}

void WritePort(const std::string& name, const std::string& path, int port, int def)
{
    // A negative port given is stored as the default, so the cast to unsigned never sees a
    // negative number.
    CKRSettings::SetInt<unsigned int>(name, path, static_cast<unsigned int>(port < 0 ? def : port));
}

std::vector<char> Bytes(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

} // namespace

std::wstring CSettingsManager::RetrieveMainFolderPath()
{
    // The platform default folder when none is stored.
    return CKRSettings::GetWString(STR_MAIN_FOLDER, STR_MEDIA_NS, GetDefaultMainFolderPathW());
}

int CSettingsManager::SaveMainFolderPath(const std::wstring& path)
{
    return SaveResult(CKRSettings::SetWString(STR_MAIN_FOLDER, STR_MEDIA_NS, path));
}

std::string CSettingsManager::RetrieveInterfaceLanguage()
{
    return CKRSettings::GetStdString(STR_INTERFACE_LANG, STR_MEDIA_NS, strUnknownLanguage);
}

int CSettingsManager::SaveInterfaceLanguage(const std::string& language)
{
    return SaveResult(CKRSettings::SetStdString(STR_INTERFACE_LANG, STR_MEDIA_NS, language));
}

std::wstring CSettingsManager::GetServerName()
{
    // The computer's own name when none is stored.
    return CKRSettings::GetWString(STR_SERVER_NAME, STR_MEDIA_NS, GetThisComputerName());
}

int CSettingsManager::SetServerName(const std::wstring& name)
{
    return SaveResult(CKRSettings::SetWString(STR_SERVER_NAME, STR_MEDIA_NS, name));
}

CDataServiceOptions CSettingsManager::GetServiceOptions()
{
    CDataServiceOptions options;
    options.m_nPort = ReadPort(g_port, g_Service, kDefaultServicePort);
    CKRSettings::GetBool(g_enable, g_Service, kDefaultServiceEnable, options.m_bEnable);
    return options;
}

int CSettingsManager::SetServiceOptions(const CDataServiceOptions& options)
{
    CKRSettings::StartTransaction();
    WritePort(g_port, g_Service, options.m_nPort, kDefaultServicePort);
    CKRSettings::SetBool(g_enable, g_Service, options.m_bEnable);
    return SaveResult(CKRSettings::Commit());
}

CDataHttpOptions CSettingsManager::GetHttpOptions()
{
    const std::string& ns = g_strHttpSettingNameSpace;
    CDataHttpOptions options;

    int useSSL = 0;
    // The SSL switch is stored as an int; any nonzero value means on.
    CKRSettings::GetInt<int>(g_strUseHttpSSL, ns, 0, useSSL);
    options.m_bUseHttpSSL = useSSL != 0;
    options.m_nHttpPort = ReadPort(g_strHttpPort, ns, kDefaultHttpPort);
    options.m_nHttpsPort = ReadPort(g_strHttpsPort, ns, kDefaultHttpsPort);

    std::vector<char> stored;
    CKRSettings::GetBinary(g_strCertPassword, ns, stored);
    const std::vector<char> certPwd = CCrypter::DecryptData(stored, CCrypter::eBufferKeyDefault);
    options.m_strCertPwd.assign(certPwd.begin(), certPwd.end());
    options.m_strCertPath = CKRSettings::GetStdString(g_strCertFilePath, ns, "");

    stored.clear();
    CKRSettings::GetBinary(g_strAdminPassword, ns, stored);
    options.m_wstrAdminPwd = DecryptString<std::wstring>(stored);
    options.m_wstrAdminName = CKRSettings::GetWString(g_strAdminUserName, ns, L"");

    // An empty admin name replaces both the name and the password with the defaults, discarding
    // any stored password.
    if (options.m_wstrAdminName.empty()) {
        options.m_wstrAdminName = GetDefaultAdminName();
        options.m_wstrAdminPwd = GetDefaultAdminPwd();
    }
    return options;
}

int CSettingsManager::SetHttpOptions(const CDataHttpOptions& options)
{
    const std::string& ns = g_strHttpSettingNameSpace;
    CKRSettings::StartTransaction();
    CKRSettings::SetInt<int>(g_strUseHttpSSL, ns, options.m_bUseHttpSSL ? 1 : 0);
    WritePort(g_strHttpPort, ns, options.m_nHttpPort, kDefaultHttpPort);
    WritePort(g_strHttpsPort, ns, options.m_nHttpsPort, kDefaultHttpsPort);
    CKRSettings::SetStdString(g_strCertFilePath, ns, options.m_strCertPath);
    // The results of the individual writes are ignored; only the Commit below decides the answer.
    CKRSettings::SetBinary(g_strCertPassword, ns,
                           CCrypter::EncryptData(Bytes(options.m_strCertPwd), CCrypter::eBufferKeyDefault));
    CKRSettings::SetWString(g_strAdminUserName, ns, options.m_wstrAdminName);
    CKRSettings::SetBinary(g_strAdminPassword, ns, EncryptString(options.m_wstrAdminPwd));
    return SaveResult(CKRSettings::Commit());
}

std::wstring CSettingsManager::GetDefaultAdminName()
{
    // A missing or empty installation value gives wstrDefaultAdmin.
    const std::wstring name = CInstallSettings::GetWString(STR_INSTALL_DEFAULT_ADMIN, wstrDefaultAdmin);
    return name.empty() ? wstrDefaultAdmin : name;
}

std::wstring CSettingsManager::GetDefaultAdminPwd()
{
    // When the installation's admin name reads as empty, GetDefaultAdminName has already fallen
    // back to wstrDefaultAdmin. The password falls back to wstrDefaultPass with it, so the name
    // and the password always come from the same source.
    if (CInstallSettings::GetWString(STR_INSTALL_DEFAULT_ADMIN, wstrDefaultAdmin).empty())
        return wstrDefaultPass;
    return CInstallSettings::GetWString(STR_INSTALL_DEFAULT_PASS, wstrDefaultPass);
}
