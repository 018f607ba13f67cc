// Instruction semantics of the SM85 interpreter, one operation group at a time: results and
// flags, every operand form and addressing mode, the odd flag rules and operand orders that
// the hardware has (each pinned here so nobody "fixes" it), the no-operation opcodes and the
// cycle table. Machine code comes from the test assembler, so its encodings are checked too.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "support/mock_bus.h"
#include "support/sm85_asm.h"

namespace {

using sm85::Asm;
using sm85::at;
using sm85::at_abs;
using sm85::at_dec;
using sm85::at_idx;
using sm85::at_inc;
using sm85::cc;
using sm85::Ptr;

constexpr uint8_t FC = CPU_FLAG_C, FZ = CPU_FLAG_Z, FS = CPU_FLAG_S, FV = CPU_FLAG_V, FD = CPU_FLAG_D, FH = CPU_FLAG_H,
                  FB = CPU_FLAG_B, FI = CPU_FLAG_I;

std::string hex(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%02X", v);
    return b;
}

std::string flag_text(uint8_t f)
{
    std::string s;
    const char *n = "CZSVDHBI";
    for (int i = 0; i < 8; i++)
        s += (f & (0x80 >> i)) ? n[i] : '-';
    return s + " (" + hex(f) + ")";
}

// Every test starts from a fresh mock bus and a reset CPU: window 0, level 0, 8-bit stack
// pointer 0, flags 0 (the step loads SYS, PS0, PS1 and the stack pointer from the bus).
class Ops : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    static void fresh()
    {
        mock_bus_install();
        cpu_reset();
        mock_bus_clear_trace();
    }
    static cpu_state *st() { return cpu_get_state(); }
    static int base() { return mock_bus_peek(0x1E) & 0xF8; }
    static uint8_t &reg(int n) { return st()->register_file[base() + n]; }
    // Register address R as the CPU sees it: the window for 0x00-0x0F, else the bus.
    static void set(int R, uint8_t v)
    {
        if (R < 16)
            reg(R) = v;
        else
            mock_bus_poke((uint16_t)R, v);
    }
    static uint8_t get(int R) { return R < 16 ? reg(R) : mock_bus_peek((uint16_t)R); }
    static void setw(int R, uint16_t v)
    {
        set(R, (uint8_t)(v >> 8));
        set(R + 1, (uint8_t)v);
    }
    static uint16_t getw(int R) { return (uint16_t)(get(R) << 8 | get(R + 1)); }
    static void flags(uint8_t f) { mock_bus_poke(0x1F, f); }
    static uint8_t flags() { return st()->ps1; }
    static void sp8(uint8_t v)
    {
        mock_bus_poke(0x19, 0);
        mock_bus_poke(0x1D, v);
    }
    static void sp16(uint16_t v)
    {
        mock_bus_poke(0x19, 0x40);
        mock_bus_poke(0x1C, (uint8_t)(v >> 8));
        mock_bus_poke(0x1D, (uint8_t)v);
    }

    // Assembles the code at `where`, loads it, points pc at it and runs one step.
    template <typename F>
    int exec(F emit, uint16_t where = 0x1020)
    {
        Asm a(where);
        emit(a);
        EXPECT_TRUE(a.finish()) << a.error();
        a.load_into(mock_bus_memory());
        end = a.end();
        st()->pc = where;
        mock_bus_clear_trace();
        return cpu_step();
    }
    uint16_t end = 0; // address after the last instruction assembled by exec

    static int writes_to(uint16_t address)
    {
        int n = 0;
        for (const mock_bus_call &c : mock_bus_trace())
            if (c.kind == mock_bus_kind::write && c.address == address)
                n++;
        return n;
    }
    // Data reads of the step, in order: the trace's reads after the opcode fetch, minus the
    // operand fetches (addresses from `from` to `end`) and the reloads of SYS, PS0, PS1, SPH, SPL.
    std::vector<uint16_t> data_reads(uint16_t from = 0x1020) const
    {
        std::vector<uint16_t> out;
        bool fetched = false;
        for (const mock_bus_call &c : mock_bus_trace()) {
            if (c.kind != mock_bus_kind::read)
                continue;
            if (!fetched) {
                fetched = c.address == from; // the interrupt check reads before the fetch
                continue;
            }
            if (c.address >= from && c.address < end)
                continue;
            if (c.address == 0x19 || c.address == 0x1E || c.address == 0x1F || c.address == 0x1D || c.address == 0x1C)
                continue;
            out.push_back(c.address);
        }
        return out;
    }
};

// ------------------------------------------------------------------------------------------
// Byte ALU. The model below is written straight from the flag table of the eight operations;
// the hand cases after it are the places where this CPU differs from what one might expect.

struct res8 {
    uint8_t r;
    uint8_t f;
};

res8 model_alu8(int k, int d, int s, uint8_t f)
{
    int c = (f & FC) ? 1 : 0;
    int r = 0;
    auto put = [&f](uint8_t bit, bool on) { f = on ? (uint8_t)(f | bit) : (uint8_t)(f & ~bit); };
    auto zs = [&]() {
        put(FZ, (r & 0xFF) == 0);
        put(FS, (r & 0x80) != 0);
    };
    switch (k) {
    case 0:
        r = d - s;
        put(FC, d < s);
        zs();
        put(FV, ((d ^ s) & (d ^ r) & 0x80) != 0);
        break;
    case 1:
        r = d + s;
        put(FC, r > 0xFF);
        zs();
        put(FV, (~(d ^ s) & (d ^ r) & 0x80) != 0);
        put(FD, false);
        put(FH, ((d ^ s ^ r) & 0x10) != 0);
        break;
    case 2:
        r = d - s;
        put(FC, d < s);
        zs();
        put(FV, ((d ^ s) & (d ^ r) & 0x80) != 0);
        put(FD, true);
        put(FH, ((d ^ s ^ r) & 0x10) != 0);
        break;
    case 3:
        r = d + s + c;
        put(FC, r > 0xFF);
        zs();
        put(FV, ((d ^ s) & (d ^ r) & 0x80) != 0);
        put(FD, false);
        put(FH, ((d ^ s ^ r) & 0x10) != 0);
        break;
    case 4:
        r = d - s - c;
        put(FC, r < 0);
        zs();
        put(FV, ((d ^ s) & (d ^ r) & 0x80) != 0);
        put(FD, true);
        put(FH, ((d ^ s ^ r) & 0x10) != 0);
        break;
    case 5:
        r = d & s;
        zs();
        put(FV, false);
        break;
    case 6:
        r = d | s;
        zs();
        put(FV, false);
        break;
    case 7:
        r = d ^ s;
        zs();
        put(FV, false);
        break;
    }
    return res8{(uint8_t)r, f};
}

// The five operand forms of the byte ALU (rows 1x to 5x), plus form 1 with a register address.
enum form8 { RR_, RR0_, RP_, RPP_, RRA_, RI_, FORM8_COUNT };
const char *const form8_name[] = {"r,r", "R,r0", "r,(r)", "r,(rr)", "R,R", "R,#n"};
const int form8_cycles[] = {5, 5, 7, 8, 6, 6};

class Alu8 : public Ops {
protected:
    // Runs operation k on d and s in the given form and returns the destination and flags.
    res8 run(form8 form, int k, uint8_t d, uint8_t s, uint8_t f_in, int *cycles = nullptr)
    {
        fresh();
        flags(f_in);
        sm85::alu op = (sm85::alu)k;
        int dest = 0;
        int c = 0;
        switch (form) {
        case RR_:
            set(1, d);
            set(3, s);
            dest = 1;
            c = exec([&](Asm &a) { a.alu_r_r(op, 1, 3); });
            break;
        case RR0_:
            set(0x80, d);
            set(0, s);
            dest = 0x80;
            c = exec([&](Asm &a) { a.alu_R_r0(op, 0x80); });
            break;
        case RP_:
            set(2, d);
            set(4, 0x90);
            set(0x90, s);
            dest = 2;
            c = exec([&](Asm &a) { a.alu_r_p(op, 2, at(4)); });
            break;
        case RPP_:
            set(2, d);
            set(4, 0x01);
            set(5, 0x23);
            set(0x123, s);
            dest = 2;
            c = exec([&](Asm &a) { a.alu_r_pp(op, 2, at(4)); });
            break;
        case RRA_:
            set(0x80, d);
            set(0x81, s);
            dest = 0x80;
            c = exec([&](Asm &a) { a.alu_R_R(op, 0x80, 0x81); });
            break;
        case RI_:
            set(0x80, d);
            dest = 0x80;
            c = exec([&](Asm &a) { a.alu_R_i(op, 0x80, s); });
            break;
        default: break;
        }
        if (cycles)
            *cycles = c;
        EXPECT_EQ(st()->pc, end) << form8_name[form];
        if (k == 0 && dest >= 0x10) {
            EXPECT_EQ(writes_to((uint16_t)dest), 0) << "CMP must not write its destination";
        }
        return res8{get(dest), flags()};
    }
};

TEST_F(Alu8, HandCasesWithTheOddFlagRules)
{
    struct row {
        const char *what;
        int k;
        uint8_t d, s, f_in, r, f_out;
    };
    const row rows[] = {
        {"ADD 7F+01 overflows into the sign", 1, 0x7F, 0x01, 0x00, 0x80, FS | FV | FH},
        {"ADD FF+01 carries, no overflow", 1, 0xFF, 0x01, 0x00, 0x00, FC | FZ | FH},
        {"ADD keeps B and I, clears D", 1, 0x01, 0x01, FD | FB | FI, 0x02, FB | FI},
        {"SUB 00-01 borrows", 2, 0x00, 0x01, 0x00, 0xFF, FC | FS | FD | FH},
        {"SUB 80-01 overflows", 2, 0x80, 0x01, 0x00, 0x7F, FV | FD | FH},
        {"CMP equal keeps D and H", 0, 0x05, 0x05, FD | FH, 0x05, FZ | FD | FH},
        {"CMP keeps H clear where SUB would set it", 0, 0x10, 0x01, 0x00, 0x10, 0x00},
        {"CMP 00 with 01 borrows", 0, 0x00, 0x01, 0x00, 0x00, FC | FS},
        {"ADC 7F+01 no overflow (subtract rule)", 3, 0x7F, 0x01, 0x00, 0x80, FS | FH},
        {"ADC 00+80 overflow (subtract rule)", 3, 0x00, 0x80, 0x00, 0x80, FS | FV},
        {"ADC FF+00+C", 3, 0xFF, 0x00, FC, 0x00, FC | FZ | FV | FH},
        {"ADC 01+01+C", 3, 0x01, 0x01, FC | FD, 0x03, 0x00},
        {"SBC 00-00-C borrows", 4, 0x00, 0x00, FC, 0xFF, FC | FS | FD | FH},
        {"SBC 80-01 overflows", 4, 0x80, 0x01, 0x00, 0x7F, FV | FD | FH},
        {"SBC 05-05-0 is zero", 4, 0x05, 0x05, 0x00, 0x00, FZ | FD},
        {"AND zero keeps C, clears V", 5, 0xF0, 0x0F, FC | FV, 0x00, FC | FZ},
        {"OR sets S", 6, 0x80, 0x01, FV, 0x81, FS},
        {"XOR zero keeps C, D, H", 7, 0xFF, 0xFF, FC | FD | FH, 0x00, FC | FZ | FD | FH},
    };
    for (const row &r : rows) {
        for (int form = 0; form < FORM8_COUNT; form++) {
            res8 got = run((form8)form, r.k, r.d, r.s, r.f_in);
            EXPECT_EQ(hex(got.r), hex(r.r)) << r.what << " form " << form8_name[form];
            EXPECT_EQ(flag_text(got.f), flag_text(r.f_out)) << r.what << " form " << form8_name[form];
        }
    }
}

TEST_F(Alu8, SweepAllOperationsAndFormsAgainstTheFlagTable)
{
    const uint8_t values[] = {0x00, 0x01, 0x0F, 0x10, 0x7F, 0x80, 0x81, 0x99, 0xF0, 0xFE, 0xFF};
    const uint8_t flag_sets[] = {0x00, FC, FZ | FS | FV | FD | FH | FB | FI, 0xFF};
    int failures = 0;
    for (int form = 0; form < FORM8_COUNT && failures < 20; form++)
        for (int k = 0; k < 8 && failures < 20; k++)
            for (uint8_t d : values)
                for (uint8_t s : values)
                    for (uint8_t f : flag_sets) {
                        int cycles = 0;
                        res8 got = run((form8)form, k, d, s, f, &cycles);
                        res8 want = model_alu8(k, d, s, f);
                        if (k == 0)
                            want.r = d;
                        if (got.r != want.r || got.f != want.f || cycles != form8_cycles[form]) {
                            ADD_FAILURE() << "k=" << k << " form " << form8_name[form] << " d=" << hex(d)
                                          << " s=" << hex(s) << " flags in " << flag_text(f) << ": got " << hex(got.r)
                                          << " " << flag_text(got.f) << " " << cycles << " cycles, want " << hex(want.r)
                                          << " " << flag_text(want.f) << " " << form8_cycles[form];
                            failures++;
                        }
                    }
}

