// Where the bytes the readers look for lie, 64 at a time: the one home of the vector code, which
// the search of a large image needs to keep up with a plain copy of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

inline constexpr std::size_t kChunk = 64;

// Where the line ends, colons, NULs and Ctrl-Zs are among 64 bytes, one bit a byte.
struct ChunkMasks {
  std::uint64_t lf = 0, cr = 0, colon = 0, special = 0;
  // Where a record may begin that is worth reading: "2" or "4" three bytes on (the address's
  // first digit) or "0" one byte on (a short count, as address and end records have).
  std::uint64_t maybe = 0;
};

// How the readers look: byte by byte, or 64 bytes a step with AVX2 where the processor has it.
// The program takes the fastest; tests run each one.
enum class RecordSearch { plain, avx2 };
RecordSearch fastestRecordSearch();
// False, and the search unchanged, where this processor lacks `search`.
bool useRecordSearch(RecordSearch search);

// The masks of the `n` bytes (at most 64) from `p`; `readable` bytes from `p` on may be looked
// at (at least n).
ChunkMasks chunkMasks(const char* p, std::size_t n, std::size_t readable);

// For each 64 bytes of data[0, size), the CRs, NULs and Ctrl-Zs among them, one bit a byte, into
// `masks` (size / 64 rounded up of them): the DOS line ends and what changes a DOS line.
void lineEndMasks(const char* data, std::size_t size, std::uint64_t* masks);

// The records a search by address needs to read besides any line at all of the EEPROM's.
enum class SoughtRecords {
  nearEeprom,       // under upper address 0: records at 2xxxh and 4xxxh, and those with a short
                    // count (address and end records)
  controlOrListed,  // under another one: address and end records, and lines beginning ":1042"
};

// The first step of 64 bytes from `at` on that may hold a line start of `sought` or a NUL or a
// Ctrl-Z; a step is passed over only where 68 bytes can be read. With the plain search, `at`.
// With `loneCr`, a step that holds a CR not followed by an LF is not passed over either.
std::size_t skipQuietSteps(const char* data, std::size_t at, std::size_t size, SoughtRecords sought,
                           bool loneCr = false);

}  // namespace vx
