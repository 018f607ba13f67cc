// A synthetic "PCConnect" cartridge for the Web Link tests: SM85 code, made with the test
// assembler, that plays the console's side of the score upload over the UART with a known
// score table, and a boot firmware that starts it. No real cartridge exists here.
//
// The cartridge answers the PC's two-byte commands until the end of the link:
//   01 FE -> 02 FD                 START
//   05 FA -> 06 F9, table, checksum
//   0B F4 text 01 checksum -> 0C F3   the text goes to extended RAM
//   03 FC -> 04 FB, then both UART directions off and the program stops
// It keeps what it saw in extended RAM (offsets below, from 0xE000), so that a headless run's
// extended-RAM image shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcconnect {

enum : int {
    NV_STARTS = 0x00, // START requests answered
    NV_TABLES = 0x01, // score tables sent
    NV_TEXTS = 0x02, // text messages received
    NV_TEXT_SUM = 0x03, // sum of the last text message's bytes, 0xFF when its checksum is right
    NV_ENDED = 0x04, // 1 once the end of link was confirmed
    NV_TEXT = 0x10, // the last text, NUL-terminated
};

// One 64-byte score record: id big-endian, byte 2, the name (none: 0x01 at byte 3), 0x01, the
// score, then zeros. A null name gives a record without one.
std::vector<uint8_t> score_record(int id, const char *name, const char *score);

// The known table: record 0 Centipede (1A21) 000276, record 1 a nameless record of id 0A31,
// whose cartridge title "Batman & Robin" needs escaping in HTML, with the score 12:34, record 2
// "Frog  <Hop> & 2" (id 7777, no title) 9990; records 3-9 empty.
std::vector<uint8_t> score_table();

// The 643-byte reply to 05 FA: 06 F9, the table, the checksum (all bytes sum to 0xFF).
std::vector<uint8_t> table_reply(const std::vector<uint8_t> &table);

// Writes the cartridge header into a slot image at offset 0 (the header's place, 0x40000, in a
// mirrored 32 KB image): signature, the letter C, and the title padded with blanks.
void write_header(std::vector<uint8_t> &image, const std::string &title);

// The cartridge: a 32 KB image with the header titled "PCConnect" and the program at its start.
// Empty when assembling failed.
std::vector<uint8_t> cartridge(const std::vector<uint8_t> &table = score_table());

// internal.bin (4096 bytes) that selects slot 0, maps the cartridge's first bank at CPU 0x2000
// and jumps there.
std::vector<uint8_t> boot_firmware();

} // namespace pcconnect
