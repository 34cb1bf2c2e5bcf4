/*
 * Reports PIN and pairing state to the admin page as one object inside an array. sendPinState asks
 * CServerCore for the state of the PIN given in the query and turns it into words with StateWord
 * and PairingWord. It then splices lists of the wrong, tried and held addresses into that object,
 * just before its closing brace. The helpers here only read state and keep none of their own.
 */
#include "web/HttpServer.h"

#include <functional>
#include <string>
#include <vector>

#include "server/ServiceCore.h"
#include "web/HttpServFuncs.h"
#include "web/JSReply.h"

namespace {

// "usable", or why the PIN cannot pair a new device now.
const char* StateWord(const PinState& state)
{
    // The checks run in order, so a replaced PIN reads "replaced" even while a day pause or a
    // pause is on, and a day pause outranks a plain pause.
    if (!state.m_bCurrent)
        return "replaced";
    if (state.m_nDayPauseSeconds > 0)
        return "day";
    return state.m_bPaused ? "paused" : "usable";
}

// "open" when a new device's handshake and authorisation are taken now, else why not; the main
// folder is looked at as a handshake looks at it.
const char* PairingWord(CServerCore& core)
{
    const CMainFolderStamp::Presence presence = core.CheckStorageFolder();
    const eServerState state = core.GetServerState();
    // Earlier checks win: a stopped or disabled server reads "off" even while a move runs. A lost
    // storage is told apart by presence only when the server is neither stopped nor busy.
    if (state == eServerStopped || !core.IsZadivUzedEnabled())
        return "off";
    if (state == eServerBusy || core.IsMainFolderMoving())
        return "moving";
    if (state == eServerStorageLost)
        return presence == CMainFolderStamp::eOther ? "otherfolder" : "nofolder";
    return "open";
}

std::string ListOf(const std::vector<std::string>& values)
{
    std::string list = "[";
    // Each value is escaped and single-quoted: {"a","b'c"} gives ['a','b\'c'], and an empty vector
    // gives [].
    for (size_t i = 0; i < values.size(); ++i)
        list += (i ? ",'" : "'") + escapeJSString(values[i]) + "'";
    return list + "]";
}

// The addresses that cannot pair now, each field a list of its own.
std::string HeldLists(const std::vector<PinTriedAddress>& addresses)
{
    using Field = std::function<std::string(const PinTriedAddress&)>;
    const std::vector<std::pair<std::string, Field>> fields = {
        {"", [](const PinTriedAddress& a) { return a.m_strAddress; }},
        {"Devices", [](const PinTriedAddress& a) { return a.m_strDevice; }},
        {"LockSeconds", [](const PinTriedAddress& a) { return std::to_string(a.m_nLockedSeconds); }},
        {"Pin", [](const PinTriedAddress& a) { return std::string(a.m_bTriedPin ? "1" : "0"); }},
        {"Tries", [](const PinTriedAddress& a) { return std::to_string(a.m_nTries); }},
        {"Compared", [](const PinTriedAddress& a) { return std::to_string(a.m_nCompared); }},
    };
    // Every field makes one list over all addresses, each prefixed with a comma so the text can
    // follow another member. The field "" gives the plain key Held, then come HeldDevices,
    // HeldLockSeconds and so on.
    std::string lists;
    for (const auto& field : fields) {
        std::vector<std::string> values;
        for (const PinTriedAddress& address : addresses)
            values.push_back(field.second(address));
        lists += ",Held" + field.first + ":" + ListOf(values);
    }
    return lists;
}

} // namespace

void CHttpServer::sendPinState(mg_connection* conn, const std::string& query)
{
    SendReplyStart(conn);
    QueryParams params;
    parseQueryString(params, query);
    CServerCore& core = CServerCore::Instance();
    const std::string pairing = PairingWord(core);
    // The PIN from the query is passed on as decoded, and is empty when the parameter is missing.
    const PinState state = core.GetPinState(getAndDecodeParamStr(params, "PIN"));
    const std::string object = JSObject({{"State", StateWord(state)},
                                         {"Pairing", pairing},
                                         {"WrongPins", std::to_string(state.m_nWrongPins)},
                                         {"Tries", std::to_string(state.m_nTries)},
                                         {"HeldCount", std::to_string(state.m_nHeld)},
                                         {"DayPauseSeconds", std::to_string(state.m_nDayPauseSeconds)}});
    // Built in one pass over m_vecLastTried, so the same index names the same address in Tried,
    // TriedLockSeconds and TriedPin.
    std::vector<std::string> tried, lockedSeconds, triedPin;
    for (const PinTriedAddress& address : state.m_vecLastTried) {
        tried.push_back(address.m_strAddress);
        lockedSeconds.push_back(std::to_string(address.m_nLockedSeconds));
        triedPin.push_back(address.m_bTriedPin ? "1" : "0");
    }
    // The lists go in before the object's closing brace.
    SendReplyBody(conn, "[" + object.substr(0, object.size() - 1) + ",WrongAddresses:" +
                            ListOf(state.m_vecWrongAddresses) + ",Tried:" + ListOf(tried) +
                            ",TriedLockSeconds:" + ListOf(lockedSeconds) + ",TriedPin:" + ListOf(triedPin) +
                            HeldLists(state.m_vecHeld) + "}]");
}

void CHttpServer::sendCurrentPin(mg_connection* conn)
{
    SendReplyStart(conn);
    SendReplyBody(conn, "[" + JSObject({{"PIN", CServerCore::Instance().CurrentPINCode()}}) + "]");
}
