#pragma once
#include <string>
#include <vector>

#include "protocol/KRXMLWorker.h"
#include "protocol/ServerXMLWorker.h"

class CMediaFileList;
class CTransferMediaFileInfo;

// Reply record of an end-of-upload request: the path as the request named the file.
struct EndFileReceiveResponse {
    std::wstring m_wstrPath;
};

// Element writers.
void CreateNodeData(CResponseCreatorServer& creator, const EndFileReceiveResponse& record);
// The files the service still needs, in list order, each with its resume offset.
void CreateNodeData(CResponseCreatorServer& creator, const CMediaFileList& record);

// An upload piece or end-of-upload request: TransferInfo and File. An unreadable modification
// date reads as "1970-01-01 00:00:00".
bool ParseRecord(const std::vector<char>& body, CTransferMediaFileInfo& out,
                 XMLSizeLimit limit = XMLSizeLimit::eAuthorised);
// A device's file list; entries are added to out, a path already there keeps its first entry.
bool ParseRecord(const std::vector<char>& body, CMediaFileList& out, XMLSizeLimit limit = XMLSizeLimit::eAuthorised);
