#pragma once
#include <string>

namespace server_testing {

// The body of the page's read of the PIN and login ("/ajax_get_authinfo", which draws a new
// PIN) with the session cookie header of a login; empty when it fails.
std::string AuthInfoOfThePage(int webPort, const std::string& cookie);
// The four-digit PIN of such a body; empty when it holds none.
std::string PinOf(const std::string& authInfo);
// The value of a key of a reply whose values are single-quoted texts without escapes; empty
// when the key is not there.
std::string ValueOf(const std::string& reply, const std::string& key);
// The owner's page, logged in with the default pair from 127.0.0.1 at its first read.
class OwnerPage {
public:
    explicit OwnerPage(int webPort) : m_webPort(webPort) {}
    // The body of the page's read of the PIN, logged in again when the session has gone; empty
    // when that fails.
    std::string Read();
    // The body of the page's poll of the state of the PIN it shows ("/ajax_get_pinstate", which
    // draws no PIN), logged in again when the session has gone; empty when that fails.
    std::string State(const std::string& pin);

private:
    int m_webPort;
    std::string m_cookie;
};

// The pairing PIN the web page shows the owner now: a login with the default pair from
// 127.0.0.1, then the page's read of the PIN. Empty when either fails.
std::string PinShownToTheOwner(int webPort);

} // namespace server_testing
