// The CSV logger on its own thread: starts, samples and stops arrive as queued
// copies, as they do from the forms and the engine; the files are compared
// byte for byte.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "Quel_DataStore.h"
#include "quelLogger.h"
#include "support/small_disk.h"
#include "thread_handoff.h"

namespace {

// Sends what the forms and the engine send.
class Feeder : public QObject {
  Q_OBJECT
 signals:
  // The parameter types are spelled as in the SIGNAL and SLOT strings of SetUp, because
  // string-based connections compare the text of the signatures and fail at run time on a
  // mismatch.
  void sig_guiSampleReady(Quel_DataStore data);
  void sig_logStartLogging(Quel_DataStore data, std::string fileName);
  void sig_logStopLogging(Quel_DataStore data);
};

// Stands in for the log view on the test's thread.
class LogView : public QObject {
  Q_OBJECT
 public:
  QStringList lines;
 public slots:
  void slot_messageForwarder(QString s) { lines << s; }
};

class QuelLoggerTest : public ::testing::Test {
 protected:
  // argc and argv are static because QCoreApplication refers to them for its whole life, beyond
  // this function. The metatypes are registered before any signal is emitted, since queued
  // delivery copies the arguments by their registered type.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "quel_logger_test";
    static char* argv[] = {name, nullptr};
    app = new QCoreApplication(argc, argv);
    quel_registerMetaTypes();
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
  }

  // The logger gets no parent, as moveToThread refuses an object that has one. Once it belongs to
  // the other thread, signals emitted here reach it as queued events in the order they were
  // emitted; the tests depend on that order of start, samples and stop.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    logger = new quelLogger();
    logger->moveToThread(&thread);
    // Signature connections, as the main window makes them.
    connect(&feeder, SIGNAL(sig_guiSampleReady(Quel_DataStore)), logger,
            SLOT(slot_logSampleReady(Quel_DataStore)));
    connect(&feeder, SIGNAL(sig_logStartLogging(Quel_DataStore, std::string)), logger,
            SLOT(slot_logStartLogging(Quel_DataStore, std::string)));
    connect(&feeder, SIGNAL(sig_logStopLogging(Quel_DataStore)), logger,
            SLOT(slot_logStopLogging(Quel_DataStore)));
    connect(logger, SIGNAL(sig_messageForwarder(QString)), &view,
            SLOT(slot_messageForwarder(QString)));
    quel_test::startThread(thread);
    batch = std::make_unique<quel_test::Batch>(logger);
  }

  // Resetting the batch first releases what a test has left in it, before the logger's thread is
  // stopped. The logger is deleted last, because a QObject must not be destroyed while its own
  // thread may be delivering events to it.
  void TearDown() override {
    batch.reset();
    quel_test::stopThread(logger, thread);
    delete logger;
  }

  static void connect(QObject* from, const char* signal, QObject* to, const char* slot) {
    ASSERT_TRUE(QObject::connect(from, signal, to, slot)) << signal;
  }

  // Everything a test sends goes in one batch, released and handled here.
  void sync() {
    // The batch is released before drain waits for the logger, and a fresh one is opened
    // afterwards so that later sends are held together again. Tests call this before reading a
    // file, since the writing happens on the other thread.
    batch.reset();
    quel_test::drain(logger);
    batch = std::make_unique<quel_test::Batch>(logger);
  }

  std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

  // A file that can't be opened reads as "<missing>", so an expected "" also proves that the file
  // exists.
  static std::string contents(const std::string& file) {
    QFile f(QString::fromStdString(file));
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
  }

  // Only the serial number is filled in. The model, which decides the columns, arrives with the
  // samples: the first sample after a start produces the header alone, and values are written from
  // the second one on.
  void start(uint32_t serial, const std::string& file) {
    Quel_DataStore d;
    d.serialNumber = serial;
    emit feeder.sig_logStartLogging(d, file);
  }
  void stop(uint32_t serial) {
    Quel_DataStore d;
    d.serialNumber = serial;
    emit feeder.sig_logStopLogging(d);
  }

  static QCoreApplication* app;
  QTemporaryDir dir;
  QThread thread;
  quelLogger* logger = nullptr;
  std::unique_ptr<quel_test::Batch> batch;
  Feeder feeder;
  LogView view;
};

