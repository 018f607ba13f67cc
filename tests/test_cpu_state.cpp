// CPU record, register window, bus access rules, reset, the step's reload and
// write-back, interrupts and halt. Instruction semantics live in test_cpu_ops.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cpu.h"
#include "support/mock_bus.h"

namespace {

mock_bus_call Rd(uint16_t a, uint8_t v)
{
    return {mock_bus_kind::read, a, v};
}
mock_bus_call Wr(uint16_t a, uint8_t v)
{
    return {mock_bus_kind::write, a, v};
}
// The address and value are fixed at zero because a halt has neither, yet both fields take part
// when a trace is compared with an expected list.
mock_bus_call Halt()
{
    return {mock_bus_kind::halt, 0, 0};
}

// The 17 writes of a PS0 write: the register itself, then the window mirror.
void append_ps0_write(std::vector<mock_bus_call> &t, uint8_t ps0)
{
    t.push_back(Wr(0x1E, ps0));
    // The mirror bytes are read from the register file as it stands at this moment, so call this
    // after the write or step under test and before anything else changes the registers.
    const cpu_state *c = cpu_get_state();
    // The top five bits of PS0 give the window's first register, so 0x08 selects bytes 8 to 23.
    // The low three bits are masked off and do not move the window.
    for (uint16_t n = 0; n < 16; n++)
        t.push_back(Wr(n, c->register_file[(ps0 & 0xF8) + n]));
}

// Starts each test from a freshly reset CPU on the mock bus with an empty trace, so expected call
// lists need not begin with the writes of the reset itself.
class CpuState : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the install zeroes the whole CPU record, the reset then sets pc and
        // writes its registers to the bus, and the trace is cleared last to drop those writes.
        mock_bus_install();
        cpu_reset();
        mock_bus_clear_trace();
    }
    cpu_state *st() { return cpu_get_state(); }
    // Fills the register file with a recognisable pattern (byte i = i ^ 0xA5).
    void pattern_registers()
    {
        // 264 is the highest window base, 248, plus its 16 bytes. The pattern gives neighbouring
        // registers different values (byte 0 is 0xA5, byte 8 is 0xAD), so a mirror taken from the
        // wrong base fails the comparison. The record is filled directly, without bus calls.
        for (int i = 0; i < 264; i++)
            st()->register_file[i] = (uint8_t)(i ^ 0xA5);
    }
};

TEST_F(CpuState, RecordSizeAndInitZeroesEverything)
{
    EXPECT_EQ(cpu_state_size(), 292u);
    // Dirties the whole record, padding included, so that a byte the install fails to zero is
    // noticed.
    std::memset(st(), 0x5A, sizeof(cpu_state));
    mock_bus_install();
    // The 0xEE fill does the same for the save: a byte it did not copy would stay 0xEE.
    std::vector<uint8_t> bytes(292, 0xEE);
    cpu_save_state(bytes.data());
    EXPECT_EQ(bytes, std::vector<uint8_t>(292, 0));
    EXPECT_EQ(mock_bus_read_count() + mock_bus_write_count() + mock_bus_halt_count(), 0u);
}

TEST_F(CpuState, SaveAndLoadKeepEveryByteIncludingPadding)
{
    std::vector<uint8_t> in(292);
    // The factor 7 is odd, so values repeat only after 256 bytes and swapped neighbours are
    // noticed. Here pc becomes 0x0A03 from bytes 0x03 and 0x0A, and sp becomes 0x5049 from bytes
    // 0x49 and 0x50.
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (uint8_t)(i * 7 + 3);
    cpu_load_state(in.data());
    std::vector<uint8_t> out(292, 0);
    cpu_save_state(out.data());
    EXPECT_EQ(in, out);
    // Multi-byte fields are little-endian in the record.
    EXPECT_EQ(cpu_pc(), (uint16_t)(in[0] | in[1] << 8));
    EXPECT_EQ(st()->sp, (uint16_t)(in[10] | in[11] << 8));
    // Loading a state changes the record alone; the registers held by the bus keep their values.
    EXPECT_EQ(mock_bus_trace().size(), 0u);
}