// Form 1 with b of 0x40 or more names a register address as destination and r0 as source;
// below 0x40 it names two window registers.
TEST_F(Ops, CompareRegisterFormsPickTheirOperandsFromTheOperandByte)
{
    set(0x4B, 0x20);
    set(0, 0x21);
    flags(0);
    exec([](Asm &a) { a.db({0x10, 0x4B}); });
    EXPECT_EQ(flags(), FC | FS) << "CMP (0x4B),r0: 0x20 - 0x21";

    fresh();
    set(1, 0x30);
    set(3, 0x30);
    set(0x4B, 0x99);
    exec([](Asm &a) { a.db({0x10, 0x0B}); });
    EXPECT_EQ(flags(), FZ) << "CMP r1,r3";
}

// The destination is read before the source, although the operand bytes name the source first.
TEST_F(Ops, DestinationIsReadBeforeSource)
{
    set(0x80, 1);
    set(0x81, 2);
    exec([](Asm &a) { a.add_R_R(0x80, 0x81); });
    EXPECT_EQ(get(0x80), 3);
    EXPECT_EQ(data_reads(), (std::vector<uint16_t>{0x80, 0x81}));

    fresh();
    setw(0x80, 0x0102);
    setw(0x82, 0x0304);
    exec([](Asm &a) { a.addw_R_R(0x80, 0x82); });
    EXPECT_EQ(getw(0x80), 0x0406);
    EXPECT_EQ(data_reads(), (std::vector<uint16_t>{0x80, 0x81, 0x82, 0x83}));
}

// Flags go to PS1 first and the result is written after them, so a result aimed at PS1 wins.
TEST_F(Ops, ResultWrittenToPs1ReplacesTheFlags)
{
    flags(FI);
    exec([](Asm &a) { a.add_R_i(0x1F, 0x40); });
    EXPECT_EQ(flags(), 0x41);
    EXPECT_EQ(mock_bus_peek(0x1F), 0x41);
}

// ------------------------------------------------------------------------------------------
// Word ALU.

struct res16 {
    uint16_t r;
    uint8_t f;
};

res16 model_alu16(int k, int d, int s, uint8_t f)
{
    int c = (f & FC) ? 1 : 0;
    int r = 0;
    auto put = [&f](uint8_t bit, bool on) { f = on ? (uint8_t)(f | bit) : (uint8_t)(f & ~bit); };
    auto arith = [&](bool carry, bool dflag) {
        put(FC, carry);
        put(FZ, (r & 0xFFFF) == 0);
        put(FS, (r & 0x8000) != 0);
        put(FV, ((d ^ s) & (d ^ r) & 0x8000) != 0);
        put(FD, dflag);
        put(FH, ((d ^ s ^ r) & 0x10) != 0);
    };
    switch (k) {
    case 0:
        r = d - s;
        put(FC, d < s);
        put(FZ, (r & 0xFFFF) == 0);
        put(FS, (r & 0x8000) != 0);
        put(FV, ((d ^ s) & (d ^ r) & 0x8000) != 0);
        break;
    case 1:
        r = d + s;
        arith(r > 0xFFFF, false);
        break;
    case 2:
        r = d - s;
        arith(d < s, true);
        break;
    case 3:
        r = d + s + c;
        arith(r > 0xFFFF, false);
        break;
    case 4:
        r = d - s - c;
        arith(r < 0, true);
        break;
    case 5:
        r = d & s;
        put(FZ, r == 0);
        put(FV, false);
        break;
    case 6:
        r = d | s;
        put(FZ, r == 0);
        put(FV, false);
        break;
    case 7:
        r = d ^ s;
        put(FZ, r == 0);
        put(FV, false);
        break;
    }
    return res16{(uint16_t)r, f};
}

class Alu16 : public Ops {
protected:
    // form 0: RR,RR (60-67) on the bus; 1: RR,#nn (68-6F); 2: RR,RR on window registers.
    res16 run(int form, int k, uint16_t d, uint16_t s, uint8_t f_in, int *cycles = nullptr)
    {
        fresh();
        flags(f_in);
        sm85::alu op = (sm85::alu)k;
        int dest = 0x80;
        int c = 0;
        if (form == 0) {
            setw(0x80, d);
            setw(0x82, s);
            c = exec([&](Asm &a) { a.aluw_R_R(op, 0x80, 0x82); });
        } else if (form == 1) {
            setw(0x80, d);
            c = exec([&](Asm &a) { a.aluw_R_i(op, 0x80, s); });
        } else {
            setw(0x04, d);
            setw(0x0A, s);
            dest = 0x04;
            c = exec([&](Asm &a) { a.aluw_R_R(op, 0x04, 0x0A); });
        }
        if (cycles)
            *cycles = c;
        EXPECT_EQ(st()->pc, end);
        if (k == 0 && dest >= 0x10) {
            EXPECT_EQ(writes_to((uint16_t)dest) + writes_to((uint16_t)(dest + 1)), 0) << "CMPW must not write";
        }
        return res16{getw(dest), flags()};
    }
};

TEST_F(Alu16, HandCasesWithTheOddFlagRules)
{
    struct row {
        const char *what;
        int k;
        uint16_t d, s;
        uint8_t f_in;
        uint16_t r;
        uint8_t f_out;
    };
    const row rows[] = {
        {"ADDW 7FFF+1: no overflow (subtract rule)", 1, 0x7FFF, 0x0001, 0x00, 0x8000, FS | FH},
        {"ADDW 0000+8000: overflow (subtract rule)", 1, 0x0000, 0x8000, 0x00, 0x8000, FS | FV},
        {"ADDW half carry is out of bit 3", 1, 0x000F, 0x0001, 0x00, 0x0010, FH},
        {"ADDW no half carry from bit 11", 1, 0x0F00, 0x0100, FD, 0x1000, 0x00},
        {"ADDW FFFF+1 carries", 1, 0xFFFF, 0x0001, 0x00, 0x0000, FC | FZ | FV | FH},
        {"SUBW 0-1", 2, 0x0000, 0x0001, 0x00, 0xFFFF, FC | FS | FD | FH},
        {"CMPW equal keeps D, H, B, I", 0, 0x1234, 0x1234, FD | FH | FB | FI, 0x1234, FZ | FD | FH | FB | FI},
        {"ADCW FFFF+0+C", 3, 0xFFFF, 0x0000, FC, 0x0000, FC | FZ | FV | FH},
        {"SBCW 0-0-C", 4, 0x0000, 0x0000, FC, 0xFFFF, FC | FS | FD | FH},
        {"ANDW result with bit 15 leaves S clear", 5, 0x8000, 0xFFFF, FV, 0x8000, 0x00},
        {"ANDW zero leaves S set, keeps C", 5, 0x00FF, 0x0F00, FS | FC, 0x0000, FS | FZ | FC},
        {"ORW", 6, 0x8000, 0x0001, FV | FS, 0x8001, FS},
        {"XORW zero", 7, 0xA5A5, 0xA5A5, 0x00, 0x0000, FZ},
    };
    for (const row &r : rows)
        for (int form = 0; form < 3; form++) {
            res16 got = run(form, r.k, r.d, r.s, r.f_in);
            EXPECT_EQ(got.r, r.r) << r.what << " form " << form;
            EXPECT_EQ(flag_text(got.f), flag_text(r.f_out)) << r.what << " form " << form;
        }
}

TEST_F(Alu16, SweepAllOperationsAgainstTheFlagTable)
{
    const uint16_t values[] = {0x0000, 0x0001, 0x000F, 0x00FF, 0x0100, 0x7FFF, 0x8000, 0x8001, 0xFFFE, 0xFFFF, 0x1234};
    const uint8_t flag_sets[] = {0x00, FC, 0x7F, 0xFF};
    const int cycles_rr[] = {9, 10, 10, 10, 10, 14, 14, 14};
    const int cycles_ri[] = {9, 10, 10, 10, 10, 13, 13, 13};
    int failures = 0;
    for (int form = 0; form < 3 && failures < 20; form++)
        for (int k = 0; k < 8 && failures < 20; k++)
            for (uint16_t d : values)
                for (uint16_t s : values)
                    for (uint8_t f : flag_sets) {
                        int cycles = 0;
                        res16 got = run(form, k, d, s, f, &cycles);
                        res16 want = model_alu16(k, d, s, f);
                        if (k == 0)
                            want.r = d;
                        int want_cycles = form == 1 ? cycles_ri[k] : cycles_rr[k];
                        if (got.r != want.r || got.f != want.f || cycles != want_cycles) {
                            ADD_FAILURE()
                                << "k=" << k << " form " << form << " d=" << std::hex << d << " s=" << s << " flags in "
                                << flag_text(f) << ": got " << got.r << " " << flag_text(got.f) << " " << std::dec
                                << cycles << " cycles, want " << std::hex << want.r << " " << flag_text(want.f) << " "
                                << std::dec << want_cycles;
                            failures++;
                        }
                    }
}

// ------------------------------------------------------------------------------------------
// One-operand byte operations, directly on a register address (00-0D) and through a pointer
// register (group A 1A, group B 1B).

struct one_case {
    uint8_t op; // 00-0D
    uint8_t v, f_in, r, f_out;
};

const one_case one_cases[] = {
    // CLR touches no flag at all, not even Z.
    {0x00, 0x5A, 0x00, 0x00, 0x00},
    {0x00, 0x5A, 0xFF, 0x00, 0xFF},
    // NEG sets C only for an operand of 0, V only for 0x80.
    {0x01, 0x00, 0x00, 0x00, FC | FZ},
    {0x01, 0x80, 0x00, 0x80, FS | FV},
    {0x01, 0x01, FC, 0xFF, FS},
    {0x01, 0x01, FD | FH | FB | FI, 0xFF, FS | FD | FH | FB | FI},
    // COM keeps C, clears V.
    {0x02, 0xFF, FC | FV, 0x00, FC | FZ},
    {0x02, 0x0F, FD | FH | FB | FI, 0xF0, FS | FD | FH | FB | FI},
    // RR: V only when bit 7 goes from 1 to 0.
    {0x03, 0x80, 0x00, 0x40, FV},
    {0x03, 0x81, 0x00, 0xC0, FC | FS},
    {0x03, 0x01, 0x00, 0x80, FC | FS},
    {0x03, 0x00, 0xFF, 0x00, FZ | FD | FH | FB | FI},
    // RL: V whenever bit 7 changes.
    {0x04, 0x80, 0x00, 0x01, FC | FV},
    {0x04, 0x40, 0x00, 0x80, FS | FV},
    {0x04, 0xC0, 0x00, 0x81, FC | FS},
    {0x04, 0x00, FC | FV, 0x00, FZ},
    // RRC through C.
    {0x05, 0x01, 0x00, 0x00, FC | FZ},
    {0x05, 0x00, FC, 0x80, FS},
    {0x05, 0x80, 0x00, 0x40, FV},
    {0x05, 0x80, FC, 0xC0, FS},
    // RLC through C.
    {0x06, 0x80, 0x00, 0x00, FC | FZ | FV},
    {0x06, 0x00, FC, 0x01, 0x00},
    {0x06, 0x40, FC, 0x81, FS | FV},
    // SRL clears S and V.
    {0x07, 0x81, FS | FV, 0x40, FC},
    {0x07, 0x01, 0x00, 0x00, FC | FZ},
    {0x07, 0xFE, FC, 0x7F, 0x00},
    // INC: V only for 0xFF; C kept.
    {0x08, 0x7F, 0x00, 0x80, FS},
    {0x08, 0xFF, FC, 0x00, FC | FZ | FV},
    {0x08, 0x00, FD | FH | FB | FI, 0x01, FD | FH | FB | FI},
    // DEC: V only for 0x00; C kept.
    {0x09, 0x80, 0x00, 0x7F, 0x00},
    {0x09, 0x00, FC, 0xFF, FC | FS | FV},
    {0x09, 0x01, 0x00, 0x00, FZ},
    // SRA keeps bit 7, clears V.
    {0x0A, 0x81, 0x00, 0xC0, FC | FS},
    {0x0A, 0x01, FV, 0x00, FC | FZ},
    {0x0A, 0x7E, FC, 0x3F, 0x00},
    // SLL clears V.
    {0x0B, 0x81, FV, 0x02, FC},
    {0x0B, 0x40, 0x00, 0x80, FS},
    {0x0B, 0x80, 0x00, 0x00, FC | FZ},
    // SWAP touches no flag.
    {0x0D, 0x12, 0x00, 0x21, 0x00},
    {0x0D, 0x00, 0x00, 0x00, 0x00},
    {0x0D, 0xAB, 0xFF, 0xBA, 0xFF},
    // DA, one case per line of its table (flags in: D, C, H; V, B and I kept).
    {0x0C, 0x42, 0x00, 0x42, 0x00},
    {0x0C, 0x42, FV | FB | FI, 0x42, FV | FB | FI},
    {0x0C, 0x99, 0x00, 0x99, FS},
    {0x0C, 0x90, 0x00, 0x90, FS},
    {0x0C, 0xA5, 0x00, 0x05, FC},
    {0x0C, 0x3C, 0x00, 0x42, 0x00}, // after 0x15 + 0x27
    {0x0C, 0x8F, 0x00, 0x95, FS},
    {0x0C, 0x9A, 0x00, 0x00, FC | FZ},
    {0x0C, 0x9F, 0x00, 0x05, FC},
    {0x0C, 0x93, FH, 0x99, FS | FH},
    {0x0C, 0x9F, FH, 0xA5, FS | FH},
    {0x0C, 0xA0, FH, 0x06, FC | FH},
    {0x0C, 0xA1, FH, 0x07, FC | FH},
    {0x0C, 0x12, FC, 0x72, FC},
    {0x0C, 0x1B, FC, 0x81, FC | FS},
    {0x0C, 0x00, FC | FH, 0x66, FC | FH},
    {0x0C, 0x47, FD, 0x47, FD},
    {0x0C, 0x4F, FD | FH, 0x49, FD | FH},
    {0x0C, 0xF3, FD | FC, 0x93, FD | FC | FS},
    {0x0C, 0xEE, FD | FC | FH, 0x88, FD | FC | FH | FS},
    {0x0C, 0x06, FD | FC | FH, 0xA0, FD | FC | FH | FS},
};

