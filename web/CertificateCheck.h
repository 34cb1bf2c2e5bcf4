#pragma once
#include <string>

// A certificate path that names no folder from the root: civetweb would take it from the working
// directory, which is another one under systemd, so it is refused.
bool IsRelativeCertificatePath(const std::string& path);

// True when the PEM file's certificate, its private key (opened with the pass phrase) and its
// certificate chain load into a TLS server context as the web server's TLS set-up loads them,
// the key matching the certificate. False for a missing file, a file without certificate or
// key, a key of another certificate, a pass phrase that does not open the key and a path that
// is not absolute. Reads the file; logs nothing.
bool CheckCertificate(const std::string& path, const std::string& passPhrase);

// Why CheckCertificate answers false, in words for the owner ("the private key in ... does not
// open with the pass phrase in the settings"); empty when it answers true. Reads the file.
std::string CertificateProblem(const std::string& path, const std::string& passPhrase);