TEST_F(CpuState, ResetWritesItsRegistersInOrderAndKeepsStackPointer)
{
    // Everything gets a nonzero value first, which separates fields the reset clears from those it
    // must keep: sp, op_address and the padding.
    pattern_registers();
    st()->sp = 0x1234;
    st()->op_address = 0x4321;
    st()->pc = 0x7777;
    st()->halted = 1;
    st()->special_requests = 0x0601;
    st()->reserved0 = 9;
    st()->reserved1 = 9;
    st()->ps0 = 0x33;
    st()->ie0 = st()->ie1 = st()->ir0 = st()->ir1 = st()->sys = st()->ckc = st()->ps1 = 0x77;
    st()->pad0 = 0x11;
    st()->pad2[1] = 0x22;
    mock_bus_clear_trace();

    cpu_reset();

    // PS0 (0x1E) and the stack pointer halves (0x1C, 0x1D) are absent. The reset zeroes the ps0
    // copy and the register file inside the record, so no window mirror appears on the bus either.
    const std::vector<mock_bus_call> expected = {
        Wr(0x10, 0x00), Wr(0x11, 0x00), Wr(0x12, 0x00), Wr(0x13, 0x00), Wr(0x14, 0xFF), Wr(0x15, 0xFF), Wr(0x16, 0xFF),
        Wr(0x17, 0x00), Wr(0x19, 0x00), Wr(0x1A, 0x00), Wr(0x1F, 0x00), Wr(0x2B, 0xFF), Wr(0x2D, 0x42), Wr(0x5F, 0x38),
    };
    EXPECT_EQ(mock_bus_trace(), expected);
    // 0x1020 is the first address after the interrupt vectors, which fill 0x1000 to 0x101F.
    EXPECT_EQ(cpu_pc(), 0x1020);
    EXPECT_EQ(cpu_is_halted(), 0);
    EXPECT_EQ(st()->special_requests, 0);
    EXPECT_EQ(st()->reserved0, 0);
    EXPECT_EQ(st()->reserved1, 0);
    EXPECT_EQ(st()->ps0, 0);
    EXPECT_EQ(st()->ie0 | st()->ie1 | st()->ir0 | st()->ir1 | st()->sys | st()->ckc | st()->ps1, 0);
    EXPECT_EQ(st()->sp, 0x1234);
    EXPECT_EQ(st()->op_address, 0x4321);
    EXPECT_EQ(st()->pad0, 0x11);
    EXPECT_EQ(st()->pad2[1], 0x22);
    for (int i = 0; i < 264; i++)
        ASSERT_EQ(st()->register_file[i], 0) << i;
}

TEST_F(CpuState, WindowAccessGoesToRegisterFileAndWritesAlsoReachTheBus)
{
    // Setting the field directly avoids the PS0 write and its mirror in the trace. The window now
    // starts at register 8, so address 0x03 is register 8 + 3 = 11.
    st()->ps0 = 0x08;
    cpu_write_byte(0x03, 0x55);
    EXPECT_EQ(st()->register_file[11], 0x55);
    EXPECT_EQ(mock_bus_trace(), std::vector<mock_bus_call>{Wr(0x03, 0x55)});
    EXPECT_EQ(mock_bus_peek(0x03), 0x55);

    mock_bus_clear_trace();
    mock_bus_poke(0x03, 0x99); // the bus copy is never read back
    EXPECT_EQ(cpu_read_byte(0x03), 0x55);
    EXPECT_TRUE(mock_bus_trace().empty());

    // 0x10 is the first address past the 16-byte window, so this read must come from the bus.
    mock_bus_poke(0x10, 0x66);
    EXPECT_EQ(cpu_read_byte(0x10), 0x66);
    EXPECT_EQ(mock_bus_trace(), std::vector<mock_bus_call>{Rd(0x10, 0x66)});
}

TEST_F(CpuState, Ps0WriteMovesTheWindowAndMirrorsIt)
{
    pattern_registers();
    cpu_write_byte(0x1E, 0x08);
    std::vector<mock_bus_call> expected;
    append_ps0_write(expected, 0x08);
    // This has to be an ASSERT: the fixed indexes 1 and 16 below would run past the end of a
    // shorter trace.
    ASSERT_EQ(mock_bus_trace().size(), 17u);
    EXPECT_EQ(mock_bus_trace(), expected);
    EXPECT_EQ(mock_bus_trace()[1], Wr(0x00, st()->register_file[8]));
    EXPECT_EQ(mock_bus_trace()[16], Wr(0x0F, st()->register_file[23]));
    EXPECT_EQ(st()->ps0, 0x08);
    // The highest window reaches the last byte of the file.
    cpu_write_byte(0x1E, 0xFF);
    // 0xFF masked with 0xF8 is 248, and address 0x0F adds 15, which gives 263.
    EXPECT_EQ(cpu_read_byte(0x0F), st()->register_file[263]);
}

