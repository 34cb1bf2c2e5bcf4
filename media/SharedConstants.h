#pragma once
#include <string>

// Placeholder texts shared by the storage, protocol, server and web sources.
inline const std::string strUnknownFileName = "unknownFilename";
inline const std::wstring wstrUnknownDevice = L"unknownDevice";
inline const std::string strUnknownDevice = "unknownDevice";
inline const std::string strUnknownDate = "1970-01-01 00:00:00";
inline const std::string strUnknownDateWeb = "1970-01-01-00-00-00";
inline const std::string strUnknownMac = "unknownMac";
inline const std::string strUnknownMarker = "unknownGUID";
inline const std::string strInvalidHash = "invalid_hash";
inline const std::string strUnknownLanguage = "";

// Built-in values of the installation's default administrator login
// (overridden by "install.cfg", see CSettingsManager).
inline const std::wstring wstrDefaultAdmin = L"chief";
inline const std::wstring wstrDefaultPass = L"quib";
