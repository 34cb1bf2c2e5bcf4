#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/PendingFile.h"
#include "server/PendingPath.h"

// The next file of a pending push made ready on a thread of its own while the connection offers
// and sends the one before it: opened as CPendingFile opens it, the files after it read ahead
// into the page cache, and, when it fits in one chunk, read whole and hashed. One file at a
// time; the thread starts with the first file (the work is done at once on the caller's thread
// when no thread can be started) and ends with the object. Used by one connection's thread.
class CPendingPrefetch {
public:
    struct Ready {
        CPendingFile m_File; // open when it could be
        bool m_bRead = false; // m_Bytes and m_strHash hold the whole file as m_File was opened
        std::vector<char> m_Bytes;
        std::string m_strHash;
    };

    CPendingPrefetch() = default;
    // Waits for the file in hand.
    ~CPendingPrefetch();
    CPendingPrefetch(const CPendingPrefetch&) = delete;
    CPendingPrefetch& operator=(const CPendingPrefetch&) = delete;

    // Starts making path ready, after opening each of ahead as it will be offered and asking for
    // its first bytes to be read. Only while nothing is in hand.
    void Start(const PendingPath& path, std::vector<PendingPath> ahead);
    // Whether a file was started and not taken yet.
    bool InHand() const { return m_bInHand; }
    // The path of the file in hand.
    const PendingPath& Path() const { return m_Path; }
    // Waits for the file in hand and hands it over; nothing is in hand afterwards.
    Ready Take();

private:
    void Run();
    static Ready Prepare(const PendingPath& path, const std::vector<PendingPath>& ahead);

    PendingPath m_Path{std::wstring()};
    bool m_bInHand = false;
    std::mutex m_Mutex;
    std::condition_variable m_Work;
    std::condition_variable m_Done;
    // Under m_Mutex: the work handed to the thread and what it made of it.
    std::vector<PendingPath> m_Ahead;
    bool m_bStarted = false;
    bool m_bFinished = false;
    bool m_bQuitting = false;
    Ready m_Ready;
    std::thread m_Thread;
};
