#pragma once
// The one pattern of the entity classes: a method is one get, set or call of
// a fixed option, its width given by the value type. Signed values travel as
// the same bits as unsigned ones. Internal to the class API sources.

#include <type_traits>

#include "Korvane-core.h"

namespace Tessivar {
namespace Korvane {
namespace entity {

// Get of a value of sizeof(T) bytes; *out is written only on success.
template <class T>
aErr get(EntityClass& e, uint8_t option, T* out) {
  static_assert(std::is_integral<T>::value && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4), "width");
  if (!out) return aErrParam;
  std::make_unsigned_t<T> v = 0;
  aErr err;
  if constexpr (sizeof(T) == 1)
    err = e.getUEI8(option, &v);
  else if constexpr (sizeof(T) == 2)
    err = e.getUEI16(option, &v);
  else
    err = e.getUEI32(option, &v);
  if (err == aErrNone) *out = static_cast<T>(v);
  return err;
}

template <class T>
aErr get(EntityClass& e, uint8_t option, uint8_t subindex, T* out) {
  static_assert(std::is_integral<T>::value && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4), "width");
  if (!out) return aErrParam;
  std::make_unsigned_t<T> v = 0;
  aErr err;
  if constexpr (sizeof(T) == 1)
    err = e.getUEI8(option, subindex, &v);
  else if constexpr (sizeof(T) == 2)
    err = e.getUEI16(option, subindex, &v);
  else
    err = e.getUEI32(option, subindex, &v);
  if (err == aErrNone) *out = static_cast<T>(v);
  return err;
}

// Get that reports 0 together with a failure instead of leaving *out alone
// (readings whose callers show the value whatever happened).
template <class T>
aErr getOrZero(EntityClass& e, uint8_t option, T* out) {
  if (!out) return aErrParam;
  T v = 0;
  const aErr err = get(e, option, &v);
  *out = v;
  return err;
}

template <class T>
aErr set(EntityClass& e, uint8_t option, T value) {
  static_assert(std::is_integral<T>::value && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4), "width");
  if constexpr (sizeof(T) == 1)
    return e.setUEI8(option, static_cast<uint8_t>(value));
  else if constexpr (sizeof(T) == 2)
    return e.setUEI16(option, static_cast<uint16_t>(value));
  else
    return e.setUEI32(option, static_cast<uint32_t>(value));
}

// There is no 16-bit set with a subindex on the wire.
template <class T>
aErr set(EntityClass& e, uint8_t option, uint8_t subindex, T value) {
  static_assert(std::is_integral<T>::value && (sizeof(T) == 1 || sizeof(T) == 4), "width");
  if constexpr (sizeof(T) == 1)
    return e.setUEI8(option, subindex, static_cast<uint8_t>(value));
  else
    return e.setUEI32(option, subindex, static_cast<uint32_t>(value));
}

}  // namespace entity
}  // namespace Korvane
}  // namespace Tessivar
