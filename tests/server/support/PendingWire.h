#pragma once
// The pending push as a device and a queuing program see it: task files written under a
// temporary name and renamed to "*.dat", the service's offers and the device's answers.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/LoopbackSocket.h"
#include "common/SyncTestClient.h"

namespace pending_test {

using testing_support::kXmlHead;
using testing_support::SyncTestClient;
using testing_support::WireMessage;

const int kFileOffer = 2009;
const int kNothingPending = 2011;
const int kTaskOffer = 2012;
const int kPushedFile = 2013;
const int kOfferAnswer = 3001;

// The text of a task file: the MACs, "==", the paths, each line ending in a line feed.
inline std::string TaskText(const std::vector<std::string>& macs, const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& mac : macs)
        text += mac + "\n";
    text += "==\n";
    for (const std::string& path : paths)
        text += path + "\n";
    return text;
}

// Writes content as a queuing program must: under a temporary name, with the mode and owner
// given (uid -1 keeps the writer's), then renamed to name in the folder.
inline bool QueueTask(const std::string& folder, const std::string& name, const std::string& content,
                      mode_t mode = 0644, int uid = -1)
{
    const std::string temporary = folder + "/." + name + ".part";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << content;
        if (!out)
            return false;
    }
    if (chmod(temporary.c_str(), mode) != 0)
        return false;
    if (uid >= 0 && chown(temporary.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(-1)) != 0)
        return false;
    return std::rename(temporary.c_str(), (folder + "/" + name).c_str()) == 0;
}

inline bool Exists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// The device's answer to the last request: 3000 with the code, or 3001 with lrb 0 and the code.
inline bool Answer(SyncTestClient& device, int command, int code)
{
    const std::string status = "<StandardResponse code=\"" + std::to_string(code) + "\" text=\"\"/>";
    const std::string body = command == kOfferAnswer
                                 ? std::string(kXmlHead) + "<Root><PendingIntentResp lrb=\"0\"/>" + status + "</Root>"
                                 : std::string(kXmlHead) + "<Root>" + status + "</Root>";
    return device.Send(command, body);
}

// The next offer (2009 or 2012) or pushed file (2013); every 2011 before it is answered with
// 3000 and counted in idle. A 2011 is returned only when stopAtIdle.
inline bool NextOffer(SyncTestClient& device, WireMessage& message, int timeoutMs, int* idle = nullptr,
                      bool stopAtIdle = false)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int round = 0; round < 1000; ++round) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !device.ReceiveReply(message, static_cast<int>(left)))
            return false;
        if (message.command != kNothingPending || stopAtIdle)
            return true;
        if (idle)
            ++*idle;
        if (!Answer(device, testing_support::kReplyCommand, 0))
            return false;
    }
    return false;
}

// After an accepted file offer: the 2013 announcement and the bytes it announces.
inline bool ReceivePushedFile(SyncTestClient& device, WireMessage& header, std::string& bytes)
{
    if (!device.ReceiveReply(header, 20000) || header.command != kPushedFile)
        return false;
    const std::string size = testing_support::AttributeOf(header.body, "TransferInfoExt", "packetsize");
    if (size.empty())
        return false;
    bytes.assign(std::stoull(size), '\0');
    return bytes.empty() || testing_support::ReceiveExactly(device.Fd(), &bytes[0], bytes.size(), 20000);
}

} // namespace pending_test
