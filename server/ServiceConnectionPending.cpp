#include <algorithm>
#include <chrono>
#include <poll.h>

#include "media/ZadivUzedFacade.h"
#include "platform/Functions.h"
#include "platform/Log.h"
#include "protocol/PushMessages.h"
#include "protocol/StatusCodes.h"
#include "server/EventDispatcher.h"
#include "server/PendingTaskFile.h"
#include "server/PendingTaskWalk.h"
#include "server/ServiceConnection.h"
#include "server/ServiceCore.h"

namespace {

std::string LogName(const std::wstring& name)
{
    const std::string text = utf16_to_utf8(name);
    return EscapedForLog(text, text.size());
}

} // namespace

template <class T>
bool CServerConnection::SendPendingRequest(const T& record, int command)
{
    m_nLastPendingRequest = command;
    utils::CAutoLock lock(m_SendMutex);
    return m_SendBuffer.SendBuffer(PrepareRequestBuffer(*m_pResponseCreator, record, command, m_nRequestId));
}

bool CServerConnection::CheckPendingFilesQueue()
{
    if (m_nPendingFailedCount > 0)
        EventDispatcher::Instance().SendPendingFailedFinish(m_vecPendingErrors, m_Device.m_wstrName,
                                                            m_nPendingFilesCount, m_nPendingFailedCount);
    m_wstrPendingPath.clear();
    m_wstrPendingName.clear();
    m_llPendingSize = 0;
    m_PendingFile.Close();
    m_PendingList.clear();
    m_nPendingReadAhead = 0;
    m_nPendingFilesCount = 0;
    m_nPendingFailedCount = 0;
    m_vecPendingErrors.clear();
    return WaitOnPending();
}

// The wait releases the pending lock before 2011 goes out, so a device that stops reading holds
// up only itself; a task queued meanwhile waits for the device's answer to 2011. A stop, or a
// device that has closed its side, ends the wait early.
bool CServerConnection::WaitOnPending()
{
    std::vector<std::wstring> task;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nPendingWaitSeconds);
    bool peerClosed = false;
    const auto stop = [this, &peerClosed] {
        peerClosed = PeerHasClosed();
        return peerClosed || GetIsTerminating();
    };
    if (CServerCore::Instance().TakePendingTask(m_Device.m_strMac, deadline, stop, task))
        return ProceedNonEmptyPendingQueue(task);
    if (peerClosed)
        return false;
    if (GetIsTerminating())
        return true;
    return SendPendingRequest(StandardResponseOnly(), eNotPendingTasks);
}