TEST_F(CpuState, WritesUpdateTheCopiesOfSpecialRegisters)
{
    struct {
        uint16_t address;
        uint8_t cpu_state::*field;
    } cases[] = {
        {0x10, &cpu_state::ie0}, {0x11, &cpu_state::ie1}, {0x12, &cpu_state::ir0}, {0x13, &cpu_state::ir1},
        {0x19, &cpu_state::sys}, {0x1A, &cpu_state::ckc}, {0x1F, &cpu_state::ps1},
    };
    // The value grows by 0x11 per case (0x21, 0x32, up to 0x87), so no two registers share one and
    // a write that lands in the wrong copy is noticed.
    uint8_t v = 0x21;
    for (const auto &c : cases) {
        cpu_write_byte(c.address, v);
        EXPECT_EQ(st()->*(c.field), v) << std::hex << c.address;
        EXPECT_EQ(mock_bus_peek(c.address), v);
        v = (uint8_t)(v + 0x11);
    }
    // Writes elsewhere touch no copy.
    cpu_state before = *st();
    cpu_write_byte(0x18, 0xAB);
    cpu_write_byte(0x1B, 0xAB);
    cpu_write_byte(0x20, 0xAB);
    EXPECT_EQ(std::memcmp(&before, st(), sizeof before), 0);
}

TEST_F(CpuState, StackPointerWritesReloadFromTheBus)
{
    // 8-bit stack: SPH is ignored.
    mock_bus_poke(0x1D, 0x42);
    // Writing either half triggers a reload of sp. SYS bit 0x40 is still clear after the reset, so
    // sp comes from SPL alone, although it was SPH that was written.
    cpu_write_byte(0x1C, 0x12);
    EXPECT_EQ(st()->sp, 0x0042);
    EXPECT_EQ(mock_bus_trace(), (std::vector<mock_bus_call>{Wr(0x1C, 0x12), Rd(0x1D, 0x42)}));

    // 16-bit stack: SPH x 256 + SPL as the bus holds them after the write.
    cpu_write_byte(0x19, 0x40);
    mock_bus_clear_trace();
    // SPH still holds 0x12 from the write above, so sp is 0x12 x 256 + 0x80 = 0x1280. SPL is read
    // before SPH.
    cpu_write_byte(0x1D, 0x80);
    EXPECT_EQ(st()->sp, 0x1280);
    EXPECT_EQ(mock_bus_trace(), (std::vector<mock_bus_call>{Wr(0x1D, 0x80), Rd(0x1D, 0x80), Rd(0x1C, 0x12)}));
}

TEST_F(CpuState, WordsAreBigEndianAndWrapAcrossTheWindow)
{
    st()->register_file[0] = 0x34;
    mock_bus_poke(0xFFFF, 0x12);
    // The address of the second byte wraps at 16 bits: 0xFFFF + 1 is 0x0000, which lies in the
    // window. The low byte therefore comes from r0 and causes no bus read.
    EXPECT_EQ(cpu_read_word(0xFFFF), 0x1234);
    EXPECT_EQ(mock_bus_trace(), std::vector<mock_bus_call>{Rd(0xFFFF, 0x12)});

    st()->register_file[15] = 0xAB;
    mock_bus_poke(0x10, 0xCD);
    // The opposite crossing: the high byte is r15, the last one in the window, and the low byte
    // comes from the bus at 0x10.
    EXPECT_EQ(cpu_read_word(0x000F), 0xABCD);

    mock_bus_clear_trace();
    cpu_write_word(0xFFFF, 0xBEEF);
    EXPECT_EQ(mock_bus_peek(0xFFFF), 0xBE);
    EXPECT_EQ(st()->register_file[0], 0xEF);
    EXPECT_EQ(mock_bus_trace(), (std::vector<mock_bus_call>{Wr(0xFFFF, 0xBE), Wr(0x0000, 0xEF)}));
}

// ---------------------------------------------------------------------------
// The step: fetch, reload, write-back
// ---------------------------------------------------------------------------

TEST_F(CpuState, StepReloadsSpecialRegistersAndWritesThemBack)
{
    pattern_registers();
    mock_bus_poke(0x1020, 0xF2); // NOP
    mock_bus_poke(0x1D, 0x80);
    mock_bus_poke(0x1E, 0x08);
    mock_bus_poke(0x1F, 0x01);
    mock_bus_clear_trace();

    EXPECT_EQ(cpu_step(), 2);

    // The opcode is fetched before PS0 is reloaded from the bus. In the reload SYS comes first,
    // because its bit 0x40 decides whether SPH is read as well. SYS is not written back, whereas
    // SPL, PS0 with its mirror, and PS1 are, even after a NOP.
    std::vector<mock_bus_call> expected = {
        Rd(0x12, 0),      Rd(0x13, 0), // interrupt check: nothing requested
        Rd(0x1020, 0xF2), // fetch
        Rd(0x19, 0),      Rd(0x1E, 0x08), Rd(0x1F, 0x01), Rd(0x1D, 0x80), Wr(0x1D, 0x80),
    };
    append_ps0_write(expected, 0x08);
    expected.push_back(Wr(0x1F, 0x01));
    EXPECT_EQ(mock_bus_trace(), expected);
    EXPECT_EQ(cpu_pc(), 0x1021);
    EXPECT_EQ(st()->op_address, 0x1020);
    EXPECT_EQ(st()->sp, 0x80);
    EXPECT_EQ(st()->ps0, 0x08);
    EXPECT_EQ(st()->ps1, 0x01);
}