QCoreApplication* QuelLoggerTest::app = nullptr;

const char kTime[] = "2024.03.05 07:08:09:045";
// Each label carries its own trailing comma, the last one too, so the number of commas in a line
// equals the number of columns. These nine, with the time stamp in front, make the shortest line:
// ten columns.
const char kInfoLabels[] =
    "User LED: ,Input Voltage (uV): ,Build Number: ,Version Number: ,Model: ,Module: ,"
    "Hardware Offset: ,Software Offset: ,Router: ,";

// A sample with the device information every model logs.
Quel_DataStore sample(uint32_t serial, int model) {
  Quel_DataStore d;
  d.serialNumber = serial;
  d.model = model;
  d.sampleTime = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
  d.userLed = 1;
  // Larger than 2147483647, so a logger that treated the voltage as signed would write a negative
  // number.
  d.inputVoltage = 3000000000u;
  // 536870912 + 134217728 + 7. The log shows it twice: as the whole number under "Build Number"
  // and split into 2.8.7 under "Version Number".
  d.firmwareVersion = (2u << 28) | (8u << 24) | 7u;  // 671088647
  d.modelByte = static_cast<uint8_t>(model);
  d.moduleAddress = 2;
  d.softwareOffset = 5;
  d.router = 3;
  return d;
}

std::string infoValues(int model) {
  return "1,3000000000,671088647,2.8.7," + std::to_string(model) + ",2,0,5,3,";
}

std::string indexed(const std::vector<std::string>& labels, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    for (const std::string& label : labels) out += label + std::to_string(i) + ",";
  return out;
}

struct ModelCase {
  int model;
  std::function<void(Quel_DataStore&)> fill;
  std::string labels;  // between the time stamp and the device information
  std::string values;
};

