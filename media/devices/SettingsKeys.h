/*
 * Namespace paths and value names used by CSettingsManager and the device registry. A record path
 * is STR_DEVICES_NS followed by a child name that GenerateNSKey makes from STR_DEVICE and an
 * index, for example "Devices/Device0". The sub-namespace names begin and end with '/', so
 * appending one to a record path gives "Devices/Device0/Saves/".
 */
#pragma once
#include <string>

// Namespaces and value names of the settings file.
inline const std::string STR_MEDIA_NS = "Media";
// These three are values of the STR_MEDIA_NS namespace.
inline const std::string STR_MAIN_FOLDER = "MainFolder";
inline const std::string STR_INTERFACE_LANG = "InterfaceLanguage";
inline const std::string STR_SERVER_NAME = "ServerName";

// The namespace, port and enable flag of the device service options.
inline const std::string g_Service = "Service";
inline const std::string g_port = "Port";
inline const std::string g_enable = "Enable";

// CertPwd and AdminPwd are stored here encrypted, as binary values.
inline const std::string g_strHttpSettingNameSpace = "HttpServer";
inline const std::string g_strUseHttpSSL = "UseHttpSSL";
inline const std::string g_strHttpPort = "HttpPort";
inline const std::string g_strHttpsPort = "HttpsPort";
inline const std::string g_strCertFilePath = "CertPath";
inline const std::string g_strCertPassword = "CertPwd";
inline const std::string g_strAdminUserName = "AdminName";
inline const std::string g_strAdminPassword = "AdminPwd";

// Device records: "Devices/" + STR_DEVICE + key.
inline const std::string STR_DEVICES_NS = "Devices/";
// Combined with an index to name each record: Device0, Device1 and so on.
inline const std::string STR_DEVICE = "Device";
inline const std::string STR_DEVICE_NAME = "DeviceName";
inline const std::string STR_DEVICE_MAC = "DeviceMAC";
inline const std::string STR_DEVICE_TYPE = "DeviceType";
inline const std::string STR_DEVICE_OS = "DeviceOS";
inline const std::string STR_SYNC_DATE = "SyncDate";
inline const std::string STR_AUTH_DATE = "AuthDate";
inline const std::string STR_TRANSFER_DATE = "TransferDate";
inline const std::string STR_DISPLAY_WIDTH = "DisplWidth";
inline const std::string STR_DISPLAY_HEIGHT = "DisplHeight";
inline const std::string STR_SHOULD_BE_NOTIFIED = "ShouldBeNotified";
inline const std::string STR_ALLOW_BROWSING = "AllowBrowsing";
inline const std::string STR_SYNC_PRIORITY = "SyncPriority";
// Sub-namespaces of a device record.
inline const std::string STR_SAVESLIST_NS = "/Saves/";
// Removed whenever a device's sync date is saved.
inline const std::string STR_DOWNLOADLIST_NS = "/ResumeDownload/";

// Installation values ("install.cfg", namespace "Install") of the default administrator login.
inline const std::string STR_INSTALL_DEFAULT_ADMIN = "DefaultAdminName";
// Read through CInstallSettings, not through the main settings file.
inline const std::string STR_INSTALL_DEFAULT_PASS = "DefaultAdminPwd";
