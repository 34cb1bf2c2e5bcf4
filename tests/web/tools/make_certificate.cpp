// Runs the certificate maker from wherever this executable lies, so that its files land
// beside it: make_certificate <config.cfg> <pass phrase> <C> <ST> <L> <O> <OU> <emailAddress> <CN>.
// Prints the error code and the combined file's path, one a line.
#include <iostream>

#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "platform/Log.h"
#include "web/SSLCertGenerator.h"

int main(int argc, char** argv)
{
    if (argc != 10) {
        std::cerr << "usage: make_certificate config pass C ST L O OU emailAddress CN\n";
        return 2;
    }
    CKRLog::SetLogFileName(GenerateLocalFileFullName("make_certificate.log"));
    CKRSettings::Initialize(utf8_to_utf16(argv[1]));
    CRequestSSLCertGenerate request;
    request.m_strPassPhrase = argv[2];
    request.m_strCountry = argv[3];
    request.m_strState = argv[4];
    request.m_strLocality = argv[5];
    request.m_strOrganisation = argv[6];
    request.m_strOrgUnit = argv[7];
    request.m_strEmail = argv[8];
    request.m_strCommonName = argv[9];
    const std::pair<int, std::string> made = CSSLCertGenerator::GenerateCertificate(request);
    std::cout << made.first << "\n" << made.second << "\n";
    return 0;
}
