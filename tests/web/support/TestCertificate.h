#pragma once
#include <string>

namespace web_testing {

// A self-signed certificate for 127.0.0.1 and its private key, encrypted under the pass
// phrase, in one PEM file "cert.pem" in the folder; its path.
std::string WriteEncryptedPem(const std::string& folder, const std::string& passPhrase);

} // namespace web_testing
