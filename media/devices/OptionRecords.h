#pragma once
#include <string>

// Service options: media synchronisation switch and the device protocol's TCP (and discovery UDP) port.
struct CDataServiceOptions {
    bool m_bEnable = true;
    int m_nPort = 33600;
};

// Web interface options. The pass phrase and the password are clear text in memory only.
struct CDataHttpOptions {
    int m_nHttpPort = 80;
    int m_nHttpsPort = 443;
    bool m_bUseHttpSSL = false;
    std::string m_strCertPath;
    std::string m_strCertPwd;
    std::wstring m_wstrAdminName;
    std::wstring m_wstrAdminPwd;
};

// Input of the certificate check: a PEM file and its pass phrase.
struct CDataCertInfo {
    std::string m_strCertPath;
    std::string m_strCertPwd;
};

// Input of the certificate maker: the key's pass phrase and the subject entries.
struct CRequestSSLCertGenerate {
    std::string m_strPassPhrase;
    std::string m_strCountry;      // C
    std::string m_strState;        // ST
    std::string m_strLocality;     // L
    std::string m_strOrganisation; // O
    std::string m_strOrgUnit;      // OU
    std::string m_strEmail;        // emailAddress
    std::string m_strCommonName;   // CN
};
