/*
 * Copies a folder in a process whose seccomp filter refuses set-user-ID and set-group-ID modes,
 * and checks that the copy still returns 0, keeps the other bits of each mode, and logs each entry
 * whose set-ID bits were dropped.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <boost/filesystem/operations.hpp>

#include "media/move/FolderCopy.h"
#include "platform/Log.h"
#include "support/FreshProcess.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;
using media_test::TempDir;
using media_test::WriteFile;

namespace {

// The mode argument of chmod, fchmod and fchmodat is refused with EPERM when it holds a
// set-user-ID or set-group-ID bit, as the service unit's RestrictSUIDSGID= refuses it.
bool RefuseSetIdModes()
{
    const unsigned setId = S_ISUID | S_ISGID;
    // Calls for other architectures and all other syscalls are allowed; for chmod and fchmod the
    // second argument is masked with setId, and EPERM is returned when anything remains.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JA, 4, 0, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_chmod, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, setId),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The filter length counts the array's entries, not its bytes.
    sock_fprog filter = {static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
    // No-new-privileges must be set first, as the kernel refuses a filter from a process without
    // it unless that process holds CAP_SYS_ADMIN.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

mode_t ModeOf(const fs::path& p)
{
    struct stat status = {};
    // Keeps only the permission, set-ID and sticky bits; 0 when the path can't be stat'ed.
    return stat(p.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

} // namespace

TEST(FolderCopySandbox, WhereSetIdBitsMayNotBeSetTheCopyKeepsTheRestOfEachModeAndSaysSo)
{
    TempDir dir;
    const std::string log = dir.File("copy.log");
    const fs::path from = dir.File("from");
    fs::create_directories(from / "shared");
    WriteFile((from / "shared/tool").string(), "#!/bin/sh\n");
    WriteFile((from / "plain.jpg").string(), "jpeg");
    ASSERT_EQ(chmod((from / "shared/tool").c_str(), 04755), 0);
    ASSERT_EQ(chmod((from / "shared").c_str(), 02775), 0);
    ASSERT_EQ(chmod((from / "plain.jpg").c_str(), 0640), 0);
    CFolderTotals totals;
    // The totals are counted before the filter is in force and then handed to the copy.
    ASSERT_TRUE(CFolderCopy::Count(from, totals));

    const fs::path to = dir.File("to");
    // A seccomp filter can't be removed once installed, so it is put in place only inside this
    // fresh process, together with the log.
    media_test::InFreshProcess([&] {
        CKRLog::SetLogFileName(log);
        ASSERT_TRUE(RefuseSetIdModes());
        // Proves the filter is active before the copy runs.
        ASSERT_NE(chmod((from / "plain.jpg").c_str(), 04640), 0) << "the filter refuses set-ID modes";
        CFolderCopy copy(totals);
        EXPECT_EQ(copy.Run(from, to), 0);
    });
    // Each mode keeps its permission bits: 04755 becomes 0755 and 02775 becomes 0775, while 0640
    // had nothing to drop.
    EXPECT_EQ(ModeOf(to / "shared/tool"), 0755u);
    EXPECT_EQ(ModeOf(to / "shared"), 0775u);
    EXPECT_EQ(ModeOf(to / "plain.jpg"), 0640u);
    EXPECT_EQ(media_test::ReadFile((to / "shared/tool").string()), "#!/bin/sh\n");
    const std::string text = media_test::ReadFile(log);
    EXPECT_NE(text.find("bits are not kept, as they may not be set: " + (to / "shared/tool").string()), std::string::npos)
        << text;
    EXPECT_NE(text.find("bits are not kept, as they may not be set: " + (to / "shared").string()), std::string::npos)
        << text;
}
