#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/filesystem/path.hpp>

#include "media/move/FolderDeletion.h"

// One folder tree deleted (DeleteFolderTree) on a thread of its own, which a stop ends between
// two entries. Start and Stop take the object's lock; Running takes none.
class CBackgroundDeletion {
public:
    CBackgroundDeletion() = default;
    CBackgroundDeletion(const CBackgroundDeletion&) = delete;
    CBackgroundDeletion& operator=(const CBackgroundDeletion&) = delete;
    // Stops a deletion still running and waits for it.
    ~CBackgroundDeletion();

    // Starts deleting folder; finished then runs on the deletion's thread with the outcome.
    // False, and nothing started, while a deletion runs or when no thread can be made (logged).
    bool Start(const boost::filesystem::path& folder, std::function<void(TreeDeletion)> finished);
    // From Start until finished has returned.
    bool Running() const { return m_bRunning.load(); }
    // Asks the deletion to stop and waits for its thread: at most the removal of one entry and
    // what finished does. Returns at once when none was started.
    void Stop();

private:
    std::mutex m_Mutex;
    std::thread m_Thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
};
