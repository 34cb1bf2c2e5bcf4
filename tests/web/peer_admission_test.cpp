#include <gtest/gtest.h>

#include <string>

#include "web/admission/PeerAdmission.h"

namespace {

const int kMax = CPeerAdmission::nMaxPerPeer;

// Admits sockets first, first + 1, ... from the peer; how many were admitted.
int AdmitMany(CPeerAdmission& admission, int first, int count, const std::string& peer)
{
    int admitted = 0;
    for (int i = 0; i < count; ++i)
        admitted += admission.Admit(first + i, peer);
    return admitted;
}

} // namespace

TEST(PeerAdmission, OneAddressHoldsAtMostItsLimitAndOthersAreNotTouched)
{
    CPeerAdmission admission;
    EXPECT_EQ(AdmitMany(admission, 100, kMax + 5, "127.0.0.1"), kMax);
    EXPECT_EQ(AdmitMany(admission, 200, kMax, "127.0.0.2"), kMax);
    EXPECT_FALSE(admission.Admit(300, "127.0.0.2"));
    // A closed socket frees one place, and only for its own address.
    admission.Closed(100);
    EXPECT_TRUE(admission.Admit(301, "127.0.0.1"));
    EXPECT_FALSE(admission.Admit(302, "127.0.0.1"));
    EXPECT_FALSE(admission.Admit(303, "127.0.0.2"));
}

TEST(PeerAdmission, ClosesOfSocketsNeverAdmittedOrClosedTwiceFreeNothing)
{
    CPeerAdmission admission;
    ASSERT_EQ(AdmitMany(admission, 100, kMax, "10.0.0.5"), kMax);
    // Refused sockets, other files and a second close of the same socket.
    EXPECT_FALSE(admission.Admit(108, "10.0.0.5"));
    admission.Closed(108);
    admission.Closed(3);
    admission.Closed(100);
    admission.Closed(100);
    EXPECT_TRUE(admission.Admit(109, "10.0.0.5"));
    EXPECT_FALSE(admission.Admit(110, "10.0.0.5"));
}

TEST(PeerAdmission, ASocketNumberAdmittedAgainIsCountedOnce)
{
    CPeerAdmission admission;
    // The same number from the accept again: its earlier close went unseen.
    for (int i = 0; i < 3 * kMax; ++i)
        EXPECT_TRUE(admission.Admit(7, "10.0.0.5")) << i;
    EXPECT_EQ(AdmitMany(admission, 100, kMax, "10.0.0.5"), kMax - 1);
}

TEST(PeerAdmission, ManyConnectionsOpenedAndClosedLeaveTheWholeLimit)
{
    CPeerAdmission admission;
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(admission.Admit(round % 5, "127.0.0.1")) << round;
        admission.Closed(round % 5);
    }
    EXPECT_EQ(AdmitMany(admission, 100, kMax + 1, "127.0.0.1"), kMax);
    admission.Clear();
    EXPECT_EQ(AdmitMany(admission, 100, kMax + 1, "127.0.0.1"), kMax);
}

TEST(PeerAdmission, AnIpv4MappedAddressIsItsIpv4Peer)
{
    const struct {
        const char* text;
        const char* peer;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"::ffff:192.168.1.20", "192.168.1.20"},
        {"::1", "::1"},
        {"fe80::ffff:1", "fe80::ffff:1"},
        {"::ffff:", "::ffff:"},
        {"::ffff:1:2", "::ffff:1:2"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPeerAdmission::PeerKey(c.text), c.peer) << c.text;

    CPeerAdmission admission;
    ASSERT_EQ(AdmitMany(admission, 100, kMax / 2, CPeerAdmission::PeerKey("10.0.0.5")), kMax / 2);
    EXPECT_EQ(AdmitMany(admission, 200, kMax, CPeerAdmission::PeerKey("::ffff:10.0.0.5")), kMax - kMax / 2);
}