TEST_F(CpuState, SixteenBitStackAddsSphToReloadAndWriteBack)
{
    mock_bus_poke(0x1020, 0xF2);
    mock_bus_poke(0x19, 0x40);
    mock_bus_poke(0x1C, 0x12);
    mock_bus_poke(0x1D, 0x34);
    mock_bus_clear_trace();

    cpu_step();

    // The two directions differ in order: the reload reads SPL and then SPH, while the write-back
    // sends SPH and then SPL.
    std::vector<mock_bus_call> expected = {
        Rd(0x12, 0), Rd(0x13, 0),    Rd(0x1020, 0xF2), Rd(0x19, 0x40), Rd(0x1E, 0),
        Rd(0x1F, 0), Rd(0x1D, 0x34), Rd(0x1C, 0x12),   Wr(0x1C, 0x12), Wr(0x1D, 0x34),
    };
    append_ps0_write(expected, 0);
    expected.push_back(Wr(0x1F, 0));
    EXPECT_EQ(mock_bus_trace(), expected);
    EXPECT_EQ(st()->sp, 0x1234);
}

TEST_F(CpuState, WriteBackCarriesInstructionChangesToTheBus)
{
    // PUSH 0x20 (8-bit stack at 0x00): the byte lands at 0xFF and SPL becomes 0xFF.
    mock_bus_load(0x1020, {0x0E, 0x20});
    mock_bus_poke(0x20, 0x5C);
    EXPECT_EQ(cpu_step(), 10);
    EXPECT_EQ(mock_bus_peek(0xFF), 0x5C);
    EXPECT_EQ(mock_bus_peek(0x1D), 0xFF);

    // MOV PS0,#0x10 changes only the record; the bus and the mirror follow at write-back.
    pattern_registers();
    // The PUSH took two bytes, so the next opcode is fetched from 0x1022.
    mock_bus_load(0x1022, {0x2E, 0x10});
    mock_bus_clear_trace();
    EXPECT_EQ(cpu_step(), 4);
    auto writes = mock_bus_trace_of(mock_bus_kind::write);
    // SPL is still 0xFF from the PUSH. With PS0 at 0x10 the mirror must show registers 16 to 31,
    // which the pattern has just made nonzero.
    std::vector<mock_bus_call> expected = {Wr(0x1D, 0xFF)};
    append_ps0_write(expected, 0x10);
    expected.push_back(Wr(0x1F, 0));
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(mock_bus_peek(0x1E), 0x10);
}

TEST_F(CpuState, FetchFromTheWindowUsesRegistersForOpcodeAndOperands)
{
    // pc = 0x0005: r5 holds MOV r0,#n (C0) and r6 the immediate.
    st()->pc = 0x0005;
    st()->register_file[5] = 0xC0;
    st()->register_file[6] = 0x77;
    EXPECT_EQ(cpu_step(), 4);
    EXPECT_EQ(st()->register_file[0], 0x77);
    EXPECT_EQ(cpu_pc(), 0x0007);
    // Only reads are checked, because the write-back legitimately mirrors the window to addresses
    // 0x00 to 0x0F.
    for (const auto &c : mock_bus_trace()) {
        if (c.kind == mock_bus_kind::read) {
            EXPECT_GE(c.address, 0x10) << "window bytes come from the file";
        }
    }
}

TEST_F(CpuState, InstructionMovingTheWindowUsesItAtOnce)
{
    // MOV 0x1E,#0x10 then, in a later step, MOV r0,#n writes the new window.
    mock_bus_load(0x1020, {0x58, 0x10, 0x1E, 0xC0, 0x99});
    // In this encoding the immediate 0x10 comes before the address 0x1E. The instruction is three
    // bytes long, so the second step starts at 0x1023.
    EXPECT_EQ(cpu_step(), 6);
    EXPECT_EQ(st()->ps0, 0x10);
    cpu_step();
    // With the window at 0x10, r0 is register_file[0x10]. Register 0 must keep the zero from the
    // reset.
    EXPECT_EQ(st()->register_file[0x10], 0x99);
    EXPECT_EQ(st()->register_file[0x00], 0x00);
}

// ---------------------------------------------------------------------------
// Interrupts
// ---------------------------------------------------------------------------

