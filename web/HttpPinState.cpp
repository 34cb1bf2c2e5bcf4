#include "web/HttpServer.h"

#include <string>
#include <vector>

#include "server/ServiceCore.h"
#include "web/HttpServFuncs.h"
#include "web/JSReply.h"

namespace {

// "usable", or why the PIN cannot pair a new device now.
const char* StateWord(const PinState& state)
{
    if (!state.m_bCurrent)
        return "replaced";
    if (state.m_nDayPauseSeconds > 0)
        return "day";
    return state.m_bPaused ? "paused" : "usable";
}

std::string ListOf(const std::vector<std::string>& values)
{
    std::string list = "[";
    for (size_t i = 0; i < values.size(); ++i)
        list += (i ? ",'" : "'") + escapeJSString(values[i]) + "'";
    return list + "]";
}

} // namespace

void CHttpServer::sendPinState(mg_connection* conn, const std::string& query)
{
    SendReplyStart(conn);
    QueryParams params;
    parseQueryString(params, query);
    const PinState state = CServerCore::Instance().GetPinState(getAndDecodeParamStr(params, "PIN"));
    std::vector<std::string> tried, lockedSeconds, triedPin;
    for (const PinTriedAddress& address : state.m_vecLastTried) {
        tried.push_back(address.m_strAddress);
        lockedSeconds.push_back(std::to_string(address.m_nLockedSeconds));
        triedPin.push_back(address.m_bTriedPin ? "1" : "0");
    }
    const std::string object = JSObject({{"State", StateWord(state)},
                                         {"WrongPins", std::to_string(state.m_nWrongPins)},
                                         {"DayPauseSeconds", std::to_string(state.m_nDayPauseSeconds)}});
    // The lists go in before the object's closing brace.
    SendReplyBody(conn, "[" + object.substr(0, object.size() - 1) + ",WrongAddresses:" +
                            ListOf(state.m_vecWrongAddresses) + ",Tried:" + ListOf(tried) +
                            ",TriedLockSeconds:" + ListOf(lockedSeconds) + ",TriedPin:" + ListOf(triedPin) + "}]");
}
