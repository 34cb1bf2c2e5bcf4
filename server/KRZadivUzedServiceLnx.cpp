#include <iostream>

#include "media/lists/FileHashes.h"
#include "platform/AppTickCounter.h"
#include "platform/Functions.h"
#include "platform/InstallSettings.h"
#include "platform/KRSettings.h"
#include "platform/Log.h"
#include "server/CmdLineHandler.h"
#include "web/HttpServerStarter.h"

int main(int argc, char** argv)
{
    SetUpMemoryReturn();
    CAppTickCounter::Initialize();
    CKRLog::SetLogFileName(GenerateLocalFileFullName("KRZadivUzedSvc.log"));

    const std::wstring configDirectory = GetAllUsersApplicationPath();
    CKRSettings::Initialize(configDirectory + L"/config.cfg");
    CFileHashes::Initialize(configDirectory + L"/hashes.cfg");
    CInstallSettings::Initialize(configDirectory + L"/install.cfg");
    // The executable puts the web front end together with the server core (and so creates the
    // core before the exit hook is registered: the hook runs while the core still exists).
    RegisterHttpServerStarter();

    CCmdLineHandler& handler = CCmdLineHandler::Instance();
    unsigned int result = handler.ProceedHandling(argc, argv);
    if (result > 1) {
        std::cout << handler.GetErrorDescription(static_cast<int>(result)) << ". ErrCode: " << result << std::endl;
        return static_cast<int>(result);
    }
    return 0;
}
