/*
 * Keeps the shared log budget for sources not trusted. Two buckets, one for lines and one for
 * bytes, must both have room for a line to be kept. Each dropped line or unanswered request adds
 * to a drop period, and TakeDueReport closes that period once a minute has passed.
 */
#include "platform/LogBudget.h"

#include <algorithm>

CLogLineBudget::CLogLineBudget() : m_Lines(nLinesPerSecond, nMostLines), m_Bytes(nBytesPerSecond, nMostBytes) {}

bool CLogLineBudget::Take(Clock::time_point now, std::size_t bytes)
{
    m_Lines.Refill(now);
    m_Bytes.Refill(now);
    const double size = static_cast<double>(bytes);
    // A line larger than nMostBytes only needs a full byte bucket, so it can still pass. For
    // example, a 100 KiB line passes when 64 KiB is left and leaves the bucket at -36 KiB.
    if (m_Lines.Left() >= 1 && m_Bytes.Left() >= std::min(size, nMostBytes)) {
        m_Lines.Spend(1);
        m_Bytes.Spend(size);
        return true;
    }
    CountFirst(now);
    ++m_nDropped;
    return false;
}

void CLogLineBudget::CountUnanswered(Clock::time_point now, unsigned long count)
{
    if (count == 0)
        return;
    CountFirst(now);
    m_nUnanswered += count;
}

void CLogLineBudget::CountFirst(Clock::time_point now)
{
    if (m_nDropped == 0 && m_nUnanswered == 0)
        m_FirstDropped = now;
}

CLogLineBudget::DroppedReport CLogLineBudget::TakeDueReport(Clock::time_point now)
{
    DroppedReport report;
    // Nothing is reported until a drop has happened and a minute has passed since the first one.
    if ((m_nDropped == 0 && m_nUnanswered == 0) || now - m_FirstDropped < nReportInterval)
        return report;
    report.lines = m_nDropped;
    report.unanswered = m_nUnanswered;
    report.seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_FirstDropped).count();
    m_nDropped = 0;
    m_nUnanswered = 0;
    return report;
}
