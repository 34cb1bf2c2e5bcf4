#include "platform/LogBudget.h"

#include <algorithm>

CLogLineBudget::CLogLineBudget() : m_dLines(nMostLines), m_dBytes(nMostBytes) {}

void CLogLineBudget::Refill(Clock::time_point now)
{
    if (m_Filled == Clock::time_point()) {
        m_Filled = now;
        return;
    }
    const double seconds = std::chrono::duration<double>(now - m_Filled).count();
    if (seconds <= 0)
        return;
    m_dLines = std::min(nMostLines, m_dLines + seconds * nLinesPerSecond);
    m_dBytes = std::min(nMostBytes, m_dBytes + seconds * nBytesPerSecond);
    m_Filled = now;
}

bool CLogLineBudget::Take(Clock::time_point now, std::size_t bytes)
{
    Refill(now);
    const double size = static_cast<double>(bytes);
    if (m_dLines >= 1 && m_dBytes >= std::min(size, nMostBytes)) {
        m_dLines -= 1;
        m_dBytes -= size;
        return true;
    }
    CountFirst(now);
    ++m_nDropped;
    return false;
}

void CLogLineBudget::CountUnanswered(Clock::time_point now)
{
    CountFirst(now);
    ++m_nUnanswered;
}

void CLogLineBudget::CountFirst(Clock::time_point now)
{
    if (m_nDropped == 0 && m_nUnanswered == 0)
        m_FirstDropped = now;
}

CLogLineBudget::DroppedReport CLogLineBudget::TakeDueReport(Clock::time_point now)
{
    DroppedReport report;
    if ((m_nDropped == 0 && m_nUnanswered == 0) || now - m_FirstDropped < nReportInterval)
        return report;
    report.lines = m_nDropped;
    report.unanswered = m_nUnanswered;
    report.seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_FirstDropped).count();
    m_nDropped = 0;
    m_nUnanswered = 0;
    return report;
}
