// Discovery of older-generation devices over UDP multicast, on a private
// host: a stand-in device answers the probe to 232.2.2.2:9888 with a reply
// of the wrong size and a proper one, and both discovery calls find it once.
// Also the settings written from a discovered device.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "aKorvane2/aEntity.h"
#include "aKorvane2/aSettingFile.h"
#include "aKorvane2/aUDPSocket.h"
#include "fw_net.h"
#include "fw_support.h"

namespace {

// Plays one device against both discovery calls: a helper thread receives each probe on the group
// socket and answers its sender, while callbacks append whatever the calls report to vectors that
// are then compared field by field. The group socket must exist before the first call, or its
// probe would have no receiver. A second test turns hand-made link specs into settings and reads
// the keys back. Addresses are 32-bit numbers with the first octet on top, so 0x7F000001 is
// 127.0.0.1.
constexpr uint32_t kGroup = 0xE8020202;
constexpr uint32_t kLoopback = 0x7F000001;

// Answers `probes` probes; "" when all went well.
std::string sAnswerProbes(aIOLibRef lib, aUDPSocketRef member, int probes) {
  for (int i = 0; i < probes; ++i) {
    uint8_t probe[64];
    // Holds the buffer's capacity going in and the received size coming out, so it has to be set
    // afresh for each probe.
    size_t length = sizeof probe;
    uint32_t from = 0;
    aErr err = aErrNone;
    if (aUDPSocket_Receive(member, probe, &length, &from, 5000, &err)) return "no probe: " + std::to_string(err);
    if (length != 16 || probe[0] != 1) return "not a probe";
    aUDPSocketRef answer = nullptr;
    if (aUDPSocket_Create(lib, from, 9889, aUDP_UNICAST_SENDER, &answer, &err)) return "answer socket";
    const uint8_t shortReply[12] = {0, 4};
    // Byte 1 is the address 4, bytes 2 and 3 are the port, 0x2328 = 9000, and bytes 4 to 7 are the
    // serial number 0x12345678, high byte first. The remaining eight bytes are zero.
    const uint8_t reply[16] = {0, 4, 0x23, 0x28, 0x12, 0x34, 0x56, 0x78};
    aUDPSocket_Send(answer, shortReply, sizeof shortReply, &err);
    aUDPSocket_Send(answer, reply, sizeof reply, &err);
    aUDPSocket_Destroy(answer, nullptr);
  }
  return "";
}

void sCollect(vqnQuel::linkspec& spec, void* reference) {
  static_cast<std::vector<vqnQuel::linkspec>*>(reference)->push_back(spec);
}

bool sCollectLink(aLink::specifier& spec, void* reference) {
  static_cast<std::vector<aLink::specifier>*>(reference)->push_back(spec);
  return true;
}

using Discovery = FwLib;

TEST_F(Discovery, FindsDevicesOverMulticast) {
  aIOLibRef ref = lib;
  fwnet::onPrivateHost([ref]() -> std::string {
    aUDPSocketRef member = nullptr;
    aErr err = aErrNone;
    if (aUDPSocket_Create(ref, kGroup, 9888, aUDP_MULTICAST_MEMBER, &member, &err)) return "member";
    std::string responder;
    // One probe for each discovery call. No path may return between here and the join, because
    // destroying a std::thread that is still joinable ends the program; results are kept and
    // judged afterwards.
    std::thread device([&] { responder = sAnswerProbes(ref, member, 2); });
    std::vector<vqnQuel::linkspec> found;
    bool ok = vqnQuel::sFindModules(ref, vqnQuel::linkspec::TCPIP, sCollect, &found);
    std::vector<aLink::specifier> links;
    aErr linkResult = aLink::sDiscover(aLink::specifier::TCPIP, sCollectLink, &links);
    device.join();
    aUDPSocket_Destroy(member, nullptr);
    // Judged first, because a device that failed to answer would make the later checks fail as
    // well and hide the cause.
    if (!responder.empty()) return responder;
    if (!ok) return "sFindModules failed";
    if (found.size() != 1) return "found " + std::to_string(found.size());
    const vqnQuel::linkspec& s = found[0];
    if (s.m_serialNumber != 0x12345678 || s.m_usbId != 0x12345678 || s.m_port != 9000 || s.m_moduleAddress != 4 ||
        s.m_routerAddress != 4 || s.m_ip4Address != kLoopback)
      return "wrong linkspec";
    // A time-out is the expected ending even though a device was found: the callback returned true
    // and did not ask to stop.
    if (linkResult != aErrTimeout) return "sDiscover gave " + std::to_string(linkResult);
    if (links.size() != 1) return "sDiscover found " + std::to_string(links.size());
    const aLink::specifier& l = links[0];
    if (l.m_serialNumber != 0x12345678 || l.m_port != 9000 || l.m_moduleAddress != 4 || l.m_extra != 0x78 ||
        l.m_address != kLoopback)
      return "wrong specifier";
    return "";
  });
}

TEST_F(Discovery, SettingsFromALinkSpec) {
  aSettingFileRef settings = nullptr;
  ASSERT_EQ(0, aSettingFile_Create(lib, "no-such-settings-file", &settings, nullptr));
  struct Case {
    vqnQuel::linkspec::transport transport;
    const char* key;
    const char* value;
    const char* linktype;
  } cases[] = {
      {vqnQuel::linkspec::USB, "usb_id", "0x00001A2B", "usb"},
      {vqnQuel::linkspec::TCPIP, "ip_address", "127.0.0.1", "ip"},
      {vqnQuel::linkspec::TCPIP, "ip_port", "9000", "ip"},
      {static_cast<vqnQuel::linkspec::transport>(5), "linktype", "", ""},
  };
  // The cases share one settings object, so a later case starts with the keys that earlier ones
  // wrote. Checking linktype each time shows whether it was replaced, as from usb to ip.
  for (const Case& c : cases) {
    vqnQuel::linkspec spec(c.transport);
    spec.m_usbId = 0x1A2B;
    spec.m_ip4Address = kLoopback;
    spec.m_port = 9000;
    ASSERT_EQ(aErrNone, vqnQuel::sSettingsFromLinkSpec(lib, settings, spec));
    const char* value = nullptr;
    aSettingFile_GetString(lib, settings, c.key, &value, "<none>", nullptr);
    EXPECT_STREQ(c.value, value) << c.key;
    aSettingFile_GetString(lib, settings, "linktype", &value, "<none>", nullptr);
    EXPECT_STREQ(c.linktype, value) << c.key;
  }
  aSettingFile_Destroy(lib, settings, nullptr);
}

}  // namespace
