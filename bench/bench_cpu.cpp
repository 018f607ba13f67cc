// CPU interpreter throughput: a mixed instruction stream (register and memory
// ALU, word arithmetic, pointer loads, bit branches, calls, stack, multiply,
// loops) on a flat 64 KB bus, reporting emulated instructions and cycles per
// second. The plain bus has no side effects, so the figure is the interpreter's
// own cost plus the hook calls every step makes (reloads and write-back).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "core/cpu.h"
#include "support/mock_bus.h"
#include "support/sm85_asm.h"

namespace {

uint8_t flat[65536];

uint8_t flat_read(uint16_t a)
{
    return flat[a];
}
void flat_write(uint16_t a, uint8_t v)
{
    flat[a] = v;
}
void flat_halt(void) { }

// The stream, assembled at the reset address. It loops for ever.
bool assemble_stream(uint8_t *memory)
{
    sm85::Asm a(0x1020);
    a.mov_R_i(0x1D, 0xF0); // stack in internal RAM
    a.mov_R_i(0x1F, 0x00);
    a.label("start");
    a.mov_r_i(0, 200);
    a.movw_rr_i(2, 0x0300); // r2:r3 pointer into RAM
    a.label("loop");
    a.add_r_r(1, 5);
    a.mov_r_pp(4, sm85::at_inc(2));
    a.xor_R_i(0x80, 0x55);
    a.addw_R_i(0x82, 0x1234);
    a.call("sub");
    a.inc_R(0x84);
    a.bbs_R(0x84, 0, "skip");
    a.sub_R_R(0x85, 0x80);
    a.label("skip");
    a.cmp_R_i(0x85, 3);
    a.br(sm85::cc::z, "eq");
    a.mult_R_i(0x86, 7);
    a.label("eq");
    a.mov_p_r(sm85::at(6), 1);
    a.dbnz(0, "loop");
    a.jmp("start");
    a.label("sub");
    a.push_R(0x80);
    a.rl_R(0x81);
    a.pop_R(0x88);
    a.ret();
    a.load_into(memory);
    return a.ok();
}

void run(benchmark::State &state, uint8_t *memory)
{
    cpu_reset();
    if (!assemble_stream(memory)) {
        state.SkipWithError("the instruction stream does not assemble");
        return;
    }
    uint64_t instructions = 0;
    uint64_t cycles = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; i++)
            cycles += (uint64_t)cpu_step();
        instructions += 10000;
    }
    state.counters["instructions/s"] = benchmark::Counter((double)instructions, benchmark::Counter::kIsRate);
    state.counters["cycles/s"] = benchmark::Counter((double)cycles, benchmark::Counter::kIsRate);
    state.counters["cycles/instruction"] = (double)cycles / (double)instructions;
}

void BM_CpuMixedFlatBus(benchmark::State &state)
{
    std::memset(flat, 0, sizeof flat);
    cpu_init(flat_read, flat_write, flat_halt);
    run(state, flat);
}
BENCHMARK(BM_CpuMixedFlatBus);

// The same flat bus handed to the CPU as its register page and read pages, the way the
// console offers its own: register bytes, the write-back and plain reads go straight to
// memory, only other writes call the hook.
const uint8_t *flat_pages[256];

void BM_CpuMixedFlatBusDirect(benchmark::State &state)
{
    std::memset(flat, 0, sizeof flat);
    cpu_init(flat_read, flat_write, flat_halt);
    // Page 0 stays with the hooks: it holds the register window.
    for (int k = 1; k < 256; k++)
        flat_pages[k] = flat + k * 256;
    cpu_set_register_page(flat);
    cpu_set_read_pages(flat_pages);
    run(state, flat);
}
BENCHMARK(BM_CpuMixedFlatBusDirect);

void BM_CpuMixedMockBus(benchmark::State &state)
{
    mock_bus_install();
    mock_bus_set_trace(false);
    run(state, mock_bus_memory());
}
BENCHMARK(BM_CpuMixedMockBus);

} // namespace

BENCHMARK_MAIN();
