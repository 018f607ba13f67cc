// A small SM85 assembler for tests: no console firmware or game exists here, so every test that
// runs the CPU or the console builds its own machine code with this builder.
//
//   sm85::Asm a(0x1020);                 // origin: the CPU address of the first byte
//   a.mov_r_i(0, 10);                    // C0 0A        r0 = 10
//   a.label("loop");
//   a.dbnz(0, "loop");                   // 70 FE        forward and backward labels both work
//   a.halt();                            // F1
//   std::vector<uint8_t> code = a.bytes();   // resolves labels; check a.ok() / a.error()
//
// Everything works in 16-bit CPU addresses. Code meant for a banked window is assembled at the
// window's CPU address (e.g. 0x2000) and copied into the larger image with place() or image().
//
// Operand conventions (suffixes of the function names, in operand order):
//   _R   register address, one byte 0x00-0xFF (0x00-0x0F = register window, 0x10-0xFF = SFRs/RAM)
//   _r   3-bit register field r0-r7 (window bytes 0-7; the same number as its register address)
//   _rr  3-bit word register field: rr0=r0:r1 rr1=r8:r9 rr2=r2:r3 rr3=r10:r11 rr4=r4:r5 rr5=r12:r13
//        rr6=r6:r7 rr7=r14:r15 (rr_address() gives the window address)
//   _i   immediate byte or word
//   _p   memory through an 8-bit pointer register (Ptr, 8-bit displacement in mode 2)
//   _pp  memory through a 16-bit pointer word register (Ptr on an rr field, 16-bit displacement)
//   _m   bit address: r(x) + n, or 0xFF00 + n when x is 0
// Destination first, source second, in every function, whatever order the bytes take; where the
// machine code stores them the other way round the comment says so.
// Branch, jump and call targets and word immediates are Ref: a number or a label name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace sm85 {

// Condition codes of JMP cc and BR cc (low nibble of the opcode).
enum class cc : uint8_t { f, lt, le, ule, ov, mi, z, c, t, ge, gt, ugt, nov, pl, nz, nc };

// The eight ALU operations, k = opcode & 7 in the rows 1x-6x.
enum class alu : uint8_t { cmp, add, sub, adc, sbc, and_, or_, xor_ };

// A word value or address: a number, or a label (plus an offset) resolved when the code is finished.
struct Ref {
    Ref(int v)
        : value(v)
    { }
    Ref(const char *name, int add = 0)
        : label(name)
        , value(add)
    { }
    Ref(const std::string &name, int add = 0)
        : label(name)
        , value(add)
    { }
    std::string label; // empty: value is the number itself
    int value; // the number, or the offset added to the label
};

// Memory operand through a pointer register. mode: 0 plain, 1 post-increment, 2 indexed by a
// displacement (register 0 = displacement alone), 3 decrement. The exact address and update rules
// of each mode differ between the 8-bit, 16-bit and immediate forms; the CPU defines them.
struct Ptr {
    uint8_t mode;
    uint8_t reg; // r field (8-bit pointers) or rr field (16-bit pointers), 0-7
    Ref disp; // mode 2 only
};
inline Ptr at(int reg)
{
    return Ptr{0, (uint8_t)reg, Ref(0)};
}
inline Ptr at_inc(int reg)
{
    return Ptr{1, (uint8_t)reg, Ref(0)};
}
inline Ptr at_idx(int reg, Ref disp)
{
    return Ptr{2, (uint8_t)reg, disp};
}
inline Ptr at_abs(Ref disp)
{
    return Ptr{2, 0, disp};
}
inline Ptr at_dec(int reg)
{
    return Ptr{3, (uint8_t)reg, Ref(0)};
}

// Window address (0-15) of the high byte of word register field rr (0-7).
constexpr uint8_t rr_address(int rr)
{
    return (uint8_t)((rr & 1) ? 8 + (rr & 6) : (rr & 6));
}

// Length in bytes of the instruction whose bytes start at code (opcode, then operand bytes; the
// mode-dependent forms look at the second byte). Table-driven from the operand layout of each
// opcode, independent of the Asm emitters, so tests can check one against the other.
int insn_length(const uint8_t *code);
// Name of the operation of an opcode as the opcode map gives it, e.g. "ADD r,(r)".
const char *opcode_name(uint8_t opcode);

class Asm {
public:
    explicit Asm(uint16_t origin = 0x1020, uint8_t fill = 0xFF);

