// Reads an Intel HEX image by address: records of any length at any address, any line ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/byte_search.h"
#include "image/eeprom_cells.h"
#include "image/hex_record.h"
#include "image/line_scanner.h"
#include "image/safe_file.h"

namespace vx {

// EEPROM cell i is the low byte of the word at byte address 4200h + 2i, the upper address 0.
inline constexpr long kEepromAddress = 0x4200;
inline constexpr long kEepromBytes = 2 * kEepromCells;
// The word-addressed form (INHX16) puts the EEPROM at word address 2100h and the configuration
// word at 2007h: records from 2000h to 213Fh say the image is in that form.
inline constexpr long kWordFormStart = 0x2000;
inline constexpr long kWordFormEnd = 0x2140;
inline constexpr long kWordEepromStart = 0x2100;
inline constexpr long kKeptOddLines = 11;

// Where one copy of a cell's two digits lies in the file, and the record that holds it.
struct CellPlace {
  long long offset = 0;
  int record = 0;  // index into AddressReading::records
  bool operator==(const CellPlace&) const = default;
};

// A record that carries EEPROM bytes, as much as a save needs of it.
struct EepromRecord {
  long long offset = 0;  // of its ":"
  long line = 0;         // from 1; CR, LF and CR LF each end a line
  std::size_t length = 0;
  int address = 0;  // its load address
  long start = 0;   // its first byte's address, the upper address included
  int sum = 0;      // its bytes before the checksum, added up modulo 256
  bool checksumOk = true;
  bool lowerCase = false;     // its letters are a to f
  bool inRecordList = false;  // it is a line the record list takes, one of its first eight
  // The same record of the same file; the line is numbered only when a warning needs it.
  bool operator==(const EepromRecord& o) const {
    return offset == o.offset && length == o.length && address == o.address && start == o.start &&
           sum == o.sum && checksumOk == o.checksumOk && lowerCase == o.lowerCase &&
           inRecordList == o.inRecordList;
  }
};

// Something the reading by address found, by line.
struct AddressIssue {
  enum class Kind {
    badEepromChecksum,   // refused: the bytes cannot be trusted
    badAddressChecksum,  // refused: where the EEPROM lies cannot be trusted
    badChecksum,         // a record without EEPROM bytes
    notARecord,          // a line that begins ":" but is no valid record
    blankedRecord,       // refused: a record at the EEPROM's addresses or an upper-address
                         // record with blanks after it
    brokenEepromRecord,  // refused: a line at the EEPROM's addresses that is no valid record
    conflict,            // refused: two records give one cell different values
    highByte,            // a cell's high byte is not 00
    afterEnd,            // records after the end record are passed over
    oddLine,             // a line that begins with neither ":" nor a line end
    countMismatch,       // a byte count that counts words, outside the word-addressed form
    unknownType,
  };
  Kind kind;
  long long offset = 0;  // of the line's first byte
  int cell = -1;
  std::string detail;  // the record's address, the values of a conflict
  long line = 0;       // from 1, once readByAddress has numbered the lines
  bool operator==(const AddressIssue&) const = default;
};

// What one pass over an image finds, read by address; and the record list of the same pass.
struct AddressReading {
  EepromCells cells;  // each the two digits as the file has them; empty where no record has it
  std::array<std::vector<CellPlace>, kEepromCells> places;
  std::vector<EepromRecord> records;
  std::vector<AddressIssue> issues;
  // The first record in the word-addressed form's range: its offset (-1 if none) and line.
  long long wordFormOffset = -1;
  long wordFormLine = 0;
  // The first word-counted record at the word form's EEPROM (2100h on): its offset and line.
  // A CR that no LF follows (a line end of CR alone, or CR CR LF).
  bool loneCr = false;
  // Lines that begin with neither ":" nor a line end, of which the first kKeptOddLines are issues.
  long oddLines = 0;
  long long wordEepromOffset = -1;
  long wordEepromLine = 0;
  // The record list of the same pass (DOS lines: only CR ends a line), with the offset of each
  // record kept; valid only without `listNeedsOwnPass`. Lines are numbered only by readByAddress,
  // and only when a warning needs a number: counting them costs more than the search itself.
  ImageRecords listed;
  std::array<long long, kEepromRecords> listedOffsets{};
  // A NUL before the end, or a lone LF inside what may be a record of the list: the DOS rules
  // join those lines, so the list needs a pass of its own.
  bool listNeedsOwnPass = false;
  // A line of the record list that is a valid record but holds no EEPROM bytes by address (under
  // another upper address, after the end record, of another type).
  bool listedOutsideEeprom = false;
  // The first NUL byte inside a record line (-1 if none) and its line: the DOS rules drop it,
  // the rules by address keep it, so the two read different records there.
  long long nulOffset = -1;
  long nulLine = 0;
  bool operator==(const AddressReading& other) const {
    return cells == other.cells && places == other.places && records == other.records &&
           listedOffsets == other.listedOffsets && listed.count == other.listed.count &&
           listed.slots == other.listed.slots && listNeedsOwnPass == other.listNeedsOwnPass &&
           listedOutsideEeprom == other.listedOutsideEeprom;
  }
};

// Reads a file by address as it streams by; blocks go in in order.
class AddressScanner {
 public:
  AddressScanner();
  // Returns false once the end of the file (a Ctrl-Z) has been reached.
  bool block(const char* data, std::size_t size);
  // The end of the file; returns the reading.
  AddressReading& finish();
  AddressReading& reading() { return out_; }

