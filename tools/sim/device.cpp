/*
 * Joins the simulator's parts into one device that a transport drives, passing in the time.
 * receive and poll turn bytes into frames, and handleFrame sorts these by address: query, link
 * control, the device itself or a routed module. Answers are queued in pending_ with a due time;
 * takeOutput hands over what is due, and nextDeadline says when to come back. Fault rules act on
 * the way, from dropping a request to holding its reply. The entry points take mutex_ and the
 * helpers expect it held; wake takes it too, so it is called after the lock is released.
 */
#include "sim/device.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "sim/live_readings.h"
#include "sim/models.h"
#include "sim/protocol.h"

namespace korvsim {
namespace {

// A model that findModel does not know is accepted only with an explicit module address, since no
// default can be looked up for it; the address must be even and not zero, so 26 passes and 25 or 0
// throws.
Identity makeIdentity(const DeviceConfig& config) {
  const ModelInfo* model = findModel(config.model);
  if (!config.module && !model)
    throw std::invalid_argument("unknown model " + std::to_string(config.model) + " needs a module address");
  Identity id;
  id.serial = config.serial;
  id.model = config.model;
  id.module = config.module ? *config.module : model->defaultModule;
  id.version = config.version;
  if (id.module == 0 || (id.module & 1))
    throw std::invalid_argument("module address " + std::to_string(id.module) + " is not even and non-zero");
  return id;
}

// An unknown model still gets the system table, while valuesFor and i2cBusesFor give it no values
// and no buses.
std::vector<EntityTable> tablesFor(uint8_t model) {
  const ModelInfo* info = findModel(model);
  return info ? info->entities : std::vector<EntityTable>{systemEntityTable()};
}

std::vector<InitialValue> valuesFor(uint8_t model) {
  const ModelInfo* info = findModel(model);
  return info ? info->values : std::vector<InitialValue>{};
}

uint8_t i2cBusesFor(uint8_t model) {
  const ModelInfo* info = findModel(model);
  return info ? info->i2cBuses : 0;
}

constexpr uint8_t kRouteToMeOption = 0x14;

}  // namespace

Device::Device(const DeviceConfig& config)
    : identity_(makeIdentity(config)),
      log_(config.logCapacity),
      store_(identity_, tablesFor(config.model), valuesFor(config.model)),
      i2c_(i2cBusesFor(config.model)),
      parser_(identity_.module, config.frameTimeout),
      heartbeatInterval_(config.heartbeatInterval) {
  services_.setBuild(config.build);
  upgrade_.config().versionAfterReboot = config.versionAfterReboot;
  for (const RoutedModule& r : config.routed) {
    // routedAt sees the modules added in earlier rounds, so a repeated address is refused as well
    // as one equal to the device's own.
    if (r.module == 0 || (r.module & 1) || r.module == identity_.module || routedAt(r.module))
      throw std::invalid_argument("routed module address " + std::to_string(r.module) + " is not usable");
    Identity id;
    id.serial = r.serial;
    id.model = r.model;
    id.module = r.module;
    id.version = r.version != 0 ? r.version : config.version;
    routed_.push_back(std::make_unique<Routed>(id, tablesFor(r.model), valuesFor(r.model)));
    parser_.addModuleAddress(r.module);
    i2c_.addTarget(0, r.module);
  }
  const ModelInfo* info = findModel(config.model);
  if (info && info->behaviour) behaviour_ = info->behaviour(identity_, store_, slots_);
  // Comes second because it takes over the behaviour made above, which may be empty, and puts its
  // own in its place.
  if (config.liveReadings) behaviour_ = makeLiveReadings(std::move(behaviour_));
}

// --- Transport side ---

void Device::connected(TimePoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing of an earlier connection may leak into this one: half a frame, queued replies, a
  // requested close and heartbeat answers still due all belong to the old client. The counters and
  // the fault rules stay.
  parser_.reset();
  pending_.clear();
  action_ = ConnectionAction::None;
  link_.connected = true;
  link_.started = false;
  ++link_.connections;
  nextHeartbeat_.reset();
  expectedAnswer_.reset();
  lateAnswers_.clear();
  heartbeatValue_ = 0;
  floodedHere_ = false;
  floodValue_ = 0;
  late_.forgetHeld();
  for (RequestHandler* handler : handlers_) handler->reset();
}

// Clears the timers too, so that nextDeadline does not call the transport back for a link that is
// gone. action_ and the handlers are left until the next connected.
void Device::disconnected() {
  std::lock_guard<std::mutex> lock(mutex_);
  parser_.reset();
  pending_.clear();
  link_.connected = false;
  link_.started = false;
  nextHeartbeat_.reset();
  expectedAnswer_.reset();
  lateAnswers_.clear();
  late_.forgetHeld();
}

void Device::receive(const uint8_t* data, size_t size, TimePoint now) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Frame> frames;
  parser_.feed(data, size, now, frames);
  for (const auto& frame : frames) handleFrame(frame, now);
}

