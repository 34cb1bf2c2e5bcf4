/*
 * Gives the calling thread its own mount namespace, makes every mount in it recursively private,
 * and binds the folder. The bind then does not propagate back to the machine's namespace. Failure
 * text is kept for Why, and only a made mount is undone in the destructor.
 */
#include "common/BindMount.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace testing_support {

BindMount::BindMount(const std::string& folder, const std::string& at) : m_at(at)
{
    // unshare needs CAP_SYS_ADMIN, and the new namespace belongs to the calling thread.
    if (unshare(CLONE_NEWNS) != 0) {
        m_why = std::string("no mount namespace of its own: ") + std::strerror(errno);
        return;
    }
    // Mounts made from here on stay in this namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        // errno comes from whichever of the two mount calls failed.
        m_why = std::string("mount is not permitted: ") + std::strerror(errno);
        return;
    }
    m_bMounted = true;
}

BindMount::~BindMount()
{
    if (m_bMounted)
        umount2(m_at.c_str(), MNT_DETACH);
}

} // namespace testing_support
