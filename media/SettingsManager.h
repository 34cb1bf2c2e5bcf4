#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cipher/Crypter.h"
#include "media/OptionRecords.h"

// The service's view of its configuration in the settings store: every application setting
// with its default. Setters answer 0, or 1002 when the settings file was not written.
class CSettingsManager {
public:
    CSettingsManager() = delete;

    static std::wstring RetrieveMainFolderPath();
    static int SaveMainFolderPath(const std::wstring& path);
    static std::string RetrieveInterfaceLanguage();
    static int SaveInterfaceLanguage(const std::string& language);
    static std::wstring GetServerName();
    static int SetServerName(const std::wstring& name);

    static CDataServiceOptions GetServiceOptions();
    static int SetServiceOptions(const CDataServiceOptions& options);
    // Passwords decrypted; the default login pair when no administrator name is stored.
    static CDataHttpOptions GetHttpOptions();
    static int SetHttpOptions(const CDataHttpOptions& options);

    // The installation's default administrator login pair ("install.cfg"; built-in
    // wstrDefaultAdmin and wstrDefaultPass).
    static std::wstring GetDefaultAdminName();
    static std::wstring GetDefaultAdminPwd();

    // Hook run after the main folder has moved and at start-up; nothing to update here.
    static void UpdateShellExt() {}
};

// The text's code units, 4 little-endian bytes each, encrypted with the default key preset.
template <class T>
std::vector<char> EncryptString(const T& text)
{
    std::vector<char> bytes;
    bytes.reserve(text.size() * 4);
    for (const auto unit : text) {
        const std::uint32_t value = static_cast<std::uint32_t>(unit);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return CCrypter::EncryptData(bytes, CCrypter::eBufferKeyDefault);
}

// The reverse of EncryptString; 1 to 3 bytes left over at the end are dropped.
template <class T>
T DecryptString(const std::vector<char>& data)
{
    const std::vector<char> bytes = CCrypter::DecryptData(data, CCrypter::eBufferKeyDefault);
    T text;
    text.reserve(bytes.size() / 4);
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        text.push_back(static_cast<typename T::value_type>(value));
    }
    return text;
}