std::vector<ModelCase> modelCases() {
  std::vector<ModelCase> cases;

  // Controllers: clock, 15 pins, 4 standard analogs.
  std::string digitals4;
  std::string analogs4;
  for (int i = 0; i < 15; ++i)
    digitals4 += std::to_string(i % 5) + "," + std::to_string(i % 2) + ",";
  analogs4 = "1,65535,-1500000,0,0,0,0,0,0,0,7,2147483647,";
  cases.push_back(
      {4,
       [](Quel_DataStore& d) {
         // The order of the initialiser isn't the logged order: {8, 7, 5, 3, 9, 2024} comes out as
         // 2024,3,5,7,8,9. Six different numbers make swapped columns visible.
         d.clock = {8, 7, 5, 3, 9, 2024};
         for (int i = 0; i < 15; ++i) {
           d.digitalConfig[i] = static_cast<uint8_t>(i % 5);
           d.digitalState[i] = static_cast<uint8_t>(i % 2);
         }
         d.analog[0] = {};
         d.analog[0].configuration = 1;
         d.analog[0].rawValue = 65535;
         d.analog[0].voltage = -1500000;
         d.analog[3].rawValue = 7;
         d.analog[3].voltage = 2147483647;
         d.analog[4].voltage = 99;  // beyond the four logged channels
       },
       "Year: ,Month: ,Day: ,Hour: ,Minutes: ,Seconds: ," +
           indexed({"Digital Config: ", "Digital State: "}, 15) +
           indexed({"Analog Config: ", "Analog Raw: ", "Analog Voltage (uV): "}, 4),
       "2024,3,5,7,8,9," + digitals4 + analogs4});

  cases.push_back(
      {13,
       [](Quel_DataStore& d) {
         d.digitalConfig[0] = 1;
         d.digitalState[0] = 1;
         d.rail[0].enable = 1;
         d.rail[0].operationalMode = 2;
         d.rail[0].temperature = -25000000;
         d.rail[1].voltageSetpoint = 3300000;
         d.rail[2].enable = 1;
         d.rail[2].voltageSetpoint = 5000000;
         // Any nonzero value counts as enabled, not just 1: the 7 in the last place must read
         // "Enabled".
         d.uartEnable = {1, 0, 0, 7};
         // 11 is binary 1011. In the expected row data 0 and power 0 are on (bits 0 and 1), data 1
         // is off (bit 2) and power 1 is on (bit 3). Port 0 reads Enabled and port 1 Disabled, so
         // a port needs both its data and its power.
         d.hubMode = 11;
       },
       "Digital Config: 0,Digital State: 0,Digital Config: 1,Digital State: 1,"
       "Rail 0 Enable: ,Operational Mode: ,Temperature (C): ,Rail 1 Enable: ,Set Voltage (uV): ,"
       "Rail 2 Enable: ,Set Voltage (uV): ,"
       "UART Enable: 0,UART Enable: 1,UART Enable: 2,UART Enable: 3,"
       "Hub Mode: ,Port 0 Enable: ,Data 0 Enable: ,Power 0 Enable ,Port 1 Enable: ,"
       "Data 1 Enable: ,Power 1 Enable ,Port 2 Enable: ,Data 2 Enable: ,Power 2 Enable ,"
       "Port 3 Enable: ,Data 3 Enable: ,Power 3 Enable ,",
       "1,1,0,0,"
       "Enabled,2,-25000000,Disabled,3300000,Enabled,5000000,"
       "Enabled,Disabled,Disabled,Enabled,"
       "11,Enabled,Enabled,Enabled,Disabled,Disabled,Enabled,"
       "Disabled,Disabled,Disabled,Disabled,Disabled,Disabled,"});

  cases.push_back(
      {14,
       [](Quel_DataStore& d) {
         RailData_t& r0 = d.rail[0];
         r0.enable = 1;
         r0.voltageSetpoint = 1800000;
         r0.voltage = 1799000;
         r0.current = -2000;
         r0.currentLimit = 500000;
         r0.temperature = 30000000;
         r0.kelvinSensingEnable = 1;
         r0.operationalMode = 3;
         // All 32 bits set must appear as 4294967295; a signed conversion would write -1.
         r0.operationalState = 0xFFFFFFFFu;
         d.rail[1].currentLimit = 100;
       },
       "Digital Config: 0,Digital State: 0,Digital Config: 1,Digital State: 1,"
       "Rail 0 Enable: ,Set Voltage (uV): ,Measured Voltage (uV): ,Measured Current (uA): ,"
       "Current Limit (uA): ,Temperature (C): ,Kelvin Sensing Mode: ,Operational Mode: ,"
       "Operational State: ,Rail 1 Enable: ,Measured Voltage (uV): ,Measured Current (uA): ,"
       "Current Limit (uA): ,",
       "0,0,0,0,"
       "Enabled,1800000,1799000,-2000,500000,30000000,1,3,4294967295,Disabled,0,0,100,"});

  cases.push_back(
      {18,
       [](Quel_DataStore& d) {
         d.digitalState[3] = 1;
         d.relayState = {5, 0, 1, 0};
         d.relayVoltage = {0, -1, 12000000, 0};
       },
       indexed({"Digital Config: ", "Digital State: "}, 4) +
           indexed({"Relay Enable: ", "Relay Voltage (uV): "}, 4),
       "0,0,0,0,0,0,0,1,Enabled,0,Disabled,-1,Enabled,12000000,Disabled,0,"});

  // Data acquisition: range names, an unknown code reads "Unknown".
  std::string daqValues;
  // The position in this list is the range code, so its order is part of the expectation. Codes 0
  // to 15 have names; 16, the first one beyond, and 255, the largest a byte holds, cover the
  // unknown ones.
  const char* const names[] = {"±0.064V", "±0.64V",  "±0.128V", "±1.28V",  "+1.28V",  "±0.256V",
                               "±2.56V",  "+2.56V",  "±0.512V", "±5.12V",  "+5.12V",  "±1.024V",
                               "±10.24V", "+10.24V", "+2.048V", "+4.096V"};
  for (int i = 0; i < 16; ++i) daqValues += std::string(names[i]) + "," + std::to_string(i * 1000 - 9000) + ",";
  daqValues += "Unknown,7000,Unknown,-8000000,";
  cases.push_back({20,
                   [](Quel_DataStore& d) {
                     for (int i = 0; i < 16; ++i) {
                       d.analog[i].range = static_cast<uint8_t>(i);
                       d.analog[i].voltage = i * 1000 - 9000;
                     }
                     d.analog[16].range = 16;
                     d.analog[16].voltage = 7000;
                     d.analog[17].range = 255;
                     d.analog[17].voltage = -8000000;
                   },
                   indexed({"Analog Range: ", "Analog Voltage (uV): "}, 18), daqValues});

  cases.push_back(
      {23,
       [](Quel_DataStore& d) {
         d.digitalConfig[2] = 4;
         RailData_t& r0 = d.rail[0];
         r0.enable = 1;
         r0.voltage = 12000000;
         r0.current = 1000000;
         r0.currentLimit = 5000000;
         r0.temperature = 41000000;
         r0.operationalMode = 0x10;
         r0.operationalState = 2;
       },
       indexed({"Digital Config: ", "Digital State: "}, 4) +
           "Rail 0 Enable: ,Measured Voltage (uV): ,Measured Current (uA): ,Current Limit (uA): ,"
           "Temperature (C): ,Operational Mode: ,Operational State: ,",
       "0,0,0,0,4,0,0,0,Enabled,12000000,1000000,5000000,41000000,16,2,"});

  // Models without columns of their own: time stamp and device information.
  for (int model : {21, 17, 24, 247, 99}) {
    cases.push_back({model, [](Quel_DataStore&) {}, "", ""});
  }
  return cases;
}

