#pragma once
// Store entries of devices and what the listings say about BIRD files: the
// entry made for a serial number seen for the first time (by discovery and
// by the download command), the information text of a BIRD file and the
// one-line status summary printed for a file by -I and -C.

#include <stdint.h>

#include <string>

#include "UpdaterClass.h"
#include "aDiscover.h"

class BirdFileClass;

// Makes the store entry "%08X" of the serial with its directory, writes
// "Created device entry" into its history and LINK_TYPE (the link name of
// the transport) into its ".settings". Null when the entry or its directory
// could not be made.
UpdaterItemClass* CreateNewDevice(UpdaterClass& store, uint32_t serial, uint32_t transport);

// The build, version, serial and model fields of the file's info block, each
// on its own indented line; empty when the file has none.
std::string GetBIRDBuildInfo(BirdFileClass& bird);

// Which listing a status summary is for: they differ in the texts of the
// serial check and in what is checked besides.
enum class BirdStatusVariant {
  StoreFile,   // a file in a device's entry (-I): serial and model of the entry
  OptionFile,  // the -f file shown by -I: the -d serial and the Pirrel marker
  CheckFile,   // -C: the -d serial only
};

// The summary of one BIRD file: header verdict, block checks, serial check,
// the variant's further checks, then the file's information text. modelNumber
// is only used by StoreFile (its low byte names the model).
std::string BirdFileStatus(const char* path, BirdStatusVariant variant, uint32_t serial, int modelNumber = -1);
