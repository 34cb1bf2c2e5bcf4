#pragma once
#include <pthread.h>

namespace utils {

// A mutex created with the recursive attribute.
class CAutoSection {
public:
    CAutoSection();
    ~CAutoSection();
    CAutoSection(const CAutoSection&) = delete;
    CAutoSection& operator=(const CAutoSection&) = delete;

    void Lock();
    void Unlock();
    pthread_mutex_t* Native() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
};

// Holds a CAutoSection for the scope.
class CAutoLock {
public:
    explicit CAutoLock(CAutoSection& section) : m_section(section) { m_section.Lock(); }
    ~CAutoLock() { m_section.Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CAutoSection& m_section;
};

} // namespace utils