TEST_F(QuelLoggerTest, WritesHeaderThenValuesPerModel) {
  const std::vector<ModelCase> cases = modelCases();
  auto serialOf = [](const ModelCase& c) { return 0x1000u + static_cast<uint32_t>(c.model); };
  auto fileOf = [&](const ModelCase& c) { return path(("m" + std::to_string(c.model) + ".csv").c_str()); };

  for (const ModelCase& c : cases) start(serialOf(c), fileOf(c));
  for (int round = 0; round < 2; ++round) {
    for (const ModelCase& c : cases) {
      Quel_DataStore d = sample(serialOf(c), c.model);
      c.fill(d);
      emit feeder.sig_guiSampleReady(d);
    }
    emit feeder.sig_guiSampleReady(sample(0x9999, 4));  // not logged
  }
  for (const ModelCase& c : cases) stop(serialOf(c));
  // Dropped after the stop.
  emit feeder.sig_guiSampleReady(sample(serialOf(cases[0]), cases[0].model));
  sync();

  for (const ModelCase& c : cases) {
    const std::string expected = std::string("System Time Stamp: ,") + c.labels + kInfoLabels +
                                 "\n" + kTime + "," + c.values + infoValues(c.model) + "\n";
    EXPECT_EQ(contents(fileOf(c)), expected) << "model " << c.model;
  }
  EXPECT_TRUE(view.lines.isEmpty());
}

TEST_F(QuelLoggerTest, ColumnCountsPerModel) {
  // A controller has 1 time stamp, 6 clock, 30 digital, 12 analog and 9 information columns,
  // together 58. Model 13 has 1 + 4 digital + 7 rail + 4 UART + 13 hub + 9 = 38. A new column in
  // the logger changes these sums.
  const struct {
    int model;
    int columns;
  } counts[] = {{4, 58}, {5, 58}, {15, 58}, {16, 58}, {13, 38}, {14, 27},
                {18, 26}, {20, 46}, {22, 46}, {23, 25}, {21, 10}, {0, 10}};
  for (const auto& c : counts) {
    const std::string file = path(("count" + std::to_string(c.model) + ".csv").c_str());
    start(77, file);
    emit feeder.sig_guiSampleReady(sample(77, c.model));
    emit feeder.sig_guiSampleReady(sample(77, c.model));
    stop(77);
    sync();
    const std::string text = contents(file);
    const size_t firstEnd = text.find('\n');
    // The test stops here without a line feed, because npos + 1 wraps to 0 and the values would
    // then be the whole text.
    ASSERT_NE(firstEnd, std::string::npos) << c.model;
    const std::string header = text.substr(0, firstEnd);
    const std::string values = text.substr(firstEnd + 1);
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), c.columns) << c.model;
    EXPECT_EQ(std::count(values.begin(), values.end(), ','), c.columns) << c.model;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << c.model;
  }
}

