// The relay module's form (model 18): each relay box requests its relay's
// state and nothing else, and a sample redraws only the section that changed.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "form_harness.h"

namespace {

using formtest::FormHarness;

class RelayForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
  QCheckBox* relay(int n) { return h.widget<QCheckBox>(("onOff_Relay" + std::to_string(n)).c_str()); }
  FormHarness h{18};
};

TEST_F(RelayForm, EachRelayBoxRequestsItsRelayOnly) {
  const struct {
    int relay;
    std::array<uint8_t, 4> before;
    uint8_t sent;
  } cases[] = {{2, {0, 0, 0, 0}, 1}, {0, {0, 0, 0, 0}, 1}, {3, {1, 1, 1, 5}, 0}, {1, {0, 7, 0, 0}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relay);
    Quel_DataStore r = h.next();
    r.relayState = c.before;
    r.relayVoltage = {1, 2, 3, 4};
    const Quel_DataStore base = h.show(r);
    EXPECT_EQ(relay(c.relay)->isChecked(), c.before[c.relay] != 0);
    relay(c.relay)->click();
    h.expectEditedCopy(base, [&](Quel_DataStore& r) { r.relayState[c.relay] = c.sent; });
  }
}

TEST_F(RelayForm, SamplesRedrawOnlyTheSectionThatChanged) {
  Quel_DataStore r = h.next();
  r.digitalConfig[0] = 1;
  h.show(r);
  // Boxes ticked behind the form's back (no request sent) stand until a
  // sample changes their section.
  const auto tickQuietly = [](QCheckBox* box) {
    const QSignalBlocker blocker(box);
    box->setChecked(true);
  };
  tickQuietly(relay(0));
  tickQuietly(h.widget<QCheckBox>("digitalState_0"));

  Quel_DataStore relayOnly = h.next();
  relayOnly.relayState[1] = 1;
  h.show(relayOnly);
  EXPECT_FALSE(relay(0)->isChecked());
  EXPECT_TRUE(relay(1)->isChecked());
  EXPECT_TRUE(h.widget<QCheckBox>("digitalState_0")->isChecked());

  tickQuietly(relay(2));
  Quel_DataStore hiddenPin = h.next();
  hiddenPin.digitalConfig[9] = 1;  // a pin this form does not show
  h.show(hiddenPin);
  EXPECT_FALSE(h.widget<QCheckBox>("digitalState_0")->isChecked());
  EXPECT_TRUE(relay(2)->isChecked());
  EXPECT_TRUE(h.takeRequests().empty());

  // A click sends a request: the sample after it redraws the sections the
  // request touched, so a change the module refused shows as it has it.
  relay(3)->click();
  h.widget<QCheckBox>("digitalState_0")->click();
  EXPECT_EQ(h.takeRequests().size(), 2u);
  h.show(h.next());
  EXPECT_FALSE(relay(3)->isChecked());
  EXPECT_FALSE(h.widget<QCheckBox>("digitalState_0")->isChecked());
  EXPECT_FALSE(relay(2)->isChecked());  // the whole relay section is redrawn

  // HighZ is requested as 4; once reported the state box only shows the level.
  h.widget<QComboBox>("digitalConfig_3")->setCurrentIndex(4);
  auto requests = h.takeRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].digitalConfig[3], 4);
  Quel_DataStore highZ = h.next();
  highZ.digitalConfig[3] = 4;
  highZ.digitalState[3] = 1;
  h.show(highZ);
  EXPECT_FALSE(h.widget<QCheckBox>("digitalState_3")->isEnabled());
  EXPECT_TRUE(h.widget<QCheckBox>("digitalState_3")->isChecked());
}

TEST_F(RelayForm, LogsToTheTypedName) {
  h.show(h.next());
  h.widget<QLineEdit>("lineEdit_fileName")->setText("bench7");
  h.widget<QPushButton>("pushButton_startLogging")->click();
  ASSERT_EQ(h.startCount(), 1u);
  EXPECT_EQ(h.startedFile(0), "bench7.csv");
  h.widget<QPushButton>("pushButton_startLogging")->click();
  EXPECT_EQ(h.stopCount(), 1u);
}

}  // namespace