TEST_F(Ops, OneOperandOperationsOnARegisterAddress)
{
    // Once on internal RAM through the bus and once on a window register.
    for (int R : {0x80, 0x06}) {
        for (const one_case &c : one_cases) {
            fresh();
            set(R, c.v);
            flags(c.f_in);
            int cycles = exec([&](Asm &a) { a.db({c.op, (uint8_t)R}); });
            std::string what = std::string(sm85::opcode_name(c.op)) + " of " + hex(c.v) + " flags " + flag_text(c.f_in);
            EXPECT_EQ(hex(get(R)), hex(c.r)) << what;
            EXPECT_EQ(flag_text(flags()), flag_text(c.f_out)) << what;
            int want = c.op == 0x01 ? 5 : c.op == 0x0D ? 7 : 4;
            EXPECT_EQ(cycles, want) << what;
            EXPECT_EQ(st()->pc, 0x1022) << what;
        }
    }
}

TEST_F(Ops, OneOperandOperationsThroughAPointerRegister)
{
    // group A: CLR NEG COM RR RL RRC RLC SRL; group B: INC DEC SRA SLL DA SWAP
    const int group_cycles[14] = {7, 8, 7, 7, 7, 7, 7, 6, 7, 7, 6, 6, 7, 9};
    for (const one_case &c : one_cases) {
        fresh();
        set(5, 0x90);
        set(0x90, c.v);
        flags(c.f_in);
        uint8_t opcode = c.op < 8 ? 0x1A : 0x1B;
        uint8_t b = (uint8_t)(5 << 3 | (c.op & 7));
        int cycles = exec([&](Asm &a) { a.db({opcode, b}); });
        std::string what = std::string(sm85::opcode_name(c.op)) + " through r5, of " + hex(c.v);
        EXPECT_EQ(hex(get(0x90)), hex(c.r)) << what;
        EXPECT_EQ(flag_text(flags()), flag_text(c.f_out)) << what;
        EXPECT_EQ(get(5), 0x90) << what;
        EXPECT_EQ(cycles, group_cycles[c.op]) << what;
    }
}

// With b of 0x40 or more the pointer value is the byte at register address b and the
// sub-operation is always 0: CLR for group A, INC for group B.
TEST_F(Ops, GroupFormWithARegisterAddressTakesThePointerFromThatByte)
{
    set(0x80, 0x91);
    set(0x91, 0x55);
    set(0x87, 0x92);
    set(0x92, 0x7F);
    flags(FC);
    int cycles = exec([](Asm &a) { a.clr_pR(0x80); });
    EXPECT_EQ(get(0x91), 0x00);
    EXPECT_EQ(get(0x80), 0x91);
    EXPECT_EQ(flags(), FC);
    EXPECT_EQ(cycles, 7);

    // 0x87 has low bits 7 (SRL in the register form) but is still INC here.
    exec([](Asm &a) { a.group_b(0x87); });
    EXPECT_EQ(get(0x92), 0x80);
    EXPECT_EQ(flags(), FC | FS);
}

TEST_F(Ops, WordIncrementAndDecrement)
{
    struct row {
        bool inc;
        uint16_t v;
        uint8_t f_in;
        uint16_t r;
        uint8_t f_out;
    };
    const row rows[] = {
        {true, 0x00FF, 0x00, 0x0100, 0x00},
        {true, 0x7FFF, 0x00, 0x8000, FS}, // no V for 0x7FFF
        {true, 0xFFFF, FC | FD | FH, 0x0000, FC | FD | FH | FZ | FV},
        {false, 0x0100, 0x00, 0x00FF, 0x00},
        {false, 0x8000, FV, 0x7FFF, 0x00}, // no V for 0x8000
        {false, 0x0000, FC, 0xFFFF, FC | FS | FV},
        {false, 0x0001, FB | FI, 0x0000, FZ | FB | FI},
    };
    for (const row &r : rows)
        for (int R : {0x80, 0x04}) {
            fresh();
            setw(R, r.v);
            flags(r.f_in);
            int cycles = exec([&](Asm &a) { r.inc ? a.incw_R(R) : a.decw_R(R); });
            EXPECT_EQ(getw(R), r.r) << (r.inc ? "INCW " : "DECW ") << r.v;
            EXPECT_EQ(flag_text(flags()), flag_text(r.f_out)) << (r.inc ? "INCW " : "DECW ") << r.v;
            EXPECT_EQ(cycles, 8);
        }
}

TEST_F(Ops, SignExtensionKeepsTheLowByteAndTheFlags)
{
    const uint16_t in[] = {0x1280, 0xAB7F, 0x0000, 0xFFFF};
    const uint16_t out[] = {0xFF80, 0x007F, 0x0000, 0xFFFF};
    for (int i = 0; i < 4; i++) {
        fresh();
        setw(0x80, in[i]);
        flags(0x5A);
        int cycles = exec([](Asm &a) { a.exts_R(0x80); });
        EXPECT_EQ(getw(0x80), out[i]);
        EXPECT_EQ(flags(), 0x5A);
        EXPECT_EQ(cycles, 6);
    }
}

// The multiplicand is the byte at Rd | 1: the low byte of an even destination word, but the
// byte at Rd itself when Rd is odd.
TEST_F(Ops, MultiplyTakesTheLowByteOfTheDestinationWord)
{
    setw(0x80, 0xAA0C);
    set(0x90, 0x0B);
    flags(FC | FS | FV | FZ | FD | FH);
    EXPECT_EQ(exec([](Asm &a) { a.mult_R_R(0x80, 0x90); }), 24);
    EXPECT_EQ(getw(0x80), 12 * 11);
    EXPECT_EQ(flags(), FC | FS | FD | FH);

    fresh();
    set(0x20, 0x77);
    set(0x21, 0xFF);
    set(0x22, 0x33);
    EXPECT_EQ(exec([](Asm &a) { a.mult_R_i(0x21, 0xFF); }), 24);
    EXPECT_EQ(get(0x20), 0x77);
    EXPECT_EQ(getw(0x21), 0xFE01);

    fresh();
    setw(0x80, 0x1234);
    flags(0);
    exec([](Asm &a) { a.mult_R_i(0x80, 0); });
    EXPECT_EQ(getw(0x80), 0);
    EXPECT_EQ(flags(), FZ);
}

// MULT writes its product first and only then clears V and sets or clears Z in PS1.
TEST_F(Ops, MultiplyAdjustsFlagsAfterWritingItsProduct)
{
    flags(FV | FB | FI); // 0x13, the multiplicand (byte at 0x1E | 1 = PS1 on the bus)
    exec([](Asm &a) { a.mult_R_i(0x1E, 3); });
    // Product 0x0039: PS0 = 0x00, PS1 = 0x39, then V cleared -> 0x29.
    EXPECT_EQ(flags(), 0x29);
    EXPECT_EQ(mock_bus_peek(0x1F), 0x29);
}

TEST_F(Ops, DivideByARegisterAndByAnImmediate)
{
    // 5C: the divisor is the byte at Rs + 1; the remainder goes to Rs, the quotient to Rd.
    setw(0x80, 1000);
    set(0x90, 0xEE);
    set(0x91, 7);
    flags(FC | FS | FZ | FV);
    EXPECT_EQ(exec([](Asm &a) { a.div_R_R(0x80, 0x90); }), 47);
    EXPECT_EQ(getw(0x80), 142);
    EXPECT_EQ(get(0x90), 6);
    EXPECT_EQ(get(0x91), 7);
    EXPECT_EQ(flags(), FC | FS);

    // Quotient 0 sets Z; the remainder is the whole dividend.
    fresh();
    setw(0x80, 0x0005);
    set(0x91, 7);
    exec([](Asm &a) { a.div_R_R(0x80, 0x90); });
    EXPECT_EQ(getw(0x80), 0);
    EXPECT_EQ(get(0x90), 5);
    EXPECT_EQ(flags(), FZ);

    // 5D drops the remainder; the quotient is a full 16-bit word.
    fresh();
    setw(0x80, 0xFFFF);
    set(0x82, 0x99);
    EXPECT_EQ(exec([](Asm &a) { a.div_R_i(0x80, 1); }), 44);
    EXPECT_EQ(getw(0x80), 0xFFFF);
    EXPECT_EQ(get(0x82), 0x99);
    EXPECT_EQ(flags(), 0);
}

// DIV RR,R writes the remainder before the quotient: with Rs = Rd + 1 the quotient's low byte
// lands on the remainder and wins.
TEST_F(Ops, DivideWritesRemainderThenQuotient)
{
    setw(0x80, 100);
    set(0x82, 7); // divisor: the byte at Rs + 1
    exec([](Asm &a) { a.div_R_R(0x80, 0x81); });
    EXPECT_EQ(getw(0x80), 14);
    std::vector<mock_bus_call> w = mock_bus_trace_of(mock_bus_kind::write);
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[0], (mock_bus_call{mock_bus_kind::write, 0x81, 2}));
    EXPECT_EQ(w[1], (mock_bus_call{mock_bus_kind::write, 0x80, 0}));
    EXPECT_EQ(w[2], (mock_bus_call{mock_bus_kind::write, 0x81, 14}));
}

TEST_F(Ops, DivideByZeroSetsOverflowAndWritesNothing)
{
    setw(0x80, 0x1234);
    set(0x90, 0x55);
    set(0x91, 0);
    flags(FZ | FC);
    EXPECT_EQ(exec([](Asm &a) { a.div_R_R(0x80, 0x90); }), 47);
    EXPECT_EQ(getw(0x80), 0x1234);
    EXPECT_EQ(get(0x90), 0x55);
    EXPECT_EQ(flags(), FV | FC);
    EXPECT_EQ(writes_to(0x80) + writes_to(0x81) + writes_to(0x90), 0);

    fresh();
    setw(0x80, 0x1234);
    EXPECT_EQ(exec([](Asm &a) { a.div_R_i(0x80, 0); }), 44);
    EXPECT_EQ(getw(0x80), 0x1234);
    EXPECT_EQ(flags(), FV);
}

// DIV clears Z and V before it writes, and sets Z after: a quotient aimed at PS1 shows that.
TEST_F(Ops, DivideClearsFlagsBeforeWritingAndSetsZeroAfter)
{
    flags(FZ | FV); // dividend = PS0:PS1 as the bus holds them = 0x0050
    exec([](Asm &a) { a.div_R_i(0x1E, 1); });
    EXPECT_EQ(flags(), 0x50);

    fresh();
    flags(FZ | FV);
    exec([](Asm &a) { a.div_R_i(0x1E, 0xFF); });
    EXPECT_EQ(flags(), FZ);
}

TEST_F(Ops, BitSetClearAndTestOnARegisterAddress)
{
    for (int bit = 0; bit < 8; bit++) {
        fresh();
        set(0x80, 0x00);
        set(0x81, 0xFF);
        flags(0xFF);
        EXPECT_EQ(exec([&](Asm &a) { a.bset_R(0x80, bit); }), 4);
        EXPECT_EQ(exec([&](Asm &a) { a.bclr_R(0x81, bit); }), 4);
        EXPECT_EQ(get(0x80), 1 << bit);
        EXPECT_EQ(get(0x81), 0xFF ^ (1 << bit));
        EXPECT_EQ(flags(), 0xFF);
    }
}

