// A damaged device recovered through its LPC boot loader from a recovery
// file scrambled for its chip, and the faults that stop the recovery before
// the device is told to run anything.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Log.h"
#include "NXPSerialClass.h"
#include "UpdaterClass.h"
#include "bird_writer.h"
#include "lpc_isp_sim.h"
#include "temp_dir.h"

namespace {

const uint32_t kChip[4] = {0x26013F37, 0xA1B2C3D4, 0x01020304, 0xCAFEF00D};

struct Recovered {
  bool ok;
  std::vector<uint8_t> flash;
  bool jumped;
};

Recovered Recover(const bootsim::LpcFaults& faults, const std::string& file) {
  bootsim::LpcIspSim sim(faults);
  sim.SetDeviceId(kChip);
  sim.SetFlash(0, std::vector<uint8_t>(0x3000, 0x11));  // the damaged firmware
  NXPSerialClass isp;
  EXPECT_EQ(isp.Connect(sim.path().c_str(), 115200), aErrNone);
  isp.Sync();
  isp.GetDeviceID();
  bool ok = UpdaterClass::DeviceRecovery(&isp, file.c_str());
  for (int i = 0; ok && i < 200 && !sim.Jumped(); i++) usleep(5000);
  return {ok, sim.Flash(), sim.Jumped()};
}

TEST(DeviceRecovery, RecoversAndStopsOnFaults) {
  uint32_t saved = Log::package_bitmask;
  TempDir dir;
  bird::Bytes image = bird::Pattern(10000, 3);
  std::string file = dir / "recovery.bird";
  ASSERT_TRUE(bird::WriteFile(file, bird::Writer()
                                        .Info("1234", "2.1", "0000ABCD", "Model")
                                        .Firmware(0, image)
                                        .ScrambledFor(kChip)
                                        .File()));
  {
    Recovered r = Recover(bootsim::LpcFaults(), file);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.jumped);
    // The vector checksum word is filled in; everything else is the image.
    for (size_t i = 0; i < image.size(); i++) {
      if (i >= 0x1C && i < 0x20) continue;
      ASSERT_EQ(r.flash[i], image[i]) << "at " << i;
    }
  }
  struct Case {
    const char* name;
    char letter;
    int code;
    bool silentId;
    const char* message;
  } cases[] = {
      {"unlock refused", 'U', 15, false, "Recovery Error transfering data to device[26013F37] ==> [2,"},
      {"echo change refused", 'A', 1, false, "Recovery Error transfering data to device[26013F37] ==> [2,"},
      {"write refused", 'W', 3, false, "Recovery Error transfering data to device[26013F37] ==> [2,"},
      {"copy refused", 'C', 9, false, "Recovery Error transfering data to device[26013F37] ==> [2,"},
      // No identification: nothing is descrambled with a zero key or written.
      {"device ID not answered", 0, 0, true, "Recovery Error transfering data to device[00000000] ==> [11,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bootsim::LpcFaults faults;
    faults.failCommand = c.letter;
    faults.failCode = c.code;
    faults.silentDeviceId = c.silentId;
    testing::internal::CaptureStdout();
    Recovered r = Recover(faults, file);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.jumped);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(r.flash[1], image[1]);
  }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(UpdaterClass::DeviceRecovery(nullptr, file.c_str()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("DeviceRecovery requires a serial device"), std::string::npos);
  Log::package_bitmask = saved;
}

}  // namespace
