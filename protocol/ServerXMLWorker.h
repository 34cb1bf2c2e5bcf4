#pragma once
#include <string>

#include "protocol/KRXMLWorker.h"

// Parsers of the requests that the service reads from devices.
class CRequestParserServer : public CXMLParser {
protected:
    CRequestParserServer() = default;
};

// Builder of the replies and requests of the sync server.
class CResponseCreatorServer : public CXMLCreator {
public:
    explicit CResponseCreatorServer(const std::string& logPrefix);
};