void Device::poll(TimePoint now) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Frame> frames;
  parser_.expire(now, frames);
  for (const auto& frame : frames) handleFrame(frame, now);
  // The deadline moves on even while silent, otherwise it would stay in the past and nextDeadline
  // would keep asking for an immediate poll. It counts from now, so a late poll sends one
  // heartbeat and not a burst.
  if (nextHeartbeat_ && now >= *nextHeartbeat_) {
    if (!silent_) sendHeartbeat(now);
    nextHeartbeat_ = now + heartbeatInterval_;
  }
}

Output Device::takeOutput(TimePoint now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Output out;
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Entries are skipped, not waited for, because each has its own delay: a reply held for 500 ms
    // lets one queued later without a delay go out first.
    if (it->due > now) {
      ++it;
      continue;
    }
    if (silent_ && !it->raw) {  // replies queued before the device fell silent
      it = pending_.erase(it);
      continue;
    }
    out.bytes.insert(out.bytes.end(), it->bytes.begin(), it->bytes.end());
    log_.add({Direction::Sent, std::move(it->bytes), Clock::now(), it->raw});
    it = pending_.erase(it);
  }
  out.action = action_;
  action_ = ConnectionAction::None;
  return out;
}

bool Device::appendFlood(Bytes& out, size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!flooding_ || silent_ || !link_.connected) return false;
  // Stays set until the next connection, so answers that arrive after the flood was switched off
  // still count as flood answers.
  floodedHere_ = true;
  const Bytes frames[2] = {Frame{identity_.module, {kHeartbeatCommand, 0}}.encode(),
                           Frame{identity_.module, {kHeartbeatCommand, 1}}.encode()};
  // Whole frames only: a size below one frame adds nothing, yet the result is still true because
  // the flood is on.
  const size_t count = bytes / frames[0].size();
  for (size_t i = 0; i < count; ++i) {
    out.insert(out.end(), frames[floodValue_].begin(), frames[floodValue_].end());
    floodValue_ ^= 1;
  }
  heartbeats_.flooded += count;
  return true;
}

bool Device::reading() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reading_;
}

std::optional<TimePoint> Device::nextDeadline() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<TimePoint> next = parser_.deadline();
  auto consider = [&next](TimePoint t) {
    if (!next || t < *next) next = t;
  };
  if (nextHeartbeat_) consider(*nextHeartbeat_);
  for (const auto& p : pending_) consider(p.due);
  // A close or reset waits for no time, so it asks for a call at once.
  if (action_ != ConnectionAction::None) consider(TimePoint::min());
  return next;
}

void Device::setWakeHandler(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = std::move(wake);
}

void Device::wake() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = wake_;
  }
  // Called without the lock: the handler may call back into the device, whose methods lock mutex_
  // again and would block.
  if (handler) handler();
}

// --- Protocol ---

void Device::handleFrame(const Frame& frame, TimePoint now) {
  // Logged before the address is looked at, so frames that get no answer are recorded too.
  log_.add({Direction::Received, frame.encode(), Clock::now(), false});
  if (frame.address == kQueryAddress) {
    queueReply({}, now);  // address query or sync probe: an empty packet from the module
  } else if (frame.address == kLinkAddress) {
    if (frame.data.at(0) == 1) {
      startLink(now);
    } else if (frame.data.at(0) == 0) {
      // A stop ends the heartbeats but not the connection; replies already waiting stay in the
      // queue.
      link_.started = false;
      ++link_.stops;
      nextHeartbeat_.reset();
      expectedAnswer_.reset();
    }
  } else if (frame.address != identity_.module) {
    Routed* routed = routedAt(frame.address);
    if (routed && !frame.data.empty()) handleRoutedRequest(*routed, frame.data, now);
  } else if (!frame.data.empty()) {
    if (frame.data[0] == kHeartbeatCommand) {
      if (frame.data.size() == 2) handleHeartbeatAnswer(frame.data[1]);
    } else {
      handleRequest(frame.data, now);
    }
  }
}

