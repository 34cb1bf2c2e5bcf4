/*
 * Adapts the singleton web server to the server core's starter interface, so the core starts,
 * stops and checks certificates through it once RegisterHttpServerStarter has handed it over.
 */
#include "web/HttpServerStarter.h"

#include "server/ServiceCore.h"
#include "server/WebServerStarter.h"
#include "web/HttpServer.h"

namespace {

class CHttpServerStarter : public IWebServerStarter {
public:
    bool StartHttpServer(const CDataHttpOptions& options) override
    {
        return CHttpServer::Instance().StartHttpServer(options);
    }
    void StopHttpServer() override { CHttpServer::Instance().StopHttpServer(); }
    bool IsCertificateValid(const std::string& path, const std::string& passPhrase) override
    {
        return CHttpServer::IsCertificateValid(path, passPhrase);
    }
};

} // namespace

void RegisterHttpServerStarter()
{
    // Function-local static, so the pointer handed to the core stays valid for the rest of the
    // program.
    static CHttpServerStarter starter;
    CServerCore::Instance().SetWebServerStarter(&starter);
}
