/*
 * Drives the owner's web page over HTTP. It logs in with a fixed pair to get a session cookie,
 * calls the page's AJAX endpoints with that cookie, and pulls single-quoted values out of the
 * replies. OwnerPage keeps the cookie between calls and logs in again once when a reply lacks the
 * value it expects.
 */
#include "support/OwnerPage.h"

#include <regex>

#include "web/support/WebClient.h"

namespace server_testing {

std::string AuthInfoOfThePage(int webPort, const std::string& cookie)
{
    // An empty cookie means the login failed, so no request is sent.
    if (cookie.empty())
        return std::string();
    const std::string page = cookie + "X-Requested-With: XMLHttpRequest\r\n";
    return web_testing::BodyOf(
        web_testing::PlainExchange(webPort, web_testing::GetRequest(webPort, "/ajax_get_authinfo", page)));
}

std::string PinOf(const std::string& authInfo)
{
    // The match must be exactly four digits inside PIN:'…'; a longer digit run does not match.
    static const std::regex pin("PIN:'([0-9]{4})'");
    std::smatch match;
    return std::regex_search(authInfo, match, pin) ? match[1].str() : std::string();
}

std::string ValueOf(const std::string& reply, const std::string& key)
{
    const std::string start = key + ":'";
    const size_t at = reply.find(start);
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + start.size();
    const size_t end = reply.find('\'', from);
    // A value with no closing quote gives an empty string rather than the rest of the reply.
    return end == std::string::npos ? std::string() : reply.substr(from, end - from);
}

std::string OwnerPage::State(const std::string& pin)
{
    const auto ask = [&] {
        if (m_cookie.empty())
            return std::string();
        const std::string path = "/ajax_get_pinstate?PIN=" + pin;
        return web_testing::BodyOf(web_testing::PlainExchange(
            m_webPort, web_testing::GetRequest(m_webPort, path, m_cookie + "X-Requested-With: XMLHttpRequest\r\n")));
    };
    std::string body = ask();
    // A reply without a State value is taken to mean the session has ended. It is retried once
    // with a fresh login.
    if (ValueOf(body, "State").empty()) {
        m_cookie = web_testing::LogInCookie(m_webPort, "chief:quib");
        body = ask();
    }
    return body;
}

std::string OwnerPage::Read()
{
    std::string body = AuthInfoOfThePage(m_webPort, m_cookie);
    if (PinOf(body).empty()) {
        m_cookie = web_testing::LogInCookie(m_webPort, "chief:quib");
        body = AuthInfoOfThePage(m_webPort, m_cookie);
    }
    return body;
}

std::string PinShownToTheOwner(int webPort)
{
    return PinOf(AuthInfoOfThePage(webPort, web_testing::LogInCookie(webPort, "chief:quib")));
}

} // namespace server_testing