void Device::handleRequest(const Bytes& request, TimePoint now) {
  const FaultVerdict verdict = faults_.apply(request);
  // A dropped request is not carried out at all, unlike one met by dropAll_ or silent_, which
  // takes effect and loses only its reply.
  if (verdict.drop) return;
  const bool late = late_.late(identity_.module, request);
  if (behaviour_) {
    Intercept intercept = behaviour_->before(request, store_, slots_);
    if (intercept.closeLink) action_ = ConnectionAction::Close;
    // A handled request ends here: no handler is asked, nor store_.handle, and forced errors and
    // rewrites do not touch its reply. An empty reply means that nothing is sent.
    if (intercept.handled) {
      if (!intercept.reply.empty()) queueReply(std::move(intercept.reply), now, verdict.delay, late);
      return;
    }
  }
  // Without a match the store answers; if several handlers claim the command, the last one wins.
  RequestHandler* handler = nullptr;
  for (RequestHandler* h : handlers_)
    if (h->handles(request[0])) handler = h;
  // A forced error replaces the call that would carry the request out; where a handler is in
  // charge, it makes the refusal itself.
  Bytes reply;
  if (verdict.error)
    reply = handler ? handler->refusal(request, *verdict.error) : EntityStore::errorReply(request, *verdict.error);
  else
    reply = handler ? handler->handle(request) : store_.handle(request);
  // Each rewrite gets the result of the one before it, forced errors included; an empty result at
  // the end sends nothing.
  for (const auto& rewrite : verdict.rewrites) reply = rewrite(reply);
  if (behaviour_) behaviour_->after(request, reply, store_, slots_);
  if (!reply.empty()) queueReply(std::move(reply), now, verdict.delay, late);
  queueReports(identity_.module, store_.takeReports(), now);
  if (handler) applyEffects(*handler);
}

// A restart a request set off: a new firmware version, a dropped link.
void Device::applyEffects(RequestHandler& handler) {
  const RequestHandler::Effects effects = handler.takeEffects();
  if (effects.newVersion) store_.setValue(kSystemCommand, 0x07, 0, *effects.newVersion);
  if (effects.closeConnection && link_.connected) action_ = ConnectionAction::Close;
  if (effects.restarted) restarted();
}

// A REBOOT restarted the device: it comes back, falls silent or leaves.
void Device::restarted() {
  if (afterReboot_ == AfterReboot::Answers) return;
  // Also drops frames that are queued but not yet due, since takeOutput checks the flag when their
  // time comes. setSilent(false) or clearFaults ends the silence.
  silent_ = true;
  if (afterReboot_ == AfterReboot::Gone) present_ = false;
}

// Reports a request set off (a started application's return value). Fault
// rules treat each as a reply to a request of the report's own option.
void Device::queueReports(uint8_t address, std::vector<Bytes> reports, TimePoint now) {
  for (auto& report : reports) {
    const FaultVerdict verdict = faults_.apply(report);
    if (verdict.drop) continue;
    Bytes out = verdict.error ? EntityStore::errorReply(report, *verdict.error) : std::move(report);
    for (const auto& rewrite : verdict.rewrites) out = rewrite(out);
    if (!out.empty()) queueReplyFrom(address, std::move(out), now, verdict.delay);
  }
}

