#include "web/admission/PeerAdmission.h"

namespace {

const char kMappedPrefix[] = "::ffff:";

} // namespace

bool CPeerAdmission::Admit(int socket, const std::string& peer)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Forget(socket);
    int& live = m_mapLive[peer];
    if (live >= nMaxPerPeer)
        return false;
    m_mapSockets[socket] = peer;
    ++live;
    return true;
}

void CPeerAdmission::Closed(int socket)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Forget(socket);
}

void CPeerAdmission::Clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_mapSockets.clear();
    m_mapLive.clear();
}

void CPeerAdmission::Forget(int socket)
{
    auto counted = m_mapSockets.find(socket);
    if (counted == m_mapSockets.end())
        return;
    auto live = m_mapLive.find(counted->second);
    if (live != m_mapLive.end() && --live->second <= 0)
        m_mapLive.erase(live);
    m_mapSockets.erase(counted);
}

std::string CPeerAdmission::PeerKey(const std::string& addressText)
{
    const size_t prefixLength = sizeof(kMappedPrefix) - 1;
    if (addressText.size() > prefixLength && addressText.compare(0, prefixLength, kMappedPrefix) == 0 &&
        addressText.find('.', prefixLength) != std::string::npos)
        return addressText.substr(prefixLength);
    return addressText;
}

CPeerAdmission& WebPeerAdmission()
{
    static CPeerAdmission admission;
    return admission;
}
