#pragma once
// The texts the hub worker makes of what it reads: port state and error
// words, temperatures, uptime, upstream port, model, the event log and the
// names text stored on the hub. Pure functions.

#include <QString>

#include <cstddef>
#include <cstdint>

namespace hubtext {

// " " then "ATT ", "CC ", "ERR " for the set bits; speed -1 when nothing is
// attached, else 2 super speed, 1 high speed, 0 neither.
QString portState(uint32_t word);
int8_t portSpeed(uint32_t word);
// "OVER_ILIM ", "BACK_VOLT ", "OVER_VOLT ", "DISCHARGE_ERR " for the set bits.
QString portError(uint32_t word);
// Micro-degrees as degrees with one decimal; the maximum only when given.
QString temperature(int32_t microDegrees);
QString temperature(int32_t microDegrees, int32_t maxMicroDegrees);
// "2h5m" for 125 minutes.
QString uptime(uint32_t minutes);
QString upstreamPort(uint8_t state);
QString modelName(uint8_t model);

// One line per whole 5-byte record in the first `count` bytes, after a
// leading line break: "<offset>: time: <signed time> e: <event name>".
QString eventLog(const uint8_t* data, size_t count);

// The stored names text: "NAMES", then "18.0.<port>=<name>" per named port,
// then "3.0=<name>" for a named hub; every line ends with a line break.
QString storedNames(const QString (&names)[9]);

}  // namespace hubtext
