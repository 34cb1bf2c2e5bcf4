#pragma once
#include <string>
#include <vector>

#include "media/devices/OptionRecords.h"

namespace web_testing {

// A fresh folder holding a copy of the certificate maker's command-line runner, so that the
// files it writes beside itself land in this folder only; removed with the object.
class CertificateMakerFolder {
public:
    CertificateMakerFolder();
    ~CertificateMakerFolder();
    CertificateMakerFolder(const CertificateMakerFolder&) = delete;
    CertificateMakerFolder& operator=(const CertificateMakerFolder&) = delete;

    struct Result {
        int code = -1; // -1 when the runner did not report
        std::string path;
    };
    // Runs the maker with the request; the settings hold "CertPath" = certPathSetting when it
    // is not empty.
    Result Make(const CRequestSSLCertGenerate& request, const std::string& certPathSetting = "") const;

    const std::string& Folder() const { return m_folder; }
    std::string File(const std::string& name) const { return m_folder + "/" + name; }

private:
    std::string m_folder;
};

// What a command prints on its standard output (its error output joined to it), and its exit status.
struct CommandOutput {
    int status = -1;
    std::string text;
};
// Runs the program with the arguments (no shell), feeding it input; bounded by a time limit.
CommandOutput RunCommand(const std::vector<std::string>& argv, const std::string& input = "", int timeoutMs = 20000);

} // namespace web_testing