 private:
  void chunk(const char* data, std::size_t at, std::size_t n, std::size_t size, ChunkMasks m);
  void candidate(const char* data, std::size_t at, std::size_t size);
  void finishPending(const char* data, std::size_t size);
  bool worthReading(const char* line) const;
  void takeLine(std::string_view text, char end);
  // The line as the record list sees it: true when it takes it into a slot.
  bool listLine(std::string_view text, char end);
  void takeRecord(std::string_view text, const HexRecord& record);
  // An end, address or other record that carries no data: true when `record` is one.
  bool takeControlRecord(const HexRecord& record, const std::string& where);
  // The byte `k` of a data record, at byte address `address` in the EEPROM.
  void takeEepromByte(std::string_view text, const HexRecord& record, long k, long address);
  void note(AddressIssue::Kind kind, std::string detail = {});
  // A record in the word-addressed form's range, under upper address 0.
  void noteWordForm(int address);
  // A data record, as the text stands, whose bytes lie at the EEPROM's addresses.
  bool reachesEeprom(std::string_view record) const;
  // The EEPROM's addresses [from, to) that the bytes of a data record at `address` reach, the
  // address of its byte 0 being `firstAt`: straight on, and wrapped round under a segment.
  struct ByteSpan {
    long firstAt = 0, from = 0, to = 0;
  };
  std::array<ByteSpan, 2> eepromSpans(int address, int count) const;
  bool reaches(const HexRecord& head) const;
  // A line whose first four bytes say it is a data record at the EEPROM's addresses.
  bool headReachesEeprom(std::string_view line) const;
  // A line whose first four bytes say it is an upper-address record (type 02 or 04).
  bool setsUpperAddress(std::string_view line) const;

  AddressReading out_;
  long long blockOffset_ = 0;
  std::size_t blockSize_ = 0;
  char prev1_ = '\r',
       prev2_ = '\0';   // the two bytes before the current one; the start is a line start
  bool ended_ = false;  // a Ctrl-Z
  bool afterEndRecord_ = false;
  bool everyRecord_ = false;  // the upper address may put any record in the EEPROM
  long base_ = 0;
  bool segmented_ = false;
  char lastByte_ =
      '\0';  // of the blocks so far, before any Ctrl-Z  // the upper address is a segment (type 02)
  // A candidate line that runs into the next block.
  bool pending_ = false;
  std::string pendingText_;
  long long pendingOffset_ = 0;
  bool pendingDosStart_ = false;
  // The line being taken.
  long long lineOffset_ = 0;
  bool dosStart_ = false;
};

// Reads the image `name` by address in one pass, calling `onBlock` after each block. With
// `dataAfterEnd`, the rest after a Ctrl-Z is read too and it tells whether anything but padding
// follows. Throws SystemFailure.
AddressReading readByAddress(const std::string& name, const BlockDone& onBlock = {},
                             bool* dataAfterEnd = nullptr);
// As readByAddress of a name, the file opened by `open` each time it is read.
AddressReading readByAddress(const FileOpener& open, const BlockDone& onBlock = {},
                             bool* dataAfterEnd = nullptr);

// The line (from 1; CR, LF and CR LF each end one) of the first line before the end record that
// begins with ":" and is no valid record, or 0. Throws SystemFailure.
long firstBrokenRecordLine(const std::string& name);

// Whether a line holds letters a to f and none of A to F.
bool lowerCaseDigits(std::string_view text);

}  // namespace vx
