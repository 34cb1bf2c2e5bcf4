#include "media/move/FolderDeletion.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "media/store/FolderEntries.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

namespace {

// Unlinking waits on the file system's journal more than on anything else, so a few threads
// unlinking at once finish a large tree sooner than one.
const unsigned kDeleters = 4;
// Folders whose entries wait to be unlinked, each holding its descriptor.
const size_t kMostWaiting = 32;

TreeDeletion Failed(const std::string& what, const fs::path& p, int error)
{
    CKRLog::LogData(what + " " + p.string() + ": " + std::strerror(error) + " code: " + std::to_string(error));
    return TreeDeletion::eFailed;
}

// The entries of one open folder that are not folders.
struct CUnlinks {
    int m_nFd;
    fs::path m_Folder;
    std::vector<std::string> m_Names;
};

// One walk lists the folders, deepest last, and hands each folder's other entries to the
// unlinking threads; the folders themselves go at the end, deepest first.
class CTreeRemoval {
public:
    explicit CTreeRemoval(const std::atomic<bool>* stop) : m_pStop(stop) {}
    TreeDeletion Run(const fs::path& root);

private:
    bool Stopped() const { return m_pStop && m_pStop->load(std::memory_order_relaxed); }
    // False when the walk is to end: a failure or a stop.
    bool Walk(const fs::path& root, std::vector<fs::path>& folders);
    void Hand(CUnlinks&& unlinks);
    void Unlink(const CUnlinks& unlinks);
    void Work();
    void Fail(TreeDeletion result);

    const std::atomic<bool>* m_pStop;
    std::mutex m_Mutex;
    std::condition_variable m_Waiting;
    std::condition_variable m_Room;
    std::deque<CUnlinks> m_Queue;
    bool m_bWalked = false;
    unsigned m_nWorkers = 0;
    TreeDeletion m_Result = TreeDeletion::eDone;
};

TreeDeletion CTreeRemoval::Run(const fs::path& root)
{
    std::vector<std::thread> workers;
    try {
        while (workers.size() < kDeleters)
            workers.emplace_back(&CTreeRemoval::Work, this);
    } catch (const std::system_error&) {
        // Fewer threads, or the walk's own, do the work.
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_nWorkers = static_cast<unsigned>(workers.size());
    }
    std::vector<fs::path> folders;
    Walk(root, folders);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bWalked = true;
    }
    m_Waiting.notify_all();
    for (std::thread& worker : workers)
        worker.join();
    for (auto folder = folders.rbegin(); m_Result == TreeDeletion::eDone && folder != folders.rend(); ++folder) {
        if (Stopped())
            m_Result = TreeDeletion::eStopped;
        else if (rmdir(folder->c_str()) != 0 && errno != ENOENT)
            m_Result = Failed("Can't delete the folder", *folder, errno);
    }
    return m_Result;
}

bool CTreeRemoval::Walk(const fs::path& root, std::vector<fs::path>& folders)
{
    std::vector<fs::path> toList{root};
    while (!toList.empty()) {
        if (Stopped()) {
            Fail(TreeDeletion::eStopped);
            return false;
        }
        const fs::path folder = std::move(toList.back());
        toList.pop_back();
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;
            Fail(Failed("Can't open the folder", folder, errno));
            return false;
        }
        std::vector<CFolderEntry> entries;
        if (!ReadFolderEntries(fd, entries)) {
            Fail(Failed("Can't read the folder", folder, errno));
            close(fd);
            return false;
        }
        folders.push_back(folder);
        CUnlinks unlinks{fd, folder, {}};
        for (CFolderEntry& entry : entries) {
            if (EntryType(fd, entry) == DT_DIR)
                toList.push_back(folder / entry.m_strName);
            else
                unlinks.m_Names.push_back(std::move(entry.m_strName));
        }
        if (unlinks.m_Names.empty())
            close(fd);
        else
            Hand(std::move(unlinks));
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Result != TreeDeletion::eDone)
            return false;
    }
    return true;
}

// Queued for the threads; unlinked here when there are none or the queue is full.
void CTreeRemoval::Hand(CUnlinks&& unlinks)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_nWorkers > 0 && m_Queue.size() < kMostWaiting) {
            m_Queue.push_back(std::move(unlinks));
            m_Waiting.notify_one();
            return;
        }
    }
    Unlink(unlinks);
}

void CTreeRemoval::Unlink(const CUnlinks& unlinks)
{
    for (const std::string& name : unlinks.m_Names) {
        if (Stopped()) {
            Fail(TreeDeletion::eStopped);
            break;
        }
        if (unlinkat(unlinks.m_nFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            Fail(Failed("Can't delete", unlinks.m_Folder / name, errno));
            break;
        }
    }
    close(unlinks.m_nFd);
}

void CTreeRemoval::Work()
{
    for (;;) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Waiting.wait(lock, [this] { return !m_Queue.empty() || m_bWalked; });
        if (m_Queue.empty())
            return;
        CUnlinks unlinks = std::move(m_Queue.front());
        m_Queue.pop_front();
        lock.unlock();
        Unlink(unlinks);
    }
}

// The first failure or stop is the result.
void CTreeRemoval::Fail(TreeDeletion result)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Result == TreeDeletion::eDone)
        m_Result = result;
}

} // namespace

TreeDeletion DeleteFolderTree(const fs::path& given, const std::atomic<bool>* stop)
{
    // A trailing separator would make a link to a folder look like the folder itself.
    std::string text = given.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const fs::path folder(text);
    struct stat status;
    if (lstat(folder.c_str(), &status) != 0)
        return errno == ENOENT ? TreeDeletion::eDone : Failed("Can't read", folder, errno);
    if (S_ISLNK(status.st_mode)) {
        boost::system::error_code ec;
        const fs::path behind = fs::canonical(folder, ec);
        if (!ec && fs::is_directory(behind, ec)) {
            const TreeDeletion result = CTreeRemoval(stop).Run(behind);
            if (result != TreeDeletion::eDone)
                return result;
        }
        if (unlink(folder.c_str()) != 0 && errno != ENOENT)
            return Failed("Can't delete the link", folder, errno);
        return TreeDeletion::eDone;
    }
    return S_ISDIR(status.st_mode) ? CTreeRemoval(stop).Run(folder) : TreeDeletion::eDone;
}
