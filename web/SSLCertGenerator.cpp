/*
 * Makes a self-signed certificate in a fixed chain of steps; a failing step stops the chain and
 * records its own code. GenerateCertificate runs key generation, then certificate building
 * (serial, validity, public key, subject and issuer, signature), and writes the files only when
 * both succeed. The key and certificate are owned by the generator and freed by its destructor,
 * which also wipes the pass phrase. Private key text in memory is wiped on every path once it
 * exists, and each file is written whole through ReplaceFileAtomically.
 */
#include "web/SSLCertGenerator.h"

#include <ctime>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "media/devices/SettingsKeys.h"
#include "platform/AtomicFile.h"
#include "platform/Functions.h"
#include "platform/KRSettings.h"

namespace {

const int kKeyBits = 2048;
const unsigned long kPublicExponent = 65537;
// Random and non-zero, so that a certificate made again never repeats issuer and serial.
const int kSerialBits = 128;
// 365 days of 86,400 seconds each.
const long kValiditySeconds = 31536000;

// The PEM text that write puts into a memory stream; false when it failed.
template <typename Write>
bool PemText(Write write, std::string& text)
{
    // A memory stream collects the PEM text so each file can be replaced in one write.
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return false;
    char* data = nullptr;
    // Only a write answering 1 counts, and an empty buffer is a failure too.
    const bool written = write(bio) == 1;
    const long size = written ? BIO_get_mem_data(bio, &data) : 0;
    if (written && size > 0)
        text.assign(data, static_cast<size_t>(size));
    BIO_free(bio);
    return written && size > 0;
}

// Forgets a private key's text before its memory is released.
void Wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size());
    text.clear();
}

bool SetRandomSerial(X509* cert)
{
    BIGNUM* serial = BN_new();
    // BN_RAND_TOP_ONE sets the top bit, so the serial is exactly 128 bits long and never zero.
    const bool set = serial && BN_rand(serial, kSerialBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1 &&
                     BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr;
    BN_free(serial);
    return set;
}

bool SetValidity(X509* cert)
{
    time_t now = time(nullptr);
    // Both times start from the same now: notBefore is now, notAfter now plus kValiditySeconds.
    return X509_time_adj_ex(X509_getm_notBefore(cert), 0, 0, &now) != nullptr &&
           X509_time_adj_ex(X509_getm_notAfter(cert), 0, kValiditySeconds, &now) != nullptr;
}

} // namespace

std::pair<int, std::string> CSSLCertGenerator::GenerateCertificate(const CRequestSSLCertGenerate& request)
{
    // The destructor frees the key and certificate whichever step fails.
    CSSLCertGenerator generator(request);
    // A failed step leaves its code set and the result path empty.
    if (generator.GenerateRSA2048BitKey() && generator.GenerateX509())
        generator.WriteCertToFile();
    return {generator.GetErrorCode(), generator.GetResultPath()};
}

CSSLCertGenerator::CSSLCertGenerator(const CRequestSSLCertGenerate& request)
    : m_strPassPhrase(request.m_strPassPhrase), m_strCountry(request.m_strCountry), m_strState(request.m_strState),
      m_strLocality(request.m_strLocality), m_strOrganisation(request.m_strOrganisation),
      m_strOrgUnit(request.m_strOrgUnit), m_strEmail(request.m_strEmail), m_strCommonName(request.m_strCommonName),
      m_nErrorCode(0), m_pKey(nullptr), m_pCert(nullptr)
{
}

CSSLCertGenerator::~CSSLCertGenerator()
{
    X509_free(m_pCert);
    EVP_PKEY_free(m_pKey);
    Wipe(m_strPassPhrase);
}

bool CSSLCertGenerator::SetErrorCode(int code)
{
    m_nErrorCode = code;
    return false;
}

bool CSSLCertGenerator::GenerateRSA2048BitKey()
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // EVP_PKEY_CTX_free accepts null, so both failures share this exit.
    if (!context || EVP_PKEY_keygen_init(context) <= 0) {
        EVP_PKEY_CTX_free(context);
        return SetErrorCode(eErrKeyContext);
    }
    BIGNUM* exponent = BN_new();
    // Each setting must succeed before generation runs; any failure gives eErrKeyGeneration.
    const bool generated = exponent && BN_set_word(exponent, kPublicExponent) == 1 &&
                           EVP_PKEY_CTX_set_rsa_keygen_bits(context, kKeyBits) > 0 &&
                           EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context, exponent) > 0 &&
                           EVP_PKEY_generate(context, &m_pKey) > 0;
    BN_free(exponent);
    EVP_PKEY_CTX_free(context);
    if (!generated)
        return SetErrorCode(eErrKeyGeneration);
    // The generated key must be RSA of exactly kKeyBits bits before it is used.
    if (EVP_PKEY_is_a(m_pKey, "RSA") != 1 || EVP_PKEY_get_bits(m_pKey) != kKeyBits)
        return SetErrorCode(eErrKeyNotRSA);
    return true;
}

