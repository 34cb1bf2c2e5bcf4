#pragma once
// Browse and sync requests as a device writes them, and what it reads back: listed files,
// raw bytes after an announcement, and the storage and configuration of the service.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"

namespace browse_test {

using testing_support::AttributeOf;
using testing_support::kXmlHead;

// One entry of a browsable list reply, in reply order.
struct ListedEntry {
    std::string path;
    std::string date;
    int type = 0;
    std::string owner;
    unsigned long long size = 0;
    std::string hash;
    bool isNew = false;
};

inline std::vector<ListedEntry> ListedEntries(const std::string& body)
{
    std::vector<ListedEntry> entries;
    for (size_t at = body.find("<FileExt "); at != std::string::npos; at = body.find("<FileExt ", at + 1)) {
        const std::string tag = body.substr(at, body.find('>', at) - at + 1);
        ListedEntry entry;
        entry.path = AttributeOf(tag, "FileExt", "relativepath");
        entry.date = AttributeOf(tag, "FileExt", "lastmoddate");
        entry.type = std::stoi(AttributeOf(tag, "FileExt", "filetype"));
        entry.owner = AttributeOf(tag, "FileExt", "ownermac");
        entry.size = std::stoull(AttributeOf(tag, "FileExt", "filesize"));
        entry.hash = AttributeOf(tag, "FileExt", "hash");
        entry.isNew = AttributeOf(tag, "FileExt", "new") == "true";
        entries.push_back(entry);
    }
    return entries;
}

// Entries by owner and path.
inline std::map<std::string, ListedEntry> ByOwnerAndPath(const std::vector<ListedEntry>& entries)
{
    std::map<std::string, ListedEntry> out;
    for (const ListedEntry& entry : entries)
        out.emplace(entry.owner + " " + entry.path, entry);
    return out;
}

inline std::string ListRequestBody(const std::string& mac, int mask)
{
    return std::string(kXmlHead) + "<Root><FileListInfo mac=\"" + mac + "\" filetypes=\"" + std::to_string(mask) +
           "\"/></Root>";
}

inline std::string FileRequestBody(const std::string& owner, const std::string& path, int type,
                                   unsigned long long offset, int scale)
{
    return std::string(kXmlHead) + "<Root><FileExt ownermac=\"" + owner + "\" relativepath=\"" + path +
           "\" filetype=\"" + std::to_string(type) + "\" lastmoddate=\"2024-03-01 10:20:30\" lastreceivedbyte=\"" +
           std::to_string(offset) + "\"/><FileScaleType type=\"" + std::to_string(scale) + "\"/></Root>";
}

inline std::string BalancedFileRequestBody(const std::string& path, unsigned long long offset)
{
    return std::string(kXmlHead) + "<Root><BalancedFile relp=\"" + path + "\" lrb=\"" + std::to_string(offset) +
           "\"/></Root>";
}

inline std::string SavesBody(const std::string& name, const std::string& value)
{
    return std::string(kXmlHead) + "<Root><Save name=\"" + name + "\" value=\"" + value + "\"/></Root>";
}

// Exactly size raw bytes from the connection, or what arrived before the peer stopped.
inline std::string ReceiveRaw(int fd, size_t size, int timeoutMs = 10000)
{
    std::string bytes;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    while (bytes.size() < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd entry = {fd, POLLIN, 0};
        if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0)
            break;
        const size_t wanted = std::min(sizeof(buffer), size - bytes.size());
        const ssize_t got = recv(fd, buffer, wanted, 0);
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

// A file request answered with an announcement: its raw bytes, checked against the announced
// size; the announcement is kept in the client's last message.
inline bool FetchFile(testing_support::SyncTestClient& client, const std::string& body, std::string& bytes,
                      int command = 1502)
{
    if (client.Request(command, body) != 0)
        return false;
    const std::string size = AttributeOf(client.last.body, "TransferInfo", "packetsize");
    if (size.empty())
        return false;
    bytes = ReceiveRaw(client.Fd(), std::stoull(size));
    return bytes.size() == std::stoull(size);
}

// The storage folder of a service started with the default main folder.
inline std::string Storage(const testing_support::ServiceProcess& service)
{
    return service.Prefix() + "/media/KORVELSyncStorage";
}

inline void WriteStored(const std::string& path, const std::string& bytes, std::time_t modified)
{
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    boost::filesystem::last_write_time(path, modified);
}

inline void WriteImage(const std::string& path, int cols, int rows, std::time_t modified)
{
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    cv::Mat picture(rows, cols, CV_8UC3, cv::Scalar(40, 160, 220));
    cv::rectangle(picture, cv::Rect(cols / 4, rows / 4, cols / 2, rows / 2), cv::Scalar(250, 20, 20), cv::FILLED);
    cv::imwrite(path, picture);
    boost::filesystem::last_write_time(path, modified);
}

// The decoded size of an encoded picture; 0 x 0 when it does not decode.
inline cv::Size DecodedSize(const std::string& bytes)
{
    const cv::Mat picture = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
    return picture.empty() ? cv::Size(0, 0) : cv::Size(picture.cols, picture.rows);
}

} // namespace browse_test