// A module behind this one answers every request the host addresses to it;
// what it sends on its own (an application's report) reaches the host only
// while this one routes to the host.
void Device::handleRoutedRequest(Routed& routed, const Bytes& request, TimePoint now) {
  if (routed.silent) return;
  // A module restarting is away from the bus: what is sent to it is lost.
  if (routed.awayUntil && now < *routed.awayUntil) return;
  routed.awayUntil.reset();
  const FaultVerdict verdict = faults_.apply(request);
  if (verdict.drop) return;
  const bool late = late_.late(routed.identity.module, request);
  RequestHandler* handler = routed.handlerFor(request[0]);
  Bytes reply;
  if (verdict.error)
    reply = handler ? handler->refusal(request, *verdict.error) : EntityStore::errorReply(request, *verdict.error);
  else
    reply = handler ? handler->handle(request) : routed.store.handle(request);
  for (const auto& rewrite : verdict.rewrites) reply = rewrite(reply);
  if (!reply.empty()) queueReplyFrom(routed.identity.module, std::move(reply), now, verdict.delay, late);
  // Taken out even when they are not passed on, so reports made while routing is off are lost and
  // do not turn up later.
  std::vector<Bytes> reports = routed.store.takeReports();
  if (store_.value(kSystemCommand, kRouteToMeOption, 0).value_or(0) != 0)
    queueReports(routed.identity.module, std::move(reports), now);
  // A routed module restarts behind the router: the router's link stays,
  // the module is away for a while.
  if (handler) {
    const RequestHandler::Effects effects = handler->takeEffects();
    if (effects.newVersion) routed.store.setValue(kSystemCommand, 0x07, 0, *effects.newVersion);
    if (effects.restarted && routed.afterReboot != AfterReboot::Answers) routed.silent = true;
    // Set after the reply was queued, so the request that caused the restart is still answered;
    // requests before now + kRoutedRestart then get nothing.
    if (effects.closeConnection) routed.awayUntil = now + kRoutedRestart;
  }
}

RequestHandler* Device::Routed::handlerFor(uint8_t command) {
  if (services.handles(command)) return &services;
  if (upgrade.handles(command)) return &upgrade;
  return nullptr;
}

Device::Routed* Device::routedAt(uint8_t address) {
  for (auto& r : routed_)
    if (r->identity.module == address) return r.get();
  return nullptr;
}

void Device::queueReply(Bytes data, TimePoint now, std::chrono::milliseconds extraDelay, bool late) {
  queueReplyFrom(identity_.module, std::move(data), now, extraDelay, late);
}

void Device::queueReplyFrom(uint8_t address, Bytes data, TimePoint now, std::chrono::milliseconds extraDelay,
                            bool late) {
  if (silent_ || dropAll_) return;
  // Delays add up: replyDelay_ 100 ms and a rule's 50 ms make the reply due 150 ms from now.
  const TimePoint due = now + replyDelay_ + extraDelay;
  // A held reply goes out just ahead of the next one, with the same due time: with request 1 late,
  // the client sees reply 1 only after sending request 2, then reply 2.
  for (Bytes& held : late_.release()) pending_.push_back({due, std::move(held), false});
  Frame frame{address, std::move(data)};
  if (late)
    late_.hold(frame.encode());
  else
    pending_.push_back({due, frame.encode(), false});
}

void Device::startLink(TimePoint now) {
  link_.started = true;
  ++link_.starts;
  // A repeated start counts again and begins the heartbeats anew at 0, with no answers
  // outstanding.
  heartbeatValue_ = 0;
  expectedAnswer_.reset();
  lateAnswers_.clear();
  // An interval of 0 switches heartbeats off.
  if (heartbeatInterval_.count() > 0)
    nextHeartbeat_ = now + heartbeatInterval_;
  else
    nextHeartbeat_.reset();
  for (RequestHandler* handler : handlers_)
    for (Bytes& reply : handler->linkStarted()) queueReply(std::move(reply), now);
  // A routed module owes its replies to whatever link the router has now.
  for (auto& r : routed_)
    for (Bytes& reply : r->upgrade.linkStarted())
      queueReplyFrom(r->identity.module, std::move(reply), now, std::chrono::milliseconds(0), false);
}

