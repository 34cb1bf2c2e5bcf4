/*
 * Collects Sync Folder files into batches, reads each batch on several threads, then lists the
 * results in queue order. Add fills m_Batch and flushes it when it is full; Finish flushes the
 * rest. Flush gives each thread a contiguous run and joins them all before m_Out is touched, so
 * listing happens only on the calling thread.
 */
#include "media/lists/BalancedHashing.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>

#include "media/store/FileSurveyor.h"
#include "media/lists/MediaFileList.h"

namespace fs = boost::filesystem;

namespace {

// A batch is flushed when it reaches this size; the constructor reserves this much, so filling a
// batch never reallocates.
const std::size_t kBatchFiles = 1024;
// Files one thread of a batch reads at the least, and the most threads a batch takes.
const std::size_t kFilesPerThread = 256;
const std::size_t kMostThreads = 4;

} // namespace

CBalancedHashing::CBalancedHashing(CBalancedFileList& out) : m_Out(out) { m_Batch.reserve(kBatchFiles); }

void CBalancedHashing::Add(const fs::path& p, const fs::path& relative)
{
    Pending file;
    file.m_Path = p;
    file.m_Relative = relative;
    m_Batch.push_back(std::move(file));
    if (m_Batch.size() == kBatchFiles)
        Flush();
}

void CBalancedHashing::Finish() { Flush(); }

void CBalancedHashing::Read(Pending& file)
{
    // The date and the size come with the hash, from the file read.
    struct stat status;
    if (CFileSurveyor::CalculateSHA256(file.m_Path, file.m_strHash, false, status)) {
        file.m_Date = CSyncDate(static_cast<long>(status.st_mtime));
        file.m_llSize = static_cast<std::uint64_t>(status.st_size);
        file.m_bListed = true;
        return;
    }
    // When hashing fails, the date and size are fetched separately; the file stays listed, with an
    // empty hash, only if its size can be read.
    file.m_strHash.clear();
    file.m_Date = CFileSurveyor::GetLastModDate(file.m_Path);
    file.m_bListed = CFileSurveyor::GetFileSize(file.m_Path, file.m_llSize);
}

void CBalancedHashing::Flush()
{
    std::exception_ptr failure;
    std::mutex failureMutex;
    // Each thread reads a run of files of its own.
    const auto work = [&](std::size_t from, std::size_t to) {
        try {
            for (std::size_t i = from; i < to; ++i)
                Read(m_Batch[i]);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureMutex);
            failure = std::current_exception();
        }
    };
    // One thread per 256 files, from one to four. For example, 1024 files give 4 threads with runs
    // of 256, 600 files give 2 threads with runs of 300, and 300 or fewer files give one thread
    // that does everything.
    const std::size_t threads = std::max<std::size_t>(1, std::min(kMostThreads, m_Batch.size() / kFilesPerThread));
    const std::size_t share = (m_Batch.size() + threads - 1) / threads;
    std::vector<std::thread> helpers;
    std::size_t from = share;
    // A thread that cannot be started leaves its run to this one.
    try {
        for (; from < m_Batch.size(); from += share)
            helpers.emplace_back(work, from, std::min(m_Batch.size(), from + share));
    } catch (const std::system_error&) {
    }
    work(0, std::min(m_Batch.size(), share));
    for (std::thread& helper : helpers)
        helper.join();
    // from is where starting stopped: the batch's end when every helper started, else the first
    // run no helper took, which is read here after the joins.
    work(std::min(m_Batch.size(), from), m_Batch.size());
    // A failure from any thread is rethrown only after every thread has joined, and then nothing
    // of this batch is listed.
    if (failure)
        std::rethrow_exception(failure);
    for (const Pending& file : m_Batch) {
        if (file.m_bListed)
            m_Out.AddFileToList(CBalancedFile(file.m_Relative, file.m_Date.ToStr(CSyncDate::GeneralMask, false),
                                              eFileTypeSyncFolder, 0, file.m_llSize, file.m_strHash, file.m_Path));
    }
    m_Batch.clear();
}
