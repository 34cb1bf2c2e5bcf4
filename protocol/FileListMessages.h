#pragma once
#include <string>
#include <vector>

#include "media/devices/SyncDevice.h"
#include "protocol/KRXMLWorker.h"
#include "protocol/ServerXMLWorker.h"

class CBalancedFileList;
class CMediaFileExt;
class CMediaFileListExt;
class CNewFilesInfo;
class CRequestMediaFileList;
class CTransferInfo;
class CTransferInfoExt;
struct CBalancedFileInfo;

// One paired device as a device list names it.
struct CDeviceShortInfo {
    std::wstring m_wstrName;
    std::string m_strMac;
    DeviceType m_DeviceType = DeviceType();
    DeviceOS m_DeviceOS = DeviceOS();
};

// Element writers: each adds its record's element below Root.
// The announcement of the raw bytes of a file or thumbnail.
void CreateNodeData(CResponseCreatorServer& creator, const CTransferInfo& record);
// The announcement of a pushed file, with the name the device stores it under.
void CreateNodeData(CResponseCreatorServer& creator, const CTransferInfoExt& record);
// The Sync Folder files the computer holds for the device, in list order.
void CreateNodeData(CResponseCreatorServer& creator, const CBalancedFileList& record);
// The browsable files, newest first; of files with the same time the one added last first.
void CreateNodeData(CResponseCreatorServer& creator, const CMediaFileListExt& record);
void CreateNodeData(CResponseCreatorServer& creator, const CNewFilesInfo& record);
void CreateNodeData(CResponseCreatorServer& creator, const std::vector<CDeviceShortInfo>& record);

// Readers: true when the body was read, and then every field the message carries is filled
// from its attribute or its default; false (one log line) leaves the records untouched.
// A file or thumbnail request: FileExt, and FileScaleType into scale (2 when absent).
bool ParseRecord(const std::vector<char>& body, CMediaFileExt& file, int& scale,
                 XMLSizeLimit limit = XMLSizeLimit::eAuthorised);
// A Sync Folder file request; the owner MAC is not read.
bool ParseRecord(const std::vector<char>& body, CBalancedFileInfo& out,
                 XMLSizeLimit limit = XMLSizeLimit::eAuthorised);
// A browsable list request: the device's MAC (empty for all) and the type mask (-1 when absent).
bool ParseRecord(const std::vector<char>& body, CRequestMediaFileList& out,
                 XMLSizeLimit limit = XMLSizeLimit::eAuthorised);
// A device list: one entry per Device of the first DeviceList, appended in document order.
bool ParseRecord(const std::vector<char>& body, std::vector<CDeviceShortInfo>& out,
                 XMLSizeLimit limit = XMLSizeLimit::eAuthorised);