void Device::sendHeartbeat(TimePoint now) {
  uint8_t value = heartbeatValue_;
  if (!heartbeatOverrides_.empty()) {
    value = heartbeatOverrides_.front();
    heartbeatOverrides_.pop_front();
  }
  // Only the lowest bit decides what follows: after 0 comes 1, and after an override of 5 comes 0.
  heartbeatValue_ = static_cast<uint8_t>((value & 1) ^ 1);
  // The previous heartbeat went unanswered; its answer is remembered, as it may still come, and
  // the oldest is forgotten beyond kLateAnswersKept.
  if (expectedAnswer_) {
    ++heartbeats_.missing;
    lateAnswers_.push_back(*expectedAnswer_);
    if (lateAnswers_.size() > kLateAnswersKept) lateAnswers_.pop_front();
  }
  expectedAnswer_ = static_cast<uint8_t>(value + kHeartbeatAnswerOffset);
  ++heartbeats_.sent;
  Frame frame{identity_.module, {kHeartbeatCommand, value}};
  // Goes straight to the queue, so reply delays, dropAll_ and fault rules do not touch heartbeats.
  pending_.push_back({now, frame.encode(), false});
}

void Device::handleHeartbeatAnswer(uint8_t value) {
  if (expectedAnswer_ && value == *expectedAnswer_) {
    ++heartbeats_.answered;
    expectedAnswer_.reset();
    return;
  }
  // Flood frames carry 0 or 1, so their answers are the offset or the offset plus 1. Tested before
  // the late list because the values alone cannot tell the two apart.
  if (floodedHere_ && value >= kHeartbeatAnswerOffset && value <= kHeartbeatAnswerOffset + 1) {
    ++heartbeats_.floodAnswers;
    return;
  }
  const auto late = std::find(lateAnswers_.begin(), lateAnswers_.end(), value);
  if (late != lateAnswers_.end()) {  // late, not wrong: no longer missing
    // Values repeat as heartbeats alternate, so one answer clears just the oldest entry with its
    // value.
    lateAnswers_.erase(late);
    --heartbeats_.missing;
    ++heartbeats_.answered;
  } else {
    ++heartbeats_.wrong;
  }
}

// --- State ---

LinkStats Device::linkStats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  LinkStats stats = link_;
  stats.skippedBytes = parser_.skippedBytes();
  return stats;
}

HeartbeatStats Device::heartbeatStats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heartbeats_;
}

std::optional<uint32_t> Device::value(uint8_t command, uint8_t option, uint8_t index, uint8_t subindex) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return store_.value(command, option, index, subindex);
}

bool Device::setValue(uint8_t command, uint8_t option, uint8_t index, uint32_t value, uint8_t subindex) {
  std::lock_guard<std::mutex> lock(mutex_);
  return store_.setValue(command, option, index, value, subindex);
}

void Device::configureSlot(uint8_t store, uint8_t slot, uint16_t capacity, Bytes contents) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_.configure(store, slot, capacity, std::move(contents));
}

std::optional<Bytes> Device::slotContents(uint8_t store, uint8_t slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_.contents(store, slot);
}

size_t Device::openSlotHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_.openHandles();
}

void Device::setFactoryData(uint8_t code, Bytes data) {
  std::lock_guard<std::mutex> lock(mutex_);
  factory_.set(code, std::move(data));
}

Bytes Device::factoryData(uint8_t code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return factory_.get(code);
}

void Device::setEntityGroup(uint8_t command, uint8_t index, uint8_t group) {
  std::lock_guard<std::mutex> lock(mutex_);
  services_.setGroup(command, index, group);
}

void Device::addI2CTarget(uint8_t bus, uint8_t address, Bytes contents) {
  std::lock_guard<std::mutex> lock(mutex_);
  i2c_.addTarget(bus, address, std::move(contents));
}

Bytes Device::i2cContents(uint8_t bus, uint8_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return i2c_.contents(bus, address);
}

std::optional<uint32_t> Device::routedValue(uint8_t module, uint8_t command, uint8_t option, uint8_t index,
                                            uint8_t subindex) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& r : routed_)
    if (r->identity.module == module) return r->store.value(command, option, index, subindex);
  return std::nullopt;
}

void Device::withUpgrade(const std::function<void(FirmwareUpgrade&)>& use) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Runs with the lock held: the callback must not call the device's own methods, which would lock
  // again, nor keep the reference for use without the lock.
  use(upgrade_);
}

bool Device::withRoutedUpgrade(uint8_t module, const std::function<void(FirmwareUpgrade&)>& use) {
  std::lock_guard<std::mutex> lock(mutex_);
  Routed* routed = routedAt(module);
  if (routed) use(routed->upgrade);
  return routed != nullptr;
}

