/*
 * Wraps a pthread mutex made recursive, so a thread holding it may lock it again; each Lock needs
 * a matching Unlock.
 */
#include "platform/utils.h"

namespace utils {

CAutoSection::CAutoSection()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    // The attribute object is needed only by pthread_mutex_init.
    pthread_mutexattr_destroy(&attr);
}

CAutoSection::~CAutoSection() { pthread_mutex_destroy(&m_mutex); }

void CAutoSection::Lock() { pthread_mutex_lock(&m_mutex); }

void CAutoSection::Unlock() { pthread_mutex_unlock(&m_mutex); }

} // namespace utils
