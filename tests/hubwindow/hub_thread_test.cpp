// The hub worker on a thread of its own, paced as the hub window paces it:
// the next poll is requested only after the last one finished, commands
// arrive as queued calls between polls, and the values cross to the
// window's thread as queued copies.
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include "hub_rig.h"

namespace {

using namespace hub_test;

// The window's side: a single-shot timer armed by each finishedPolling, and
// the worker's reports as they arrive on this thread (queued).
class Pacer : public QObject {
  Q_OBJECT
 public:
  explicit Pacer(int delayMs) {
    timer.setSingleShot(true);
    timer.setInterval(delayMs);
    connect(&timer, &QTimer::timeout, this, &Pacer::pollRequested);
  }
  void armNext() { timer.start(); }
 signals:
  void pollRequested();
  void commandRequested(int channel, bool enabled);
  void initialised();
  void polled();
  void voltage(int channel, int32_t voltage, int32_t current);
  void info(uint32_t serial, QString model, uint32_t version);

 private:
  QTimer timer;
};

TEST(HubThread, PacedPollsQueuedCommandsAndShutdown) {
  ensureApp();
  korvsim::SimulatedDevice sim(hubConfig(19, 0x0012ABCD, kNewFirmware));
  linkSpec spec = tcpSpec(0x0012ABCD, 19, sim.port());

  QThread thread;
  auto* worker = new QuelWorker(&spec);
  worker->moveToThread(&thread);
  Pacer pacer(5);
  QObject::connect(&thread, &QThread::started, worker, &QuelWorker::start);
  QObject::connect(&pacer, &Pacer::pollRequested, worker, &QuelWorker::pollQuelForChanges);
  QObject::connect(&pacer, &Pacer::commandRequested, worker, &QuelWorker::changeUSBPortPowerState);
  QObject::connect(worker, &QuelWorker::finishedPolling, &pacer, &Pacer::armNext);
  QObject::connect(worker, &QuelWorker::finishedPolling, &pacer, &Pacer::polled);
  QObject::connect(worker, &QuelWorker::Sig_Secondary_GUI_Init, &pacer, &Pacer::initialised);
  QObject::connect(worker, &QuelWorker::portVoltageCurrentChanged, &pacer, &Pacer::voltage);
  QObject::connect(worker, &QuelWorker::quelInfoChanged, &pacer, &Pacer::info);
  QSignalSpy init(&pacer, &Pacer::initialised);
  QSignalSpy finished(&pacer, &Pacer::polled);
  QSignalSpy voltages(&pacer, &Pacer::voltage);
  QSignalSpy info(&pacer, &Pacer::info);

  thread.start();
  ASSERT_TRUE(init.wait(10000));
  uint8_t model = 0;
  worker->getConnectedModel(&model);
  EXPECT_EQ(model, 19);
  pacer.armNext();
  while (finished.count() < 3) ASSERT_TRUE(finished.wait(10000));
  emit pacer.commandRequested(6, false);
  while (finished.count() < 6) ASSERT_TRUE(finished.wait(10000));

  ASSERT_EQ(info.count(), 1);
  EXPECT_EQ(info[0][0].value<uint32_t>(), 0x0012ABCDu);
  EXPECT_GE(voltages.count(), 6 * 8);
  EXPECT_EQ(voltages[7][0].toInt(), 7);
  EXPECT_EQ(voltages[7][1].value<int32_t>(), 5000000);
  EXPECT_TRUE(sim.device().log().waitFor(korvsim::Direction::Received,
                                         korvsim::frameEquals({0x06, 0x04, 0x12, 0x86, 0x20, 0x06}),
                                         std::chrono::milliseconds(0)));

  // The window quits the thread and waits for it, then deletes the worker,
  // which lets the hub go.
  thread.quit();
  ASSERT_TRUE(thread.wait(10000));
  delete worker;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sim.device().linkStats().connected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(sim.device().linkStats().connected);
}

}  // namespace

#include "hub_thread_test.moc"
