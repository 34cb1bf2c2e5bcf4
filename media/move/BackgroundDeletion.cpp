/*
 * Runs one folder deletion at a time on a worker thread; m_bRunning tells callers it is busy and
 * m_bStop asks it to end.
 */
#include "media/move/BackgroundDeletion.h"

#include <exception>
#include <string>
#include <system_error>

#include "platform/Log.h"

namespace fs = boost::filesystem;

CBackgroundDeletion::~CBackgroundDeletion() { Stop(); }

bool CBackgroundDeletion::Start(const fs::path& folder, std::function<void(TreeDeletion)> finished)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_bRunning)
        return false;
    // A previous, finished thread must be joined before m_Thread is reassigned, because assigning
    // over a joinable thread ends the process.
    if (m_Thread.joinable())
        m_Thread.join();
    m_bStop = false;
    // Set before the thread starts, so Running is true from Start onward.
    m_bRunning = true;
    try {
        m_Thread = std::thread([this, folder, finished] {
            try {
                // finished runs only when DeleteFolderTree returns; if it throws, the exception is
                // logged instead.
                finished(DeleteFolderTree(folder, &m_bStop));
            } catch (const std::exception& e) {
                CKRLog::LogData(std::string("Deleting ") + folder.string() + " failed: " + e.what());
            }
            m_bRunning = false;
        });
    } catch (const std::system_error& e) {
        m_bRunning = false;
        CKRLog::LogData(std::string("Can't start a thread to delete ") + folder.string() + ": " + e.what());
        return false;
    }
    return true;
}

void CBackgroundDeletion::Stop()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The flag stays set until the next Start clears it.
    m_bStop = true;
    if (m_Thread.joinable())
        m_Thread.join();
}