bool CServerConnection::PeerHasClosed()
{
    pollfd entry = {m_nSocket, POLLRDHUP, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool CServerConnection::ProceedNonEmptyPendingQueue(const std::vector<std::wstring>& task)
{
    CPendingTaskIntentRequest request;
    StartLongTerm();
    const bool prepared = PreparePendingTask(request, task);
    StopLongTerm();
    if (!prepared && GetIsTerminating())
        return true;
    if (prepared && request.m_nCount > 0) {
        m_nPendingFilesCount = request.m_nCount;
        CKRLog::LogData(GetConnectionInfo() + " Pending task offered: " + std::to_string(request.m_nCount) +
                        " file(s), " + std::to_string(request.m_llSize) + " bytes" +
                        (request.m_bHasFolder ? ", with a folder" : ""));
        return SendPendingRequest(request, ePendingTaskIntent);
    }
    EventDispatcher::Instance().SendMsg(L"STR_PENDING_FILE_FAILED", {L"", m_Device.m_wstrName});
    CKRLog::LogData(GetConnectionInfo() + " Can't send task.");
    return SendPendingRequest(StandardResponseOnly(), eNotPendingTasks);
}

bool CServerConnection::PreparePendingTask(CPendingTaskIntentRequest& request, const std::vector<std::wstring>& paths)
{
    request = CPendingTaskIntentRequest();
    m_PendingList.clear();
    m_nPendingReadAhead = 0;
    CPendingTaskWalk walk(nMaxPendingTaskFiles, [this] { return GetIsTerminating(); });
    for (const std::wstring& path : paths) {
        bool isFolder = false;
        const CPendingTaskWalk::Outcome outcome = walk.Add(path, m_PendingList, request.m_llSize, isFolder);
        request.m_bHasFolder = request.m_bHasFolder || isFolder;
        if (outcome != CPendingTaskWalk::Outcome::eListed) {
            if (outcome == CPendingTaskWalk::Outcome::eRefused)
                CKRLog::LogData(GetConnectionInfo() + " Pending task refused. " + walk.Problem());
            m_PendingList.clear();
            return false;
        }
    }
    request.m_nCount = static_cast<int>(m_PendingList.size());
    return true;
}

bool CServerConnection::FillPendingFileIntentRequest(CPendingFileIntentRequest& request, const PendingPath& path,
                                                     std::string& problem)
{
    request.m_wstrName = path.m_wstrName;
    if (!m_PendingFile.Open(path, problem))
        return false;
    request.m_llSize = m_PendingFile.Size();
    return true;
}

bool CServerConnection::ProceedNextPendingFile()
{
    while (!m_PendingList.empty()) {
        const PendingPath next = std::move(m_PendingList.front());
        m_PendingList.pop_front();
        if (m_nPendingReadAhead > 0)
            --m_nPendingReadAhead;
        m_wstrPendingPath = next.m_wstrPath;
        m_wstrPendingName = next.m_wstrName;
        CPendingFileIntentRequest request;
        std::string problem;
        if (FillPendingFileIntentRequest(request, next, problem)) {
            m_llPendingSize = request.m_llSize;
            m_PendingFile.ReadAhead();
            const bool sent = SendPendingRequest(request, ePendingFileIntent);
            ReadPendingFilesAhead();
            return sent;
        }
        CKRLog::LogData(GetConnectionInfo() + " Pending file skipped. " + problem + ": " + LogName(next.m_wstrName));
        SavePendingFileError(eStatusFailed);
    }
    return SendPendingRequest(StandardResponseOnly(), eNotPendingTasks);
}

// While the device answers an offer, the files after it are read into the page cache, each
// opened as it will be when it is offered.
void CServerConnection::ReadPendingFilesAhead()
{
    const std::size_t window = std::min(nPendingReadAheadFiles, m_PendingList.size());
    for (; m_nPendingReadAhead < window; ++m_nPendingReadAhead) {
        CPendingFile ahead;
        std::string problem;
        if (ahead.Open(m_PendingList[m_nPendingReadAhead], problem))
            ahead.ReadAhead();
    }
}

// A refusal for lack of space fails the refused file and every file still waiting.
void CServerConnection::SavePendingFileError(int code)
{
    if (std::find(m_vecPendingErrors.begin(), m_vecPendingErrors.end(), code) == m_vecPendingErrors.end())
        m_vecPendingErrors.push_back(code);
    m_nPendingFailedCount += code == eStatusNotEnoughSpace ? 1 + static_cast<int>(m_PendingList.size()) : 1;
}

bool CServerConnection::ProcessPendingResponse()
{
    StandardResponse status;
    if (CXMLParser(ReceivedBody(), status, XMLSizeLimit::eAuthorised).m_bFailed) {
        CKRLog::LogData(GetConnectionInfo() + " ProcessPendingResponse. Failed to parse response from client");
        return false;
    }
    const int code = status.m_nCode;
    switch (m_nLastPendingRequest) {
    case ePendingTaskIntent:
        if (code == eStatusOK)
            return ProceedNextPendingFile();
        EventDispatcher::Instance().SendMsg(code == eStatusNotEnoughSpace ? L"STR_PENDING_TASK_FAILED_FREE_SPACE" : L"",
                                            {m_Device.m_wstrName});
        CKRLog::LogData(GetConnectionInfo() + " Can't send task. The device refused it with code " +
                        std::to_string(code));
        return CheckPendingFilesQueue();
    case eSendPendingFile:
        if (code != eStatusOK) {
            CKRLog::LogData(GetConnectionInfo() + " Pending file not stored by the device (code " +
                            std::to_string(code) + "): " + LogName(m_wstrPendingName));
            SavePendingFileError(code);
        }
        return ProceedNextPendingFile();
    case eNotPendingTasks:
        return CheckPendingFilesQueue();
    default:
        CKRLog::LogData(GetConnectionInfo() + " ProcessPendingResponse. Incorrect response for last command." +
                        std::to_string(m_nLastPendingRequest));
        return false;
    }
}

bool CServerConnection::SendPendingFiles()
{
    CPendingIntentResponse answer;
    StandardResponse status;
    if (!ParseRecord(ReceivedBody(), answer, status)) {
        CKRLog::LogData(GetConnectionInfo() + " SendPendingFiles. Failed to parse incoming data");
        return false;
    }
    const std::string file = LogName(m_wstrPendingName) + ", " + std::to_string(m_llPendingSize) + " bytes";
    if (status.m_nCode == eStatusOK) {
        m_nLastPendingRequest = eSendPendingFile;
        const bool sent = m_PendingFile.Fd() >= 0 &&
                          CZadivUzedFacade::Instance().SendFileToSocket(*this, m_PendingFile.Fd(), m_llPendingSize,
                                                                        m_wstrPendingPath);
        m_PendingFile.Close();
        CKRLog::LogData(GetConnectionInfo() + (sent ? " Pending file sent: " : " Pending file could not be sent: ") +
                        file);
        return sent;
    }
    CKRLog::LogData(GetConnectionInfo() + " Pending file refused by the device (code " +
                    std::to_string(status.m_nCode) + "): " + file);
    m_PendingFile.Close();
    SavePendingFileError(status.m_nCode);
    if (status.m_nCode == eStatusNotEnoughSpace)
        return CheckPendingFilesQueue();
    return ProceedNextPendingFile();
}