// Form 5: r(x) + n, or the 0xFF00 page when x is 0; bits 7-6 of the operand byte are ignored.
TEST_F(Ops, BitSetAndClearWithTheBitAddressForm)
{
    set(2, 0x80);
    set(0x90, 0x00);
    EXPECT_EQ(exec([](Asm &a) { a.bset_m(2, 0x10, 3); }), 8);
    EXPECT_EQ(get(0x90), 0x08);

    mock_bus_poke(0xFF10, 0xFF);
    EXPECT_EQ(exec([](Asm &a) { a.bclr_m(0, 0x10, 7); }), 12);
    EXPECT_EQ(mock_bus_peek(0xFF10), 0x7F);

    // r(x) + n is a 16-bit address: 0xFF + 0xFF = 0x1FE.
    set(3, 0xFF);
    exec([](Asm &a) { a.bset_m(3, 0xFF, 0); });
    EXPECT_EQ(mock_bus_peek(0x1FE), 0x01);

    mock_bus_poke(0xFF20, 0x00);
    exec([](Asm &a) { a.db({0x1D, 0xC2, 0x20}); }); // x = 0 with the unused bits set
    EXPECT_EQ(mock_bus_peek(0xFF20), 0x04);
}

TEST_F(Ops, BitTestSetsZeroAndClearsOverflowOnly)
{
    set(0x80, 0x81);
    flags(FC | FS | FV | FD | FH | FB | FI);
    EXPECT_EQ(exec([](Asm &a) { a.btst_R_i(0x80, 0x7E); }), 6);
    EXPECT_EQ(flags(), FC | FZ | FS | FD | FH | FB | FI);
    exec([](Asm &a) { a.btst_R_i(0x80, 0x01); });
    EXPECT_EQ(flags(), FC | FS | FD | FH | FB | FI);
    EXPECT_EQ(get(0x80), 0x81);
}

// The bit accumulator B: load, store, compare and the three logic operations.
TEST_F(Ops, BitAccumulatorOperations)
{
    struct row {
        const char *what;
        uint8_t op, b; // opcode, first operand byte (mode << 6 | bit)
        uint8_t v; // byte at R
        uint8_t f_in;
        uint8_t v_out, f_out;
    };
    const row rows[] = {
        {"BLD set bit", 0x4E, 0x03, 0x08, FZ | FV | FC, 0x08, FB | FC},
        {"BLD clear bit", 0x4E, 0x03, 0xF7, FB | FV | FS, 0xF7, FZ | FS},
        {"BST B=1", 0x4E, 0x45, 0x00, FB | FZ, 0x20, FB | FZ},
        {"BST B=0", 0x4E, 0x45, 0xFF, FV, 0xDF, FV},
        {"BMOV mode 2 does nothing", 0x4E, 0x80, 0x01, FB | FV, 0x01, FB | FV},
        {"BMOV mode 3 does nothing", 0x4E, 0xC0, 0x00, FZ, 0x00, FZ},
        {"BCMP equal ones", 0x4F, 0x07, 0x80, FB | FV, 0x80, FB | FZ},
        {"BCMP equal zeros", 0x4F, 0x07, 0x7F, 0x00, 0x7F, FZ},
        {"BCMP differ", 0x4F, 0x00, 0x01, FZ | FV, 0x01, 0x00},
        {"BAND 1 and 1", 0x4F, 0x41, 0x02, FB | FV, 0x02, FB},
        {"BAND 1 and 0", 0x4F, 0x41, 0x00, FB, 0x00, FZ},
        {"BOR 0 or 1", 0x4F, 0x82, 0x04, FZ, 0x04, FB},
        {"BOR 0 or 0", 0x4F, 0x82, 0x00, FV, 0x00, FZ},
        {"BXOR 1 xor 1", 0x4F, 0xC6, 0x40, FB, 0x40, FZ},
        {"BXOR 1 xor 0", 0x4F, 0xC6, 0x00, FB | FZ, 0x00, FB},
        {"bits 5-3 of the first byte are ignored", 0x4E, 0x3B, 0x08, 0x00, 0x08, FB},
    };
    for (const row &r : rows) {
        fresh();
        set(0x80, r.v);
        flags(r.f_in);
        int cycles = exec([&](Asm &a) { a.db({r.op, r.b, 0x80}); });
        EXPECT_EQ(hex(get(0x80)), hex(r.v_out)) << r.what;
        EXPECT_EQ(flag_text(flags()), flag_text(r.f_out)) << r.what;
        EXPECT_EQ(cycles, 6) << r.what;
        EXPECT_EQ(st()->pc, 0x1023) << r.what;
    }
}

// ------------------------------------------------------------------------------------------
// Operand forms through pointer registers.

// Form 2 (8-bit pointer): mode 0 plain, 1 post-increment, 2 n + r(p) (n alone for p = 0),
// 3 address first, then decrement. The pointer is a byte and wraps within 0x00-0xFF.
TEST_F(Ops, EightBitPointerModes)
{
    struct row {
        const char *what;
        Ptr m;
        uint8_t p_before;
        uint16_t address;
        uint8_t p_after;
        int cycles; // MOV r,(r)
    };
    const row rows[] = {
        {"mode 0", at(4), 0x90, 0x0090, 0x90, 6},
        {"mode 1", at_inc(4), 0x90, 0x0090, 0x91, 7},
        {"mode 1 wraps", at_inc(4), 0xFF, 0x00FF, 0x00, 7},
        {"mode 2 indexed", at_idx(4, 0x20), 0xF0, 0x0110, 0xF0, 7},
        {"mode 2 reaches 0x1FE", at_idx(4, 0xFF), 0xFF, 0x01FE, 0xFF, 7},
        {"mode 3 uses the old value", at_dec(4), 0x90, 0x0090, 0x8F, 8},
        {"mode 3 wraps, reading r0", at_dec(4), 0x00, 0x0000, 0xFF, 8},
    };
    for (const row &r : rows) {
        fresh();
        set(4, r.p_before);
        set(r.address, 0xA5);
        int cycles = exec([&](Asm &a) { a.mov_r_p(2, r.m); });
        EXPECT_EQ(get(2), 0xA5) << r.what;
        EXPECT_EQ(get(4), r.p_after) << r.what;
        EXPECT_EQ(cycles, r.cycles) << r.what;
        EXPECT_EQ(st()->pc, end) << r.what;
    }

    // Mode 2 with p = 0 takes n alone, whatever r0 holds.
    set(0, 0x33);
    set(0x85, 0x5C);
    set(0xB8, 0x00);
    EXPECT_EQ(exec([](Asm &a) { a.mov_r_p(2, at_abs(0x85)); }), 10);
    EXPECT_EQ(get(2), 0x5C);
}

// The pointer register is written before the operand is accessed, and the data register is
// read after that, so pointer and data in the same register see the updated value.
TEST_F(Ops, EightBitPointerUpdateComesBeforeTheAccess)
{
    // ADD r1,(r1+): r1 moves to 0x91 first, then the byte at 0x90 is added to the new r1.
    set(1, 0x90);
    set(0x90, 0x05);
    flags(0);
    EXPECT_EQ(exec([](Asm &a) { a.db({0x21, 0x49}); }), 8);
    EXPECT_EQ(get(1), 0x96);

    // MOV r,(r) with b = 0xC1 loads from the address r1 held and leaves r1 decremented.
    fresh();
    set(1, 0x90);
    set(0x90, 0x77);
    set(0x8F, 0x11);
    exec([](Asm &a) { a.db({0x28, 0xC1}); });
    EXPECT_EQ(get(0), 0x77);
    EXPECT_EQ(get(1), 0x8F);

    // MOV (r1-),r1 stores the already decremented r1 at the old address.
    fresh();
    set(1, 0x90);
    EXPECT_EQ(exec([](Asm &a) { a.mov_p_r(at_dec(1), 1); }), 9);
    EXPECT_EQ(get(0x90), 0x8F);

    // The pointer write reaches the bus before the data read.
    fresh();
    set(4, 0x90);
    exec([](Asm &a) { a.mov_r_p(2, at_inc(4)); });
    const std::vector<mock_bus_call> &t = mock_bus_trace();
    size_t wp = 0, rd = 0;
    for (size_t i = 0; i < t.size(); i++) {
        if (!wp && t[i].kind == mock_bus_kind::write && t[i].address == 0x04)
            wp = i + 1;
        if (!rd && t[i].kind == mock_bus_kind::read && t[i].address == 0x90)
            rd = i + 1;
    }
    ASSERT_NE(wp, 0u);
    ASSERT_NE(rd, 0u);
    EXPECT_LT(wp, rd);
}

TEST_F(Ops, StoreThroughAnEightBitPointer)
{
    struct row {
        Ptr m;
        uint8_t p_before;
        uint16_t address;
        uint8_t p_after;
        int cycles;
    };
    const row rows[] = {
        {at(3), 0xA0, 0x00A0, 0xA0, 8},           {at_inc(3), 0xA0, 0x00A0, 0xA1, 8},
        {at_idx(3, 0x10), 0xA0, 0x00B0, 0xA0, 9}, {at_abs(0xC0), 0xA0, 0x00C0, 0xA0, 10},
        {at_dec(3), 0xA0, 0x00A0, 0x9F, 9},
    };
    for (const row &r : rows) {
        fresh();
        set(3, r.p_before);
        set(6, 0x3C);
        EXPECT_EQ(exec([&](Asm &a) { a.mov_p_r(r.m, 6); }), r.cycles);
        EXPECT_EQ(get(r.address), 0x3C);
        EXPECT_EQ(get(3), r.p_after);
    }
}

// Form 3 (16-bit pointer): mode 1 post-increments, mode 3 pre-decrements (unlike form 2), by 1
// for byte moves and by 2 for word moves; mode 2 adds nn (nn alone for p = 0).
TEST_F(Ops, SixteenBitPointerModes)
{
    struct row {
        const char *what;
        Ptr m;
        uint16_t p_before;
        uint16_t address;
        uint16_t p_after;
        int cycles;
    };
    const row rows[] = {
        {"mode 0", at(1), 0x1234, 0x1234, 0x1234, 8},
        {"mode 1", at_inc(1), 0x1234, 0x1234, 0x1235, 13},
        {"mode 1 wraps", at_inc(1), 0xFFFF, 0xFFFF, 0x0000, 13},
        {"mode 2", at_idx(1, 0x1000), 0x0234, 0x1234, 0x0234, 11},
        {"mode 2 wraps", at_idx(1, 0xFFF0), 0x0130, 0x0120, 0x0130, 11},
        {"mode 3 uses the new value", at_dec(1), 0x1235, 0x1234, 0x1234, 13},
        {"mode 3 wraps", at_dec(1), 0x0000, 0xFFFF, 0xFFFF, 13},
    };
    for (const row &r : rows) {
        fresh();
        setw(8, r.p_before); // rr1 = r8:r9
        mock_bus_poke(r.address, 0xC3);
        int cycles = exec([&](Asm &a) { a.mov_r_pp(2, r.m); });
        EXPECT_EQ(get(2), 0xC3) << r.what;
        EXPECT_EQ(getw(8), r.p_after) << r.what;
        EXPECT_EQ(cycles, r.cycles) << r.what;
        EXPECT_EQ(st()->pc, end) << r.what;
    }

    // Mode 2 with p = 0 takes nn alone, although rr0 is nonzero.
    setw(0, 0x0101);
    mock_bus_poke(0x1300, 0x4D);
    EXPECT_EQ(exec([](Asm &a) { a.mov_r_pp(3, at_abs(0x1300)); }), 15);
    EXPECT_EQ(get(3), 0x4D);

    // MOV (rr),r: the data register is read after the pointer update.
    fresh();
    setw(0, 0x1234);
    EXPECT_EQ(exec([](Asm &a) { a.mov_pp_r(at_inc(0), 1); }), 13); // b = 0x48
    EXPECT_EQ(mock_bus_peek(0x1234), 0x35);
    EXPECT_EQ(getw(0), 0x1235);
}

TEST_F(Ops, WordMovesThroughSixteenBitPointersStepByTwo)
{
    struct row {
        const char *what;
        Ptr m;
        uint16_t p_before;
        uint16_t address;
        uint16_t p_after;
        int cycles;
    };
    // The cycle counts of mode 2 are as the timing table gives them: 18 indexed, 14 direct.
    const row rows[] = {
        {"mode 0", at(2), 0x1234, 0x1234, 0x1234, 11},
        {"mode 1", at_inc(2), 0x1234, 0x1234, 0x1236, 16},
        {"mode 2", at_idx(2, 0x0100), 0x1134, 0x1234, 0x1134, 18},
        {"mode 2 direct", at_abs(0x1234), 0x5555, 0x1234, 0x5555, 14},
        {"mode 3", at_dec(2), 0x1236, 0x1234, 0x1234, 16},
    };
    for (const row &r : rows) {
        // MOVW rr1,(rr2): rr1 = r8:r9, rr2 = r2:r3.
        fresh();
        setw(2, r.p_before);
        mock_bus_poke_word(r.address, 0xBEEF);
        int cycles = exec([&](Asm &a) { a.movw_rr_pp(1, r.m); });
        EXPECT_EQ(getw(8), 0xBEEF) << "load " << r.what;
        EXPECT_EQ(getw(2), r.p_after) << "load " << r.what;
        EXPECT_EQ(cycles, r.cycles) << "load " << r.what;

        // MOVW (rr2),rr3: rr3 = r10:r11.
        fresh();
        setw(2, r.p_before);
        setw(10, 0xCAFE);
        cycles = exec([&](Asm &a) { a.movw_pp_rr(r.m, 3); });
        EXPECT_EQ(mock_bus_peek_word(r.address), 0xCAFE) << "store " << r.what;
        EXPECT_EQ(getw(2), r.p_after) << "store " << r.what;
        EXPECT_EQ(cycles, r.cycles) << "store " << r.what;
    }
}

