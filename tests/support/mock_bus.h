// A flat 64 KB memory standing in for the console's bus in CPU-level tests and benchmarks.
// It plugs into the CPU through the same three hooks the console installs, and records every
// hook call (kind, address, value) so a test can check what the CPU did on the bus and in
// which order. Single instance, like the CPU it serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <vector>

enum class mock_bus_kind : uint8_t { read, write, halt };

struct mock_bus_call {
    mock_bus_kind kind;
    uint16_t address; // 0 for halt
    uint8_t value; // byte read or written; 0 for halt
    bool operator==(const mock_bus_call &o) const { return kind == o.kind && address == o.address && value == o.value; }
};

// Lets GoogleTest print trace entries as "W 001E=08" instead of raw bytes.
void PrintTo(const mock_bus_call &call, std::ostream *os);

// Entries kept at most; a run that goes past it stops recording and sets the overflow flag,
// so a long benchmark with tracing left on cannot eat all memory.
constexpr size_t MOCK_BUS_TRACE_LIMIT = 1u << 20;

// Zeroes the memory, clears the trace and counters, turns tracing on and calls cpu_init with
// the mock's hooks (the halt hook only when with_halt_hook is true). Call first in every test.
void mock_bus_install(bool with_halt_hook = true);

// The 64 KB behind the hooks; tests may read and write it directly (no trace entry).
uint8_t *mock_bus_memory();
uint8_t mock_bus_peek(uint16_t address);
void mock_bus_poke(uint16_t address, uint8_t value);
// Big-endian word, as the console stores words (high byte at the lower address).
uint16_t mock_bus_peek_word(uint16_t address);
void mock_bus_poke_word(uint16_t address, uint16_t value);
// Copies bytes to consecutive addresses from address on (wrapping at 0xFFFF).
void mock_bus_load(uint16_t address, const uint8_t *bytes, size_t count);
void mock_bus_load(uint16_t address, const std::vector<uint8_t> &bytes);
void mock_bus_load(uint16_t address, std::initializer_list<uint8_t> bytes);
void mock_bus_fill(uint8_t value);

// Trace of hook calls since the last clear.
const std::vector<mock_bus_call> &mock_bus_trace();
void mock_bus_clear_trace();
void mock_bus_set_trace(bool on);
bool mock_bus_trace_overflowed();
// Trace entries of one kind only (handy for comparing the write sequence of an instruction).
std::vector<mock_bus_call> mock_bus_trace_of(mock_bus_kind kind);

// Counters of hook calls since mock_bus_install, kept whether or not tracing is on.
uint64_t mock_bus_read_count();
uint64_t mock_bus_write_count();
uint64_t mock_bus_halt_count();

// The hooks themselves, for tests that install them by hand.
uint8_t mock_bus_read(uint16_t address);
void mock_bus_write(uint16_t address, uint8_t value);
void mock_bus_halt(void);