TEST_F(QuelLoggerTest, UnopenableFileIsReportedAndNotRegistered) {
  const std::string bad = path("no-such-folder/log.csv");
  start(5, bad);
  emit feeder.sig_guiSampleReady(sample(5, 21));
  sync();

  QDeadlineTimer deadline(5000);
  // The message is queued to this thread, so it is delivered only while events are processed here;
  // sync() waits for the logger, not for the view. The limit of 5 seconds keeps a lost message
  // from hanging the test.
  while (view.lines.isEmpty() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_EQ(view.lines.size(), 1);
  EXPECT_EQ(view.lines[0], QString::fromStdString("File did not open: " + bad));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(bad)));

  // Nothing was registered: a stop is harmless and a new start with a good
  // name logs from its header on.
  stop(5);
  const std::string good = path("good.csv");
  start(5, good);
  emit feeder.sig_guiSampleReady(sample(5, 21));
  stop(5);
  sync();
  EXPECT_EQ(contents(good), std::string("System Time Stamp: ,") + kInfoLabels + "\n");
}

TEST_F(QuelLoggerTest, SecondStartForALoggedDeviceChangesNothing) {
  const std::string first = path("first.csv");
  const std::string second = path("second.csv");
  start(9, first);
  emit feeder.sig_guiSampleReady(sample(9, 21));
  start(9, second);
  emit feeder.sig_guiSampleReady(sample(9, 21));
  stop(9);
  sync();
  EXPECT_EQ(contents(first), std::string("System Time Stamp: ,") + kInfoLabels + "\n" + kTime +
                                 "," + infoValues(21) + "\n");
  // Empty, not "<missing>": the ignored start still creates its file, but both samples go to the
  // first one.
  EXPECT_EQ(contents(second), "");
}

TEST_F(QuelLoggerTest, RestartAppendsASecondHeader) {
  const std::string file = path("again.csv");
  {
    // The block closes this stream before the logger opens the same file. The line has to survive
    // both starts, which shows that the logger appends and doesn't truncate.
    std::ofstream existing(file);
    existing << "earlier,\n";
  }
  emit feeder.sig_guiSampleReady(sample(3, 21));  // before the start: not logged
  start(3, file);
  emit feeder.sig_guiSampleReady(sample(3, 21));
  emit feeder.sig_guiSampleReady(sample(3, 21));
  stop(3);
  stop(3);  // nothing left to stop
  start(3, file);
  emit feeder.sig_guiSampleReady(sample(3, 21));
  emit feeder.sig_guiSampleReady(sample(3, 21));
  sync();
  // Every line is on disk as soon as it is written, before any stop.
  const std::string header = std::string("System Time Stamp: ,") + kInfoLabels + "\n";
  const std::string line = std::string(kTime) + "," + infoValues(21) + "\n";
  EXPECT_EQ(contents(file), "earlier,\n" + header + line + header + line);
}

// The logger with its log on a 64 KiB file system; most of it goes to a
// ballast file that the test frees again. The logger's thread is made inside
// the private mount namespace, so it sees the small disk.
class QuelLoggerFullDiskTest : public QuelLoggerTest {
 protected:
  void SetUp() override {
    // A small disk that the system can't offer skips the test; any other failure to set one up
    // fails it. Both macros return from SetUp, so the base part doesn't run and the logger stays
    // null.
    if (!disk.ready()) {
      if (disk.unavailable()) GTEST_SKIP() << disk.reason();
      FAIL() << disk.reason();
    }
    QuelLoggerTest::SetUp();
    started = true;
  }
  // GoogleTest calls TearDown even after a skipped or failed SetUp. The base version would then
  // work on a logger and a thread that were not set up.
  void TearDown() override {
    if (started) QuelLoggerTest::TearDown();
  }

  // Handles the log view's lines that the logger emitted until now.
  void waitForViewLines(int count) {
    QDeadlineTimer deadline(5000);
    while (view.lines.size() < count && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // One more pass picks up surplus lines, so that a check for an exact count can also fail on
    // too many messages.
    QCoreApplication::processEvents();
  }

  // The lines of a log, each checked to be whole: as many columns as the
  // header, ending with a line feed.
  static std::vector<std::string> wholeLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    // The position stays just past the last line feed. For "a,\nb" it ends at 3 while the size is
    // 4, so the cut remainder is reported; an empty text gives 0 and 0 and passes.
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', at)) {
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    EXPECT_EQ(at, text.size()) << "a cut line at the end";
    if (lines.empty()) return lines;
    const auto columns = std::count(lines[0].begin(), lines[0].end(), ',');
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), columns)
          << "line " << i << ": " << lines[i];
    }
    return lines;
  }

  // Built with the fixture object, before SetUp starts the logger's thread. The order matters
  // because a thread takes over the mount namespace of the thread that creates it.
  korvtest::SmallDisk disk{64 * 1024};
  bool started = false;
};