    // ---- position, labels, data
    uint16_t here() const { return pc_; }
    uint16_t origin() const { return origin_; }
    void org(uint16_t address); // continue at address (not below origin)
    void label(const std::string &name); // name = here(); defined once
    void equ(const std::string &name, uint16_t value); // name = value (e.g. code in another Asm)
    bool has_label(const std::string &name) const;
    uint16_t addr(const std::string &name) const; // value of a defined label (0 if none)
    void db(uint8_t v); // one raw byte
    void db(std::initializer_list<uint8_t> v); // raw bytes
    void db(const std::vector<uint8_t> &v); // raw bytes
    void text(const std::string &s); // the characters, no terminator
    void dw(Ref w); // big-endian word (high byte first)
    void fill(size_t count, uint8_t v); // count copies of v
    void align(uint16_t boundary, uint8_t v = 0xFF); // pad with v to a multiple of boundary

    // ---- output
    bool finish(); // resolves labels; false on any error
    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; } // first error, with its address
    uint16_t end() const { return (uint16_t)(hi_); } // one past the highest byte written
    size_t size() const { return hi_ - origin_; }
    std::vector<uint8_t> bytes(); // finish(), then origin..end()
    std::vector<uint8_t> image(size_t length); // finish(), then length bytes from origin, padded with fill
    bool place(std::vector<uint8_t> &image, size_t offset); // finish(), copy bytes() to image[offset..]
    void load_into(uint8_t *memory64k); // finish(), copy to memory64k[origin..end)
    const std::vector<uint16_t> &insn_starts() const { return starts_; } // address of each instruction emitted

    // ---- byte ALU: X = cmp add sub adc sbc and or xor, k = 0..7 (CMP writes nothing)
    void alu_r_r(alu k, int d, int s); // 10+k b=d<<3|s          r(d) op= r(s)
    void alu_R_r0(alu k, int R); // 10+k b=R (R >= 0x40)   (R) op= r0
    void alu_r_p(alu k, int d, Ptr m); // 20+k b [n]             r(d) op= (8-bit pointer)
    void alu_r_pp(alu k, int d, Ptr m); // 30+k b [nn]            r(d) op= (16-bit pointer)
    void alu_R_R(alu k, int Rd, int Rs); // 40+k Rs Rd             (Rd) op= (Rs); source byte first
    void alu_R_i(alu k, int Rd, int n); // 50+k n Rd              (Rd) op= n; immediate first
    void cmp_r_r(int d, int s) { alu_r_r(alu::cmp, d, s); } // 10
    void add_r_r(int d, int s) { alu_r_r(alu::add, d, s); } // 11
    void sub_r_r(int d, int s) { alu_r_r(alu::sub, d, s); } // 12
    void adc_r_r(int d, int s) { alu_r_r(alu::adc, d, s); } // 13
    void sbc_r_r(int d, int s) { alu_r_r(alu::sbc, d, s); } // 14
    void and_r_r(int d, int s) { alu_r_r(alu::and_, d, s); } // 15
    void or_r_r(int d, int s) { alu_r_r(alu::or_, d, s); } // 16
    void xor_r_r(int d, int s) { alu_r_r(alu::xor_, d, s); } // 17
    void cmp_R_r0(int R) { alu_R_r0(alu::cmp, R); } // 10
    void add_R_r0(int R) { alu_R_r0(alu::add, R); } // 11
    void sub_R_r0(int R) { alu_R_r0(alu::sub, R); } // 12
    void adc_R_r0(int R) { alu_R_r0(alu::adc, R); } // 13
    void sbc_R_r0(int R) { alu_R_r0(alu::sbc, R); } // 14
    void and_R_r0(int R) { alu_R_r0(alu::and_, R); } // 15
    void or_R_r0(int R) { alu_R_r0(alu::or_, R); } // 16
    void xor_R_r0(int R) { alu_R_r0(alu::xor_, R); } // 17
    void cmp_r_p(int d, Ptr m) { alu_r_p(alu::cmp, d, m); } // 20
    void add_r_p(int d, Ptr m) { alu_r_p(alu::add, d, m); } // 21
    void sub_r_p(int d, Ptr m) { alu_r_p(alu::sub, d, m); } // 22
    void adc_r_p(int d, Ptr m) { alu_r_p(alu::adc, d, m); } // 23
    void sbc_r_p(int d, Ptr m) { alu_r_p(alu::sbc, d, m); } // 24
    void and_r_p(int d, Ptr m) { alu_r_p(alu::and_, d, m); } // 25
    void or_r_p(int d, Ptr m) { alu_r_p(alu::or_, d, m); } // 26
    void xor_r_p(int d, Ptr m) { alu_r_p(alu::xor_, d, m); } // 27
    void cmp_r_pp(int d, Ptr m) { alu_r_pp(alu::cmp, d, m); } // 30
    void add_r_pp(int d, Ptr m) { alu_r_pp(alu::add, d, m); } // 31
    void sub_r_pp(int d, Ptr m) { alu_r_pp(alu::sub, d, m); } // 32
    void adc_r_pp(int d, Ptr m) { alu_r_pp(alu::adc, d, m); } // 33
    void sbc_r_pp(int d, Ptr m) { alu_r_pp(alu::sbc, d, m); } // 34
    void and_r_pp(int d, Ptr m) { alu_r_pp(alu::and_, d, m); } // 35
    void or_r_pp(int d, Ptr m) { alu_r_pp(alu::or_, d, m); } // 36
    void xor_r_pp(int d, Ptr m) { alu_r_pp(alu::xor_, d, m); } // 37
    void cmp_R_R(int Rd, int Rs) { alu_R_R(alu::cmp, Rd, Rs); } // 40
    void add_R_R(int Rd, int Rs) { alu_R_R(alu::add, Rd, Rs); } // 41
    void sub_R_R(int Rd, int Rs) { alu_R_R(alu::sub, Rd, Rs); } // 42
    void adc_R_R(int Rd, int Rs) { alu_R_R(alu::adc, Rd, Rs); } // 43
    void sbc_R_R(int Rd, int Rs) { alu_R_R(alu::sbc, Rd, Rs); } // 44
    void and_R_R(int Rd, int Rs) { alu_R_R(alu::and_, Rd, Rs); } // 45
    void or_R_R(int Rd, int Rs) { alu_R_R(alu::or_, Rd, Rs); } // 46
    void xor_R_R(int Rd, int Rs) { alu_R_R(alu::xor_, Rd, Rs); } // 47
    void cmp_R_i(int Rd, int n) { alu_R_i(alu::cmp, Rd, n); } // 50
    void add_R_i(int Rd, int n) { alu_R_i(alu::add, Rd, n); } // 51
    void sub_R_i(int Rd, int n) { alu_R_i(alu::sub, Rd, n); } // 52
    void adc_R_i(int Rd, int n) { alu_R_i(alu::adc, Rd, n); } // 53
    void sbc_R_i(int Rd, int n) { alu_R_i(alu::sbc, Rd, n); } // 54
    void and_R_i(int Rd, int n) { alu_R_i(alu::and_, Rd, n); } // 55
    void or_R_i(int Rd, int n) { alu_R_i(alu::or_, Rd, n); } // 56
    void xor_R_i(int Rd, int n) { alu_R_i(alu::xor_, Rd, n); } // 57
    void cmp_p_i(Ptr m, int n); // 5A b n [v]             compare (8-bit pointer form 7) with n; mode 2: b disp n

    // ---- word ALU (words big-endian at R, R+1)
    void aluw_R_R(alu k, int Rd, int Rs); // 60+k Rs Rd             source first
    void aluw_R_i(alu k, int Rd, Ref nn); // 68+k Rd nnH nnL
    void cmpw_R_R(int Rd, int Rs) { aluw_R_R(alu::cmp, Rd, Rs); } // 60
    void addw_R_R(int Rd, int Rs) { aluw_R_R(alu::add, Rd, Rs); } // 61
    void subw_R_R(int Rd, int Rs) { aluw_R_R(alu::sub, Rd, Rs); } // 62
    void adcw_R_R(int Rd, int Rs) { aluw_R_R(alu::adc, Rd, Rs); } // 63
    void sbcw_R_R(int Rd, int Rs) { aluw_R_R(alu::sbc, Rd, Rs); } // 64
    void andw_R_R(int Rd, int Rs) { aluw_R_R(alu::and_, Rd, Rs); } // 65
    void orw_R_R(int Rd, int Rs) { aluw_R_R(alu::or_, Rd, Rs); } // 66
    void xorw_R_R(int Rd, int Rs) { aluw_R_R(alu::xor_, Rd, Rs); } // 67
    void cmpw_R_i(int Rd, Ref nn) { aluw_R_i(alu::cmp, Rd, nn); } // 68
    void addw_R_i(int Rd, Ref nn) { aluw_R_i(alu::add, Rd, nn); } // 69
    void subw_R_i(int Rd, Ref nn) { aluw_R_i(alu::sub, Rd, nn); } // 6A
    void adcw_R_i(int Rd, Ref nn) { aluw_R_i(alu::adc, Rd, nn); } // 6B
    void sbcw_R_i(int Rd, Ref nn) { aluw_R_i(alu::sbc, Rd, nn); } // 6C
    void andw_R_i(int Rd, Ref nn) { aluw_R_i(alu::and_, Rd, nn); } // 6D
    void orw_R_i(int Rd, Ref nn) { aluw_R_i(alu::or_, Rd, nn); } // 6E
    void xorw_R_i(int Rd, Ref nn) { aluw_R_i(alu::xor_, Rd, nn); } // 6F

    // ---- one-operand byte operations on (R)
    void clr_R(int R); // 00 R
    void neg_R(int R); // 01 R
    void com_R(int R); // 02 R
    void rr_R(int R); // 03 R   rotate right
    void rl_R(int R); // 04 R   rotate left
    void rrc_R(int R); // 05 R   rotate right through C
    void rlc_R(int R); // 06 R   rotate left through C
    void srl_R(int R); // 07 R
    void inc_R(int R); // 08 R
    void dec_R(int R); // 09 R
    void sra_R(int R); // 0A R
    void sll_R(int R); // 0B R
    void da_R(int R); // 0C R   decimal adjust
    void swap_R(int R); // 0D R
    void push_R(int R); // 0E R
    void pop_R(int R); // 0F R
    // ---- the same through a pointer register: the byte at r(p), or at the byte at R (R >= 0x40)
    void clr_p(int p); // 1A p<<3|0
    void neg_p(int p); // 1A p<<3|1
    void com_p(int p); // 1A p<<3|2
    void rr_p(int p); // 1A p<<3|3
    void rl_p(int p); // 1A p<<3|4
    void rrc_p(int p); // 1A p<<3|5
    void rlc_p(int p); // 1A p<<3|6
    void srl_p(int p); // 1A p<<3|7
    void inc_p(int p); // 1B p<<3|0
    void dec_p(int p); // 1B p<<3|1
    void sra_p(int p); // 1B p<<3|2
    void sll_p(int p); // 1B p<<3|3
    void da_p(int p); // 1B p<<3|4
    void swap_p(int p); // 1B p<<3|5
    void push_p(int p); // 1B p<<3|6
    void pop_p(int p); // 1B p<<3|7
    void clr_pR(int R); // 1A R (R >= 0x40)   clear the byte whose address is the byte at R
    void inc_pR(int R); // 1B R (R >= 0x40)   increment the byte whose address is the byte at R
    void group_a(int b); // 1A b               raw form-4 byte
    void group_b(int b); // 1B b               raw form-4 byte

    // ---- word one-operand, sign extension, multiply, divide
    void incw_R(int R); // 18 R
    void decw_R(int R); // 19 R
    void exts_R(int R); // 2C R
    void mult_R_R(int Rd, int Rs); // 4C Rs Rd      word (Rd) = byte (Rd|1) * (Rs); source first
    void mult_R_i(int Rd, int n); // 4D n Rd
    void div_R_R(int Rd, int Rs); // 5C Rs Rd      divisor byte at Rs+1, remainder to Rs; source first
    void div_R_i(int Rd, int n); // 5D n Rd

    // ---- bits
    void bclr_R(int R, int bit); // A0+bit R
    void bset_R(int R, int bit); // A8+bit R
    void bclr_m(int x, int n, int bit); // 1C x<<3|bit n         byte at r(x)+n (0xFF00+n for x=0)
    void bset_m(int x, int n, int bit); // 1D x<<3|bit n
    void btst_R_i(int R, int mask); // 2F R mask
    void bld_R(int R, int bit); // 4E 0x00|bit R         B = bit of (R)
    void bst_R(int R, int bit); // 4E 0x40|bit R         bit of (R) = B
    void bcmp_R(int R, int bit); // 4F 0x00|bit R
    void band_R(int R, int bit); // 4F 0x40|bit R
    void bor_R(int R, int bit); // 4F 0x80|bit R
    void bxor_R(int R, int bit); // 4F 0xC0|bit R
    void bmov_b(int b, int R); // 4E b R                raw first byte (modes 2, 3 do nothing)
    void bop_b(int b, int R); // 4F b R                raw first byte

    // ---- moves
    void mov_r_R(int r, int R); // B0+r R
    void mov_R_r(int R, int r); // B8+r R
    void mov_r_i(int r, int n); // C0+r n
    void mov_sfr_i(int R, int n); // C8+(R-0x10) n       R = 0x10..0x17 (IE0 IE1 IR0 IR1 P0-P3)
    void mov_R_R(int Rd, int Rs); // 48 Rs Rd            source first
    void mov_R_i(int Rd, int n); // 58 n Rd             immediate first
    void mov_r_p(int d, Ptr m); // 28 b [n]
    void mov_p_r(Ptr m, int s); // 29 b [n]
    void mov_r_pp(int d, Ptr m); // 38 b [nn]
    void mov_pp_r(Ptr m, int s); // 39 b [nn]
    void movw_rr_pp(int d, Ptr m); // 3A b [nn]           word register d (rr field)
    void movw_pp_rr(Ptr m, int s); // 3B b [nn]
    void movw_rr_rr(int d, int s); // 3C d<<3|s
    void movw_RR_rr0(int R); // 3C R (R >= 0x40)    word at R = rr0
    void mov_p_i(Ptr m, int n); // 5B b n; mode 2: 5B b disp n
    void movw_R_R(int Rd, int Rs); // 4A Rs Rd            source first
    void movw_R_i(int Rd, Ref nn); // 4B Rd nnH nnL
    void movw_rr_i(int rr, Ref nn); // 78+rr nnH nnL
    void movm_R_i_R(int R, int mask, int S); // 5E R mask S         (R) = (R) & mask | (S)
    void movm_R_i_i(int R, int mask, int n); // 5F R mask n         (R) = (R) & mask | n
    void mov_ps0_i(int n); // 2E n                PS0 (window, level) at the write-back

    // ---- stack
    void pushw_R(int R); // 1E R
    void popw_R(int R); // 1F R

    // ---- jumps, calls, branches
    void jmp(cc c, Ref target); // 90+c nnH nnL
    void jmp(Ref target); // 98 nnH nnL          JMP T
    void br(cc c, Ref target); // D0+c rel
    void br(Ref target); // D8 rel              BR T
    void dbnz(int r, Ref target); // 70+r rel
    void bbc_R(int R, int bit, Ref target); // 80+bit R rel
    void bbs_R(int R, int bit, Ref target); // 88+bit R rel
    void bbc_m(int x, int n, int bit, Ref target); // 2A x<<3|bit n rel
    void bbs_m(int x, int n, int bit, Ref target); // 2B x<<3|bit n rel
    void jmp_rr(int rr); // 3E rr               pc = rr
    void jmp_tbl(Ref table, int x = 0); // 3E 0x40|x<<3 nnH nnL  pc = word at table + r(x) (x=0: table)
    void call(Ref target); // 49 nnH nnL
    void call_rr(int rr); // 3F rr
    void call_tbl(Ref table, int x = 0); // 3F 0x40|x<<3 nnH nnL
    void jmp_ind_b(int b); // 3E b                raw mode byte (modes 0, 2, 3)
    void call_ind_b(int b); // 3F b                raw mode byte (modes 0, 2, 3)
    void cals(Ref target); // E0+hi n             target 0x1000-0x1FFF
    void ret(); // F8
    void iret(); // F9

    // ---- flags, control, no-ops
    void clrr(); // F0
    void halt(); // F1
    void rcf(); // FA
    void ccf(); // FB
    void scf(); // FC
    void ei(); // FD
    void di(); // FE
    void nop(); // FF
    void nop_op(int opcode); // one of the no-op opcodes 59 F2-F7 FF 2D 3D

private:
    enum class fix : uint8_t { abs16, rel8, byte8, cals };
    struct fixup {
        fix kind;
        uint16_t at; // address of the byte(s) to patch
        uint16_t from; // rel8: address of the next instruction; cals: address of the opcode
        Ref ref;
    };
    struct symbol {
        std::string name;
        uint16_t value;
    };

    void start(); // marks the start of an instruction
    void emit(int v);
    void word(Ref w); // big-endian, fixed up later when a label
    void byte_ref(Ref v); // one byte, fixed up later when a label
    void rel(Ref target); // last byte of a branch
    void ptr8(int op, int datareg, Ptr m);
    void ptr16(int op, int datareg, Ptr m);
    void form7(int op, Ptr m, int n);
    void form5(int op, int x, int n, int bit);
    bool check(bool cond, const char *what);
    bool resolve(const Ref &r, int &value);
    void fail(uint16_t at, const std::string &message);

    uint16_t origin_;
    uint8_t fill_;
    uint32_t pc_;
    uint32_t hi_;
    std::string error_;
    std::vector<uint8_t> mem_;
    std::vector<fixup> fixups_;
    std::vector<symbol> symbols_;
    std::vector<uint16_t> starts_;
};

} // namespace sm85
