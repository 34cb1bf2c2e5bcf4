#include "web/HttpServer.h"

#include <memory>
#include <string>
#include <vector>

#include "media/SharedConstants.h"
#include "media/devices/SyncDevice.h"
#include "media/ZadivUzedFacade.h"
#include "platform/Functions.h"
#include "server/ServiceCore.h"
#include "web/HttpServFuncs.h"
#include "web/JSReply.h"

namespace {

const char kNeverSynced[] = "Never";

std::string DeviceObject(const CSyncDevice& device)
{
    const std::string lastSync = device.GetLastSyncDateWeb();
    return JSObject({{"deviceName", utf16_to_utf8(device.m_wstrName)},
                     {"lastSyncDate", lastSync == strUnknownDateWeb ? kNeverSynced : lastSync},
                     {"shouldBeNotified", device.m_bShouldBeNotified ? "1" : "0"},
                     {"allowBrowsing", device.m_bAllowBrowsing ? "1" : "0"},
                     {"MAC", device.m_strMac},
                     {"DeviceType", std::to_string(static_cast<int>(device.m_DeviceType))},
                     {"DeviceOS", std::to_string(static_cast<int>(device.m_DeviceOS))}});
}

bool IsBusyOrSyncing()
{
    const eServerState state = CServerCore::Instance().GetServerState();
    return state == eServerBusy || state == eServerSyncing;
}

} // namespace

void CHttpServer::sendDevicesInfo(mg_connection* conn)
{
    SendReplyStart(conn);
    std::vector<std::unique_ptr<CSyncDevice>> devices;
    for (CSyncDevice* device : CZadivUzedFacade::Instance().GetDevicesInfo())
        devices.emplace_back(device);
    std::string body = "[";
    for (const std::unique_ptr<CSyncDevice>& device : devices) {
        if (body.size() > 1)
            body += ",";
        body += DeviceObject(*device);
    }
    SendReplyBody(conn, body + "]");
}

void CHttpServer::handleChangeDevicesSettings(mg_connection* conn, const std::string& query)
{
    SendReplyStart(conn);
    QueryParams params;
    parseQueryString(params, query);
    const std::string mac = getAndDecodeParamStr(params, "mac");
    params.erase("mac");
    if (params.empty())
        return;
    const std::string property = decodeURLString(params.begin()->first);
    const std::string value = decodeURLString(params.begin()->second);
    if (mac.empty() || property.empty() || value.empty())
        return;
    const int flag = value == "1" ? 1 : 0;
    sendLongString(conn, std::to_string(CZadivUzedFacade::Instance().SetDeviceProperty(mac, property, flag)));
}

void CHttpServer::handleUnlinkDevice(mg_connection* conn, const std::string& query)
{
    SendReplyStart(conn);
    if (IsBusyOrSyncing()) {
        sendLongString(conn, "101");
        return;
    }
    QueryParams params;
    parseQueryString(params, query);
    if (params.empty())
        return;
    const std::string mac = decodeURLString(params.begin()->first);
    const bool deleteFiles = params.begin()->second == "TRUE";
    sendLongString(conn, std::to_string(CServerCore::Instance().UnlinkDevice(mac, deleteFiles)));
}
