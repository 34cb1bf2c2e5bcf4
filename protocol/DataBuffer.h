#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Result of one buffer step.
enum BufferStepResult {
    eStepError = 0,
    eStepMore = 1,
    eStepDone = 2,
};

// Bytes moved between a connection's socket and memory.
class CDataBufferBase {
public:
    CDataBufferBase();
    virtual ~CDataBufferBase();
    virtual void PrepareBuffer() = 0;
    virtual int DoWork() = 0;

    std::vector<char> m_Buffer;
    long long m_llTotal;
    long long m_llDone;
    int m_nSocket;
    std::string m_strLogPrefix;
};

// Collects one message (header, then body followed by one zero byte), or the raw bytes of
// an upload in chunks of at most kHardChunkSize.
class CReceiveDataBuffer : public CDataBufferBase {
public:
    static constexpr long long kHardChunkSize = 2097152;
    // Largest body accepted before the connection is authorised, and after.
    static constexpr long long kMaxBodyBeforeAuthorisation = 64 * 1024;
    static constexpr long long kMaxBodyAfterAuthorisation = 64 * 1024 * 1024;
    // Most bytes one receive of a body asks for: the buffer grows as bytes arrive.
    static constexpr long long kBodyReceiveStep = 64 * 1024;

    CReceiveDataBuffer();

    void PrepareBuffer() override;
    int DoWork() override;
    void PrepareForHardWork(const long long& size);
    // Takes what has arrived of the raw bytes without waiting (chunkLength 0 when nothing has).
    int DoHardWork(int& chunkLength);
    // The chunk the last DoHardWork received.
    const char* HardChunk() const { return m_pHardChunk.get(); }

    int m_nPhase;
    int m_nRequestId;
    int m_nCommand;
    // A header announcing a longer body ends the connection.
    long long m_llMaxBodyLength;

private:
    int ReceiveHeader();
    int ReceiveBody();

    // Bytes of a body beyond those logged that are masked with them.
    static constexpr size_t kMaskedMargin = 64;

    // Raw upload bytes land here, allocated once and never cleared.
    std::unique_ptr<char[]> m_pHardChunk;
};

// Writes a byte vector to the socket completely, or fails after a time without progress.
class CSendDataBuffer : public CDataBufferBase {
public:
    static constexpr int kDefaultSendTimeoutMs = 15000;

    CSendDataBuffer();

    // false when the vector is empty (a message that could not be built), on a send error
    // and when the peer accepts nothing for m_nSendTimeoutMs.
    bool SendBuffer(const std::vector<char>& bytes);
    // The same, taking the bytes over instead of copying them.
    bool SendBuffer(std::vector<char>&& bytes);
    int DoWork() override;
    void PrepareBuffer() override;
    // Frees the copy of the last message when it was larger than a file chunk and its header.
    void ReleaseLargeBuffer();

    int m_nSendTimeoutMs;

private:
    // Sends m_Buffer whole.
    bool SendHeld();
    static constexpr std::size_t kKeptBufferBytes = 4 << 20;

    std::chrono::steady_clock::time_point m_LastProgress;
};
