#pragma once
#include <map>
#include <string>
#include <vector>

// A request's query: parameter name to raw value, each name once.
using QueryParams = std::map<std::string, std::string>;

// Query strings
void parseQueryString(QueryParams& params, const std::string& query);
void storeParamValue(QueryParams& params, const std::string& piece);
std::string getQueryParam(const QueryParams& params, const std::string& name);
bool hasQueryParam(const QueryParams& params, const std::string& name);
std::string decodeURLString(const std::string& text);
std::wstring getAndDecodeParam(const QueryParams& params, const std::string& name);
std::string getAndDecodeParamStr(const QueryParams& params, const std::string& name);
// getAndDecodeParam for a secret: invalid UTF-8 reads as an empty text and nothing is logged.
std::wstring getAndDecodeSecretParam(const QueryParams& params, const std::string& name);

// UTF-8 to a wide text; an empty text for invalid UTF-8, and nothing logged, whatever it holds.
std::wstring utf8_to_utf16_silent(const std::string& text);

// Host part (before any port) and page part of a URL or a "Host" value; the page part is
// left as given when there is none.
void getDomainAndPagePartsFromURL(const std::string& url, std::string& host, std::string& page);

// A decoded request path made fit for a Location header: every byte but letters, digits,
// "-", ".", "_", "~" and "/" percent-encoded.
std::string encodeURLPath(const std::string& path);
// A raw query string made fit for a Location header: escapes kept, every byte outside
// printable ASCII, and "#", percent-encoded.
std::string encodeURLQuery(const std::string& query);
// A host name made fit for a Location header: every byte but letters, digits, "-", ".", "_",
// "~", "[" and "]" percent-encoded.
std::string encodeURLHost(const std::string& host);

int strToInt(const std::string& text, bool* ok = nullptr);

// The content of a JavaScript single-quoted string literal holding the text.
std::string escapeJSString(const std::string& text);

// Folder listings for the folder chooser
std::vector<std::string> GetListOfFixedDrives();
bool IsDirHasSubDirsLnx(const std::string& path, bool& notADirectory);
std::string GetSubfolderJSONLnx(const std::string& path);
std::string getFileListJSONLnx(const std::string& path);
bool strNoCaseLessThan(const std::string& a, const std::string& b);

// Interfaces shared with other platforms; they do nothing useful here.
bool IsDirectoryHasSubDirectory(const std::wstring& path, bool& notADirectory);
std::wstring getSubfolderJSON(const std::wstring& path);
std::wstring getFileListJSON(const std::wstring& path);
std::string FormatPhysicalDeviceName(char letter, const std::string& label, bool shared);
