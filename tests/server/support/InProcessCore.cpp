#include "support/InProcessCore.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/ServiceProcess.h"
#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "platform/Log.h"
#include "server/KRZadivUzedService.h"

namespace server_testing {

std::string InProcessPrefix::ReadLog() const { return testing_support::ReadWholeFile(logFile); }

std::string InProcessPrefix::ReadConfig() const { return testing_support::ReadWholeFile(configFile); }

namespace {

// Removes the folder at process exit, after the server core (created later) has gone.
struct FolderRemover {
    std::string path;
    ~FolderRemover()
    {
        const int removed = std::system(("rm -rf '" + path + "'").c_str());
        (void)removed;
    }
};

// At the end of the test program the server core stops as the service's does, before the
// static objects that its threads use are destroyed.
class ServiceCloseAtEnd : public ::testing::Environment {
public:
    void TearDown() override { CKRDaemonService::OnServiceClose(); }
};

} // namespace

const InProcessPrefix& PrepareInProcessPrefix(const std::string& config, const std::string& parent)
{
    static const InProcessPrefix prefix = [&config, &parent] {
        std::string pattern = parent + "/korvel-core-XXXXXX";
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("no temporary folder");
        InProcessPrefix made;
        made.root = pattern;
        if (std::system(("mkdir -p '" + made.root + "/etc/korvelsync' '" + made.root + "/media'").c_str()) != 0)
            throw std::runtime_error("cannot create the prefix folders");
        made.configFile = made.root + "/etc/korvelsync/config.cfg";
        made.logFile = made.root + "/service.log";
        made.mainFolder = made.root + "/media/KORVELSyncStorage";
        std::ofstream(made.configFile, std::ios::binary) << config;
        setenv("KORVELSYNC_PREFIX", made.root.c_str(), 1);
        // As the service's start does, before any connection thread hands memory back.
        SetUpMemoryReturn();
        CKRLog::SetLogFileName(made.logFile);
        CKRSettings::Initialize(utf8_to_utf16(made.configFile));
        ::testing::AddGlobalTestEnvironment(new ServiceCloseAtEnd);
        return made;
    }();
    static const FolderRemover remover{prefix.root};
    return prefix;
}

} // namespace server_testing
