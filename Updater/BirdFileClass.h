#pragma once
// BIRD firmware files: a "bird" header with two version bytes, then one zlib
// stream of typed blocks (loader, firmware, offsets, info, jump address).
// Loaded into memory, checked and patched there; files are never written.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

// One parsed block; its data live in the inflated buffer of its file.
class BirdFileBlockClass {
 public:
  BirdFileBlockClass(uint8_t type, uint8_t flags, uint32_t length, uint8_t* data)
      : type(type), flags(flags), length(length), data(data) {}

  uint8_t type;    // 0 to 31
  uint8_t flags;   // 0 to 7, handed to the device unchanged
  uint32_t length;
  uint8_t* data;   // not owned
  // Where the file's scan put it: its place in the file's block list and
  // among the blocks of its type (none for a block of no file).
  static const uint32_t NO_POSITION = 0xFFFFFFFF;
  uint32_t position = NO_POSITION;
  uint32_t typeRank = 0;
};

class BirdFileClass {
 public:
  enum BLOCK_TYPE {
    BLOCK_LOADER = 0,
    BLOCK_FIRMWARE = 1,
    BLOCK_OFFSETS = 2,
    BLOCK_INFO = 4,
    BLOCK_JUMP_ADDRESS = 5,
  };

  static const char BIRD_FILE_SIGNATURE[5];
  static const uint8_t BIRD_FILE_VERSION[2];
  static const uint8_t BIRD_FILE_TYPE_MASK = 0x1F;
  static const uint8_t BIRD_FILE_FLAG_MASK = 0xE0;
  static const size_t HEADER_SIZE = 6;
  static const size_t BLOCK_HEAD_SIZE = 5;
  // Largest inflated block data accepted.
  static const uint32_t INFLATE_LIMIT = 64u << 20;

  // Shortest data each block type needs; a shorter block makes the file invalid.
  struct BlockMinimum {
    BLOCK_TYPE type;
    uint32_t length;
  };
  static const BlockMinimum BLOCK_MINIMUMS[];
  static const size_t BLOCK_MINIMUM_COUNT;

  // The info block: four blank-padded fields.
  static const uint32_t INFO_FIELD_LENGTH = 16;
  enum INFO_FIELD { INFO_BUILD = 0, INFO_VERSION = 1, INFO_SERIAL = 2, INFO_MODEL = 3 };

  explicit BirdFileClass(const char* path = nullptr);
  ~BirdFileClass();
  BirdFileClass(const BirdFileClass&) = delete;
  BirdFileClass& operator=(const BirdFileClass&) = delete;

  // True once the data are inflated and every block fits its type, whether
  // or not the block count and size match (see BlocksMatch).
  bool Load(const char* path);
  static bool VerifyFile(const char* path);
  // The header passes VerifyFile, the data inflate, every block parses as
  // recorded and there is a firmware block: what a download must be before
  // it may replace a stored file.
  static bool LoadsWhole(const char* path);
  // LoadsWhole for this object: the file stays loaded for further checks.
  bool LoadWhole(const char* path);
  // Whether the firmware blocks a transfer writes hold at least one image
  // byte. The serial recovery writes only the blocks before the first one
  // whose image is 4 bytes long, which ends it.
  bool WritesImage(bool serialRecovery = false) const;
  // Whether this firmware block ends a serial recovery: its image is 4
  // bytes long, and neither it nor any block after it is written.
  static bool EndsSerialRecovery(const BirdFileBlockClass& block) { return block.length == 4 + 4; }

  BirdFileBlockClass* FindBlockType(BLOCK_TYPE type, BirdFileBlockClass* after = nullptr) const;
  bool GetSerialNumber(char out[9]) const;
  bool ValidateSerialNumber(uint32_t serial) const;
  bool ValidateModel(const char* modelName) const;
  bool ValidateData(const uint8_t* pattern, uint32_t length) const;
  bool ReplaceSerialNumber(uint32_t serial);
  bool ReplaceVectorChecksum();
  bool DecodeFirmwareBlocks(const uint32_t deviceId[4]);
  bool DumpBlocks(BLOCK_TYPE type) const;

  // The verdict of the last block scan: count and size as recorded.
  bool BlocksMatch() const { return blocksMatch; }
  // Blocks FindBlockType has looked at since the last load: the work of the
  // block lookups, which must grow no faster than the walks they serve.
  uint64_t BlockVisits() const { return blockVisits; }

  // The first info block's field (INFO_FIELD_LENGTH bytes), or null.
  const uint8_t* InfoField(INFO_FIELD field) const;

  std::string fileName;
  uint32_t checksum;
  uint32_t blockCount;
  std::vector<std::unique_ptr<BirdFileBlockClass>> blocks;
  bool offline;
  uint32_t serialNumberOffset;
  uint32_t descriptorOffset;
  std::vector<uint8_t> data;
  uint32_t dataLength;

 private:
  void Reset();
  bool DecompressData(const uint8_t* source, size_t length);
  bool ScanBlocks(uint8_t* blockData, uint32_t length);

  void ClearBlocks();
  void AddBlock(uint8_t type, uint8_t flags, uint32_t length, uint8_t* data);

  bool blocksMatch;
  bool blockTooShort;
  // The positions of each type's blocks in file order, made by the scan, so
  // that a lookup never walks the list.
  std::vector<uint32_t> blocksOfType[BIRD_FILE_TYPE_MASK + 1];
  mutable uint64_t blockVisits;
};
