#pragma once
#include <functional>
#include <string>
#include <vector>

#include "media/send/DownloadConnection.h"

namespace media_test {

// A connection that records what the storage code sends: the announcement, the raw bytes (and
// the size of every send) or a status-only reply. Hooks run when the keep-alive starts and when
// the announcement goes out.
class FakeDownloadConnection : public IDownloadConnection {
public:
    explicit FakeDownloadConnection(const CSyncDevice& device) : m_Device(device) {}

    CSyncDevice GetPairedDevice() override { return m_Device; }
    std::string GetConnectionId() override { return "00001-BR"; }
    bool StartLongTerm() override
    {
        ++m_nLongTermStarts;
        if (m_OnLongTerm)
            m_OnLongTerm();
        return true;
    }
    void StopLongTerm() override { ++m_nLongTermStops; }
    bool SendBuffer(int code) override
    {
        m_Codes.push_back(code);
        return true;
    }
    bool SendTransferInfo(const CTransferInfo& info, const char* first, std::size_t firstSize) override
    {
        m_Announced.push_back(info);
        return Announced(first, firstSize);
    }
    bool SendTransferRequest(const CTransferInfoExt& info, const char* first, std::size_t firstSize) override
    {
        m_Requests.push_back(info);
        return Announced(first, firstSize);
    }
    bool SendRawBytes(const char* data, std::size_t size) override
    {
        m_Sends.push_back(size);
        m_strRaw.append(data, size);
        return m_nFailRawAfter < 0 || static_cast<int>(m_Sends.size()) < m_nFailRawAfter;
    }

    // The bytes sent with the announcement count as the first send.
    bool Announced(const char* first, std::size_t firstSize)
    {
        if (m_OnAnnounce)
            m_OnAnnounce();
        if (!m_bAnnounceSucceeds)
            return false;
        return firstSize == 0 || SendRawBytes(first, firstSize);
    }

    CSyncDevice m_Device;
    std::vector<CTransferInfo> m_Announced;
    std::vector<CTransferInfoExt> m_Requests;
    std::vector<int> m_Codes;
    std::vector<std::size_t> m_Sends;
    std::string m_strRaw;
    int m_nLongTermStarts = 0;
    int m_nLongTermStops = 0;
    bool m_bAnnounceSucceeds = true;
    int m_nFailRawAfter = -1; // the send with this number (from 1) and later ones fail
    std::function<void()> m_OnLongTerm;
    std::function<void()> m_OnAnnounce;
};

} // namespace media_test
