#include "web/CertificateCheck.h"

#include <cerrno>
#include <cstdio>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <system_error>

#include "web/HttpServer.h"

namespace {

// The file's text, or why it cannot be read.
bool ReadPem(const std::string& path, std::string& text, std::string& problem)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    bool read = file != nullptr;
    char buffer[4096];
    while (read) {
        const size_t got = std::fread(buffer, 1, sizeof(buffer), file);
        text.append(buffer, got);
        if (got < sizeof(buffer)) {
            read = !std::ferror(file);
            break;
        }
    }
    const int error = errno;
    OPENSSL_cleanse(buffer, sizeof(buffer));
    if (file)
        std::fclose(file);
    if (!read)
        problem = "the certificate file " + path + " cannot be read: " +
                  std::error_code(error, std::generic_category()).message();
    return read;
}

std::string LoadProblem(SSL_CTX* context, const std::string& path, const std::string& text)
{
    if (SSL_CTX_use_certificate_file(context, path.c_str(), SSL_FILETYPE_PEM) != 1)
        return path + " holds no certificate";
    if (SSL_CTX_use_PrivateKey_file(context, path.c_str(), SSL_FILETYPE_PEM) != 1) {
        // OpenSSL 3 compares the key with the certificate already while loading it.
        const unsigned long error = ERR_peek_last_error();
        if (ERR_GET_LIB(error) == ERR_LIB_X509 && ERR_GET_REASON(error) == X509_R_KEY_VALUES_MISMATCH)
            return "the private key in " + path + " is not that of its certificate";
        if (text.find("ENCRYPTED") != std::string::npos)
            return "the private key in " + path + " does not open with the pass phrase in the settings";
        return path + " holds no private key";
    }
    // The web server refuses a key that belongs to another certificate: so does the check.
    if (SSL_CTX_check_private_key(context) != 1)
        return "the private key in " + path + " is not that of its certificate";
    if (SSL_CTX_use_certificate_chain_file(context, path.c_str()) != 1)
        return "the certificate chain in " + path + " does not load";
    return std::string();
}

} // namespace

bool IsRelativeCertificatePath(const std::string& path) { return !path.empty() && path.front() != '/'; }

bool CheckCertificate(const std::string& path, const std::string& passPhrase)
{
    return CertificateProblem(path, passPhrase).empty();
}

std::string CertificateProblem(const std::string& path, const std::string& passPhrase)
{
    if (path.empty())
        return "no certificate file is set";
    if (IsRelativeCertificatePath(path))
        return "the certificate path " + path + " is not absolute";
    std::string text;
    std::string problem;
    if (ReadPem(path, text, problem)) {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        if (context) {
            SSL_CTX_set_default_passwd_cb(context, ssl_password_callback);
            SSL_CTX_set_default_passwd_cb_userdata(context, const_cast<char*>(passPhrase.c_str()));
            problem = LoadProblem(context, path, text);
            SSL_CTX_free(context);
        } else {
            problem = "no TLS context could be made";
        }
        // What failed is the answer; the reasons stay out of this thread's later TLS calls.
        ERR_clear_error();
    }
    // The text may hold an unprotected private key.
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size());
    return problem;
}

bool CHttpServer::IsCertificateValid(const std::string& path, const std::string& passPhrase)
{
    return CheckCertificate(path, passPhrase);
}
