#pragma once
#include <string>
#include <vector>

// KORVELSYNC_PREFIX, read once: the configuration directory, the pid file and the default
// storage folder lie below it when it is set. Empty when unset.
const std::string& GetInstallPrefix();

// Paths
const wchar_t* GetAllUsersApplicationPath();
std::string GetExecutablePath();
std::string NormalizePath(const std::string& path);
std::string GenerateLocalFileFullName(const std::string& name);
std::string GenerateWebFullName(const std::string& name);
std::string GetFirstRunMarkerPath();
std::wstring GetDefaultMainFolderPathW();
std::string GetPidFilePath();
std::wstring MakeClearPath(const std::wstring& path);

// Computer name
std::wstring GetThisComputerName();
std::string KRGetComputerName();

// Start-up delay from "krTimeout.dbg" beside the executable.
void EnterDebugMode();

// Hands memory freed by the allocator back to the system (after a large, short-lived reply).
void ReturnFreedMemory();
// Once at start: fixed allocator limits, so that freed large blocks and heap tops go back to
// the system on every thread.
void SetUpMemoryReturn();

// Sockets
void CloseSocket(int socket);
int GetSocketErrorCode();
int InetPtonCP(int family, const char* text, void* address);

// Text
std::wstring utf8_to_utf16(const std::string& text);
// Throws utf8::invalid_code_point for a character that is not a Unicode scalar value.
std::string utf16_to_utf8(const std::wstring& text);
// True when the bytes are well-formed UTF-8.
bool IsUtf8(const std::string& text);
// True when every character is a Unicode scalar value (not a surrogate, at most U+10FFFF).
bool IsUnicodeText(const std::wstring& text);
std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& delimiter, bool keepEmpty);
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to);
void ReplaceAll(std::string& text, const std::string& from, const std::string& to);
bool Replace(std::wstring& text, const std::wstring& from, const std::wstring& to);
bool stringsEqualCaseInsensitive(const std::string& a, const std::string& b);
bool BrennickItoa(char* buffer, size_t size, int value);
int BrennickMemcpy_s(void* destination, size_t destinationSize, const void* source, size_t count);

// Interfaces shared with other platforms; they do nothing here.
bool InitializeSockets();
void SetIPPortConfig(int port, bool flag);
void GetIPPortConfig(int& port, bool flag);
void SetFileUsersFullAccess(const std::wstring& path);
void OpenInBrowser(const std::wstring& url);
bool isProcessRunning(const std::string& name);
