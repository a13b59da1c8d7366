// Loading, checking and patching BIRD firmware files.

#include "BirdFileClass.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <new>

#include "Log.h"
#include "RegularFile.h"
#include "aFile.h"

// Turns a BIRD file on disk into a list of typed blocks in memory, and checks and patches its
// firmware images there. Load reads the whole file, inflates everything behind the 6-byte header
// into data, and walks that buffer to build the list. Blocks do not own their bytes but point into
// data, so a patch changes the buffer in place, and a new load ends the life of every block and
// field pointer handed out before. Lookups and validators read the list, and the serial number
// patch also needs the two offsets Load takes from the offsets block.
const char BirdFileClass::BIRD_FILE_SIGNATURE[5] = "bird";
const uint8_t BirdFileClass::BIRD_FILE_VERSION[2] = {1, 1};

// Loader and firmware blocks need 4 bytes for the address in front of their image, offsets blocks
// two 32-bit words, and info blocks four 16-byte fields, so 64 bytes. ScanBlocks enforces these
// lengths, which is why later code reads such fields without checking again.
const BirdFileClass::BlockMinimum BirdFileClass::BLOCK_MINIMUMS[] = {
    {BLOCK_LOADER, 4},
    {BLOCK_FIRMWARE, 4},
    {BLOCK_OFFSETS, 8},
    {BLOCK_INFO, 4 * INFO_FIELD_LENGTH},
    {BLOCK_JUMP_ADDRESS, 4},
};
const size_t BirdFileClass::BLOCK_MINIMUM_COUNT = sizeof(BLOCK_MINIMUMS) / sizeof(BLOCK_MINIMUMS[0]);

