/*
 * Keeps the option values of a simulated device and answers the requests that read or change them.
 * The constructor fills rows_, which says what exists and how it may be accessed, and values_,
 * which holds the current numbers under packed keys. handle() checks a request against its row,
 * uses values_ and returns a reply or an error. Hooks may call value() and setValue(), which skip
 * the access checks. takeReports() hands over the queued reports, and saved_ holds the copy of the
 * writable values that a restore brings back.
 */
#include "sim/entity_store.h"

#include <algorithm>

#include "sim/protocol.h"

namespace korvsim {

EntityStore::EntityStore(const Identity& identity, const std::vector<EntityTable>& tables,
                         const std::vector<InitialValue>& initial) {
  for (const auto& table : tables) {
    for (size_t i = 0; i < table.count; ++i) {
      const OptionRow& row = table.rows[i];
      // A later table with the same command and option replaces the row. Only a pointer is kept,
      // so the tables' rows must outlive the store.
      rows_[static_cast<uint16_t>(row.command << 8 | row.option)] = &row;
      if (row.width == 0) continue;
      const uint32_t initial = (row.initial ? row.initial(identity) : row.defaultValue) & widthMask(row.width);
      // An option without subindexes still needs one value, kept under subindex 0.
      const unsigned subs = row.subindexCount ? row.subindexCount : 1;
      for (unsigned index = 0; index < row.indexCount; ++index)
        for (unsigned sub = 0; sub < subs; ++sub)
          values_[key(row.command, row.option, static_cast<uint8_t>(index), static_cast<uint8_t>(sub))] = initial;
    }
  }
  // These run after the defaults and overwrite them. Later entries win, and entries for unknown
  // options or calls are skipped.
  for (const InitialValue& v : initial) {
    const OptionRow* row = findRow(v.command, v.option);
    if (!row || row->width == 0) continue;
    const unsigned subs = row->subindexCount ? row->subindexCount : 1;
    for (unsigned index = 0; index < row->indexCount; ++index)
      for (unsigned sub = 0; sub < subs; ++sub)
        if ((v.index == kEvery || v.index == int(index)) && (v.subindex == kEvery || v.subindex == int(sub)))
          values_[key(v.command, v.option, static_cast<uint8_t>(index), static_cast<uint8_t>(sub))] =
              v.value & widthMask(row->width);
  }
  // Must come last, so that a restore before any other save returns to these starting values.
  saveSettings();
}

std::vector<Bytes> EntityStore::takeReports() {
  std::vector<Bytes> out;
  out.swap(reports_);
  return out;
}

uint32_t EntityStore::key(uint8_t command, uint8_t option, uint8_t index, uint8_t subindex) {
  return uint32_t(command) << 24 | uint32_t(option) << 16 | uint32_t(index) << 8 | subindex;
}

bool EntityStore::knowsCommand(uint8_t command) const {
  // The map is sorted by command, then option, so the first key at or above command << 8 decides.
  // For 0x05 that bound is 0x0500, and a key of 0x0501 matches.
  auto it = rows_.lower_bound(static_cast<uint16_t>(command << 8));
  return it != rows_.end() && (it->first >> 8) == command;
}

const OptionRow* EntityStore::findRow(uint8_t command, uint8_t option) const {
  auto it = rows_.find(static_cast<uint16_t>(command << 8 | option));
  return it == rows_.end() ? nullptr : it->second;
}

uint8_t EntityStore::entityCount(uint8_t command) const {
  uint8_t count = 0;
  for (auto it = rows_.lower_bound(static_cast<uint16_t>(command << 8)); it != rows_.end() && (it->first >> 8) == command;
       ++it)
    count = std::max(count, it->second->indexCount);
  return count;
}

uint8_t EntityStore::subEntityCount(uint8_t command) const {
  unsigned count = 0;
  for (auto it = rows_.lower_bound(static_cast<uint16_t>(command << 8)); it != rows_.end() && (it->first >> 8) == command;
       ++it)
    count = std::max<unsigned>(count, it->second->subindexCount);
  return static_cast<uint8_t>(std::min(count, 255u));  // a full byte of subindexes reports 255
}

bool EntityStore::inRange(const OptionRow& row, uint8_t index, uint8_t subindex) const {
  if (index >= row.indexCount) return false;
  return row.subindexCount ? subindex < row.subindexCount : subindex == 0;
}

// Keeps the direction the client expects: a refused set carries the reply bits of an
// acknowledgement, and a refused get carries the bare option. Missing bytes count as 0.
Bytes EntityStore::errorReply(const Bytes& request, uint8_t code) {
  const uint8_t command = request.empty() ? 0 : request[0];
  uint8_t option = request.size() > 1 ? request[1] : 0;
  if ((option & kReplySetBits) == kOptionSet)
    option = static_cast<uint8_t>((option & kOptionMask) | kReplySetBits);
  else if ((option & kReplySetBits) == kOptionGet)
    option &= kOptionMask;
  const uint8_t index = request.size() > 2 ? (request[2] & kIndexMask) : 0;
  return {command, option, static_cast<uint8_t>(index | kIndexErrorBit), code};
}

Bytes EntityStore::handle(const Bytes& request) {
  if (request.empty()) return {};
  const uint8_t command = request[0];
  if (!knowsCommand(command)) return errorReply(request, kErrInvalidEntity);
  if (request.size() < 3) return errorReply(request, kErrShortCommand);

  const uint8_t direction = request[1] & kReplySetBits;
  const uint8_t option = request[1] & kOptionMask;
  const uint8_t index = request[2] & kIndexMask;
  const OptionRow* row = findRow(command, option);
  if (!row || (direction != kOptionGet && direction != kOptionSet)) return errorReply(request, kErrInvalidOption);
  if (index >= row->indexCount) return errorReply(request, kErrIndexRange);

  size_t pos = 3;  // first byte after the index byte
  uint8_t subindex = 0;
  // The subindex byte shifts the value by one, so a four-byte set needs 8 bytes with a subindex
  // and 7 without.
  if (row->subindexCount) {
    if (request.size() <= pos) return errorReply(request, kErrShortCommand);
    subindex = request[pos++];
    if (subindex >= row->subindexCount) return errorReply(request, kErrIndexRange);
  }
  const uint32_t k = key(command, option, index, subindex);

  if (direction == kOptionGet) {
    if (!(row->access & kRead)) return errorReply(request, kErrInvalidOption);
    Bytes reply{command, option, index};
    appendBigEndian(reply, values_[k], row->width);
    return reply;
  }

  uint32_t written = 0;
  if (row->access & kCall) {
    // A call carries no value.
  } else if (row->access & kWrite) {
    if (request.size() < pos + row->width) return errorReply(request, kErrShortCommand);
    written = readBigEndian(&request[pos], row->width);
    values_[k] = written;
  } else {
    return errorReply(request, kErrInvalidOption);
  }
  // Runs after the value is stored, so the hook sees the new state. A call passes 0.
  if (row->afterSet) row->afterSet(*this, index, written);
  return {command, static_cast<uint8_t>(option | kReplySetBits), index};
}

std::optional<uint32_t> EntityStore::value(uint8_t command, uint8_t option, uint8_t index,
                                           uint8_t subindex) const {
  auto it = values_.find(key(command, option, index, subindex));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool EntityStore::setValue(uint8_t command, uint8_t option, uint8_t index, uint32_t value, uint8_t subindex) {
  const OptionRow* row = findRow(command, option);
  if (!row || row->width == 0 || !inRange(*row, index, subindex)) return false;
  values_[key(command, option, index, subindex)] = value & widthMask(row->width);
  return true;
}

// Settings are the writable values; read-only ones (identity, readings) are
// not touched by a save or a reset.
void EntityStore::saveSettings() {
  saved_.clear();
  for (const auto& [k, v] : values_) {
    // Unpacks the key: 0x4D030005 gives command 0x4D, and the second cast keeps only option 0x03.
    const OptionRow* row = findRow(static_cast<uint8_t>(k >> 24), static_cast<uint8_t>(k >> 16));
    if (row && (row->access & kWrite)) saved_[k] = v;
  }
}

// Writes the values directly, so no hooks run, and values that are not in saved_ stay as they are.
void EntityStore::restoreSavedSettings() {
  for (const auto& [k, v] : saved_) values_[k] = v;
}

}  // namespace korvsim
