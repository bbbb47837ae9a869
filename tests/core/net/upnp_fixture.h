#pragma once

// Tests only: the documents a small Internet gateway serves, shaped like the ones real gateways send
// (root device, WAN device holding the common interface service, WAN connection device below it).

#include <string>

namespace kovalix::test {

// RootName "" leaves the root device's friendlyName empty; UrlBase "" leaves URLBase out.
inline std::string GatewayDescription(const std::string& RootName, const std::string& UrlBase,
                                      const std::string& ControlUrl) {
    std::string Text = "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                       "<specVersion><major>1</major><minor>0</minor></specVersion>";
    if (!UrlBase.empty()) Text += "<URLBase>" + UrlBase + "</URLBase>";
    Text += "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
            "<friendlyName>" +
            RootName +
            "</friendlyName><UDN>uuid:root-device</UDN>"
            "<serviceList><service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>"
            "<serviceId>urn:upnp-org:serviceId:L3Forwarding1</serviceId><controlURL>/ctl/L3F</controlURL>"
            "</service></serviceList>"
            "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
            "<friendlyName>WANDevice</friendlyName><UDN>uuid:wan-device</UDN>"
            "<serviceList><service>\r\n  <serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"
            "</serviceType>\r\n  <serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>"
            "<SCPDURL>/WANCfg.xml</SCPDURL><controlURL>" +
            ControlUrl +
            "</controlURL>"
            "<eventSubURL>/evt/CmnIfCfg</eventSubURL></service></serviceList>"
            "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
            "<friendlyName>WANConnectionDevice</friendlyName><UDN>uuid:wan-connection</UDN>"
            "<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
            "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>"
            "</service></serviceList></device></deviceList></device></deviceList></device></root>\r\n";
    return Text;
}

// The answer to GetName: one element NewName with Value.
inline std::string SoapAnswer(const std::string& Name, const std::string& Value) {
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Get" +
           Name + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1\"><New" + Name + ">" +
           Value + "</New" + Name + "></u:Get" + Name + "Response></s:Body></s:Envelope>\r\n";
}

}  // namespace kovalix::test
