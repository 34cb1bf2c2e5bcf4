#pragma once
#include <openssl/types.h>
#include <string>
#include <utility>

#include "media/devices/OptionRecords.h"

// Makes a self-signed certificate (RSA 2048, exponent 65537, random 128-bit serial, SHA-256,
// valid 365 days) and writes it with its private key beside the executable: "key.pem",
// "x509.pem" and the combined file "cert.pem" (or "cert1.pem" when the settings name
// "cert.pem" as the certificate in use). Every file is replaced whole and has mode 0600.
// Logs nothing; changes no setting.
class CSSLCertGenerator {
public:
    // Codes of the first step that failed.
    enum ErrorCode {
        eErrKeyContext = 1,
        eErrKeyGeneration = 2,
        eErrKeyNotRSA = 3,
        eErrCertObject = 4,
        eErrSerial = 5,
        eErrValidity = 6,
        eErrPublicKey = 7,
        eErrCountry = 8,
        eErrState = 9,
        eErrLocality = 10,
        eErrOrganisation = 11,
        eErrOrgUnit = 12,
        eErrEmail = 13,
        eErrCommonName = 14,
        eErrIssuer = 15,
        eErrSign = 16,
        eErrKeyFile = 17,
        eErrCertFile = 18,
        eErrCombinedFile = 19,
        eErrKeyPem = 20,
        eErrCertPem = 21,
        eErrCipher = 22
    };

    // (0, full path of the combined file), or (the failed step's code, "").
    static std::pair<int, std::string> GenerateCertificate(const CRequestSSLCertGenerate& request);

    explicit CSSLCertGenerator(const CRequestSSLCertGenerate& request);
    ~CSSLCertGenerator();
    CSSLCertGenerator(const CSSLCertGenerator&) = delete;
    CSSLCertGenerator& operator=(const CSSLCertGenerator&) = delete;

    // Each step answers false with the error code set.
    bool GenerateRSA2048BitKey();
    bool GenerateX509();
    bool FillX509Props();
    // Appends one subject entry; an empty text is left out.
    bool FillX509Property(X509_NAME* name, const char* entry, const std::string& text, int errorCode);
    // Writes the three files; a file not written whole and in place is its step's code. A pass
    // phrase of 1,024 bytes or more writes nothing and answers eErrKeyPem.
    bool WriteCertToFile();
    // "cert1.pem" when the settings' "CertPath" is the full path of "cert.pem", else "cert.pem".
    static std::string GenerateCertFileName();
    // Stores the code; false.
    bool SetErrorCode(int code);

    int GetErrorCode() const { return m_nErrorCode; }
    const std::string& GetResultPath() const { return m_strResultPath; }

private:
    std::string m_strPassPhrase;
    std::string m_strCountry;
    std::string m_strState;
    std::string m_strLocality;
    std::string m_strOrganisation;
    std::string m_strOrgUnit;
    std::string m_strEmail;
    std::string m_strCommonName;
    int m_nErrorCode;
    EVP_PKEY* m_pKey;
    X509* m_pCert;
    std::string m_strResultPath;
};