class CpuIrq : public CpuState {
protected:
    void SetUp() override
    {
        // The base setup must run first, since it installs the bus whose memory is filled below.
        CpuState::SetUp();
        // Every vector points to its own handler holding NOPs.
        for (uint16_t v = 0x1000; v < 0x1020; v += 2)
            mock_bus_poke_word(v, (uint16_t)(0x2000 + (v - 0x1000) * 0x10));
        // Handlers lie 0x20 bytes apart: vector 0x1002 leads to 0x2020 and the last one, 0x101E,
        // to 0x21E0. The NOPs therefore have to run up to 0x2200.
        for (uint16_t a = 0x2000; a < 0x2200; a++)
            mock_bus_poke(a, 0xF2);
        mock_bus_poke(0x1020, 0xF2);
        mock_bus_poke(0x1D, 0x80);
        // Tests look at the growth since this snapshot, so they do not depend on what the global
        // counters held before.
        std::memcpy(taken_before, irq_taken_count, sizeof taken_before);
    }
    static uint16_t handler(uint16_t vector) { return (uint16_t)(0x2000 + (vector - 0x1000) * 0x10); }
    uint32_t taken(unsigned source) const { return irq_taken_count[source] - taken_before[source]; }
    uint32_t taken_before[IRQ_SOURCE_COUNT];
};

TEST_F(CpuIrq, EntrySequencePushesFrameAndRunsFirstHandlerInstruction)
{
    mock_bus_poke(0x12, 0x40); // TIM0 requested
    mock_bus_poke(0x10, 0x40); // and enabled
    mock_bus_poke(0x1F, 0x81); // C and I set
    mock_bus_clear_trace();

    EXPECT_EQ(cpu_step(), 2); // entering costs nothing; the handler's NOP is 2

    std::vector<mock_bus_call> expected = {
        Rd(0x12, 0x40), Rd(0x13, 0),    Rd(0x1F, 0x81), Rd(0x10, 0x40),   Rd(0x11, 0),      Rd(0x1E, 0),
        Wr(0x12, 0x00), Rd(0x1D, 0x80), Rd(0x19, 0),    Rd(0x1F, 0x81),   Wr(0x7F, 0x20),   Wr(0x7E, 0x10),
        Wr(0x7D, 0x81), Wr(0x1F, 0x80), Wr(0x1D, 0x7D), Rd(0x1002, 0x20), Rd(0x1003, 0x20), Rd(0x2020, 0xF2),
        Rd(0x19, 0),    Rd(0x1E, 0),    Rd(0x1F, 0x80), Rd(0x1D, 0x7D),   Wr(0x1D, 0x7D),
    };
    append_ps0_write(expected, 0);
    expected.push_back(Wr(0x1F, 0x80));
    EXPECT_EQ(mock_bus_trace(), expected);
    EXPECT_EQ(cpu_pc(), 0x2021);
    EXPECT_EQ(st()->ir0, 0);
    EXPECT_EQ(taken(IRQ_TIM0), 1u);
}

