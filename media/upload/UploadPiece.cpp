/*
 * Tracks how many raw bytes of one upload message are still on the connection. Prepare readies the
 * connection once, Pull receives a chunk and lowers the count, and Drain reads and drops the rest
 * so the next message starts in the right place. The last error from Pull is kept, and Drain
 * returns it without reading further.
 */
#include "media/upload/UploadPiece.h"

#include <cstdint>

#include "media/upload/UploadConnection.h"
#include "media/upload/UploadStatus.h"

CUploadPiece::CUploadPiece(IUploadConnection& connection, std::uint64_t size)
    : m_Connection(connection), m_llSize(size), m_llLeft(size), m_bPrepared(false), m_nError(0)
{
}

bool CUploadPiece::Prepare()
{
    // Sizes that don't fit in long long are refused before the cast.
    if (m_llSize > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    if (!m_bPrepared)
        m_Connection.PrepareRecvBuffer(static_cast<long long>(m_llSize));
    m_bPrepared = true;
    return true;
}

bool CUploadPiece::Pull(int& error, int& count)
{
    count = 0;
    const bool more = m_Connection.proceedHardRecv(error, count);
    m_nError = error;
    // proceedHardRecv returns true on failure, so the count is lowered only for a chunk received
    // without error.
    if (error == 0 && count > 0)
        m_llLeft -= static_cast<std::uint64_t>(count);
    return more;
}

const char* CUploadPiece::Chunk() { return m_Connection.RecvChunk(); }

int CUploadPiece::Drain()
{
    if (m_nError != 0)
        return m_nError;
    // A fully pulled piece needs no Prepare; a piece of size 0 returns 0 without touching the
    // connection.
    if (m_llLeft == 0)
        return UploadStatus::eOK;
    if (!Prepare())
        return UploadStatus::eConnectionBroken;
    int error = 0;
    bool more = true;
    // Ends at the first error, when the connection reports no more chunks, or when nothing is
    // left.
    while (more && error == 0 && m_llLeft > 0) {
        int count = 0;
        more = Pull(error, count);
    }
    return error;
}
