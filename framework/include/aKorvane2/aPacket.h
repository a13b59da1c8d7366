#ifndef AKORVANE2_APACKET_H
#define AKORVANE2_APACKET_H
/* Packets of the older device protocol: an address byte, a length byte (0 to
 * 8) and that many data bytes, data byte 0 being the command. Every packet
 * belongs to one device connection (aQuel) and comes from its packet pool.
 * Also the big-endian value helpers of the protocol. */

#include "aIO.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct aQuel aQuel;
typedef struct aPacket aPacket;

/* The most data bytes a packet carries. */
#define aPACKET_MAX_DATA 8
/* The one odd address a packet may be made for: the module-address query
 * and the synchronisation probe. */
#define aPACKET_PROBE_ADDRESS 0xAD

/* A new packet from the connection's pool; the caller owns it until it is
 * destroyed or handed to a send of the connection. Address 0 is accepted,
 * other odd addresses but 0xAD are not; length above 8 gives aErrSize. */
aKV_EXPORT int aPacket_Create(aQuel* quel, uint8_t address, uint8_t length, const uint8_t* data, aPacket** pPacket,
                              aErr* pErr);
/* Copies address, length and the data bytes; non-zero for an invalid
 * connection or packet or a null out-pointer. */
aKV_EXPORT int aPacket_GetData(aQuel* quel, const aPacket* packet, uint8_t* pAddress, uint8_t* pLength,
                               uint8_t* data);
/* The packet's one-line debug text ("< 04:cmdDIG_IO(02, 01)"), cut to the
 * buffer and always terminated. */
aKV_EXPORT int aPacket_Format(aQuel* quel, const aPacket* packet, char* buffer, uint16_t size, aErr* pErr);
aKV_EXPORT int aPacket_Destroy(aQuel* quel, aPacket* packet, aErr* pErr);

/* Big-endian values: 16-bit ones read as signed. */
aKV_EXPORT short vEroduv_RetrieveShort(const uint8_t* data);
aKV_EXPORT void vEroduv_StoreShort(uint8_t* out, short value);
aKV_EXPORT int vEroduv_RetrieveInt(const uint8_t* data);
aKV_EXPORT void vEroduv_StoreInt(uint8_t* out, int value);

#ifdef __cplusplus
}

#include "vqnThread.h"

/* One received packet as the class interface hands it out: made by the link
 * thread of vqnQuel for each packet it takes from the connection. It is a
 * queue element, never posted to a thread. */
class aKV_EXPORT vqnPacket : public vqnMessage {
 public:
  /* Carries (and owns) a packet of the connection; the fields fill from it on
   * the first accessor call. */
  vqnPacket(aQuel* quel, aPacket* packet);
  /* An empty packet that addByte fills. */
  vqnPacket();
  ~vqnPacket() override;
  void process() override;

  uint8_t getAddress();
  uint8_t getLength();
  uint8_t* getData();
  /* Parses one byte: address, length, then data (bytes past the eighth are
   * dropped). */
  void addByte(uint8_t byte);
  /* Writes address, length and data to an aStreamRef; aErrEOF counts as
   * success. */
  aErr writeToStream(void* stream);

 private:
  void fill();

  aQuel* m_quel;
  aPacket* m_packet;
  uint8_t m_flags;
  uint8_t m_byteCount;
  uint8_t m_address;
  uint8_t m_length;
  uint8_t m_data[aPACKET_MAX_DATA];
};
#endif

#endif