TEST_F(CpuIrq, PriorityLevelAndMaskDecideWhichRequestIsTaken)
{
    // Within a register the higher bit wins, and IR0 goes before IR1. The vector follows from the
    // bit: 0x1000 + 2 x (7 - bit) for IR0, and the same from 0x1010 for IR1. PIO is bit 2, so it
    // gets 0x1010 + 10 = 0x101A.
    struct Case {
        const char *name;
        // The interrupt level is the low three bits of ps0, the part the window ignores: 0x0E
        // means level 6 with the window at register 8. EXT is taken at level 6 but held at 7, and
        // PIO is taken at 1 but held at 2.
        uint8_t ir0, ir1, ie0, ie1, ps0, ps1;
        int source; // -1: nothing taken
        uint16_t vector;
        uint8_t ir0_after, ir1_after;
    } cases[] = {
        {"dma beats uart", 0x88, 0, 0x88, 0, 0, 1, IRQ_DMA, 0x1000, 0x08, 0},
        {"tim0 alone", 0x40, 0, 0x40, 0, 0, 1, IRQ_TIM0, 0x1002, 0, 0},
        {"ext", 0x10, 0, 0x10, 0, 0, 1, IRQ_EXT, 0x1006, 0, 0},
        {"uart", 0x08, 0, 0x08, 0, 0, 1, IRQ_UART, 0x1008, 0, 0},
        {"lcdc", 0x01, 0, 0x01, 0, 0, 1, IRQ_LCDC, 0x100E, 0, 0},
        {"tim1", 0, 0x40, 0, 0x40, 0, 1, IRQ_TIM1, 0x1012, 0, 0},
        {"ck", 0, 0x10, 0, 0x10, 0, 1, IRQ_CK, 0x1016, 0, 0},
        {"pio", 0, 0x04, 0, 0x04, 0, 1, IRQ_PIO, 0x101A, 0, 0},
        {"ir0 before ir1", 0x01, 0x40, 0x01, 0x40, 0, 1, IRQ_LCDC, 0x100E, 0, 0x40},
        {"disabled one skipped", 0x41, 0, 0x01, 0, 0, 1, IRQ_LCDC, 0x100E, 0x40, 0},
        {"I clear holds all", 0xC0, 0x54, 0xFF, 0xFF, 0, 0, -1, 0, 0xC0, 0x54},
        {"not enabled", 0x40, 0, 0x80, 0, 0, 1, -1, 0, 0x40, 0},
        {"level 7 takes tim0", 0x50, 0, 0x50, 0, 7, 1, IRQ_TIM0, 0x1002, 0x10, 0},
        {"level 7 holds ext", 0x10, 0, 0x10, 0, 7, 1, -1, 0, 0x10, 0},
        {"level 6 takes ext", 0x10, 0, 0x10, 0, 0x0E, 1, IRQ_EXT, 0x1006, 0, 0},
        {"level 2 holds pio", 0, 0x04, 0, 0x04, 2, 1, -1, 0, 0, 0x04},
        {"level 1 takes pio", 0, 0x04, 0, 0x04, 1, 1, IRQ_PIO, 0x101A, 0, 0},
        {"unused request bits", 0x26, 0xAB, 0xFF, 0xFF, 0, 1, -1, 0, 0x26, 0xAB},
    };
    // Through the hooks, and with the bus's memory as the register page, which the
    // check reads straight.
    for (const bool page : {false, true})
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (page ? ", register page" : ", hooks"));
            // Each case needs a fresh CPU, bus and counter snapshot. This has to precede the
            // register page and the pokes below, because it installs the bus anew.
            SetUp();
            if (page)
                cpu_set_register_page(mock_bus_memory());
            mock_bus_poke(0x12, c.ir0);
            mock_bus_poke(0x13, c.ir1);
            mock_bus_poke(0x10, c.ie0);
            mock_bus_poke(0x11, c.ie1);
            mock_bus_poke(0x1E, c.ps0);
            mock_bus_poke(0x1F, c.ps1);
            cpu_step();
            EXPECT_EQ(mock_bus_peek(0x12), c.ir0_after);
            EXPECT_EQ(mock_bus_peek(0x13), c.ir1_after);
            if (c.source < 0) {
                // With nothing taken, the NOP at 0x1020 ran instead.
                EXPECT_EQ(cpu_pc(), 0x1021);
                for (unsigned s = 0; s < IRQ_SOURCE_COUNT; s++)
                    EXPECT_EQ(taken(s), 0u);
            } else {
                EXPECT_EQ(cpu_pc(), handler(c.vector) + 1);
                EXPECT_EQ(taken((unsigned)c.source), 1u);
                // The interrupt level is untouched; I is cleared.
                EXPECT_EQ(mock_bus_peek(0x1E), c.ps0);
                EXPECT_EQ(mock_bus_peek(0x1F) & CPU_FLAG_I, 0);
                // Sources up to IRQ_LCDC have their request bit in IR0 and the later maskable ones
                // in IR1, so the copy checked is the one whose bit was cleared.
                if (c.source <= (int)IRQ_LCDC) {
                    EXPECT_EQ(st()->ir0, c.ir0_after);
                } else {
                    EXPECT_EQ(st()->ir1, c.ir1_after);
                }
            }
        }
}

TEST_F(CpuIrq, SecondPendingRequestWaitsForIretAndIsTakenThen)
{
    mock_bus_poke(0x12, 0x88); // DMA and UART
    mock_bus_poke(0x10, 0x88);
    mock_bus_poke(0x1F, 0x01);
    mock_bus_poke(handler(0x1000), 0xF9); // the DMA handler returns at once
    cpu_step();
    EXPECT_EQ(taken(IRQ_DMA), 1u);
    EXPECT_EQ(mock_bus_peek(0x12), 0x08);
    EXPECT_EQ(cpu_pc(), 0x1020); // IRET ran in the same step, restoring I
    EXPECT_EQ(mock_bus_peek(0x1F), 0x01);
    EXPECT_EQ(mock_bus_peek(0x1D), 0x80);
    // UART is taken before the NOP at 0x1020 gets to run, because the interrupt check precedes the
    // fetch.
    cpu_step();
    EXPECT_EQ(taken(IRQ_UART), 1u);
    EXPECT_EQ(cpu_pc(), handler(0x1008) + 1);
}

