#pragma once
#include <cstdint>

class IUploadConnection;

// The raw bytes that follow one upload message on the connection. It knows how many are
// still unread, so that a refused piece can be read to its end and dropped, and the next
// message is read from the right place.
class CUploadPiece {
public:
    CUploadPiece(IUploadConnection& connection, std::uint64_t size);

    std::uint64_t Size() const { return m_llSize; }
    // Readies the connection for the bytes; false when the size cannot be received (above
    // the largest signed 64-bit value).
    bool Prepare();
    // The next chunk, as IUploadConnection::proceedHardRecv; true while more follow.
    bool Pull(int& error, int& count);
    const char* Chunk();
    // Reads what is left and drops it: 0, or the connection's code when that failed. Nothing
    // is read once a pull has failed.
    int Drain();

private:
    IUploadConnection& m_Connection;
    std::uint64_t m_llSize;
    std::uint64_t m_llLeft;
    bool m_bPrepared;
    int m_nError;
};