void Device::withBehaviour(const std::function<void(ModelBehaviour*)>& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  f(behaviour_.get());
}

// --- Faults ---

void Device::setHeartbeatInterval(std::chrono::milliseconds interval) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    heartbeatInterval_ = interval;
    // The new interval counts from this moment and replaces the deadline already set. Without a
    // started link no heartbeat is planned; startLink does that later.
    if (link_.started && interval.count() > 0)
      nextHeartbeat_ = Clock::now() + interval;
    else
      nextHeartbeat_.reset();
  }
  wake();
}

void Device::setReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  replyDelay_ = delay;  // applies to replies queued from now on
}

void Device::dropAllReplies(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  dropAll_ = on;
}

void Device::addFault(FaultRule rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.add(std::move(rule));
}

void Device::dropReplies(uint8_t command, std::optional<uint8_t> option, unsigned after) {
  addFault({FaultRule::Kind::Drop, command, option, after, 0, nullptr, {}});
}

void Device::forceError(uint8_t command, std::optional<uint8_t> option, uint8_t code, unsigned after) {
  addFault({FaultRule::Kind::Error, command, option, after, code, nullptr, {}});
}

void Device::rewriteReplies(uint8_t command, std::optional<uint8_t> option, ReplyRewrite rewrite, unsigned after) {
  addFault({FaultRule::Kind::Rewrite, command, option, after, 0, std::move(rewrite)});
}

void Device::delayReplies(uint8_t command, std::optional<uint8_t> option, std::chrono::milliseconds delay,
                          unsigned after) {
  addFault({FaultRule::Kind::Delay, command, option, after, 0, nullptr, delay});
}

void Device::lateReplies(uint8_t module, uint8_t command, std::optional<uint8_t> option, unsigned after,
                         unsigned count) {
  std::lock_guard<std::mutex> lock(mutex_);
  late_.add({module, command, option, after, count});
}

void Device::setAfterReboot(AfterReboot after) {
  std::lock_guard<std::mutex> lock(mutex_);
  afterReboot_ = after;
}

bool Device::setRoutedAfterReboot(uint8_t module, AfterReboot after) {
  std::lock_guard<std::mutex> lock(mutex_);
  Routed* routed = routedAt(module);
  if (routed) routed->afterReboot = after;
  return routed != nullptr;
}

bool Device::present() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return present_;
}

void Device::injectBytes(Bytes bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!link_.connected || bytes.empty()) return;
    // TimePoint::min() makes the bytes due at the next takeOutput whatever replyDelay_ says, and
    // the raw mark lets them through while the device is silent.
    pending_.push_back({TimePoint::min(), std::move(bytes), true});
  }
  wake();
}

void Device::queueHeartbeatValues(std::vector<uint8_t> values) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Added behind values still waiting; each heartbeat uses one up.
  heartbeatOverrides_.insert(heartbeatOverrides_.end(), values.begin(), values.end());
}

void Device::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

void Device::floodHeartbeats(bool on) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flooding_ = on;
  }
  wake();
}

void Device::setReading(bool reading) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reading_ = reading;
  }
  wake();
}

void Device::closeConnection() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (link_.connected) action_ = ConnectionAction::Close;
  }
  wake();
}

void Device::resetConnection() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // There is one slot for the action, so a reset asked for before the transport collected a
    // close replaces it.
    if (link_.connected) action_ = ConnectionAction::Reset;
  }
  wake();
}

void Device::clearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replies already queued keep the due time they were given. heartbeatInterval_ is not put back,
  // and a routed module still restarting stays away until its time is up.
  replyDelay_ = std::chrono::milliseconds(0);
  dropAll_ = false;
  silent_ = false;
  flooding_ = false;
  reading_ = true;
  faults_.clear();
  late_.clear();
  afterReboot_ = AfterReboot::Answers;
  present_ = true;
  for (auto& routed : routed_) {
    routed->afterReboot = AfterReboot::Answers;
    routed->silent = false;
  }
  heartbeatOverrides_.clear();
  if (behaviour_) behaviour_->clearFaults();
}

}  // namespace korvsim
