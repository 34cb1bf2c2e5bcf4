/*
 * Host name lookups and thin socket wrappers. It also supplies the shared platform calls that have
 * no work to do here, which return fixed answers.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Functions.h"
#include "platform/Log.h"
#include "platform/utils.h"

std::wstring GetThisComputerName()
{
    char buffer[4096];
    // gethostname need not terminate a truncated name, so the last byte is set to 0 and never
    // written.
    buffer[sizeof(buffer) - 1] = 0;
    if (gethostname(buffer, sizeof(buffer) - 1) != 0)
        return L"Unknown_Host_Name";
    return utf8_to_utf16(buffer);
}

std::string KRGetComputerName()
{
    // The name is cached after the first success. The lock keeps concurrent first calls from
    // racing on the cache.
    static utils::CAutoSection section;
    static std::string cached;
    static bool known = false;
    utils::CAutoLock lock(section);
    if (!known) {
        char buffer[65] = {0};
        if (gethostname(buffer, 64) != 0) {
            CKRLog::LogData("gethostname failed. Errcode: " + std::to_string(errno));
            // known stays false, so the next call tries again.
            throw std::runtime_error("gethostname failed: -1");
        }
        cached = buffer;
        known = true;
    }
    return cached;
}

void CloseSocket(int socket)
{
    // Ends reading before closing the descriptor.
    shutdown(socket, SHUT_RD);
    close(socket);
}

int GetSocketErrorCode() { return errno; }

int InetPtonCP(int family, const char* text, void* address) { return inet_pton(family, text, address); }

bool InitializeSockets() { return true; }

void SetIPPortConfig(int, bool) {}

void GetIPPortConfig(int&, bool) {}

void SetFileUsersFullAccess(const std::wstring&) {}

void OpenInBrowser(const std::wstring&) {}

bool isProcessRunning(const std::string&) { return false; }