TEST_F(CpuIrq, SpecialRequestsIgnoreMasksAndComeInOrderIllNmiWdt)
{
    mock_bus_poke(0x1F, 0x00); // I clear: special requests do not care
    cpu_set_irq(IRQ_WDT, 1);
    cpu_set_irq(IRQ_NMI, 1);
    cpu_set_irq(IRQ_ILL, 1);
    // ILL is bit 0, as the 0x0600 left after the first step shows. These requests live in the
    // record, so raising them causes no bus traffic.
    EXPECT_EQ(st()->special_requests, 0x0601);
    EXPECT_TRUE(mock_bus_trace().empty());

    cpu_step();
    EXPECT_EQ(taken(IRQ_ILL), 1u);
    EXPECT_EQ(cpu_pc(), handler(0x101E) + 1);
    EXPECT_EQ(st()->special_requests, 0x0600);
    cpu_step();
    // ILL and NMI share vector 0x101E, so pc is the same after both steps and only the counters
    // tell them apart.
    EXPECT_EQ(taken(IRQ_NMI), 1u);
    EXPECT_EQ(cpu_pc(), handler(0x101E) + 1);
    cpu_step();
    EXPECT_EQ(taken(IRQ_WDT), 1u);
    EXPECT_EQ(cpu_pc(), handler(0x101C) + 1);
    EXPECT_EQ(st()->special_requests, 0);
    // The three entries nest without a return, each pushing a 3-byte frame: 0x80 - 9 = 0x77.
    EXPECT_EQ(mock_bus_peek(0x1D), 0x80 - 9);

    cpu_set_irq(IRQ_NMI, 1);
    cpu_set_irq(IRQ_NMI, 0);
    EXPECT_EQ(st()->special_requests, 0);
}

TEST_F(CpuIrq, OtherSpecialBitsFromALoadedStateFallThroughToMaskableCheck)
{
    // This bit belongs to none of ILL, NMI and WDT. It must neither block the maskable check nor
    // be cleared by it.
    st()->special_requests = 0x0010;
    st()->halted = 1;
    mock_bus_poke(0x12, 0x40);
    mock_bus_poke(0x10, 0x40);
    mock_bus_poke(0x1F, 0x01);
    cpu_step();
    EXPECT_EQ(taken(IRQ_TIM0), 1u);
    EXPECT_EQ(st()->special_requests, 0x0010);
    EXPECT_EQ(cpu_is_halted(), 0);
}

TEST_F(CpuIrq, SetIrqForMaskableSourcesGoesThroughTheBus)
{
    mock_bus_poke(0x13, 0x80);
    cpu_set_irq(IRQ_CK, 1);
    // The request bit is changed by read-modify-write, so the 0x80 already in IR1 survives: 0x80 |
    // 0x10 = 0x90.
    EXPECT_EQ(mock_bus_trace(), (std::vector<mock_bus_call>{Rd(0x13, 0x80), Wr(0x13, 0x90)}));
    EXPECT_EQ(st()->ir1, 0x90);
    cpu_set_irq(IRQ_CK, 0);
    EXPECT_EQ(mock_bus_peek(0x13), 0x80);
    EXPECT_EQ(st()->ir1, 0x80);

    cpu_state before = *st();
    mock_bus_clear_trace();
    // Numbers that match no source are ignored: neither the record nor the bus changes.
    cpu_set_irq(11, 1);
    cpu_set_irq(1000, 1);
    EXPECT_EQ(std::memcmp(&before, st(), sizeof before), 0);
    EXPECT_TRUE(mock_bus_trace().empty());
}

TEST_F(CpuIrq, EntryWithAnEightBitStackNearZeroWrapsIntoTheWindow)
{
    mock_bus_poke(0x1D, 0x01);
    cpu_set_irq(IRQ_NMI, 1);
    cpu_step();
    // From SPL 0x01 the pushes go to 0x00, then wrap within 8 bits to 0xFF and 0xFE. Address
    // 0x0000 is in the window, so the first byte reaches the register file as well as the bus.
    EXPECT_EQ(st()->register_file[0], 0x20); // low byte of 0x1020 at 0x0000 = r0
    EXPECT_EQ(mock_bus_peek(0x0000), 0x20); // mirrored too
    EXPECT_EQ(mock_bus_peek(0x00FF), 0x10);
    EXPECT_EQ(mock_bus_peek(0x00FE), 0x00); // PS1
    EXPECT_EQ(mock_bus_peek(0x1D), 0xFE);
}

TEST_F(CpuIrq, EntryWithASixteenBitStackWritesBothHalves)
{
    mock_bus_poke(0x19, 0x40);
    cpu_write_byte(0x19, 0x40); // the record's SYS decides how the entry reloads sp
    mock_bus_poke(0x1C, 0x03);
    mock_bus_poke(0x1D, 0x00);
    mock_bus_poke(0x1F, 0x41);
    cpu_set_irq(IRQ_WDT, 1);
    mock_bus_clear_trace();
    cpu_step();
    // From 0x0300 the frame takes 0x02FF down to 0x02FD, so the borrow has to reach SPH: 0x03
    // becomes 0x02.
    EXPECT_EQ(mock_bus_peek_word(0x02FE), 0x1020);
    EXPECT_EQ(mock_bus_peek(0x02FD), 0x41);
    EXPECT_EQ(mock_bus_peek(0x1C), 0x02);
    EXPECT_EQ(mock_bus_peek(0x1D), 0xFD);
    EXPECT_EQ(st()->sp, 0x02FD);
}

