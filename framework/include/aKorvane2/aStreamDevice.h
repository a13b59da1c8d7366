#ifndef AKORVANE2_ASTREAMDEVICE_H
#define AKORVANE2_ASTREAMDEVICE_H
/* Streams out of the process: serial ports, USB device nodes and TCP
 * connections (as client, or as a server for one client), the choice among
 * them from settings, and IPv4 address services. Reads never block: a
 * stream with nothing waiting reports aErrNotReady, and the caller polls. */

#include "aIO.h"
#include "aSettingFile.h"
#include "aStream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest serial port name (below /dev). */
#define aSERIAL_MAX_PORTNAME 126

/* "/dev/" + portName as a raw 8N1 port at one of 2400, 4800, 9600, 19200,
 * 38400, 57600, 115200 or 230400 baud (else aErrRange); a longer name gives
 * aErrFileNameLength. A port that vanishes reads as aErrIO. */
aKV_EXPORT int aStream_CreateSerial(aIOLibRef ref, const char* portName, int baudRate, aStreamRef* pStream,
                                    aErr* pErr);
/* The device node korvane.%08X of the USB device with this serial number,
 * opened without blocking; a node another program holds gives aErrBusy. */
aKV_EXPORT int aStream_CreateUSB(aIOLibRef ref, uint32_t identifier, aStreamRef* pStream, aErr* pErr);
/* server 0: connects to address:port (host order); a refusal or no answer
 * within 2 s gives aErrConnection. A client whose peer closes or resets
 * reconnects on the next read; when that fails, every later call reports
 * aErrConnection. server non-zero: listens on address:port for one client;
 * reads report aErrNotReady and writes are dropped until it connects, and
 * when it goes the stream listens again. */
aKV_EXPORT int aStream_CreateSocket(aIOLibRef ref, uint32_t address, uint32_t port, uint32_t server,
                                    aStreamRef* pStream, aErr* pErr);
/* Keys "linktype" ("ip", "serial" or "usb"), "baudrate", "portname",
 * "usb_id", "ip_address", "ip_port". Success with a null stream when
 * nothing was to be opened (usb without an identifier, another link type). */
aKV_EXPORT int aStream_CreateFromSettings(aIOLibRef ref, aSettingFileRef settings, aStreamRef* pStream,
                                          aErr* pErr);

/* This host's IPv4 address (host order): the first address of its name that
 * is not 127.0.0.1, else 127.0.0.1. */
aKV_EXPORT int aIO_GetIP4Address(aIOLibRef ref, uint32_t* pAddress, aErr* pErr);

#ifdef __cplusplus
}

#include "vqnString.h"

/* Name to IPv4 address (host order); an unknown name gives aErrNotFound. */
aKV_EXPORT int aIO_GetNamedHostIP4Address(aIOLibRef ref, uint32_t& address, const vqnString& hostName,
                                          aErr* pErr = nullptr);
/* Address (host order) to its fully qualified name, or its dotted form when
 * it has no name. */
aKV_EXPORT int aIO_GetIP4FQDomainName(aIOLibRef ref, vqnString& name, unsigned long address,
                                      aErr* pErr = nullptr);
#endif

#endif
