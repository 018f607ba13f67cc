/*
 * Plays the memory bus of the CPU under test: 64 KiB of plain memory with counters and a trace of
 * what the CPU did. Installing clears all of it and hands the read, write and halt functions to
 * the CPU; these count and trace each access. The peek, poke, load and fill helpers touch the
 * memory directly, so a test can set up and inspect it without changing counts or trace. There is
 * one bus for the whole program, so each test should install it afresh.
 */
#include "support/mock_bus.h"

#include "core/cpu.h"

#include <cstdio>
#include <cstring>
#include <ostream>

void PrintTo(const mock_bus_call &call, std::ostream *os)
{
    char text[32];
    if (call.kind == mock_bus_kind::halt)
        std::snprintf(text, sizeof text, "HALT");
    else
        std::snprintf(text, sizeof text, "%c %04X=%02X", call.kind == mock_bus_kind::read ? 'R' : 'W', call.address,
                      call.value);
    *os << text;
}

static struct {
    uint8_t memory[0x10000];
    std::vector<mock_bus_call> trace;
    bool tracing;
    bool overflowed;
    uint64_t reads, writes, halts;
} bus;

static void record(mock_bus_kind kind, uint16_t address, uint8_t value)
{
    if (!bus.tracing)
        return;
    // A full trace keeps its oldest entries and drops new ones; the flag tells the test that the
    // record is incomplete.
    if (bus.trace.size() >= MOCK_BUS_TRACE_LIMIT) {
        bus.overflowed = true;
        return;
    }
    bus.trace.push_back(mock_bus_call{kind, address, value});
}

uint8_t mock_bus_read(uint16_t address)
{
    uint8_t v = bus.memory[address];
    bus.reads++;
    record(mock_bus_kind::read, address, v);
    return v;
}

void mock_bus_write(uint16_t address, uint8_t value)
{
    bus.memory[address] = value;
    bus.writes++;
    record(mock_bus_kind::write, address, value);
}

void mock_bus_halt(void)
{
    bus.halts++;
    record(mock_bus_kind::halt, 0, 0);
}

void mock_bus_install(bool with_halt_hook)
{
    std::memset(bus.memory, 0, sizeof bus.memory);
    bus.trace.clear();
    bus.tracing = true;
    bus.overflowed = false;
    bus.reads = bus.writes = bus.halts = 0;
    // Without the hook the CPU gets a null pointer, and halts are neither counted nor traced.
    cpu_init(mock_bus_read, mock_bus_write, with_halt_hook ? mock_bus_halt : nullptr);
}

uint8_t *mock_bus_memory()
{
    return bus.memory;
}
uint8_t mock_bus_peek(uint16_t address)
{
    return bus.memory[address];
}
void mock_bus_poke(uint16_t address, uint8_t value)
{
    bus.memory[address] = value;
}

uint16_t mock_bus_peek_word(uint16_t address)
{
    // High byte first: 12 at the address and 34 after it give 1234 (hex). The cast wraps, so a
    // word at FFFF takes its low byte from 0000.
    return (uint16_t)(bus.memory[address] << 8 | bus.memory[(uint16_t)(address + 1)]);
}

void mock_bus_poke_word(uint16_t address, uint16_t value)
{
    bus.memory[address] = (uint8_t)(value >> 8);
    bus.memory[(uint16_t)(address + 1)] = (uint8_t)value;
}

void mock_bus_load(uint16_t address, const uint8_t *bytes, size_t count)
{
    for (size_t i = 0; i < count; i++)
        bus.memory[(uint16_t)(address + i)] = bytes[i];
}

void mock_bus_load(uint16_t address, const std::vector<uint8_t> &bytes)
{
    mock_bus_load(address, bytes.data(), bytes.size());
}

void mock_bus_load(uint16_t address, std::initializer_list<uint8_t> bytes)
{
    mock_bus_load(address, bytes.begin(), bytes.size());
}

void mock_bus_fill(uint8_t value)
{
    std::memset(bus.memory, value, sizeof bus.memory);
}

const std::vector<mock_bus_call> &mock_bus_trace()
{
    // This is the live list, not a copy: further bus calls, clearing or installing change it.
    return bus.trace;
}

void mock_bus_clear_trace()
{
    // The counters keep their values; only installing sets them back to 0.
    bus.trace.clear();
    bus.overflowed = false;
}

void mock_bus_set_trace(bool on)
{
    // Turning the trace off keeps the entries made so far, and the counters go on.
    bus.tracing = on;
}
bool mock_bus_trace_overflowed()
{
    return bus.overflowed;
}

std::vector<mock_bus_call> mock_bus_trace_of(mock_bus_kind kind)
{
    std::vector<mock_bus_call> out;
    for (const mock_bus_call &c : bus.trace)
        if (c.kind == kind)
            out.push_back(c);
    return out;
}

uint64_t mock_bus_read_count()
{
    return bus.reads;
}
uint64_t mock_bus_write_count()
{
    return bus.writes;
}
uint64_t mock_bus_halt_count()
{
    return bus.halts;
}
