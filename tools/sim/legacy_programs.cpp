/*
 * Runs one program file transfer at a time. An open resets the write buffer, read position and
 * 8-bit sum that later requests share; written bytes reach the stored files only at the close. An
 * empty reply list means the request was taken without an answer, nullopt that it was not
 * recognised.
 */
#include "sim/legacy_programs.h"

namespace korvsim {
namespace {

enum : uint8_t { kOpen = 5, kData = 6, kReadRequest = 7, kEnd = 8, kSum = 9 };
constexpr size_t kDataBytes = 7;

}  // namespace

std::optional<LegacyPrograms::Bytes> LegacyPrograms::get(uint8_t slot) const {
  auto it = files_.find(slot);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<LegacyPrograms::Bytes>> LegacyPrograms::handle(const Bytes& r) {
  if (r.empty() || r[0] < kOpen || r[0] > kSum) return std::nullopt;
  switch (r[0]) {
    case kOpen:
      if (r.size() != 2) return std::nullopt;
      open_ = r[1];
      written_.clear();
      readAt_ = 0;
      sum_ = 0;
      return std::vector<Bytes>{{kOpen, r[1]}};
    case kData:
      if (!open_) return std::vector<Bytes>{};
      for (size_t i = 1; i < r.size(); ++i) {
        written_.push_back(r[i]);
        sum_ = static_cast<uint8_t>(sum_ + r[i]);
      }
      return std::vector<Bytes>{};
    case kReadRequest: {
      if (!open_) return std::vector<Bytes>{};
      const Bytes file = files_[*open_];
      if (readAt_ >= file.size()) return std::vector<Bytes>{{kEnd}};
      Bytes reply{kData};
      // The command byte counts in reply.size(), so this admits seven data bytes: a 10-byte file
      // goes out as 7, then 3, then the end reply.
      while (reply.size() <= kDataBytes && readAt_ < file.size()) {
        sum_ = static_cast<uint8_t>(sum_ + file[readAt_]);
        reply.push_back(file[readAt_++]);
      }
      return std::vector<Bytes>{reply};
    }
    case kSum:
      return std::vector<Bytes>{{kSum, sum_}};
    case kEnd:
      // With nothing written the stored file stays as it was, so the close after a read does not
      // empty it.
      if (open_ && !written_.empty()) files_[*open_] = written_;
      open_.reset();
      return std::vector<Bytes>{};
  }
  return std::nullopt;
}

}  // namespace korvsim
