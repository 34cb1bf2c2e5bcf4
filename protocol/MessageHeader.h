/*
 * Lays out the fixed frame header as four 32-bit fields and numbers the commands carried in its
 * command field. kMessageHeaderSize is the byte count that framing code reserves in front of each
 * body.
 */
#pragma once
#include <cstdint>

// The 16 bytes in front of every message body and every discovery datagram:
// four 32-bit big-endian fields.
struct MessageHeader {
    int32_t m_nBodyLength;
    int32_t m_nRandomValue;
    int32_t m_nCommand;
    int32_t m_nRequestId;
};
// Guards against padding, so kMessageHeaderSize matches the 16 bytes on the wire.
static_assert(sizeof(MessageHeader) == 16, "the frame header is 16 bytes");

const int kMessageHeaderSize = static_cast<int>(sizeof(MessageHeader));

// The int32_t base keeps each value the same width as m_nCommand.
enum CommandType : int32_t {
    eFirstCommand = 1000,
    eHandShakeRequest = 1001,
    eAuthorise = 1002,
    ePing = 1003,
    eDiscoveryRequest = 1004,
    eDiscoveryResponse = 1005,
    eGetDevices = 1500,
    eGetMediaFileList = 1501,
    eGetMediaFile = 1502,
    eGetBalancedFile = 1503,
    eiSCSIGetHTTPOptions = 2000,
    eiSCSISetHTTPOptions = 2001,
    eiSCSICheckCert = 2002,
    eiSCSIGenerateCertRequest = 2003,
    eCheckMediaFilesList = 2004,
    eRecvMediaFile = 2005,
    eSyncIsCompleted = 2006,
    eCountNewFiles = 2007,
    eBalanceFilesList = 2008,
    ePendingFileIntent = 2009,
    eEndFileRecv = 2010,
    eNotPendingTasks = 2011,
    ePendingTaskIntent = 2012,
    eSendPendingFile = 2013,
    eSetSaves = 2100,
    eGetSaves = 2101,
    eGetPreferences = 2200,
    eSetPreferences = 2201,
    eStartStop = 2202,
    eNotifyStateChanged = 2300,
    eNotifyFilesTransfered = 2301,
    eNotifyCheckForUpdates = 2302,
    eNotifyStringMsg = 2303,
    eNotifyPendingFailedFinish = 2304,
    eStandardResponse = 3000,
    ePendingIntentResponse = 3001,
};
