#pragma once
#include <ctime>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

// A UTC point in time with microsecond resolution, or unset (not-a-date-time).
class CSyncDate {
public:
    static const std::string GeneralMask;     // settings, messages, hash store, shown lists
    static const std::string WebMask;         // dates shown by the web interface
    static const std::string strSuffixFormat; // name suffix of a file moved aside

    CSyncDate();
    // Seconds since 1970-01-01 00:00:00 UTC; a moment outside the calendar range
    // (years 1400 to 9999) leaves the date unset.
    explicit CSyncDate(long seconds);
    explicit CSyncDate(const std::string& text);

    // Reads "date time"; an unreadable text logs once and leaves the value unchanged.
    void SetDate(const std::string& text);

    std::string ToStr(const std::string& mask, bool toLocal) const;
    std::string ToSuffix() const;
    time_t ToTimeT() const;

    static boost::posix_time::ptime UTCToLocal(const boost::posix_time::ptime& t);
    static std::string GetThisMoment();

    boost::posix_time::ptime m_Time;

private:
    // Microseconds since the epoch; an unset date counts as 2^63 - 2.
    long long Ticks() const;

    friend bool operator==(const CSyncDate& a, const CSyncDate& b);
    friend bool operator<(const CSyncDate& a, const CSyncDate& b);
};

bool operator==(const CSyncDate& a, const CSyncDate& b);
bool operator!=(const CSyncDate& a, const CSyncDate& b);
bool operator<(const CSyncDate& a, const CSyncDate& b);
bool operator<=(const CSyncDate& a, const CSyncDate& b);
bool operator>(const CSyncDate& a, const CSyncDate& b);
bool operator>=(const CSyncDate& a, const CSyncDate& b);