namespace {

const uint32_t sBird = Log::DEBUG_BirdFile;
const size_t sDumpRow = 50;
const size_t sSerialLength = 8;
const uint32_t sVectorWords = 8;

// Numbers of the file format itself are big-endian, while words inside a firmware image are
// little-endian. The bytes 00 00 01 00 give 256 here and 65536 in sLittleEndian. The widening to
// uint32_t comes before the shift, as a byte of 0x80 or more shifted by 24 would not fit an int.
uint32_t sBigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t sLittleEndian(const uint8_t* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

void sPutLittleEndian(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; i++) {
    p[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint32_t sMinimumLength(uint8_t type) {
  for (size_t i = 0; i < BirdFileClass::BLOCK_MINIMUM_COUNT; i++) {
    if (BirdFileClass::BLOCK_MINIMUMS[i].type == type) {
      return BirdFileClass::BLOCK_MINIMUMS[i].length;
    }
  }
  // A type without an entry has no minimum, so blocks of unknown types are kept at any length,
  // even empty.
  return 0;
}

// The image of a loader or firmware block: the bytes behind its address.
struct Image {
  // Points into the buffer of the file, so writing here patches the loaded file.
  uint8_t* bytes;
  uint32_t length;
};

Image sImage(const BirdFileBlockClass& block) {
  // Without this test the subtraction below would wrap to a huge length. A block of exactly 4
  // bytes is only an address and gives an image of length 0.
  if (block.length < 4) {
    return {nullptr, 0};
  }
  return {block.data + 4, block.length - 4};
}

// Reads up to count bytes, fewer only at the end of the file or on an
// error (errno set): how many were read.
size_t sReadFull(int fd, uint8_t* into, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = read(fd, into + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // At the end of the file read leaves errno alone. Clearing it lets the caller tell a short
    // file (0) from a failed read.
    if (n == 0) errno = 0;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Whether count bytes at offset lie inside the image; no sum can wrap.
bool sHolds(const Image& image, uint32_t offset, uint32_t count) {
  // The first test keeps the subtraction from wrapping. With an image of 100 bytes and a count of
  // 4, offset 96 is accepted and 97 is refused.
  return image.length >= count && offset <= image.length - count;
}

}  // namespace

BirdFileClass::BirdFileClass(const char* path)
    : checksum(0),
      blockCount(0),
      offline(false),
      serialNumberOffset(0),
      descriptorOffset(0),
      dataLength(0),
      blocksMatch(false),
      blockTooShort(false),
      blockVisits(0) {
  // A constructor cannot hand back the result of Load. After a failed load the block list and
  // fileName are empty.
  if (path != nullptr) {
    Load(path);
  }
}

BirdFileClass::~BirdFileClass() = default;

void BirdFileClass::Reset() {
  fileName.clear();
  checksum = 0;
  ClearBlocks();
  offline = false;
  serialNumberOffset = 0;
  descriptorOffset = 0;
  data.clear();
  // clear() alone would keep the capacity, which can be many megabytes after a large file.
  data.shrink_to_fit();
  dataLength = 0;
  blocksMatch = false;
  blockTooShort = false;
  blockVisits = 0;
}

bool BirdFileClass::VerifyFile(const char* path) {
  const int fd = path != nullptr ? OpenRegularFile(path) : -1;
  if (fd < 0) {
    Log::FPrintf(stdout, sBird, "BIRDFILE: Error - cannot open bird file: '%s'\n",
                 Log::Printable(path != nullptr ? path : "").c_str());
    return false;
  }
  uint8_t header[HEADER_SIZE];
  const bool read = sReadFull(fd, header, sizeof(header)) == sizeof(header);
  close(fd);
  // The header bytes are set only after a full read, so that test must come first. Any two nonzero
  // version bytes pass; they are not compared with BIRD_FILE_VERSION.
  return read && memcmp(header, BIRD_FILE_SIGNATURE, 4) == 0 && header[4] != 0 && header[5] != 0;
}

bool BirdFileClass::LoadsWhole(const char* path) {
  BirdFileClass file;
  return file.LoadWhole(path);
}

bool BirdFileClass::LoadWhole(const char* path) {
  // Load skips the header without looking at it, so it is checked here first. The reset keeps a
  // previously loaded file from surviving a refused one.
  if (!VerifyFile(path)) {
    Reset();
    return false;
  }
  // Load also succeeds when the block count or size does not match, hence the further tests. If
  // one of those fails, the result is false but the file stays loaded.
  return Load(path) && BlocksMatch() && FindBlockType(BLOCK_FIRMWARE) != nullptr;
}

bool BirdFileClass::WritesImage(bool serialRecovery) const {
  for (const auto& block : blocks) {
    if (block->type != BLOCK_FIRMWARE) continue;
    const uint32_t length = sImage(*block).length;
    // This must come before the length test, because the ending block has 4 image bytes and would
    // otherwise count as written. If it is the first firmware block, a serial recovery writes
    // nothing, while a normal transfer still has an image.
    if (serialRecovery && EndsSerialRecovery(*block)) return false;
    if (length > 0) return true;
  }
  return false;
}

bool BirdFileClass::Load(const char* path) {
  Reset();
  if (path == nullptr) {
    return false;
  }
  // Paths and texts from the file reach the terminal escaped.
  const std::string shown = Log::Printable(path);
  Log::FPrintf(stdout, sBird, "BIRDFILE: Loading File [%s]\n", shown.c_str());
  if (!aFile_Exists(path)) {
    Log::FPrintf(stdout, sBird, "BIRDFILE: BIRD file not found [%s]\n", shown.c_str());
    return false;
  }
  // Only a regular file is read: a FIFO or a device there would never end.
  const int fd = OpenRegularFile(path);
  if (fd < 0) {
    Log::FPrintf(stdout, sBird, "BIRDFILE: Error - cannot open bird file: '%s'\n", shown.c_str());
    return false;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    Log::FPrintf(stdout, sBird, "BIRDFILE: Error (%d) getting bird file size from %s\n", aErrIO, shown.c_str());
    close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(status.st_size);
  // Keeps the later size - HEADER_SIZE from wrapping. A file of exactly 6 bytes passes here and
  // fails in DecompressData, since its stream is empty.
  if (size < HEADER_SIZE) {
    close(fd);
    return false;
  }
  std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[size]);
  if (!raw) {
    Log::FPrintf(stdout, sBird, "BIRDFILE: Error allocating uncompressed buffer, exiting.\n");
    close(fd);
    return false;
  }
  const size_t got = sReadFull(fd, raw.get(), size);
  // errno is looked at before close, which may change it. A short read with errno 0 means the file
  // became shorter after fstat.
  const bool failed = got < size && errno != 0;
  close(fd);
  if (failed) {
    Log::FPrintf(stdout, sBird, "BIRDFILE: Error (%d) reading %s\n", aErrIO, shown.c_str());
    return false;
  }
  if (got < size) {
    Log::FPrintf(stdout, sBird, "BIRDFILE: Error reading %s read %zu bytes of %zu byte file\n", shown.c_str(), got,
                 size);
    return false;
  }
  // The header is the callers' to check, with VerifyFile.
  if (!DecompressData(raw.get() + HEADER_SIZE, size - HEADER_SIZE)) {
    Reset();
    return false;
  }
  fileName = path;
  // The result is ignored on purpose: a mismatch in count or size is kept for BlocksMatch, and
  // only a block too short for its type refuses the load.
  ScanBlocks(data.data(), dataLength);
  if (blockTooShort) {
    Reset();
    return false;
  }
  // Only the first offsets block counts. Its minimum length of 8 covers both reads below, and
  // without such a block both offsets stay 0, which means not specified.
  BirdFileBlockClass* offsets = blockCount > 0 ? FindBlockType(BLOCK_OFFSETS) : nullptr;
  if (offsets != nullptr) {
    serialNumberOffset = sBigEndian(offsets->data);
    descriptorOffset = sBigEndian(offsets->data + 4);
    Log::FPrintf(stdout, sBird, "BIRDFILE: Offsets: Serial number: %d, Descriptor: %d\n",
                 static_cast<int>(serialNumberOffset), static_cast<int>(descriptorOffset));
  }
  return true;
}

bool BirdFileClass::DecompressData(const uint8_t* source, size_t length) {
  dataLength = 0;
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  int result = inflateInit(&zs);
  if (result != Z_OK) {
    Log::FPrintf(stdout, sBird, "BIRDFILE: Error (%d) decompressing bird file.\n", result);
    return false;
  }
  // The buffer grows as the stream needs, one byte past the limit at most:
  // a stream that fills that byte is refused.
  const size_t ceiling = size_t{INFLATE_LIMIT} + 1;
  // The first guess is four times the compressed size, at least 4096: 1000 bytes start with 4096
  // and 10000 bytes with 40000.
  size_t capacity = std::min(ceiling, std::max<size_t>(4096, length * 4));
  size_t consumed = 0;
  result = Z_OK;
  try {
    for (;;) {
      // Growing may move the buffer, so next_out is worked out again from total_out on each pass.
      // The bytes already inflated are kept by resize.
      data.resize(capacity);
      zs.next_out = data.data() + zs.total_out;
      zs.avail_out = static_cast<uInt>(capacity - zs.total_out);
      if (zs.avail_in == 0 && consumed < length) {
        // avail_in is narrower than size_t on 64-bit platforms, so the input is fed in pieces of
        // at most 1 GiB, the next one only when zlib has used up the last.
        size_t chunk = std::min<size_t>(length - consumed, 1u << 30);
        zs.next_in = const_cast<Bytef*>(source + consumed);
        zs.avail_in = static_cast<uInt>(chunk);
        consumed += chunk;
      }
      result = inflate(&zs, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        // The limit is 67108864 bytes. A stream of exactly that size ends with the spare byte
        // unused and is accepted; one byte more fills it and is refused.
        result = zs.total_out > INFLATE_LIMIT ? Z_BUF_ERROR : Z_OK;
        break;
      }
      bool outputFull = zs.avail_out == 0;
      // Z_BUF_ERROR only says that no progress was possible. With the output full that means too
      // little room, so the loop goes on with a larger buffer. Z_OK with room left goes round
      // again, and if the input is used up, the next call returns Z_BUF_ERROR and ends the loop.
      if (result == Z_OK || (result == Z_BUF_ERROR && outputFull)) {
        if (outputFull) {
          if (capacity == ceiling) {
            result = Z_BUF_ERROR;
            break;
          }
          capacity = std::min(ceiling, capacity * 2);
        }
        continue;
      }
      // No output room was missing: the input ended inside the stream.
      if (result == Z_BUF_ERROR) {
        result = Z_DATA_ERROR;
      }
      break;
    }
  } catch (const std::bad_alloc&) {
    // The zlib state is not freed by unwinding, so it must be released here as on the normal way
    // out.
    inflateEnd(&zs);
    data.clear();
    Log::FPrintf(stdout, sBird, "BIRDFILE: Error allocating uncompressed buffer, exiting.\n");
    return false;
  }
  size_t total = zs.total_out;
  inflateEnd(&zs);
  if (result != Z_OK) {
    data.clear();
    Log::FPrintf(stdout, sBird, "BIRDFILE: Error (%d) decompressing bird file.\n", result);
    return false;
  }
  data.resize(total);
  dataLength = static_cast<uint32_t>(total);
  return true;
}

void BirdFileClass::ClearBlocks() {
  // The count, the list and the index by type must be emptied together, as the index holds
  // positions in the list.
  blockCount = 0;
  blocks.clear();
  for (auto& positions : blocksOfType) positions.clear();
}

void BirdFileClass::AddBlock(uint8_t type, uint8_t flags, uint32_t length, uint8_t* data) {
  std::vector<uint32_t>& ofType = blocksOfType[type & BIRD_FILE_TYPE_MASK];
  blocks.emplace_back(new BirdFileBlockClass(type, flags, length, data));
  blocks.back()->position = static_cast<uint32_t>(blocks.size() - 1);
  // The rank is taken before the push below, so it equals the block's index in ofType;
  // FindBlockType relies on that. For blocks of types 4, 1, 1 the last gets position 2 and rank 1,
  // and the list of type 1 is {1, 2}.
  blocks.back()->typeRank = static_cast<uint32_t>(ofType.size());
  ofType.push_back(blocks.back()->position);
  blockCount++;
}

// The data are a 4-byte block count, then blocks with a 5-byte head each, then a 4-byte checksum.
// One block of 4 bytes makes 4 + 5 + 4 + 4 = 17 bytes: the walk goes from 4 to 13 and leaves the 4
// checksum bytes. A mismatch keeps the blocks found so far, while a block too short for its type
// drops them all.
bool BirdFileClass::ScanBlocks(uint8_t* blockData, uint32_t length) {
  ClearBlocks();
  blocksMatch = false;
  blockTooShort = false;
  uint32_t recorded = length >= 4 ? sBigEndian(blockData) : 0;
  Log::FPrintf(stdout, sBird, "BIRDFILE:\t\t File reports %d blocks\n", static_cast<int>(recorded));
  Log::FPrintf(stdout, sBird, "BIRDFILE: Bird file objects:\n");
  Log::FPrintf(stdout, sBird, "BIRDFILE: \t\tType Flags Length\n");

  uint32_t position = 4;
  // Nine bytes are the count and one block head. Shorter data must not enter the loop, where
  // length - position is unsigned and could wrap.
  if (length >= 9) {
    // More than 4 bytes left means a whole 5-byte head can be read; exactly 4 are the checksum.
    while (length - position > 4) {
      const uint8_t* head = blockData + position;
      uint8_t type = head[0] & BIRD_FILE_TYPE_MASK;
      // The top three bits are the flags and the low five the type: 0x41 is type 1 with flags 2.
      uint8_t flags = static_cast<uint8_t>((head[0] & BIRD_FILE_FLAG_MASK) >> 5);
      uint32_t blockLength = sBigEndian(head + 1);
      // A block that runs past the data is not kept and ends the walk.
      if (blockLength > length - position - BLOCK_HEAD_SIZE) {
        break;
      }
      Log::FPrintf(stdout, sBird, "BIRDFILE:\t\t %02X   %02X   %d\n", type, flags, static_cast<int>(blockLength));
      if (blockLength < sMinimumLength(type)) {
        Log::FPrintf(stdout, sBird, "BIRDFILE: Block %d of type %02X too short (%d bytes)\n",
                     static_cast<int>(blockCount), type, static_cast<int>(blockLength));
        blockTooShort = true;
        ClearBlocks();
        return false;
      }
      uint8_t* content = blockData + position + BLOCK_HEAD_SIZE;
      if (type == BLOCK_INFO) {
        for (uint32_t field = 0; field < 4; field++) {
          // A field that fills its 16 bytes has no terminating zero, so its length is bounded by
          // strnlen.
          const char* text = reinterpret_cast<const char*>(content + field * INFO_FIELD_LENGTH);
          Log::FPrintf(stdout, sBird, "BIRDFILE:\t\t \t[%16s]\n",
                       Log::Printable(std::string(text, strnlen(text, INFO_FIELD_LENGTH))).c_str());
        }
      }
      AddBlock(type, flags, blockLength, content);
      position += BLOCK_HEAD_SIZE + blockLength;
    }
  }

  // Signed and 64 bits wide, because position starts at 4 even when the data are shorter: empty
  // data give -4.
  int64_t left = int64_t{length} - int64_t{position};
  if (left >= 4) {
    checksum = sBigEndian(blockData + position);
    Log::FPrintf(stdout, sBird, "BIRDFILE:\t\t File checksum %08X\n", checksum);
  }
  bool matched = true;
  if (left != 4) {
    Log::FPrintf(stdout, sBird, "BIRDFILE: Block parsing mismatch in data size. (%d bytes remaining)\n",
                 static_cast<int>(left - 4));
    matched = false;
  }
  if (blockCount != recorded) {
    Log::FPrintf(stdout, sBird, "BIRDFILE: Block parsing mismatch in number of blocks. (%d != %d)\n",
                 static_cast<int>(blockCount), static_cast<int>(recorded));
    matched = false;
  }
  blocksMatch = matched;
  return matched;
}

// Walks the blocks of one type: null for after gives the first, and passing each result back gives
// the next, until null. A step from a block of the same type takes constant time. after is
// dereferenced, so it must still exist; a block from before a reload must not be passed.
BirdFileBlockClass* BirdFileClass::FindBlockType(BLOCK_TYPE type, BirdFileBlockClass* after) const {
  // A larger value would index past the 32 lists.
  if (static_cast<unsigned>(type) > BIRD_FILE_TYPE_MASK) {
    return nullptr;
  }
  const std::vector<uint32_t>& ofType = blocksOfType[type];
  // The rank among the type's blocks of the block to return.
  size_t rank = 0;
  if (after != nullptr) {
    blockVisits++;
    // Refuses a block that is not in this list: one made outside a scan has NO_POSITION, and one
    // of another file fails the pointer comparison.
    if (after->position >= blocks.size() || blocks[after->position].get() != after) {
      return nullptr;
    }
    // The rank alone could fit by chance, so the position must agree too. With types 4, 1, 1,
    // asking for type 1 behind the info block compares 1 with its position 0, fails, and the
    // binary search gives rank 0. That search needs the positions ascending, as the scan adds
    // them.
    if (after->typeRank < ofType.size() && ofType[after->typeRank] == after->position) {
      rank = after->typeRank + 1;
    } else {
      // A block of another type: the first of this type behind it.
      rank = static_cast<size_t>(std::upper_bound(ofType.begin(), ofType.end(), after->position,
                                                  [this](uint32_t position, uint32_t candidate) {
                                                    blockVisits++;
                                                    return position < candidate;
                                                  }) -
                                 ofType.begin());
    }
  }
  if (rank >= ofType.size()) {
    return nullptr;
  }
  blockVisits++;
  return blocks[ofType[rank]].get();
}

const uint8_t* BirdFileClass::InfoField(INFO_FIELD field) const {
  BirdFileBlockClass* info = FindBlockType(BLOCK_INFO);
  // Field 2 starts at byte 32, and the minimum block length covers all four fields. The result
  // points into data and has no terminating zero.
  return info != nullptr ? info->data + field * INFO_FIELD_LENGTH : nullptr;
}

bool BirdFileClass::GetSerialNumber(char out[9]) const {
  const uint8_t* field = InfoField(INFO_SERIAL);
  if (field == nullptr || out == nullptr) {
    return false;
  }
  // Only the first 8 of the field's 16 bytes are taken. out needs room for nine characters and is
  // left alone when the result is false.
  memcpy(out, field, sSerialLength);
  out[sSerialLength] = '\0';
  return true;
}

bool BirdFileClass::ValidateSerialNumber(uint32_t serial) const {
  char inFile[sSerialLength + 1];
  if (!GetSerialNumber(inFile)) {
    return false;
  }
  char wanted[sSerialLength + 1];
  // The comparison is made on text: 0x1A2B becomes 00001A2B, so the file must hold leading zeros
  // and capital letters.
  snprintf(wanted, sizeof(wanted), "%08X", serial);
  if (memcmp(inFile, wanted, sSerialLength) == 0) {
    return true;
  }
  Log::FPrintf(stdout, sBird, "Serial Number DOES NOT MATCH ([%s] != [%s])\n", inFile, wanted);
  return false;
}

bool BirdFileClass::ValidateModel(const char* modelName) const {
  const uint8_t* field = InfoField(INFO_MODEL);
  if (field == nullptr || modelName == nullptr) {
    return false;
  }
  std::string model(reinterpret_cast<const char*>(field), INFO_FIELD_LENGTH);
  // In a field of blanks alone nothing is found, and npos + 1 wraps to 0, which erases the whole
  // text.
  model.erase(model.find_last_not_of(' ') + 1);
  size_t nameLength = strlen(modelName);
  // The name has to be only the beginning of the file's model, so a longer model in the file
  // matches too.
  if (model.size() < nameLength || model.compare(0, nameLength, modelName) != 0) {
    return false;
  }
  Log::FPrintf(stdout, sBird, "Model matches model number ([%s] == [%s])\n", model.c_str(), modelName);
  return true;
}

bool BirdFileClass::ValidateData(const uint8_t* pattern, uint32_t length) const {
  if (pattern == nullptr && length > 0) {
    return false;
  }
  Log::FPrintf(stdout, sBird, "BIRDFILE: looking for data pattern in [%s]\n",
               Log::Printable(fileName).c_str());
  Log::FPrintf(stdout, sBird, "BIRDFILE: offsets: [%d, %d]\n", static_cast<int>(serialNumberOffset),
               static_cast<int>(descriptorOffset));
  for (uint32_t i = 0; i < length; i++) {
    if (i % sDumpRow == 0) {
      Log::FPrintf(stdout, sBird, "\nBIRDFILE:");
    }
    Log::FPrintf(stdout, sBird, "%02X ", pattern[i]);
  }
  Log::FPrintf(stdout, sBird, "\n");
  bool found = false;
  for (const auto& block : blocks) {
    if (block->type != BLOCK_FIRMWARE || block->length <= length) {
      continue;
    }
    for (uint32_t start = 0; start < block->length - length; start++) {
      // The search covers the whole block including its 4 address bytes, so a logged position is 4
      // more than the offset in the image. It goes on after a hit to log further ones.
      if (length == 0 || memcmp(block->data + start, pattern, length) == 0) {
        Log::FPrintf(stdout, sBird, "Found data at %d\n", static_cast<int>(start));
        found = true;
      }
    }
  }
  Log::FPrintf(stdout, sBird, "\n");
  return found;
}

// Writes the serial number as a binary word and, if a descriptor offset is given, as text. Both
// offsets count from the start of the image, behind the block's address. The images are changed
// before all checks are done, so after a false result the loaded file must not be used.
bool BirdFileClass::ReplaceSerialNumber(uint32_t serial) {
  if (serialNumberOffset == 0) {
    Log::FPrintf(stdout, sBird, "BIRDFILE: ReplaceSerialNumber() serial number offset not specified\n");
    return false;
  }
  // The descriptor text's 16 bytes and the serial word must not share a
  // byte: whichever went in last would spoil the other.
  if (descriptorOffset != 0 && uint64_t{serialNumberOffset} < uint64_t{descriptorOffset} + 2 * sSerialLength &&
      uint64_t{descriptorOffset} < uint64_t{serialNumberOffset} + 4) {
    Log::FPrintf(stdout, sBird,
                 "BIRDFILE: ReplaceSerialNumber() serial number offset %u overlaps descriptor offset %u\n",
                 serialNumberOffset, descriptorOffset);
    return false;
  }
  char text[sSerialLength + 1];
  snprintf(text, sizeof(text), "%08X", serial);
  // A serial number that lands in no image would leave the image's own one
  // in the device.
  bool serialPlaced = false;
  // Without a descriptor offset there is nothing to place, so this part counts as done.
  bool descriptorPlaced = descriptorOffset == 0;
  for (const auto& block : blocks) {
    if (block->type != BLOCK_FIRMWARE) {
      continue;
    }
    Image image = sImage(*block);
    // Firmware blocks too small for the offset are passed over, and each one that holds it is
    // patched. One is enough for success.
    if (sHolds(image, serialNumberOffset, 4)) {
      uint8_t* at = image.bytes + serialNumberOffset;
      Log::FPrintf(stdout, sBird, "BIRDFILE: updating serial number from %08X ==> %08X\n", sLittleEndian(at), serial);
      sPutLittleEndian(at, serial);
      serialPlaced = true;
    }
    // The USB string descriptor is UTF-16LE: only the low bytes change.
    if (descriptorOffset != 0 && sHolds(image, descriptorOffset, 2 * sSerialLength)) {
      for (size_t k = 0; k < sSerialLength; k++) {
        // Digit k goes to byte 2 * k, so the eighth lies 14 bytes behind the offset. The byte
        // after each digit keeps its value.
        image.bytes[descriptorOffset + 2 * k] = static_cast<uint8_t>(text[k]);
      }
      descriptorPlaced = true;
    }
  }
  if (!serialPlaced || !descriptorPlaced) {
    Log::FPrintf(stdout, sBird, "BIRDFILE: ReplaceSerialNumber() %s offset lies in no firmware image\n",
                 serialPlaced ? "descriptor" : "serial number");
    return false;
  }
  // What the images now hold is what was meant, read back.
  for (const auto& block : blocks) {
    if (block->type != BLOCK_FIRMWARE) {
      continue;
    }
    Image image = sImage(*block);
    // An image that cannot hold the offset was not written, so it has nothing to confirm.
    bool meant = !sHolds(image, serialNumberOffset, 4) || sLittleEndian(image.bytes + serialNumberOffset) == serial;
    if (descriptorOffset != 0 && sHolds(image, descriptorOffset, 2 * sSerialLength)) {
      for (size_t k = 0; k < sSerialLength; k++) {
        meant = meant && image.bytes[descriptorOffset + 2 * k] == static_cast<uint8_t>(text[k]);
      }
    }
    if (!meant) {
      Log::FPrintf(stdout, sBird, "BIRDFILE: ReplaceSerialNumber() serial number does not read back as written\n");
      return false;
    }
  }
  return true;
}

// Applies only to firmware blocks with address 0, where the vector table lies. It must run after
// any change to the first 28 bytes of such an image, which would spoil the sum. The result is true
// even when no block qualifies.
bool BirdFileClass::ReplaceVectorChecksum() {
  for (const auto& block : blocks) {
    if (block->type != BLOCK_FIRMWARE || block->length < 4 || sBigEndian(block->data) != 0) {
      continue;
    }
    Image image = sImage(*block);
    if (!sHolds(image, 0, 4 * sVectorWords)) {
      continue;
    }
    // The eight vector words must sum to zero for the boot loader to start the image.
    uint32_t sum = 0;
    for (uint32_t w = 0; w < sVectorWords - 1; w++) {
      sum += sLittleEndian(image.bytes + 4 * w);
    }
    // Unsigned arithmetic wraps at 2^32, so this is the word that brings the total to zero: a sum
    // of 0x10000005 gives 0xEFFFFFFB.
    uint32_t value = 0u - sum;
    uint8_t* last = image.bytes + 4 * (sVectorWords - 1);
    Log::FPrintf(stdout, sBird, "BIRDFILE: updating vector checksum from %08X ==> %08X\n", sLittleEndian(last), value);
    sPutLittleEndian(last, value);
  }
  return true;
}

// Transforms each firmware image in place with a 16-byte key made from the device ID; the block's
// address stays as it is. A second call does not undo the first but changes the bytes again, so it
// may run only once per load.
bool BirdFileClass::DecodeFirmwareBlocks(const uint32_t deviceId[4]) {
  uint8_t key[16];
  for (int w = 0; w < 4; w++) {
    for (int b = 0; b < 4; b++) {
      // Each word is laid out with its highest byte first: 0x11223344 gives 11 22 33 44.
      key[4 * w + b] = static_cast<uint8_t>(deviceId[w] >> (24 - 8 * b));
    }
  }
  for (const auto& block : blocks) {
    if (block->type != BLOCK_FIRMWARE) {
      continue;
    }
    Image image = sImage(*block);
    // The chain and the key position start afresh in each block, so blocks do not depend on one
    // another.
    uint8_t running = 0;
    for (uint32_t i = 0; i < image.length; i++) {
      // Each result feeds the next byte, so the bytes must be taken in order. With key bytes 11 22
      // and input 01 02, the first result is 10 and the second 10 ^ 22 ^ 02 = 30, all in hex.
      running = static_cast<uint8_t>(running ^ key[i % 16] ^ image.bytes[i]);
      image.bytes[i] = running;
    }
  }
  return true;
}

bool BirdFileClass::DumpBlocks(BLOCK_TYPE type) const {
  Log::FPrintf(stdout, 0, "BIRDFILE: BLOCK DUMP [%s]\n", Log::Printable(fileName).c_str());
  for (const auto& block : blocks) {
    if (block->type != type) {
      continue;
    }
    char text[sDumpRow + 1] = "";
    for (uint32_t i = 0; i < block->length; i++) {
      size_t column = i % sDumpRow;
      // A new row first prints the text column of the row before, which is empty at the start of a
      // block. The last row's text is printed after the loop.
      if (column == 0) {
        Log::FPrintf(stdout, 0, " %s\r\n%06d: ", text, static_cast<int>(i));
      }
      uint8_t byte = block->data[i];
      Log::FPrintf(stdout, 0, "%02X ", byte);
      text[column] = isprint(byte) ? static_cast<char>(byte) : ' ';
      text[column + 1] = '\0';
    }
    printf(" %s\n", text);
  }
  printf("\n");
  return true;
}
