#pragma once
#include <chrono>
#include <cstddef>

#include "platform/RateBucket.h"

// The share of the log that lines of sources not trusted yet may take together: a bucket of
// about 20 lines and 8 KiB a second, which holds up to 200 lines and 64 KiB, so that a short
// burst is kept whole and a lasting stream is cut to that rate. The requests of such sources left
// unanswered by a bound of their own are counted with the dropped lines. Not thread-safe: the
// log calls it under its own lock.
class CLogLineBudget {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double nLinesPerSecond = 20;
    static constexpr double nBytesPerSecond = 8 * 1024;
    static constexpr double nMostLines = 200;
    static constexpr double nMostBytes = 64 * 1024;
    // How long dropped lines are counted before a report of them is due.
    static constexpr std::chrono::seconds nReportInterval{60};

    struct DroppedReport {
        unsigned long lines = 0;
        unsigned long unanswered = 0;
        long long seconds = 0;
    };

    CLogLineBudget();

    // True when a line of that many bytes fits the budget at now and takes its share; false
    // when it is dropped, and then it is counted.
    bool Take(Clock::time_point now, std::size_t bytes);
    // Counts that many requests that were not answered.
    void CountUnanswered(Clock::time_point now, unsigned long count);
    // Once nReportInterval has passed since the first line dropped or request unanswered after
    // the last report: how many, and over how many seconds, and the counts start again.
    // Otherwise none.
    DroppedReport TakeDueReport(Clock::time_point now);

private:
    void CountFirst(Clock::time_point now);

    CRateBucket m_Lines;
    CRateBucket m_Bytes;
    unsigned long m_nDropped = 0;
    unsigned long m_nUnanswered = 0;
    Clock::time_point m_FirstDropped;
};
