#pragma once
#include <functional>
#include <string>
#include <sys/types.h>

namespace testing_support {

// A local user who is not root, made with useradd for the test and removed with userdel at the
// end (no home folder, no login shell). Making one needs root.
class LocalUser {
public:
    LocalUser();
    ~LocalUser();
    LocalUser(const LocalUser&) = delete;
    LocalUser& operator=(const LocalUser&) = delete;

    // False when useradd failed (not root, or the user database stayed locked).
    bool Made() const { return m_bMade; }
    const std::string& Name() const { return m_strName; }
    uid_t Uid() const { return m_nUid; }
    gid_t Gid() const { return m_nGid; }
    // Runs action in a child process that has become this user; true when it answered true
    // within 30 seconds.
    bool Run(const std::function<bool()>& action) const;

private:
    std::string m_strName;
    bool m_bMade = false;
    uid_t m_nUid = 0;
    gid_t m_nGid = 0;
};

} // namespace testing_support