TEST_F(QuelLoggerFullDiskTest, DropsWholeLinesWhileFullAndResumes) {
  const std::string ballast = disk.path() + "/ballast";
  const std::string file = disk.path() + "/log.csv";
  {
    std::ofstream out(ballast);
    // With 40 of 64 KiB taken, at most 24 KiB remain for the log, against roughly 400 times 200 =
    // 80000 bytes of lines. The flush brings out a write error before the log is started.
    out << std::string(40 * 1024, 'x');
    ASSERT_TRUE(out.flush()) << "ballast";
  }
  // Each value line of a controller is some 200 bytes: 400 lines are far more
  // than the space left. Line n holds 100000 + n as its input voltage.
  auto line = [](uint32_t n) {
    Quel_DataStore d = sample(1, 4);
    // The voltage has six digits for each n the test uses, which keeps the value lines equally
    // long. While the disk is full, a later line can't fit where an earlier one didn't.
    d.inputVoltage = 100000 + n;
    return d;
  };
  auto holds = [](const std::string& text, uint32_t n) {
    return text.find("," + std::to_string(100000 + n) + ",") != std::string::npos;
  };
  start(1, file);
  for (uint32_t n = 0; n < 400; ++n) emit feeder.sig_guiSampleReady(line(n));
  sync();
  waitForViewLines(1);
  const std::vector<std::string> whenFull = wholeLines(contents(file));
  ASSERT_GE(whenFull.size(), 2u);
  EXPECT_LT(whenFull.size(), 400u) << "the disk never filled";
  EXPECT_EQ(whenFull[0].rfind("System Time Stamp: ,", 0), 0u);
  // The index equals n because sample 0 became the header. An exact run of 1, 2, 3 and so on shows
  // that nothing was lost before the disk filled and that no later line slipped in.
  for (size_t i = 1; i < whenFull.size(); ++i) {
    EXPECT_TRUE(holds(whenFull[i], static_cast<uint32_t>(i))) << "line " << i << ": " << whenFull[i];
  }
  // Many lines are dropped, but only the change from writable to full is reported.
  ASSERT_EQ(view.lines.size(), 1);
  EXPECT_TRUE(view.lines[0].startsWith("Log file cannot be written (No space left on device)"))
      << view.lines[0].toStdString();
  EXPECT_TRUE(view.lines[0].endsWith(QString::fromStdString(": " + file)));

  // Space again: the next line is written, and the log view hears it once.
  ASSERT_EQ(unlink(ballast.c_str()), 0);
  // Ten samples must give ten value lines, with no second header after the gap. Their voltages,
  // 101000 to 101009, can't be confused with the 100000 to 100399 sent before.
  for (uint32_t n = 1000; n < 1010; ++n) emit feeder.sig_guiSampleReady(line(n));
  stop(1);
  sync();
  waitForViewLines(2);
  const std::vector<std::string> after = wholeLines(contents(file));
  ASSERT_EQ(after.size(), whenFull.size() + 10);
  for (size_t i = 0; i < 10; ++i) {
    const std::string& text = after[whenFull.size() + i];
    EXPECT_TRUE(holds(text, static_cast<uint32_t>(1000 + i))) << text;
  }
  ASSERT_EQ(view.lines.size(), 2);
  // Each of the 400 samples stands for one line, so what isn't in the file was dropped: with 120
  // lines on disk the message must name 280.
  const size_t lost = 400 - whenFull.size();  // 400 lines: the header and 399 of values
  EXPECT_EQ(view.lines[1].toStdString(),
            "Log file is written again (lines not logged: " + std::to_string(lost) + "): " + file);
}

}  // namespace

#include "logger_test.moc"