TEST_F(Ops, AluThroughEachPointerMode)
{
    // SUB r2,(r5) in each mode of form 2, and SUB r2,(rr2) in each mode of form 3.
    const int cycles8[] = {7, 8, 8, 9};
    const int cycles16[] = {8, 13, 11, 13};
    for (int mode = 0; mode < 4; mode++) {
        fresh();
        set(2, 0x50);
        set(5, 0x90);
        set(0x90, 0x10);
        set(0x91, 0x10);
        set(0xA0, 0x10);
        flags(0);
        int cycles = exec([&](Asm &a) { a.sub_r_p(2, Ptr{(uint8_t)mode, 5, 0x10}); });
        EXPECT_EQ(get(2), 0x40) << "mode " << mode;
        EXPECT_EQ(flags(), FD) << "mode " << mode;
        EXPECT_EQ(cycles, cycles8[mode]) << "mode " << mode;

        fresh();
        set(1, 0x50);
        setw(4, 0x1201);
        mock_bus_poke(0x1200, 0x10);
        mock_bus_poke(0x1201, 0x10);
        mock_bus_poke(0x1211, 0x10);
        cycles = exec([&](Asm &a) { a.sub_r_pp(1, Ptr{(uint8_t)mode, 4, 0x0010}); });
        EXPECT_EQ(get(1), 0x40) << "word pointer mode " << mode;
        EXPECT_EQ(cycles, cycles16[mode]) << "word pointer mode " << mode;
    }
    // Mode 2 without an index costs more: 10 and 15.
    set(0x44, 1);
    EXPECT_EQ(exec([](Asm &a) { a.add_r_p(1, at_abs(0x44)); }), 10);
    EXPECT_EQ(exec([](Asm &a) { a.add_r_pp(1, at_abs(0x0044)); }), 15);
}

// Form 7 (CMP (r),#n and MOV (r),#n): mode 1 moves the pointer after the operation, mode 2
// adds n to r(p) even for p = 0 and takes the immediate from a further byte, and mode 3 uses
// r(p) - 1 as a 16-bit address (0xFFFF when r(p) is 0).
TEST_F(Ops, MemoryWithImmediateModes)
{
    struct row {
        const char *what;
        Ptr m;
        uint8_t r0, p_before;
        uint16_t address;
        uint8_t p_after;
        int cycles; // MOV (r),#n
    };
    const row rows[] = {
        {"mode 0", at(1), 0x00, 0x90, 0x0090, 0x90, 6},
        {"mode 1", at_inc(1), 0x00, 0x90, 0x0090, 0x91, 6},
        {"mode 1 wraps", at_inc(1), 0x00, 0xFF, 0x00FF, 0x00, 6},
        {"mode 2", at_idx(1, 0x05), 0x00, 0x40, 0x0045, 0x40, 10},
        {"mode 2 with p = 0 adds r0", at_idx(0, 0x05), 0x10, 0x40, 0x0015, 0x40, 10},
        {"mode 3", at_dec(1), 0x00, 0x91, 0x0090, 0x90, 6},
        {"mode 3 from 0", at_dec(1), 0x00, 0x00, 0xFFFF, 0xFF, 6},
    };
    for (const row &r : rows) {
        fresh();
        set(0, r.r0);
        set(1, r.p_before);
        int cycles = exec([&](Asm &a) { a.mov_p_i(r.m, 0x42); });
        EXPECT_EQ(mock_bus_peek(r.address), 0x42) << r.what;
        if (r.m.reg == 1) {
            EXPECT_EQ(get(1), r.p_after) << r.what;
        }
        EXPECT_EQ(cycles, r.cycles) << r.what;
        EXPECT_EQ(st()->pc, end) << r.what;
    }

    const int cmp_cycles[] = {7, 7, 11, 7};
    for (int mode = 0; mode < 4; mode++) {
        fresh();
        set(1, 0x91);
        set(0x90, 0x10);
        set(0x91, 0x10);
        set(0x96, 0x10);
        flags(FD | FH);
        int cycles = exec([&](Asm &a) { a.cmp_p_i(Ptr{(uint8_t)mode, 1, 0x05}, 0x20); });
        EXPECT_EQ(flags(), FC | FS | FD | FH) << "CMP mode " << mode;
        EXPECT_EQ(cycles, cmp_cycles[mode]) << "CMP mode " << mode;
        EXPECT_EQ(get(1), mode == 1 ? 0x92 : mode == 3 ? 0x90 : 0x91) << "CMP mode " << mode;
        EXPECT_EQ(get(0x90), 0x10);
        EXPECT_EQ(get(0x91), 0x10);
    }
}

// In mode 1 the store happens first and the pointer moves after; in mode 3 the pointer moves first.
TEST_F(Ops, MemoryWithImmediatePointerWriteOrder)
{
    set(1, 0x90);
    exec([](Asm &a) { a.mov_p_i(at_inc(1), 0x42); });
    std::vector<mock_bus_call> w = mock_bus_trace_of(mock_bus_kind::write);
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], (mock_bus_call{mock_bus_kind::write, 0x90, 0x42}));
    EXPECT_EQ(w[1], (mock_bus_call{mock_bus_kind::write, 0x01, 0x91}));

    // Mode 1 sets the pointer to its old value + 1, even when the store hit the pointer itself.
    fresh();
    set(1, 0x01);
    exec([](Asm &a) { a.mov_p_i(at_inc(1), 0x42); });
    EXPECT_EQ(get(1), 0x02);

    fresh();
    set(1, 0x91);
    exec([](Asm &a) { a.mov_p_i(at_dec(1), 0x42); });
    w = mock_bus_trace_of(mock_bus_kind::write);
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], (mock_bus_call{mock_bus_kind::write, 0x01, 0x90}));
    EXPECT_EQ(w[1], (mock_bus_call{mock_bus_kind::write, 0x90, 0x42}));
}

// ------------------------------------------------------------------------------------------
// Moves.

TEST_F(Ops, RegisterAndImmediateMoves)
{
    for (int r = 0; r < 8; r++) {
        fresh();
        set(0x80, 0x11 * (r + 1));
        flags(0xFF);
        EXPECT_EQ(exec([&](Asm &a) { a.mov_r_R(r, 0x80); }), 4);
        EXPECT_EQ(get(r), 0x11 * (r + 1));
        EXPECT_EQ(exec([&](Asm &a) { a.mov_R_r(0x81, r); }), 4);
        EXPECT_EQ(get(0x81), 0x11 * (r + 1));
        EXPECT_EQ(exec([&](Asm &a) { a.mov_r_i(r, 0xC0 + r); }), 4);
        EXPECT_EQ(get(r), 0xC0 + r);
        EXPECT_EQ(flags(), 0xFF);
    }
    set(0x90, 0x5A);
    EXPECT_EQ(exec([](Asm &a) { a.mov_R_R(0x91, 0x90); }), 6);
    EXPECT_EQ(get(0x91), 0x5A);
    EXPECT_EQ(exec([](Asm &a) { a.mov_R_i(0x92, 0xA5); }), 6);
    EXPECT_EQ(get(0x92), 0xA5);
    EXPECT_EQ(flags(), 0xFF);
}

TEST_F(Ops, WordMoves)
{
    setw(0x90, 0x1234);
    EXPECT_EQ(exec([](Asm &a) { a.movw_R_R(0x92, 0x90); }), 8);
    EXPECT_EQ(getw(0x92), 0x1234);
    EXPECT_EQ(exec([](Asm &a) { a.movw_R_i(0x94, 0xBEEF); }), 9);
    EXPECT_EQ(getw(0x94), 0xBEEF);
    // Word results are written high byte first.
    std::vector<mock_bus_call> w = mock_bus_trace_of(mock_bus_kind::write);
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], (mock_bus_call{mock_bus_kind::write, 0x94, 0xBE}));
    EXPECT_EQ(w[1], (mock_bus_call{mock_bus_kind::write, 0x95, 0xEF}));

    // 78-7F load the word registers in their odd order: rr3 is r10:r11.
    for (int rr = 0; rr < 8; rr++) {
        fresh();
        EXPECT_EQ(exec([&](Asm &a) { a.movw_rr_i(rr, 0x0100 + rr); }), 6);
        EXPECT_EQ(getw(sm85::rr_address(rr)), 0x0100 + rr) << "rr" << rr;
    }
    EXPECT_EQ(sm85::rr_address(3), 10);

    // 3C below 0x40: rr(b >> 3) = rr(b & 7).
    fresh();
    setw(6, 0x6677);
    EXPECT_EQ(exec([](Asm &a) { a.movw_rr_rr(3, 6); }), 7);
    EXPECT_EQ(getw(10), 0x6677);

    // 3C at 0x40 or more: the word at register address b = rr0.
    fresh();
    setw(0, 0xA1B2);
    EXPECT_EQ(exec([](Asm &a) { a.movw_RR_rr0(0x84); }), 7);
    EXPECT_EQ(getw(0x84), 0xA1B2);
}

TEST_F(Ops, MovesWithAMask)
{
    set(0x80, 0xAB);
    set(0x81, 0x05);
    EXPECT_EQ(exec([](Asm &a) { a.movm_R_i_R(0x80, 0xF0, 0x81); }), 9);
    EXPECT_EQ(get(0x80), 0xA5);
    EXPECT_EQ(exec([](Asm &a) { a.movm_R_i_i(0x80, 0x0F, 0x30); }), 8);
    EXPECT_EQ(get(0x80), 0x35);
}

// C8-CF store into IE0 to P3 with the CPU write's side effects: the CPU's copies follow.
TEST_F(Ops, MovesToTheFirstSpecialRegisters)
{
    mock_bus_poke(0x12, 0xFF);
    st()->ir0 = 0xFF;
    EXPECT_EQ(exec([](Asm &a) { a.mov_sfr_i(0x12, 0); }), 4);
    EXPECT_EQ(mock_bus_peek(0x12), 0);
    EXPECT_EQ(st()->ir0, 0);
    exec([](Asm &a) { a.mov_sfr_i(0x10, 0x48); });
    EXPECT_EQ(st()->ie0, 0x48);
    exec([](Asm &a) { a.mov_sfr_i(0x11, 0x44); });
    EXPECT_EQ(st()->ie1, 0x44);
    exec([](Asm &a) { a.mov_sfr_i(0x13, 0x04); });
    EXPECT_EQ(st()->ir1, 0x04);
    for (int R = 0x14; R <= 0x17; R++) {
        exec([&](Asm &a) { a.mov_sfr_i(R, R); });
        EXPECT_EQ(mock_bus_peek((uint16_t)R), R);
    }
}

// MOV PS0,#n changes only the record; the bus and the window mirror follow at the write-back.
TEST_F(Ops, MovePs0TakesEffectAtTheWriteBack)
{
    for (int i = 0; i < 264; i++)
        st()->register_file[i] = (uint8_t)i;
    EXPECT_EQ(exec([](Asm &a) { a.mov_ps0_i(0x10); }), 4);
    EXPECT_EQ(st()->ps0, 0x10);
    EXPECT_EQ(mock_bus_peek(0x1E), 0x10);
    std::vector<mock_bus_call> w = mock_bus_trace_of(mock_bus_kind::write);
    // Only the write-back writes: SPL, PS0, the 16 mirror bytes of window 0x10, PS1.
    ASSERT_EQ(w.size(), 19u);
    EXPECT_EQ(w[0].address, 0x1D);
    EXPECT_EQ(w[1], (mock_bus_call{mock_bus_kind::write, 0x1E, 0x10}));
    for (int n = 0; n < 16; n++)
        EXPECT_EQ(w[2 + n], (mock_bus_call{mock_bus_kind::write, (uint16_t)n, (uint8_t)(0x10 + n)}));
    EXPECT_EQ(w[18].address, 0x1F);
}

// ------------------------------------------------------------------------------------------
// Stack.

TEST_F(Ops, PushAndPopWithAnEightBitStackPointer)
{
    sp8(0x80);
    set(0x90, 0x5A);
    EXPECT_EQ(exec([](Asm &a) { a.push_R(0x90); }), 10);
    EXPECT_EQ(st()->sp, 0x7F);
    EXPECT_EQ(mock_bus_peek(0x7F), 0x5A);
    EXPECT_EQ(mock_bus_peek(0x1D), 0x7F);

    EXPECT_EQ(exec([](Asm &a) { a.pop_R(0x91); }), 8);
    EXPECT_EQ(get(0x91), 0x5A);
    EXPECT_EQ(st()->sp, 0x80);

    // An 8-bit stack pointer wraps within the page: a push at 0x00 writes at 0xFF.
    fresh();
    sp8(0x00);
    set(0x90, 0x77);
    exec([](Asm &a) { a.push_R(0x90); });
    EXPECT_EQ(mock_bus_peek(0xFF), 0x77);
    EXPECT_EQ(st()->sp, 0xFF);
    exec([](Asm &a) { a.pop_R(0x92); });
    EXPECT_EQ(get(0x92), 0x77);
    EXPECT_EQ(st()->sp, 0x00);
}

