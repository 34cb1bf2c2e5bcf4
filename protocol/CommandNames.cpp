/*
 * Maps a message's command code to the name of its enumerator for log lines, through one instance
 * created on first use.
 */
#include "protocol/CommandNames.h"

#include "protocol/MessageHeader.h"

KRCommandNames& KRCommandNames::Instance()
{
    // A function-local static is constructed once, on the first call. C++11 and later guarantee
    // this even when first calls run concurrently.
    static KRCommandNames names;
    return names;
}

std::string KRCommandNames::GetCommandName(int code) const
{
    // Each case returns its enumerator's own spelling. Two enumerators sharing a value would not
    // compile here, because case labels must differ.
    switch (code) {
    case eFirstCommand: return "eFirstCommand";
    case eHandShakeRequest: return "eHandShakeRequest";
    case eAuthorise: return "eAuthorise";
    case ePing: return "ePing";
    case eDiscoveryRequest: return "eDiscoveryRequest";
    case eDiscoveryResponse: return "eDiscoveryResponse";
    case eGetDevices: return "eGetDevices";
    case eGetMediaFileList: return "eGetMediaFileList";
    case eGetMediaFile: return "eGetMediaFile";
    case eGetBalancedFile: return "eGetBalancedFile";
    case eiSCSIGetHTTPOptions: return "eiSCSIGetHTTPOptions";
    case eiSCSISetHTTPOptions: return "eiSCSISetHTTPOptions";
    case eiSCSICheckCert: return "eiSCSICheckCert";
    case eiSCSIGenerateCertRequest: return "eiSCSIGenerateCertRequest";
    case eCheckMediaFilesList: return "eCheckMediaFilesList";
    case eRecvMediaFile: return "eRecvMediaFile";
    case eSyncIsCompleted: return "eSyncIsCompleted";
    case eCountNewFiles: return "eCountNewFiles";
    case eBalanceFilesList: return "eBalanceFilesList";
    case ePendingFileIntent: return "ePendingFileIntent";
    case eEndFileRecv: return "eEndFileRecv";
    case eNotPendingTasks: return "eNotPendingTasks";
    case ePendingTaskIntent: return "ePendingTaskIntent";
    case eSendPendingFile: return "eSendPendingFile";
    case eSetSaves: return "eSetSaves";
    case eGetSaves: return "eGetSaves";
    case eGetPreferences: return "eGetPreferences";
    case eSetPreferences: return "eSetPreferences";
    case eStartStop: return "eStartStop";
    case eNotifyStateChanged: return "eNotifyStateChanged";
    case eNotifyFilesTransfered: return "eNotifyFilesTransfered";
    case eNotifyCheckForUpdates: return "eNotifyCheckForUpdates";
    case eNotifyStringMsg: return "eNotifyStringMsg";
    case eNotifyPendingFailedFinish: return "eNotifyPendingFailedFinish";
    case eStandardResponse: return "eStandardResponse";
    case ePendingIntentResponse: return "ePendingIntentResponse";
    }
    // Any code without a matching case ends here, including a code outside the enumeration. Like
    // every name, the text comes back as a new string.
    return "Unknown command";
}
