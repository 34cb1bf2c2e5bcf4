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
};

} // namespace

void RegisterHttpServerStarter()
{
    static CHttpServerStarter starter;
    CServerCore::Instance().SetWebServerStarter(&starter);
}