TEST_F(Ops, PushAndPopWithASixteenBitStackPointer)
{
    sp16(0x0200);
    set(0x90, 0x5A);
    EXPECT_EQ(exec([](Asm &a) { a.push_R(0x90); }), 12);
    EXPECT_EQ(st()->sp, 0x01FF);
    EXPECT_EQ(mock_bus_peek(0x01FF), 0x5A);
    EXPECT_EQ(mock_bus_peek(0x1C), 0x01);
    EXPECT_EQ(mock_bus_peek(0x1D), 0xFF);
    EXPECT_EQ(exec([](Asm &a) { a.pop_R(0x91); }), 9);
    EXPECT_EQ(get(0x91), 0x5A);
    EXPECT_EQ(st()->sp, 0x0200);

    // 16-bit wrap.
    fresh();
    sp16(0x0000);
    set(0x90, 0x33);
    exec([](Asm &a) { a.push_R(0x90); });
    EXPECT_EQ(mock_bus_peek(0xFFFF), 0x33);
    EXPECT_EQ(st()->sp, 0xFFFF);
}

// PUSH of SPL pushes the stack pointer as it was (the bus still holds it); POP into SPL reloads
// the stack pointer from the bus, so the popped byte becomes the stack pointer.
TEST_F(Ops, PushAndPopOfTheStackPointerItself)
{
    sp8(0x80);
    exec([](Asm &a) { a.push_R(0x1D); });
    EXPECT_EQ(mock_bus_peek(0x7F), 0x80);
    EXPECT_EQ(st()->sp, 0x7F);

    fresh();
    sp8(0x80);
    mock_bus_poke(0x80, 0x40);
    exec([](Asm &a) { a.pop_R(0x1D); });
    EXPECT_EQ(st()->sp, 0x40);
    EXPECT_EQ(mock_bus_peek(0x1D), 0x40);
}

TEST_F(Ops, WordPushAndPopKeepTheWordBigEndianOnTheStack)
{
    sp8(0x80);
    setw(0x90, 0x1234);
    EXPECT_EQ(exec([](Asm &a) { a.pushw_R(0x90); }), 9);
    EXPECT_EQ(st()->sp, 0x7E);
    EXPECT_EQ(mock_bus_peek_word(0x7E), 0x1234);
    std::vector<mock_bus_call> w = mock_bus_trace_of(mock_bus_kind::write);
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], (mock_bus_call{mock_bus_kind::write, 0x7F, 0x34})); // low byte first
    EXPECT_EQ(w[1], (mock_bus_call{mock_bus_kind::write, 0x7E, 0x12}));

    EXPECT_EQ(exec([](Asm &a) { a.popw_R(0x94); }), 13);
    EXPECT_EQ(getw(0x94), 0x1234);
    EXPECT_EQ(st()->sp, 0x80);

    fresh();
    sp16(0x0300);
    setw(0x90, 0xABCD);
    EXPECT_EQ(exec([](Asm &a) { a.pushw_R(0x90); }), 12);
    EXPECT_EQ(mock_bus_peek_word(0x02FE), 0xABCD);
    EXPECT_EQ(exec([](Asm &a) { a.popw_R(0x94); }), 12);
    EXPECT_EQ(getw(0x94), 0xABCD);
    EXPECT_EQ(st()->sp, 0x0300);
}

TEST_F(Ops, PushAndPopThroughAPointerRegister)
{
    sp8(0x80);
    set(5, 0x90);
    set(0x90, 0x66);
    EXPECT_EQ(exec([](Asm &a) { a.push_p(5); }), 8);
    EXPECT_EQ(mock_bus_peek(0x7F), 0x66);
    EXPECT_EQ(st()->sp, 0x7F);
    set(5, 0x98);
    EXPECT_EQ(exec([](Asm &a) { a.pop_p(5); }), 11);
    EXPECT_EQ(get(0x98), 0x66);
    EXPECT_EQ(st()->sp, 0x80);

    fresh();
    sp16(0x0200);
    set(5, 0x90);
    set(0x90, 0x66);
    EXPECT_EQ(exec([](Asm &a) { a.push_p(5); }), 13);
    EXPECT_EQ(exec([](Asm &a) { a.pop_p(5); }), 12);
}

// The extra cycle of a 16-bit stack counts SYS as it is after the instruction: popping 0x40
// into SYS makes POP cost 9, and the write-back then writes SPH too.
TEST_F(Ops, StackCyclesUseSysAfterTheInstruction)
{
    sp8(0x80);
    mock_bus_poke(0x1C, 0x00);
    mock_bus_poke(0x80, 0x40);
    EXPECT_EQ(exec([](Asm &a) { a.pop_R(0x19); }), 9);
    EXPECT_EQ(st()->sys, 0x40);
    EXPECT_EQ(writes_to(0x1C), 1);
}

// ------------------------------------------------------------------------------------------
// Jumps, branches, calls and returns.

bool condition_holds(int c, uint8_t f)
{
    bool C = f & FC, Z = f & FZ, S = f & FS, V = f & FV;
    switch (c) {
    case 0: return false;
    case 1: return S != V;
    case 2: return Z || S != V;
    case 3: return C || Z;
    case 4: return V;
    case 5: return S;
    case 6: return Z;
    case 7: return C;
    case 8: return true;
    case 9: return S == V;
    case 10: return !Z && S == V;
    case 11: return !C && !Z;
    case 12: return !V;
    case 13: return !S;
    case 14: return !Z;
    default: return !C;
    }
}

TEST_F(Ops, ConditionalJumpsAndBranchesOnEveryFlagCombination)
{
    int failures = 0;
    for (int c = 0; c < 16; c++)
        for (int combo = 0; combo < 16; combo++) {
            uint8_t f = (uint8_t)(((combo & 1) ? FC : 0) | ((combo & 2) ? FZ : 0) | ((combo & 4) ? FS : 0) |
                                  ((combo & 8) ? FV : 0) | FD | FB);
            bool taken = condition_holds(c, f);

            fresh();
            flags(f);
            int cycles = exec([&](Asm &a) { a.jmp((cc)c, 0x1234); });
            uint16_t want_pc = taken ? 0x1234 : 0x1023;
            if (st()->pc != want_pc || cycles != 6 || flags() != f)
                failures++;
            EXPECT_EQ(st()->pc, want_pc) << "JMP cc " << c << " flags " << flag_text(f);
            EXPECT_EQ(cycles, 6) << "JMP cc " << c;

            fresh();
            flags(f);
            cycles = exec([&](Asm &a) { a.br((cc)c, 0x1010); });
            want_pc = taken ? 0x1010 : 0x1022;
            EXPECT_EQ(st()->pc, want_pc) << "BR cc " << c << " flags " << flag_text(f);
            EXPECT_EQ(cycles, taken ? 8 : 4) << "BR cc " << c;
            EXPECT_EQ(flags(), f);
            if (failures > 10)
                return;
        }
}

TEST_F(Ops, RelativeBranchesCountFromTheNextInstructionAndWrap)
{
    exec([](Asm &a) { a.br(0x1020); }); // BR T,-2: to itself
    EXPECT_EQ(st()->pc, 0x1020);
    exec([](Asm &a) { a.db({0xD8, 0x20}); }, 0xFFF0);
    EXPECT_EQ(st()->pc, 0x0012);
    exec([](Asm &a) { a.db({0xD8, 0x80}); }, 0x0F00);
    EXPECT_EQ(st()->pc, 0x0E82);
}

TEST_F(Ops, DecrementAndBranch)
{
    for (int r = 0; r < 8; r++) {
        fresh();
        set(r, 1);
        flags(0xFF);
        EXPECT_EQ(exec([&](Asm &a) { a.dbnz(r, 0x1000); }), 6);
        EXPECT_EQ(get(r), 0);
        EXPECT_EQ(st()->pc, 0x1022);
        EXPECT_EQ(flags(), 0xFF);

        set(r, 0);
        EXPECT_EQ(exec([&](Asm &a) { a.dbnz(r, 0x1000); }), 10);
        EXPECT_EQ(get(r), 0xFF);
        EXPECT_EQ(st()->pc, 0x1000);
    }
}

TEST_F(Ops, BitTestAndBranch)
{
    for (int bit = 0; bit < 8; bit++) {
        fresh();
        set(0x80, (uint8_t)(1 << bit));
        EXPECT_EQ(exec([&](Asm &a) { a.bbs_R(0x80, bit, 0x1040); }), 10);
        EXPECT_EQ(st()->pc, 0x1040);
        EXPECT_EQ(exec([&](Asm &a) { a.bbc_R(0x80, bit, 0x1040); }), 6);
        EXPECT_EQ(st()->pc, 0x1023);
        set(0x80, (uint8_t) ~(1 << bit));
        EXPECT_EQ(exec([&](Asm &a) { a.bbc_R(0x80, bit, 0x1040); }), 10);
        EXPECT_EQ(st()->pc, 0x1040);
        EXPECT_EQ(exec([&](Asm &a) { a.bbs_R(0x80, bit, 0x1040); }), 6);
        EXPECT_EQ(st()->pc, 0x1023);
    }

    // Bit-address form: indexed 10 / 14, the 0xFF00 page 12 / 16.
    set(3, 0x80);
    set(0x90, 0x20);
    EXPECT_EQ(exec([](Asm &a) { a.bbs_m(3, 0x10, 5, 0x1040); }), 14);
    EXPECT_EQ(st()->pc, 0x1040);
    EXPECT_EQ(exec([](Asm &a) { a.bbc_m(3, 0x10, 5, 0x1040); }), 10);
    EXPECT_EQ(st()->pc, 0x1024);
    mock_bus_poke(0xFF10, 0x00);
    EXPECT_EQ(exec([](Asm &a) { a.bbs_m(0, 0x10, 0, 0x1040); }), 12);
    EXPECT_EQ(st()->pc, 0x1024);
    EXPECT_EQ(exec([](Asm &a) { a.bbc_m(0, 0x10, 0, 0x1040); }), 16);
    EXPECT_EQ(st()->pc, 0x1040);
}

TEST_F(Ops, CallPushesTheReturnAddressLowByteFirst)
{
    sp8(0x80);
    EXPECT_EQ(exec([](Asm &a) { a.call(0x1234); }), 10);
    EXPECT_EQ(st()->pc, 0x1234);
    EXPECT_EQ(st()->sp, 0x7E);
    EXPECT_EQ(mock_bus_peek_word(0x7E), 0x1023);
    std::vector<mock_bus_call> w = mock_bus_trace_of(mock_bus_kind::write);
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], (mock_bus_call{mock_bus_kind::write, 0x7F, 0x23}));
    EXPECT_EQ(w[1], (mock_bus_call{mock_bus_kind::write, 0x7E, 0x10}));

    EXPECT_EQ(exec([](Asm &a) { a.ret(); }, 0x1234), 8);
    EXPECT_EQ(st()->pc, 0x1023);
    EXPECT_EQ(st()->sp, 0x80);

    fresh();
    sp16(0x0300);
    EXPECT_EQ(exec([](Asm &a) { a.call(0x1234); }), 12);
    EXPECT_EQ(mock_bus_peek_word(0x02FE), 0x1023);
    EXPECT_EQ(exec([](Asm &a) { a.ret(); }, 0x1234), 10);
    EXPECT_EQ(st()->pc, 0x1023);
    EXPECT_EQ(st()->sp, 0x0300);
}

TEST_F(Ops, ShortCallsReachTheFirmwarePages)
{
    sp8(0x80);
    EXPECT_EQ(exec([](Asm &a) { a.db({0xE3, 0x45}); }), 9);
    EXPECT_EQ(st()->pc, 0x1345);
    EXPECT_EQ(mock_bus_peek_word(0x7E), 0x1022);
    for (int i = 0; i < 16; i++) {
        fresh();
        sp16(0x0300);
        EXPECT_EQ(exec([&](Asm &a) { a.cals(0x1000 + i * 0x100 + 0xFE); }), 12);
        EXPECT_EQ(st()->pc, 0x1000 + i * 0x100 + 0xFE);
    }
}

// With an 8-bit stack pointer of 0xFF, RET takes its high byte at 0x00FF and its low byte
// from 0x0000, which is window register r0.
TEST_F(Ops, ReturnWrapsTheEightBitStackIntoTheWindow)
{
    sp8(0xFF);
    mock_bus_poke(0xFF, 0x12);
    set(0, 0x34);
    exec([](Asm &a) { a.ret(); });
    EXPECT_EQ(st()->pc, 0x1234);
    EXPECT_EQ(mock_bus_peek(0x1D), 0x01);
}