TEST_F(CpuIrq, IretRestoresFlagsWithTheirInterruptEnable)
{
    mock_bus_poke(0x12, 0x01);
    mock_bus_poke(0x10, 0x01);
    mock_bus_poke(0x1F, 0xE5);
    mock_bus_poke(handler(0x100E), 0xFE); // DI
    mock_bus_poke(handler(0x100E) + 1, 0xF9); // IRET
    EXPECT_EQ(cpu_step(), 2);
    EXPECT_EQ(mock_bus_peek(0x1F), 0xE4);
    EXPECT_EQ(cpu_step(), 10);
    EXPECT_EQ(mock_bus_peek(0x1F), 0xE5);
    EXPECT_EQ(cpu_pc(), 0x1020);
    EXPECT_EQ(mock_bus_peek(0x1D), 0x80);
}

// ---------------------------------------------------------------------------
// Halt
// ---------------------------------------------------------------------------

TEST_F(CpuIrq, HaltCallsTheHookAndIdlesUntilARequestIsRaised)
{
    mock_bus_poke(0x1020, 0xF1); // HALT
    mock_bus_poke(0x1021, 0xC0); // MOV r0,#0x33
    mock_bus_poke(0x1022, 0x33);
    EXPECT_EQ(cpu_step(), 2);
    EXPECT_NE(cpu_is_halted(), 0);
    EXPECT_EQ(mock_bus_halt_count(), 1u);
    // Write-back follows the halt instruction as for any other.
    EXPECT_EQ(mock_bus_trace().back(), Wr(0x1F, 0));

    mock_bus_clear_trace();
    EXPECT_EQ(cpu_step(), 4);
    // An idle step still checks for interrupts, then calls the hook and stops there: no fetch, no
    // reload, no write-back, and pc stays where it is.
    EXPECT_EQ(mock_bus_trace(), (std::vector<mock_bus_call>{Rd(0x12, 0), Rd(0x13, 0), Halt()}));
    EXPECT_EQ(cpu_pc(), 0x1021);

    // TIM0 with I clear is not taken, but raising it wakes the CPU anyway.
    cpu_set_irq(IRQ_TIM0, 1);
    EXPECT_EQ(cpu_is_halted(), 0);
    EXPECT_EQ(cpu_step(), 4);
    EXPECT_EQ(st()->register_file[0], 0x33);
    EXPECT_EQ(mock_bus_peek(0x12), 0x40); // still pending
    EXPECT_EQ(taken(IRQ_TIM0), 0u);
}

TEST_F(CpuIrq, ClearingARequestDoesNotWake)
{
    st()->halted = 1;
    // Only raising a maskable request clears the halted flag; withdrawing one leaves the CPU
    // asleep.
    cpu_set_irq(IRQ_TIM0, 0);
    EXPECT_NE(cpu_is_halted(), 0);
}

TEST_F(CpuIrq, HaltedCpuWithoutHookStillIdles)
{
    mock_bus_install(false);
    // The install zeroed the record, so the reset is needed again to give pc and the registers
    // their start values.
    cpu_reset();
    st()->halted = 1;
    EXPECT_EQ(cpu_step(), 4);
    EXPECT_EQ(mock_bus_halt_count(), 0u);
}

TEST_F(CpuIrq, SpecialRequestWakesOnlyAtTheNextStep)
{
    st()->halted = 1;
    cpu_set_irq(IRQ_WDT, 1);
    // Unlike a maskable request, a special one leaves the halted flag alone when raised. The next
    // step takes it before idling, so the halt hook is not called.
    EXPECT_NE(cpu_is_halted(), 0);
    EXPECT_EQ(cpu_step(), 2);
    EXPECT_EQ(cpu_is_halted(), 0);
    EXPECT_EQ(cpu_pc(), handler(0x101C) + 1);
    EXPECT_EQ(taken(IRQ_WDT), 1u);
    EXPECT_EQ(mock_bus_halt_count(), 0u);
}

TEST_F(CpuIrq, AcceptedInterruptWakesAHaltedCpu)
{
    st()->halted = 1;
    // Poking the bus bypasses cpu_set_irq and its wake-up, so it is the step's own interrupt check
    // that has to end the halt.
    mock_bus_poke(0x12, 0x40);
    mock_bus_poke(0x10, 0x40);
    mock_bus_poke(0x1F, 0x01);
    EXPECT_EQ(cpu_step(), 2);
    EXPECT_EQ(cpu_is_halted(), 0);
    EXPECT_EQ(cpu_pc(), handler(0x1002) + 1);
    // The return address is the instruction after the halt.
    EXPECT_EQ(mock_bus_peek_word(0x7E), 0x1020);
}

} // namespace
