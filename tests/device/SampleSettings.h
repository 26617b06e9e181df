#pragma once

#include "DeviceSettings.h"

// Settings that pass every check, with known values on every page (TCP auto with two
// servers, protection off), so that a test can write down the bytes each one becomes.
inline DeviceSettings SampleSettings()
{
    DeviceSettings s;
    s.macAddress = "00-1a-2b-3c-4d-5e";
    s.dhcp = 0;
    s.ipAddress = "203.0.113.20";
    s.netMask = "255.255.255.0";
    s.gateway = "203.0.113.1";
    s.dns = "198.51.100.53";
    s.baudRate = 12;
    s.dataBits = 3;
    s.stopBits = 2;
    s.parity = 1;
    s.flowControl = 2;
    s.mode = WorkingMode::TcpAuto;
    s.listenPort = "4001";
    s.servers = {{"logger.example.com", "9000"}, {"203.0.113.2", "4001"}};
    s.udp = {"4001", "4002", "203.0.113.2", 0};
    s.multicast = {"4001", "4001", "224.0.1.129", 1};
    s.name = "Pump hall";
    s.passwordEnabled = 0;
    s.frameSplitInterval = 500;
    s.frameSplitLength = 1000;
    return s;
}