TEST_F(Ops, InterruptReturnRestoresFlagsThenAddress)
{
    sp8(0x7D);
    mock_bus_load(0x7D, {FI | FC, 0x12, 0x34});
    EXPECT_EQ(exec([](Asm &a) { a.iret(); }), 10);
    EXPECT_EQ(st()->pc, 0x1234);
    EXPECT_EQ(flags(), FI | FC);
    EXPECT_EQ(st()->sp, 0x80);

    fresh();
    sp16(0x02FD);
    mock_bus_load(0x02FD, {FZ, 0x10, 0x50});
    EXPECT_EQ(exec([](Asm &a) { a.iret(); }), 12);
    EXPECT_EQ(st()->pc, 0x1050);
    EXPECT_EQ(flags(), FZ);
}

// Form 6: mode 0 jumps to rr, mode 1 through a table at nn (+ r(x) when bits 5-3 are not 0),
// modes 2 and 3 go to 0x0000.
TEST_F(Ops, IndirectJumps)
{
    setw(8, 0x1357); // rr1
    EXPECT_EQ(exec([](Asm &a) { a.jmp_rr(1); }), 7);
    EXPECT_EQ(st()->pc, 0x1357);

    mock_bus_poke_word(0x1100, 0x2468);
    mock_bus_poke_word(0x1104, 0x369C);
    EXPECT_EQ(exec([](Asm &a) { a.jmp_tbl(0x1100); }), 15);
    EXPECT_EQ(st()->pc, 0x2468);
    set(2, 4);
    EXPECT_EQ(exec([](Asm &a) { a.jmp_tbl(0x1100, 2); }), 19);
    EXPECT_EQ(st()->pc, 0x369C);

    // The table address wraps at 16 bits: 0xFFFE + 4 = 0x0002, window registers r2:r3.
    set(3, 0x56);
    EXPECT_EQ(exec([](Asm &a) { a.jmp_tbl(0xFFFE, 2); }), 19);
    EXPECT_EQ(st()->pc, 0x0456);

    for (int b : {0x80, 0xC0, 0xBF}) {
        EXPECT_EQ(exec([&](Asm &a) { a.jmp_ind_b(b); }), 4);
        EXPECT_EQ(st()->pc, 0x0000);
    }
}

TEST_F(Ops, IndirectCalls)
{
    sp8(0x80);
    setw(8, 0x1357);
    EXPECT_EQ(exec([](Asm &a) { a.call_rr(1); }), 11);
    EXPECT_EQ(st()->pc, 0x1357);
    EXPECT_EQ(mock_bus_peek_word(0x7E), 0x1022);

    // The table is read before the return address is pushed.
    fresh();
    sp8(0x80);
    mock_bus_poke_word(0x1100, 0x2468);
    EXPECT_EQ(exec([](Asm &a) { a.call_tbl(0x1100); }), 19);
    EXPECT_EQ(st()->pc, 0x2468);
    EXPECT_EQ(mock_bus_peek_word(0x7E), 0x1024);
    std::vector<uint16_t> reads = data_reads();
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads[0], 0x1100);
    EXPECT_EQ(reads[1], 0x1101);

    fresh();
    sp16(0x0300);
    set(3, 2);
    mock_bus_poke_word(0x1102, 0x4321);
    EXPECT_EQ(exec([](Asm &a) { a.call_tbl(0x1100, 3); }), 26);
    EXPECT_EQ(st()->pc, 0x4321);

    // Modes 2 and 3 push the return address and go to 0x0000 in 4 cycles, any stack width.
    fresh();
    sp16(0x0300);
    EXPECT_EQ(exec([](Asm &a) { a.call_ind_b(0x80); }), 4);
    EXPECT_EQ(st()->pc, 0x0000);
    EXPECT_EQ(st()->sp, 0x02FE);
    EXPECT_EQ(mock_bus_peek_word(0x02FE), 0x1022);
}

// ------------------------------------------------------------------------------------------
// Flag operations, HALT, CLRR and the no-operation opcodes.

TEST_F(Ops, FlagOperations)
{
    struct row {
        void (Asm::*emit)();
        uint8_t in, out;
    };
    const row rows[] = {
        {&Asm::rcf, 0xFF, 0x7F}, {&Asm::rcf, 0x00, 0x00}, {&Asm::ccf, 0xFF, 0x7F}, {&Asm::ccf, 0x7F, 0xFF},
        {&Asm::scf, 0x00, 0x80}, {&Asm::ei, 0x00, 0x01},  {&Asm::ei, 0xFE, 0xFF},  {&Asm::di, 0xFF, 0xFE},
    };
    for (const row &r : rows) {
        fresh();
        flags(r.in);
        EXPECT_EQ(exec([&](Asm &a) { (a.*r.emit)(); }), 2);
        EXPECT_EQ(flag_text(flags()), flag_text(r.out));
        EXPECT_EQ(st()->pc, 0x1021);
    }
}

TEST_F(Ops, HaltSetsTheFlagCallsTheHookThenWritesBack)
{
    EXPECT_EQ(exec([](Asm &a) { a.halt(); }), 2);
    EXPECT_EQ(st()->halted, 1u);
    EXPECT_EQ(st()->pc, 0x1021);
    EXPECT_EQ(mock_bus_halt_count(), 1u);
    const std::vector<mock_bus_call> &t = mock_bus_trace();
    size_t halt_at = t.size();
    for (size_t i = 0; i < t.size(); i++)
        if (t[i].kind == mock_bus_kind::halt)
            halt_at = i;
    ASSERT_LT(halt_at, t.size());
    int writes_after = 0;
    for (size_t i = halt_at; i < t.size(); i++)
        writes_after += t[i].kind == mock_bus_kind::write;
    EXPECT_EQ(writes_after, 19);

    // Without a halt hook the instruction still halts.
    mock_bus_install(false);
    cpu_reset();
    EXPECT_EQ(exec([](Asm &a) { a.halt(); }), 2);
    EXPECT_EQ(st()->halted, 1u);
    EXPECT_EQ(mock_bus_halt_count(), 0u);
}

// CLRR clears the reserved byte and nothing else; the NOPs change nothing at all. Apart from
// pc and op_address the record stays byte for byte, and the bus sees only the write-back.
TEST_F(Ops, ClrrAndTheNoOperationOpcodes)
{
    struct row {
        uint8_t op;
        int cycles;
    };
    const row rows[] = {{0xF0, 2}, {0x59, 2}, {0xF2, 2}, {0xF3, 2}, {0xF4, 2}, {0xF5, 2},
                        {0xF6, 2}, {0xF7, 2}, {0xFF, 2}, {0x2D, 4}, {0x3D, 4}};
    for (const row &r : rows) {
        fresh();
        for (int i = 0; i < 264; i++)
            st()->register_file[i] = (uint8_t)(i * 7);
        st()->reserved0 = 0x5A;
        st()->reserved1 = 0xA5;
        flags(0xFF);
        st()->ps1 = 0xFF;
        mock_bus_poke(0x1D, 0x44);
        st()->sp = 0x44;
        uint8_t before[292];
        cpu_save_state(before);
        int cycles = exec([&](Asm &a) { a.db(r.op); });
        EXPECT_EQ(cycles, r.cycles) << hex(r.op);
        EXPECT_EQ(st()->pc, 0x1021) << hex(r.op);
        EXPECT_EQ(st()->op_address, 0x1020) << hex(r.op);
        uint8_t after[292];
        cpu_save_state(after);
        cpu_state *b = reinterpret_cast<cpu_state *>(before);
        b->pc = 0x1021;
        b->op_address = 0x1020;
        if (r.op == 0xF0)
            b->reserved0 = 0;
        for (int i = 0; i < 292; i++)
            EXPECT_EQ(after[i], before[i]) << hex(r.op) << " changed record byte " << i;
        EXPECT_EQ(mock_bus_trace_of(mock_bus_kind::write).size(), 19u) << hex(r.op);
    }
}

// ------------------------------------------------------------------------------------------
// The cycle table: every opcode in every path that has its own count. Each case starts from
// registers r0-r15 = 0x90 + n (pointers into internal RAM), flags 0 and an 8-bit stack at 0x80,
// or a 16-bit one at 0x0280 where the case says so.

struct cycle_case {
    std::string what;
    std::function<void(Asm &)> code;
    int cycles;
    bool stack16;
    std::function<void()> setup;
};

class Cycles : public Ops {
protected:
    std::vector<cycle_case> cases;
    void add(std::string what, std::function<void(Asm &)> code, int cycles, bool stack16 = false,
             std::function<void()> setup = nullptr)
    {
        cases.push_back(cycle_case{std::move(what), std::move(code), cycles, stack16, std::move(setup)});
    }
    void build();
};

