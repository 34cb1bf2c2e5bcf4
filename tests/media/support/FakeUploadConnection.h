#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "media/upload/UploadConnection.h"

namespace media_test {

// A connection whose raw bytes come from memory in chunks of a chosen size. It fails like a
// stalled peer (1005) after failAfter bytes, and counts what the upload code asked of it.
class FakeUploadConnection : public IUploadConnection {
public:
    FakeUploadConnection(const CSyncDevice& device, const std::string& wire, size_t chunk = 4096)
        : m_Device(device), m_strWire(wire), m_nChunk(chunk)
    {
    }

    CSyncDevice GetUploadDevice() override { return m_Device; }
    void PrepareRecvBuffer(long long size) override
    {
        ++m_nPrepared;
        m_llExpected = size;
        m_llDelivered = 0;
    }
    bool proceedHardRecv(int& error, int& count) override
    {
        ++m_nPulls;
        if (m_bFailed)
            ++m_nPullsAfterFailure;
        const uint64_t want = std::min<uint64_t>(m_nChunk, static_cast<uint64_t>(m_llExpected - m_llDelivered));
        const uint64_t available = std::min<uint64_t>(m_strWire.size() - m_nAt, m_nFailAfter - m_nAt);
        if (available == 0) {
            m_bFailed = true;
            error = 1005;
            return true;
        }
        count = static_cast<int>(std::min(want, available));
        m_Chunk.assign(m_strWire.begin() + static_cast<std::ptrdiff_t>(m_nAt),
                       m_strWire.begin() + static_cast<std::ptrdiff_t>(m_nAt + count));
        m_nAt += static_cast<size_t>(count);
        m_llDelivered += count;
        return m_llDelivered < m_llExpected;
    }
    const char* RecvChunk() override { return m_Chunk.data(); }

    // Bytes of the wire consumed so far.
    size_t Consumed() const { return m_nAt; }

    CSyncDevice m_Device;
    std::string m_strWire;
    size_t m_nChunk;
    size_t m_nAt = 0;
    size_t m_nFailAfter = SIZE_MAX;
    long long m_llExpected = 0;
    long long m_llDelivered = 0;
    int m_nPrepared = 0;
    int m_nPulls = 0;
    int m_nPullsAfterFailure = 0;
    bool m_bFailed = false;
    std::vector<char> m_Chunk;
};

} // namespace media_test
