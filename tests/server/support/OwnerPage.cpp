#include "support/OwnerPage.h"

#include <regex>

#include "web/base64.h"
#include "web/support/WebClient.h"

namespace server_testing {

namespace {

const char kDefaultLogin[] = "chief:quib";

} // namespace

std::string PinShownToTheOwner(int webPort)
{
    const std::string credentials = kDefaultLogin;
    const std::string login =
        "Authorization: Basic " +
        base64_encode(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size()) + "\r\n";
    std::smatch match;
    const std::string reply = web_testing::PlainExchange(webPort, web_testing::GetRequest(webPort, "/", login));
    static const std::regex cookie("Set-Cookie: (session=[0-9a-f]{32});");
    if (!std::regex_search(reply, match, cookie))
        return std::string();
    const std::string page = "Cookie: " + match[1].str() + "\r\nX-Requested-With: XMLHttpRequest\r\n";
    const std::string body =
        web_testing::BodyOf(web_testing::PlainExchange(webPort, web_testing::GetRequest(webPort, "/ajax_get_authinfo", page)));
    static const std::regex pin("PIN:'([0-9]{4})'");
    return std::regex_search(body, match, pin) ? match[1].str() : std::string();
}

} // namespace server_testing