bool CSSLCertGenerator::GenerateX509()
{
    m_pCert = X509_new();
    if (!m_pCert)
        return SetErrorCode(eErrCertObject);
    if (!SetRandomSerial(m_pCert))
        return SetErrorCode(eErrSerial);
    if (!SetValidity(m_pCert))
        return SetErrorCode(eErrValidity);
    if (X509_set_pubkey(m_pCert, m_pKey) != 1)
        return SetErrorCode(eErrPublicKey);
    if (!FillX509Props())
        return false;
    // Signing comes last, once every field is set, because any later change would void the
    // signature; signing with the certificate's own key makes it self-signed.
    if (X509_sign(m_pCert, m_pKey, EVP_sha256()) <= 0)
        return SetErrorCode(eErrSign);
    return true;
}

bool CSSLCertGenerator::FillX509Props()
{
    X509_NAME* name = X509_get_subject_name(m_pCert);
    // Entries are added in this order, so the subject reads C, ST, L, O, OU, CN, emailAddress; the
    // first failure's code is kept.
    if (!FillX509Property(name, "C", m_strCountry, eErrCountry) ||
        !FillX509Property(name, "ST", m_strState, eErrState) ||
        !FillX509Property(name, "L", m_strLocality, eErrLocality) ||
        !FillX509Property(name, "O", m_strOrganisation, eErrOrganisation) ||
        !FillX509Property(name, "OU", m_strOrgUnit, eErrOrgUnit) ||
        !FillX509Property(name, "CN", m_strCommonName, eErrCommonName) ||
        !FillX509Property(name, "emailAddress", m_strEmail, eErrEmail))
        return false;
    // The issuer is the subject itself, as in any self-signed certificate.
    if (X509_set_issuer_name(m_pCert, name) != 1)
        return SetErrorCode(eErrIssuer);
    return true;
}

bool CSSLCertGenerator::FillX509Property(X509_NAME* name, const char* entry, const std::string& text, int errorCode)
{
    // An empty field is left out rather than added as an empty entry.
    if (text.empty())
        return true;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // MBSTRING_ASC takes the text as single-byte characters; position -1 appends the entry at the
    // end.
    if (X509_NAME_add_entry_by_txt(name, entry, MBSTRING_ASC, bytes, static_cast<int>(text.size()), -1, 0) != 1)
        return SetErrorCode(errorCode);
    return true;
}

bool CSSLCertGenerator::WriteCertToFile()
{
    // The web server hands TLS at most PEM_BUFSIZE - 1 bytes of pass phrase: a longer one
    // would protect a key it can never open.
    if (m_strPassPhrase.size() >= PEM_BUFSIZE)
        return SetErrorCode(eErrKeyPem);
    EVP_CIPHER* cipher = nullptr;
    // Without a pass phrase no cipher is fetched and the key is written unencrypted.
    if (!m_strPassPhrase.empty()) {
        cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        if (!cipher)
            return SetErrorCode(eErrCipher);
    }
    std::string keyPem;
    const bool keyEncoded = PemText(
        [this, cipher](BIO* bio) {
            unsigned char* phrase = reinterpret_cast<unsigned char*>(m_strPassPhrase.data());
            // The phrase is passed directly whenever a cipher is set, so no password callback is
            // asked.
            return PEM_write_bio_PrivateKey(bio, m_pKey, cipher, cipher ? phrase : nullptr,
                                            cipher ? static_cast<int>(m_strPassPhrase.size()) : 0, nullptr, nullptr);
        },
        keyPem);
    // Released before either outcome is acted on, so no exit keeps the cipher.
    EVP_CIPHER_free(cipher);
    if (!keyEncoded)
        return SetErrorCode(eErrKeyPem);
    // key.pem is replaced first; a later step that fails leaves the new key.pem in place.
    if (ReplaceFileAtomically(GenerateLocalFileFullName("key.pem"), keyPem) != 0) {
        Wipe(keyPem);
        return SetErrorCode(eErrKeyFile);
    }

    std::string certPem;
    if (!PemText([this](BIO* bio) { return PEM_write_bio_X509(bio, m_pCert); }, certPem)) {
        Wipe(keyPem);
        return SetErrorCode(eErrCertPem);
    }
    if (ReplaceFileAtomically(GenerateLocalFileFullName("x509.pem"), certPem) != 0) {
        Wipe(keyPem);
        return SetErrorCode(eErrCertFile);
    }

    // Picks cert1.pem when cert.pem is the file the settings name, so that file is not
    // overwritten.
    const std::string path = GenerateCertFileName();
    // The combined file holds the key followed by the certificate.
    std::string combined = keyPem + certPem;
    Wipe(keyPem);
    const bool written = ReplaceFileAtomically(path, combined) == 0;
    Wipe(combined);
    if (!written)
        return SetErrorCode(eErrCombinedFile);
    // The path is set only on full success, so GetResultPath stays empty after any failure.
    m_strResultPath = path;
    return true;
}

std::string CSSLCertGenerator::GenerateCertFileName()
{
    const std::string certPem = GenerateLocalFileFullName("cert.pem");
    const std::string inUse = CKRSettings::GetStdString(g_strCertFilePath, g_strHttpSettingNameSpace, "");
    // An exact comparison of the full path text.
    return inUse == certPem ? GenerateLocalFileFullName("cert1.pem") : certPem;
}
