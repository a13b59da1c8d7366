/*
 * Answers echo requests by returning them and introspection requests by looking up the entity
 * store, the group map and the build number. Requests enter through handle(), and introspect()
 * checks the length before it reads a query's operands. Refusals come back as ordinary reply
 * bytes, while an empty request makes handle() throw.
 */
#include "sim/module_services.h"

#include "sim/protocol.h"

namespace korvsim {
namespace {

enum Query : uint8_t { kHasOption = 1, kEntityCount = 4, kSubEntityCount = 5, kEntityGroup = 6, kBuild = 0xFF };

// Request length of each query.
size_t queryLength(uint8_t query) {
  // Length 0 marks an unknown query; kBuild never gets here because introspect() answers it first.
  switch (query) {
    case kHasOption:
      return 6;
    case kEntityCount:
      return 3;
    case kSubEntityCount:
    case kEntityGroup:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

bool ModuleServices::handles(uint8_t command) const {
  return command == kEchoCommand || command == kIntrospectCommand;
}

Bytes ModuleServices::handle(const Bytes& request) {
  if (request.at(0) == kEchoCommand) return request;
  return introspect(request);
}

// Missing bytes count as 0, so a lone 0x49 is refused as [0x49, 0x80, 27].
Bytes ModuleServices::refusal(const Bytes& request, uint8_t code) const {
  const uint8_t command = request.empty() ? 0 : request[0];
  if (command != kIntrospectCommand) return {command, code};
  const uint8_t query = request.size() > 1 ? request[1] : 0;
  return {command, static_cast<uint8_t>(query | 0x80), code};
}

void ModuleServices::setGroup(uint8_t command, uint8_t index, uint8_t group) {
  // Command 3, index 2 gives key 0x0302; introspect() must build the same key.
  groups_[static_cast<uint16_t>(command << 8 | index)] = group;
}

Bytes ModuleServices::introspect(const Bytes& request) const {
  if (request.size() < 2) return refusal(request, kErrShortCommand);
  const uint8_t query = request[1];
  if (query == kBuild) {
    Bytes reply{kIntrospectCommand, kBuild};
    appendBigEndian(reply, build_, 4);
    return reply;
  }
  const size_t length = queryLength(query);
  if (length == 0) return refusal(request, kErrInvalidOption);
  if (request.size() < length) return refusal(request, kErrShortCommand);
  const uint8_t command = request[2];
  // The option query drops its flags byte, and the answer takes that place.
  Bytes reply(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(query == kHasOption ? 5 : length));
  switch (query) {
    case kHasOption:
      reply.push_back(optionAnswer(command, request[3], request[4], request[5]));
      break;
    case kEntityCount:
      reply.push_back(entities_.entityCount(command));
      break;
    case kSubEntityCount:
      // An index past the last entity reports 0, not an error.
      reply.push_back(request[3] < entities_.entityCount(command) ? entities_.subEntityCount(command) : 0);
      break;
    default: {
      auto it = groups_.find(static_cast<uint16_t>(command << 8 | request[3]));
      reply.push_back(it == groups_.end() ? 0 : it->second);
      break;
    }
  }
  return reply;
}

// Errors found here travel as the answer byte of a normal reply. Flags 0 skips both access checks;
// with both bits set, both must pass.
uint8_t ModuleServices::optionAnswer(uint8_t command, uint8_t option, uint8_t index, uint8_t flags) const {
  if (!entities_.knowsCommand(command)) return kErrInvalidEntity;
  const OptionRow* row = entities_.findRow(command, option);
  if (!row) return kErrInvalidOption;
  if (index >= row->indexCount) return kErrIndexRange;
  if ((flags & kOptionGet) && !(row->access & kRead)) return kErrInvalidOption;
  if ((flags & kOptionSet) && !(row->access & (kWrite | kCall))) return kErrInvalidOption;
  return 0;
}

}  // namespace korvsim
