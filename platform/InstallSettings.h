#pragma once
#include <string>

#include "platform/KRSettingsNameSpace.h"
#include "platform/utils.h"

// The installation's own values, read once from a file in the settings-file format and never
// written back. Values are UTF-8 text in the namespace "Install"; a missing file or value
// gives the default.
class CInstallSettings {
public:
    CInstallSettings() = delete;

    // Reads the file at path, replacing what an earlier call read.
    static void Initialize(const std::wstring& path);

    static std::string GetStdString(const std::string& name, const std::string& def);
    static std::wstring GetWString(const std::string& name, const std::wstring& def);

private:
    static utils::CAutoSection m_mutex;
    // Left alive at exit: threads may still read it while the process ends.
    static CKRSettingsNameSpace* m_pRootNameSpace;
};
