#pragma once
#include <string>

namespace server_testing {

// The pairing PIN the web page shows the owner now: a login with the default pair from
// 127.0.0.1, then the page's read of the PIN (which draws a new one). Empty when either fails.
std::string PinShownToTheOwner(int webPort);

} // namespace server_testing
