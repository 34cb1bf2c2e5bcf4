#include "web/CertificateCheck.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "web/HttpServer.h"

bool CheckCertificate(const std::string& path, const std::string& passPhrase)
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        return false;
    SSL_CTX_set_default_passwd_cb(context, ssl_password_callback);
    SSL_CTX_set_default_passwd_cb_userdata(context, const_cast<char*>(passPhrase.c_str()));
    // The web server refuses a key that belongs to another certificate: so does the check.
    const bool valid = SSL_CTX_use_certificate_file(context, path.c_str(), SSL_FILETYPE_PEM) == 1 &&
                       SSL_CTX_use_PrivateKey_file(context, path.c_str(), SSL_FILETYPE_PEM) == 1 &&
                       SSL_CTX_check_private_key(context) == 1 &&
                       SSL_CTX_use_certificate_chain_file(context, path.c_str()) == 1;
    SSL_CTX_free(context);
    // What failed is the answer; the reasons stay out of this thread's later TLS calls.
    ERR_clear_error();
    return valid;
}

bool CHttpServer::IsCertificateValid(const std::string& path, const std::string& passPhrase)
{
    return CheckCertificate(path, passPhrase);
}
