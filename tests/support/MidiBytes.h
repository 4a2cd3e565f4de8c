#pragma once

// MIDI messages as bytes, and as the hex text in which the MIDI stand-in's
// wire and the simulated instrument's record carry them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim
{
using Bytes = std::vector<std::uint8_t>;

// Two lower-case digits a byte.
std::string hex (const Bytes& bytes);

// The bytes of an even number of hex digits, either case; nothing when the
// text holds anything else.
std::optional<Bytes> unhex (std::string_view text);

// Whether the bytes travel as a SysEx event: a whole SysEx message or a piece
// of one (a start, a middle without a status byte, or an end).
bool isSysExOrPiece (const Bytes& bytes);
} // namespace sim