void Cycles::build()
{
    const char *const alu_names[8] = {"CMP", "ADD", "SUB", "ADC", "SBC", "AND", "OR", "XOR"};
    // Row 0: one-operand operations on R.
    const int row0[16] = {4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 7, 10, 8};
    for (int op = 0; op < 16; op++)
        add(
            std::string(sm85::opcode_name((uint8_t)op)),
            [op](Asm &a) {
                a.db({(uint8_t)op, 0xA0});
            },
            row0[op]);
    add(
        "PUSH R, 16-bit stack", [](Asm &a) { a.push_R(0xA0); }, 12, true);
    add(
        "POP R, 16-bit stack", [](Asm &a) { a.pop_R(0xA0); }, 9, true);

    // Row 1.
    for (int k = 0; k < 8; k++) {
        add(
            std::string(alu_names[k]) + " r,r", [k](Asm &a) { a.alu_r_r((sm85::alu)k, 1, 2); }, 5);
        add(
            std::string(alu_names[k]) + " R,r0", [k](Asm &a) { a.alu_R_r0((sm85::alu)k, 0xA0); }, 5);
    }
    add(
        "INCW", [](Asm &a) { a.incw_R(0xA0); }, 8);
    add(
        "DECW", [](Asm &a) { a.decw_R(0xA0); }, 8);
    const int group_a[8] = {7, 8, 7, 7, 7, 7, 7, 6};
    const int group_b[8] = {7, 7, 6, 6, 7, 9, 8, 11};
    const int group_b16[8] = {7, 7, 6, 6, 7, 9, 13, 12};
    for (int sub = 0; sub < 8; sub++) {
        add(
            "group A sub " + std::to_string(sub), [sub](Asm &a) { a.group_a(2 << 3 | sub); }, group_a[sub]);
        add(
            "group B sub " + std::to_string(sub), [sub](Asm &a) { a.group_b(2 << 3 | sub); }, group_b[sub]);
        add(
            "group B sub " + std::to_string(sub) + ", 16-bit stack", [sub](Asm &a) { a.group_b(2 << 3 | sub); },
            group_b16[sub], true);
    }
    add(
        "group A through R", [](Asm &a) { a.clr_pR(0xA0); }, 7);
    add(
        "group B through R", [](Asm &a) { a.inc_pR(0xA0); }, 7);
    add(
        "BCLR m,b indexed", [](Asm &a) { a.bclr_m(2, 0x10, 1); }, 8);
    add(
        "BCLR m,b direct", [](Asm &a) { a.bclr_m(0, 0x10, 1); }, 12);
    add(
        "BSET m,b indexed", [](Asm &a) { a.bset_m(2, 0x10, 1); }, 8);
    add(
        "BSET m,b direct", [](Asm &a) { a.bset_m(0, 0x10, 1); }, 12);
    add(
        "PUSHW", [](Asm &a) { a.pushw_R(0xA0); }, 9);
    add(
        "PUSHW, 16-bit stack", [](Asm &a) { a.pushw_R(0xA0); }, 12, true);
    add(
        "POPW", [](Asm &a) { a.popw_R(0xA0); }, 13);
    add(
        "POPW, 16-bit stack", [](Asm &a) { a.popw_R(0xA0); }, 12, true);

    // Rows 2 and 3: pointer forms, modes 0, 1, 2 indexed, 2 direct, 3.
    struct pointer_row {
        int first, last;
        int c[5];
        bool word_pointer;
    };
    const pointer_row prow[] = {
        {0x20, 0x27, {7, 8, 8, 10, 9}, false},   {0x28, 0x28, {6, 7, 7, 10, 8}, false},
        {0x29, 0x29, {8, 8, 9, 10, 9}, false},   {0x30, 0x37, {8, 13, 11, 15, 13}, true},
        {0x38, 0x39, {8, 13, 11, 15, 13}, true}, {0x3A, 0x3B, {11, 16, 18, 14, 16}, true},
    };
    for (const pointer_row &p : prow)
        for (int op = p.first; op <= p.last; op++)
            for (int v = 0; v < 5; v++) {
                int mode = v < 2 ? v : v == 4 ? 3 : 2;
                int preg = v == 3 ? 0 : 2;
                uint8_t b = (uint8_t)(mode << 6 | 1 << 3 | preg);
                bool word_pointer = p.word_pointer;
                add(
                    std::string(sm85::opcode_name((uint8_t)op)) + " variant " + std::to_string(v),
                    [op, b, mode, word_pointer](Asm &a) {
                        a.db({(uint8_t)op, b});
                        if (mode == 2) {
                            if (word_pointer)
                                a.db({0x01, 0x00});
                            else
                                a.db(0x10);
                        }
                    },
                    p.c[v]);
            }
    // BBC/BBS m,b,rel: the byte at 0xA2 (r2 + 0x10) and at 0xFF10 is 0.
    add(
        "BBC m indexed taken", [](Asm &a) { a.bbc_m(2, 0x10, 0, 0x1010); }, 14);
    add(
        "BBS m indexed not taken", [](Asm &a) { a.bbs_m(2, 0x10, 0, 0x1010); }, 10);
    add(
        "BBC m direct taken", [](Asm &a) { a.bbc_m(0, 0x10, 0, 0x1010); }, 16);
    add(
        "BBS m direct not taken", [](Asm &a) { a.bbs_m(0, 0x10, 0, 0x1010); }, 12);
    add(
        "EXTS", [](Asm &a) { a.exts_R(0xA0); }, 6);
    add(
        "NOP4 2D", [](Asm &a) { a.nop_op(0x2D); }, 4);
    add(
        "NOP4 3D", [](Asm &a) { a.nop_op(0x3D); }, 4);
    add(
        "MOV PS0,#n", [](Asm &a) { a.mov_ps0_i(0); }, 4);
    add(
        "BTST", [](Asm &a) { a.btst_R_i(0xA0, 1); }, 6);
    add(
        "MOVW rr,rr", [](Asm &a) { a.movw_rr_rr(1, 2); }, 7);
    add(
        "MOVW RR,rr0", [](Asm &a) { a.movw_RR_rr0(0xA0); }, 7);
    add(
        "JMP rr", [](Asm &a) { a.jmp_rr(1); }, 7);
    add(
        "JMP table direct", [](Asm &a) { a.jmp_tbl(0x1100, 0); }, 15);
    add(
        "JMP table indexed", [](Asm &a) { a.jmp_tbl(0x1100, 2); }, 19);
    add(
        "JMP ind mode 2", [](Asm &a) { a.jmp_ind_b(0x80); }, 4);
    add(
        "JMP ind mode 3", [](Asm &a) { a.jmp_ind_b(0xC0); }, 4);
    add(
        "CALL rr", [](Asm &a) { a.call_rr(1); }, 11);
    add(
        "CALL rr, 16-bit stack", [](Asm &a) { a.call_rr(1); }, 14, true);
    add(
        "CALL table direct", [](Asm &a) { a.call_tbl(0x1100, 0); }, 19);
    add(
        "CALL table direct, 16-bit stack", [](Asm &a) { a.call_tbl(0x1100, 0); }, 22, true);
    add(
        "CALL table indexed", [](Asm &a) { a.call_tbl(0x1100, 2); }, 23);
    add(
        "CALL table indexed, 16-bit stack", [](Asm &a) { a.call_tbl(0x1100, 2); }, 26, true);
    add(
        "CALL ind mode 2", [](Asm &a) { a.call_ind_b(0x80); }, 4);
    add(
        "CALL ind mode 3, 16-bit stack", [](Asm &a) { a.call_ind_b(0xC0); }, 4, true);

    // Row 4.
    for (int k = 0; k < 8; k++)
        add(
            std::string(alu_names[k]) + " R,R", [k](Asm &a) { a.alu_R_R((sm85::alu)k, 0xA0, 0xA1); }, 6);
    add(
        "MOV R,R", [](Asm &a) { a.mov_R_R(0xA0, 0xA1); }, 6);
    add(
        "CALL nn", [](Asm &a) { a.call(0x1234); }, 10);
    add(
        "CALL nn, 16-bit stack", [](Asm &a) { a.call(0x1234); }, 12, true);
    add(
        "MOVW RR,RR", [](Asm &a) { a.movw_R_R(0xA0, 0xA2); }, 8);
    add(
        "MOVW RR,#nn", [](Asm &a) { a.movw_R_i(0xA0, 0x1234); }, 9);
    add(
        "MULT RR,R", [](Asm &a) { a.mult_R_R(0xA0, 0xA2); }, 24);
    add(
        "MULT RR,#n", [](Asm &a) { a.mult_R_i(0xA0, 7); }, 24);
    for (int mode = 0; mode < 4; mode++) {
        add(
            "BMOV mode " + std::to_string(mode), [mode](Asm &a) { a.bmov_b(mode << 6 | 3, 0xA0); }, 6);
        add(
            "BCMP group mode " + std::to_string(mode), [mode](Asm &a) { a.bop_b(mode << 6 | 3, 0xA0); }, 6);
    }

    // Row 5.
    for (int k = 0; k < 8; k++)
        add(
            std::string(alu_names[k]) + " R,#n", [k](Asm &a) { a.alu_R_i((sm85::alu)k, 0xA0, 3); }, 6);
    add(
        "MOV R,#n", [](Asm &a) { a.mov_R_i(0xA0, 3); }, 6);
    add(
        "NOP 59", [](Asm &a) { a.nop_op(0x59); }, 2);
    const int cmp7[4] = {7, 7, 11, 7};
    const int mov7[4] = {6, 6, 10, 6};
    for (int mode = 0; mode < 4; mode++) {
        add(
            "CMP (r),#n mode " + std::to_string(mode),
            [mode](Asm &a) {
                a.cmp_p_i(Ptr{(uint8_t)mode, 2, 0x10}, 1);
            },
            cmp7[mode]);
        add(
            "MOV (r),#n mode " + std::to_string(mode),
            [mode](Asm &a) {
                a.mov_p_i(Ptr{(uint8_t)mode, 2, 0x10}, 1);
            },
            mov7[mode]);
    }
    add(
        "CMP (r),#n mode 2 with p = 0", [](Asm &a) { a.cmp_p_i(at_idx(0, 0x10), 1); }, 11);
    add(
        "DIV RR,R", [](Asm &a) { a.div_R_R(0xA0, 0xA2); }, 47, false, [] { set(0xA3, 3); });
    add(
        "DIV RR,R by 0", [](Asm &a) { a.div_R_R(0xA0, 0xA2); }, 47, false, [] { set(0xA3, 0); });
    add(
        "DIV RR,#n", [](Asm &a) { a.div_R_i(0xA0, 3); }, 44);
    add(
        "DIV RR,#0", [](Asm &a) { a.div_R_i(0xA0, 0); }, 44);
    add(
        "MOVM R,#n,R", [](Asm &a) { a.movm_R_i_R(0xA0, 0x0F, 0xA1); }, 9);
    add(
        "MOVM R,#n,#n", [](Asm &a) { a.movm_R_i_i(0xA0, 0x0F, 0x10); }, 8);

    // Row 6.
    const int word_rr[8] = {9, 10, 10, 10, 10, 14, 14, 14};
    const int word_ri[8] = {9, 10, 10, 10, 10, 13, 13, 13};
    for (int k = 0; k < 8; k++) {
        add(
            std::string(alu_names[k]) + "W RR,RR", [k](Asm &a) { a.aluw_R_R((sm85::alu)k, 0xA0, 0xA2); }, word_rr[k]);
        add(
            std::string(alu_names[k]) + "W RR,#nn", [k](Asm &a) { a.aluw_R_i((sm85::alu)k, 0xA0, 0x1234); },
            word_ri[k]);
    }

    // Row 7: DBNZ branches while the count is not 0 (r = 0x90 + n at the start).
    for (int r = 0; r < 8; r++) {
        add(
            "DBNZ r" + std::to_string(r) + " branches", [r](Asm &a) { a.dbnz(r, 0x1010); }, 10);
        add(
            "DBNZ r" + std::to_string(r) + " ends", [r](Asm &a) { a.dbnz(r, 0x1010); }, 6, false, [r] { set(r, 1); });
        add(
            "MOVW rr" + std::to_string(r) + ",#nn", [r](Asm &a) { a.movw_rr_i(r, 0x1234); }, 6);
    }

    // Row 8: the byte at 0xA0 is 0.
    for (int bit = 0; bit < 8; bit++) {
        add(
            "BBC taken", [bit](Asm &a) { a.bbc_R(0xA0, bit, 0x1010); }, 10);
        add(
            "BBC not taken", [bit](Asm &a) { a.bbc_R(0xA0, bit, 0x1010); }, 6, false, [] { set(0xA0, 0xFF); });
        add(
            "BBS taken", [bit](Asm &a) { a.bbs_R(0xA0, bit, 0x1010); }, 10, false, [] { set(0xA0, 0xFF); });
        add(
            "BBS not taken", [bit](Asm &a) { a.bbs_R(0xA0, bit, 0x1010); }, 6);
    }

    // Rows 9 and D: with flags 0 the conditions F to C fail and T to NC hold.
    for (int c = 0; c < 16; c++) {
        add(
            "JMP cc " + std::to_string(c), [c](Asm &a) { a.jmp((cc)c, 0x1234); }, 6);
        add(
            "BR cc " + std::to_string(c), [c](Asm &a) { a.br((cc)c, 0x1010); }, c < 8 ? 4 : 8);
    }
    add(
        "BR Z taken", [](Asm &a) { a.br(cc::z, 0x1010); }, 8, false, [] { flags(FZ); });
    add(
        "BR NZ not taken", [](Asm &a) { a.br(cc::nz, 0x1010); }, 4, false, [] { flags(FZ); });

    // Rows A to C.
    for (int i = 0; i < 8; i++) {
        add(
            "BCLR R,#b", [i](Asm &a) { a.bclr_R(0xA0, i); }, 4);
        add(
            "BSET R,#b", [i](Asm &a) { a.bset_R(0xA0, i); }, 4);
        add(
            "MOV r,R", [i](Asm &a) { a.mov_r_R(i, 0xA0); }, 4);
        add(
            "MOV R,r", [i](Asm &a) { a.mov_R_r(0xA0, i); }, 4);
        add(
            "MOV r,#n", [i](Asm &a) { a.mov_r_i(i, 0x12); }, 4);
        add(
            "MOV sfr,#n", [i](Asm &a) { a.mov_sfr_i(0x10 + i, 0); }, 4);
    }

    // Row E.
    for (int i = 0; i < 16; i++) {
        add(
            "CALS", [i](Asm &a) { a.cals(0x1000 + i * 0x100); }, 9);
        add(
            "CALS, 16-bit stack", [i](Asm &a) { a.cals(0x1000 + i * 0x100); }, 12, true);
    }

    // Row F.
    add(
        "CLRR", [](Asm &a) { a.clrr(); }, 2);
    add(
        "HALT", [](Asm &a) { a.halt(); }, 2);
    for (int op = 0xF2; op <= 0xF7; op++)
        add(
            "NOP", [op](Asm &a) { a.nop_op(op); }, 2);
    add(
        "NOP FF", [](Asm &a) { a.nop(); }, 2);
    add(
        "RET", [](Asm &a) { a.ret(); }, 8);
    add(
        "RET, 16-bit stack", [](Asm &a) { a.ret(); }, 10, true);
    add(
        "IRET", [](Asm &a) { a.iret(); }, 10);
    add(
        "IRET, 16-bit stack", [](Asm &a) { a.iret(); }, 12, true);
    add(
        "RCF", [](Asm &a) { a.rcf(); }, 2);
    add(
        "CCF", [](Asm &a) { a.ccf(); }, 2);
    add(
        "SCF", [](Asm &a) { a.scf(); }, 2);
    add(
        "EI", [](Asm &a) { a.ei(); }, 2);
    add(
        "DI", [](Asm &a) { a.di(); }, 2);
}

TEST_F(Cycles, EveryOpcodeAndPathCostsWhatTheTimingTableSays)
{
    build();
    std::vector<bool> covered(256);
    for (const cycle_case &c : cases) {
        fresh();
        for (int n = 0; n < 16; n++)
            reg(n) = (uint8_t)(0x90 + n);
        if (c.stack16)
            sp16(0x0280);
        else
            sp8(0x80);
        flags(0);
        if (c.setup)
            c.setup();
        Asm probe(0x1020);
        c.code(probe);
        std::vector<uint8_t> code = probe.bytes();
        ASSERT_TRUE(probe.ok()) << c.what << ": " << probe.error();
        covered[code[0]] = true;
        int cycles = exec(c.code);
        EXPECT_EQ(cycles, c.cycles) << c.what << " (opcode " << hex(code[0]) << ")";
    }
    for (int op = 0; op < 256; op++)
        EXPECT_TRUE(covered[op]) << "no cycle case for opcode " << hex(op);
}

// A halted step costs 4 cycles; an accepted interrupt adds nothing to its first instruction.
TEST_F(Cycles, HaltedStepsAndInterruptEntry)
{
    exec([](Asm &a) { a.halt(); });
    EXPECT_EQ(cpu_step(), 4);
    EXPECT_EQ(cpu_step(), 4);

    fresh();
    sp8(0x80);
    mock_bus_poke_word(0x1002, 0x1200); // TIM0 vector
    mock_bus_load(0x1200, {0x0E, 0x90}); // PUSH 0x90: 10 cycles
    mock_bus_poke(0x10, 0x40);
    flags(FI);
    cpu_set_irq(IRQ_TIM0, 1);
    st()->pc = 0x1020;
    EXPECT_EQ(cpu_step(), 10);
    EXPECT_EQ(st()->pc, 0x1202);
}

} // namespace
