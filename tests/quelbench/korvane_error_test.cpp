// The per-call error counter: counting, reconnect requests, log lines.

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

#include "KorvaneError.h"

namespace {

// Stands in for the engine: the two slots the counter connects to.
class FakeEngine : public QObject {
  Q_OBJECT
 public:
  std::vector<uint32_t> reconnects;
  QStringList lines;
 public slots:
  // The tests read these records as soon as e() returns and run no event loop, so both slots have
  // to be called synchronously. A queued connection would leave the lists empty at the checks.
  void slot_reconnect(uint32_t serialNumber) { reconnects.push_back(serialNumber); }
  void slot_messageForwarder(QString s) { lines << s; }
};

// Qt's message handler is a plain function pointer without user data, so the captured text has to
// live in a global that the handler can reach.
QStringList gDebugLines;
void captureDebug(QtMsgType, const QMessageLogContext&, const QString& text) {
  gDebugLines << text;
}

struct DebugCapture {
  // Clearing comes first so that a case can't pass on debug lines left by an earlier one. The
  // handler that was active is kept, and the destructor puts it back for the tests that follow.
  DebugCapture() {
    gDebugLines.clear();
    previous = qInstallMessageHandler(captureDebug);
  }
  ~DebugCapture() { qInstallMessageHandler(previous); }
  QtMessageHandler previous;
};

bool anyLineContains(const QString& text) {
  for (const QString& line : gDebugLines)
    if (line.contains(text)) return true;
  return false;
}

// One call to e() and the state expected right after it. Reaching the limit doesn't by itself ask
// for a reconnect: a parameter error as the third failure gives limitAfter true with
// reconnectsAfter still 0.
struct Step {
  aErr err;
  size_t reconnectsAfter;  // total reconnect requests once this call is recorded
  bool limitAfter;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  // Counts failures only. A success neither adds to it nor clears it: two failures and a success
  // leave 2, while lastError becomes aErrNone.
  int errorCount;
  aErr lastError;
};

TEST(KorvaneError, CountsReconnectsAndLimitPerSequence) {
  const Case cases[] = {
      {"success after two failures",
       {{aErrParam, 0, false}, {aErrRange, 0, false}, {aErrNone, 0, false}}, 2, aErrNone},
      {"three time-outs",
       {{aErrTimeout, 0, false}, {aErrTimeout, 0, false}, {aErrTimeout, 1, true}}, 3, aErrTimeout},
      {"time-outs beyond the limit reconnect each time",
       {{aErrTimeout, 0, false}, {aErrParam, 0, false}, {aErrTimeout, 1, true},
        {aErrTimeout, 2, true}}, 4, aErrTimeout},
      {"connection error first", {{aErrConnection, 1, false}}, 1, aErrConnection},
      {"connection errors every time",
       {{aErrConnection, 1, false}, {aErrConnection, 2, false}}, 2, aErrConnection},
      {"parameter error as the third",
       {{aErrTimeout, 0, false}, {aErrTimeout, 0, false}, {aErrParam, 0, true}}, 3, aErrParam},
      {"nothing but successes", {{aErrNone, 0, false}, {aErrNone, 0, false}}, 0, aErrNone},
  };
  for (const Case& c : cases) {
    FakeEngine engine;
    DebugCapture capture;
    // The engine is the parent and would delete a counter still attached to it; the delete at the
    // end of each case detaches it first. The 0 selects the default limit of 3.
    auto* counter = new KorvaneError(0x1234, "Pirrel", &engine, 0);
    EXPECT_EQ(counter->parent(), &engine);
    int failures = 0;
    // For time-out, parameter error, time-out, time-out the count runs 1, 2, 3, 4, and requests
    // come at 3 and 4, the time-outs at or past the limit. A connection error asks for one at
    // count 1 already.
    for (const Step& s : c.steps) {
      counter->e(s.err, 42, "quel.system.getLED(&LED);");
      failures += s.err != aErrNone ? 1 : 0;
      EXPECT_EQ(engine.reconnects.size(), s.reconnectsAfter) << c.name;
      EXPECT_EQ(counter->atErrorLimit(), s.limitAfter) << c.name;
      EXPECT_EQ(counter->getLastError(), s.err) << c.name;
      EXPECT_EQ(engine.lines.size(), failures) << c.name;
    }
    EXPECT_EQ(counter->getErrorCount(), c.errorCount) << c.name;
    EXPECT_EQ(counter->getLastError(), c.lastError) << c.name;
    for (uint32_t sn : engine.reconnects) EXPECT_EQ(sn, 0x1234u) << c.name;
    EXPECT_EQ(anyLineContains("Attempting to reconnect to device."), !engine.reconnects.empty())
        << c.name;
    EXPECT_EQ(anyLineContains("Maximum amount of allowed errors reached"), c.errorCount >= 3)
        << c.name;
    delete counter;
  }
}

TEST(KorvaneError, LogLineNamesModelSerialCodeAndCall) {
  const struct {
    uint32_t serial;
    const char* type;
    aErr err;
    CallText call;  // formatted with its values only for the line
    const char* line;
    const char* debug;  // the texts " SN: " ... keep their own spaces besides the stream's
  } cases[] = {
      {255, "Pirrel", aErrTimeout, "quel.system.getLED(&LED);",
       "Pirrel: 000000FF, Error: 18 CMD: quel.system.getLED(&LED);", "Pirrel  SN:  255  Error:  18  Line:  7"},
      {0xDEADBEEF, "Zorlan", aErrConnection, "quel.digital[3].setState(state);",
       "Zorlan: DEADBEEF, Error: 25 CMD: quel.digital[3].setState(state);",
       "Zorlan  SN:  3735928559  Error:  25  Line:  7"},
      {0, "Unknown Device", aErrUnknown, "", "Unknown Device: 00000000, Error: 34 CMD: ",
       "Unknown Device  SN:  0  Error:  34  Line:  7"},
      {2, "Zorlan", aErrTimeout, CallText("quel.digital[%d].setState(%d);", 4, 1),
       "Zorlan: 00000002, Error: 18 CMD: quel.digital[4].setState(1);", "Zorlan  SN:  2  Error:  18  Line:  7"},
      {2, "VoskelFennick", aErrTimeout, CallText("quel.button[%d].setCommand(%s);", 1, "go\\n"),
       "VoskelFennick: 00000002, Error: 18 CMD: quel.button[1].setCommand(go\\n);",
       "VoskelFennick  SN:  2  Error:  18  Line:  7"},
      {2, "Zorlan", aErrTimeout, QString("quel.mux.getChannelVoltage(2, &channelVoltage)"),
       "Zorlan: 00000002, Error: 18 CMD: quel.mux.getChannelVoltage(2, &channelVoltage)",
       "Zorlan  SN:  2  Error:  18  Line:  7"},
      // A text without values stands as it is, "%d" included.
      {2, "Zorlan", aErrTimeout, "quel.rail[%d].setVoltage(voltage);",
       "Zorlan: 00000002, Error: 18 CMD: quel.rail[%d].setVoltage(voltage);", "Zorlan  SN:  2  Error:  18  Line:  7"},
  };
  for (const auto& c : cases) {
    FakeEngine engine;
    DebugCapture capture;
    // Declared after the engine, so destroyed before it. The order matters: the engine's
    // destructor deletes its remaining children, and this one is on the stack.
    KorvaneError counter(c.serial, c.type, &engine, 0);
    counter.e(c.err, 7, c.call);
    ASSERT_EQ(engine.lines.size(), 1);
    EXPECT_EQ(engine.lines[0], c.line);
    ASSERT_FALSE(gDebugLines.isEmpty());
    // Only the first debug line is compared, as a connection error adds a reconnect notice after
    // it. The serial number is decimal here but eight hex digits in the forwarded line: 255
    // against 000000FF.
    EXPECT_EQ(gDebugLines[0].toStdString(), c.debug);
  }
}

TEST(KorvaneError, ErrorLimitFromConstructor) {
  FakeEngine engine;
  DebugCapture capture;
  const struct {
    int given;
    int kept;
  } cases[] = {{0, 3}, {5, 5}, {1, 1}};
  for (const auto& c : cases) {
    KorvaneError counter(1, "Pirrel", &engine, c.given);
    EXPECT_EQ(counter.getMaxError(), c.kept);
    // With a limit of 3, the check must read false before the first, second and third errors and
    // true after the third.
    for (int i = 0; i < c.kept; ++i) {
      EXPECT_FALSE(counter.atErrorLimit()) << c.given;
      counter.e(aErrParam, 1, "x");
    }
    EXPECT_TRUE(counter.atErrorLimit()) << c.given;
  }
  KorvaneError fresh(1, "Pirrel", &engine);
  EXPECT_EQ(fresh.getErrorCount(), 0);
  EXPECT_EQ(fresh.getLastError(), aErrNone);
  EXPECT_FALSE(fresh.atErrorLimit());
}

}  // namespace

#include "korvane_error_test.moc"
