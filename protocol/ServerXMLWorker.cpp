/*
 * Builds the sync server's XML, adding nothing to CXMLCreator beyond passing on the log prefix.
 */
#include "protocol/ServerXMLWorker.h"

CResponseCreatorServer::CResponseCreatorServer(const std::string& logPrefix) : CXMLCreator(logPrefix) {}
