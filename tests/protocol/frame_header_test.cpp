/*
 * Tests the 16-byte frame header and the command-code table. WriteHeader lays down four big-endian
 * 32-bit fields: length, a value ReadHeader ignores, command and request id. ReadHeader gives back
 * the length, command and request id. The tests also pin each command code to its number, and
 * check that the name table is a single instance that names exactly 36 codes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/CommandNames.h"
#include "protocol/MessageHeader.h"
#include "protocol/SerializeFuncs.h"

TEST(FrameHeader, WritesFourBigEndianFields)
{
    char out[16];
    // Argument order is length, ignored value, command, request id. For example, 258 becomes 00 00
    // 01 02 in the first four bytes.
    WriteHeader(out, 258, 0, eHandShakeRequest, 7);
    const unsigned char expected[16] = {0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x03, 0xE9, 0x00, 0x00, 0x00, 0x07};
    EXPECT_EQ(0, std::memcmp(out, expected, 16));

    // Negative ints go out in two's complement, so -2 is FF FF FF FE and -1 is four FF bytes. A
    // command number outside the enum is written unchanged.
    WriteHeader(out, -2, 0x7FFFFFFF, 0x01020304, -1);
    const unsigned char second[16] = {0xFF, 0xFF, 0xFF, 0xFE, 0x7F, 0xFF, 0xFF, 0xFF,
                                      0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(out, second, 16));
}

// The length field is sign-extended into a long long: 0x80000000 reads as -2147483648, not
// +2147483648.
TEST(FrameHeader, ReadsLengthAsSignedAndSkipsRandomValue)
{
    struct Case {
        unsigned char length[4];
        long long expected;
    } cases[] = {
        {{0x80, 0x00, 0x00, 0x00}, -2147483648LL},
        {{0x7F, 0xFF, 0xFF, 0xFF}, 2147483647LL},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {{0x00, 0x00, 0x01, 0x02}, 258},
    };
    for (const Case& c : cases) {
        char in[16] = {0};
        std::memcpy(in, c.length, 4);
        long long length = 0;
        int command = 0, requestId = 0;
        ReadHeader(in, length, command, requestId);
        EXPECT_EQ(c.expected, length);
    }

    // The two headers differ only in the second field. Identical read results show ReadHeader
    // never looks at bytes 4 to 7.
    char a[16], b[16];
    WriteHeader(a, 10, 12345, eAuthorise, 99);
    WriteHeader(b, 10, 0x55AA55AA, eAuthorise, 99);
    long long la = 0, lb = 0;
    int ca = 0, cb = 0, ra = 0, rb = 0;
    ReadHeader(a, la, ca, ra);
    ReadHeader(b, lb, cb, rb);
    EXPECT_EQ(la, lb);
    EXPECT_EQ(10, la);
    EXPECT_EQ(ca, cb);
    EXPECT_EQ(eAuthorise, ca);
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(99, ra);
}

TEST(FrameHeader, CommandCodesHaveTheirValues)
{
    // These checks pin the wire numbers, so changing an enum value breaks compatibility and fails
    // here.
    EXPECT_EQ(1000, eFirstCommand);
    EXPECT_EQ(1005, eDiscoveryResponse);
    EXPECT_EQ(1503, eGetBalancedFile);
    EXPECT_EQ(2013, eSendPendingFile);
    EXPECT_EQ(2101, eGetSaves);
    EXPECT_EQ(2202, eStartStop);
    EXPECT_EQ(2304, eNotifyPendingFailedFinish);
    EXPECT_EQ(3001, ePendingIntentResponse);
}

TEST(CommandNames, NamesEveryCodeAndNothingElse)
{
    KRCommandNames& names = KRCommandNames::Instance();
    // Instance must return the same object on every call.
    EXPECT_EQ(&names, &KRCommandNames::Instance());
    EXPECT_EQ("eFirstCommand", names.GetCommandName(1000));
    EXPECT_EQ("eNotifyFilesTransfered", names.GetCommandName(2301));
    EXPECT_EQ("eiSCSIGenerateCertRequest", names.GetCommandName(2003));
    EXPECT_EQ("ePendingIntentResponse", names.GetCommandName(3001));
    // These probes sit just outside each named range, plus zero and a negative.
    for (int code : {999, 1006, 1504, 2014, 2305, 3002, 0, -1})
        EXPECT_EQ("Unknown command", names.GetCommandName(code)) << code;

    int named = 0;
    // Scans 0 to 9999 so that any added or lost name changes the count of 36.
    for (int code = 0; code < 10000; ++code)
        if (names.GetCommandName(code) != "Unknown command")
            ++named;
    EXPECT_EQ(36, named);
}
