#pragma once
// Discovery of the devices reachable over one transport, each described by a
// link specifier: over USB by enumerating the maker's USB devices, over
// TCP/IP by a UDP multicast query from every IPv4 interface.

#include <stdbool.h>
#include <stdint.h>

#include "aError.h"

typedef enum { INVALID = 0, USB = 1, TCPIP = 2 } linkType;

// How to reach one device.
typedef struct linkSpec {
  linkType type;
  uint32_t serial_num;
  uint32_t module;             // TCP/IP: from the reply; USB: 0
  uint32_t router;             // TCP/IP: the same as module; USB: 0
  uint32_t router_serial_num;  // TCP/IP: the same as serial_num; USB: 0
  uint32_t model;              // USB: low byte of the product ID; TCP/IP: from the reply, 0xFF without
  union {
    struct {
      uint32_t usb_id;  // the serial number
    } usb;
    struct {
      uint32_t ip_address;  // IPv4, network byte order (first octet in the lowest byte)
      uint32_t ip_port;     // TCP port
    } ip;
  } t;
} linkSpec;

// Called once per device found. spec is valid only during the call; setting
// *bSuccess counts the device as found; returning false ends the enumeration.
typedef bool (*aDiscoveryModuleFoundProc)(const linkSpec* spec, bool* bSuccess, void* ref);

// Number of devices whose callback set *bSuccess; 0 for any other type.
uint8_t aDiscovery_EnumerateModules(linkType type, aDiscoveryModuleFoundProc callback, void* ref);
// New specifiers that the caller frees with aLinkSpec_Destroy, or null.
linkSpec* aDiscovery_FindModule(linkType type, uint32_t serialNumber);
// The same, over TCP/IP done within withinMs however the replies come.
linkSpec* aDiscovery_FindModuleWithin(linkType type, uint32_t serialNumber, uint32_t withinMs);
linkSpec* aDiscovery_FindFirstModule(linkType type);

linkSpec* aLinkSpec_Create(linkType type);
aErr aLinkSpec_Destroy(linkSpec** spec);
