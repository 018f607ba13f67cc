// SM85 CPU interpreter.
//
// The CPU sees the console only through the three hooks. Its general registers
// live in its own 264-byte register file behind a sliding 16-byte window; every
// write to the window is also passed to the bus so the console's register page
// mirrors it. SYS, PS0, PS1 and the stack pointer are written back to the bus at
// the end of every executed step, so the bus is the authority for them between
// steps; they are loaded from it at the start of a step whenever it may hold
// something the CPU did not put there.
#include "core/cpu.h"

#include <cstring>

uint32_t irq_taken_count[IRQ_SOURCE_COUNT];
uint32_t irq_dropped_count[IRQ_SOURCE_COUNT];

static cpu_state cpu;
static cpu_read_hook read_hook;
static cpu_write_hook write_hook;
static cpu_halt_hook halt_hook;

// The byte access helpers run several times per instruction; they are forced inline
// so that the common case (register window or a plain memory page) costs no call.
#define CPU_HOT inline __attribute__((always_inline))

// Short cuts offered by the bus (cpu_set_register_page, cpu_set_read_pages). Without
// them every access goes through the hooks.
static uint8_t *register_page;
static const uint8_t *const no_read_pages[256] = {};
static const uint8_t *const *read_pages = no_read_pages;

static constexpr uint8_t SYS_SP16 = 0x40; // SYS bit 6: 16-bit stack pointer

enum : uint8_t {
    C = CPU_FLAG_C,
    Z = CPU_FLAG_Z,
    S = CPU_FLAG_S,
    V = CPU_FLAG_V,
    D = CPU_FLAG_D,
    H = CPU_FLAG_H,
    B = CPU_FLAG_B,
    I = CPU_FLAG_I,
};

// ---------------------------------------------------------------------------
// Memory access as the CPU sees it
// ---------------------------------------------------------------------------

static inline unsigned window_base(void)
{
    return cpu.ps0 & 0xF8u;
}

static CPU_HOT uint8_t read8(uint16_t a)
{
    if (a < 16)
        return cpu.register_file[window_base() + a];
    const uint8_t *page = read_pages[a >> 8];
    if (page)
        return page[a & 0xFF];
    return read_hook(a);
}

// Bus access to the registers the bus keeps as plain bytes (the window mirror, the
// interrupt registers, SYS, CKC, the stack pointer, PS0 and PS1): straight into the
// register page when the bus offered one, else through the hooks.
static CPU_HOT uint8_t plain_read(uint16_t a)
{
    if (register_page)
        return register_page[a];
    return read_hook(a);
}

static CPU_HOT void plain_write(uint16_t a, uint8_t v)
{
    if (register_page)
        register_page[a] = v;
    else
        write_hook(a, v);
}

// The window base whose bytes the register page's 0x00-0x0F hold, or -1 when they
// may differ from the register file. Every CPU write to 0x00-0x0F stores into both,
// so while the base stays and nothing else touches either side, the page already
// holds what the end-of-step mirror would store.
static int mirrored_base = -1;

// Whether SYS, PS0, PS1 and the stack pointer must be loaded from the bus at the next
// step. The end-of-step write-back leaves the bus holding exactly what a load would
// give back (the stack pointer is cut to what its width lets the bus hold), and within
// the CPU's run every write to those addresses also sets the copies, so the load only
// matters after something outside the CPU may have changed the bytes, or without a
// register page (the hooks may answer anything).
static bool reload_needed = true;

// Mirrors the current window to the bus after PS0 moved it.
static inline void mirror_window(void)
{
    const uint8_t *w = cpu.register_file + window_base();
    if (register_page) {
        // Byte by byte on purpose: the instruction has usually just stored single
        // bytes into the register file, and a wide load over fresh byte stores stalls
        // the host CPU far longer than sixteen byte copies take.
        const volatile uint8_t *from = w;
        for (unsigned n = 0; n < 16; n++)
            register_page[n] = from[n];
        mirrored_base = (int)window_base();
        return;
    }
    for (uint16_t n = 0; n < 16; n++)
        write_hook(n, w[n]);
}

void cpu_register_page_changed(void)
{
    mirrored_base = -1;
    reload_needed = true;
}

static inline void reload_sp(void)
{
    cpu.sp = plain_read(REG_SPL);
    if (cpu.sys & SYS_SP16)
        cpu.sp = (uint16_t)(cpu.sp + 256u * plain_read(REG_SPH));
}

// Side effects of a CPU write on the copies the CPU keeps of special registers.
static void write_copies(uint16_t a, uint8_t v)
{
    switch (a) {
    case REG_IE0: cpu.ie0 = v; break;
    case REG_IE1: cpu.ie1 = v; break;
    case REG_IR0: cpu.ir0 = v; break;
    case REG_IR1: cpu.ir1 = v; break;
    case REG_SYS: cpu.sys = v; break;
    case REG_CKC: cpu.ckc = v; break;
    case REG_PS1: cpu.ps1 = v; break;
    case REG_SPH:
    case REG_SPL: reload_sp(); break;
    case REG_PS0:
        cpu.ps0 = v;
        mirror_window();
        break;
    default: break;
    }
}

static CPU_HOT void write8(uint16_t a, uint8_t v)
{
    if (a < 16) {
        cpu.register_file[window_base() + a] = v;
        plain_write(a, v);
        return;
    }
    write_hook(a, v);
    if ((a & 0xFFF0u) == 0x10)
        write_copies(a, v);
}

static CPU_HOT uint16_t read16(uint16_t a)
{
    unsigned hi = read8(a);
    unsigned lo = read8((uint16_t)(a + 1));
    return (uint16_t)(hi << 8 | lo);
}

static CPU_HOT void write16(uint16_t a, uint16_t w)
{
    write8(a, (uint8_t)(w >> 8));
    write8((uint16_t)(a + 1), (uint8_t)w);
}

uint8_t cpu_read_byte(uint16_t address)
{
    return read8(address);
}
uint16_t cpu_read_word(uint16_t address)
{
    return read16(address);
}
void cpu_write_byte(uint16_t address, uint8_t value)
{
    write8(address, value);
}
void cpu_write_word(uint16_t address, uint16_t value)
{
    write16(address, value);
}

// ---------------------------------------------------------------------------
// Operand field helpers
// ---------------------------------------------------------------------------

static CPU_HOT uint8_t fetch8(void)
{
    uint8_t v = read8(cpu.pc);
    cpu.pc = (uint16_t)(cpu.pc + 1);
    return v;
}

static CPU_HOT uint16_t fetch16(void)
{
    uint16_t v = read16(cpu.pc);
    cpu.pc = (uint16_t)(cpu.pc + 2);
    return v;
}

// r0-r7: read straight from the register file, written through the bus.
static inline uint8_t reg8(unsigned n)
{
    return cpu.register_file[window_base() + n];
}
static inline void set_reg8(unsigned n, uint8_t v)
{
    write8((uint16_t)n, v);
}

// rr0-rr7 pair the low and high halves of the window: r0:r1, r8:r9, r2:r3, ...
static constexpr uint8_t word_register_codes[8] = {0, 8, 2, 10, 4, 12, 6, 14};
static inline uint16_t wreg_addr(unsigned n)
{
    return word_register_codes[n & 7];
}
static inline uint16_t reg16(unsigned n)
{
    const uint8_t *p = cpu.register_file + window_base() + wreg_addr(n);
    return (uint16_t)(p[0] << 8 | p[1]);
}
static inline void set_reg16(unsigned n, uint16_t w)
{
    write16(wreg_addr(n), w);
}

static inline unsigned mode_of(uint8_t b)
{
    return b >> 6;
}
static inline unsigned field_hi(uint8_t b)
{
    return (b >> 3) & 7;
}
static inline unsigned field_lo(uint8_t b)
{
    return b & 7;
}

static inline unsigned s16(void)
{
    return (cpu.sys & SYS_SP16) ? 1u : 0u;
}

static inline void push(uint8_t v)
{
    cpu.sp = (cpu.sys & SYS_SP16) ? (uint16_t)(cpu.sp - 1) : (uint16_t)((cpu.sp - 1) & 0xFF);
    write8(cpu.sp, v);
}

static inline uint8_t pop(void)
{
    uint8_t v = read8(cpu.sp);
    cpu.sp = (cpu.sys & SYS_SP16) ? (uint16_t)(cpu.sp + 1) : (uint16_t)((cpu.sp + 1) & 0xFF);
    return v;
}

static inline void push_pc(void)
{
    push((uint8_t)cpu.pc);
    push((uint8_t)(cpu.pc >> 8));
}

static inline void branch(uint8_t rel)
{
    cpu.pc = (uint16_t)(cpu.pc + (int8_t)rel);
}

static inline bool condition(unsigned cc)
{
    const uint8_t f = cpu.ps1;
    const bool c = f & C, z = f & Z, s = f & S, v = f & V;
    switch (cc & 15) {
    case 0: return false;
    case 1: return s != v;
    case 2: return z || (s != v);
    case 3: return c || z;
    case 4: return v;
    case 5: return s;
    case 6: return z;
    case 7: return c;
    case 8: return true;
    case 9: return s == v;
    case 10: return !z && (s == v);
    case 11: return !c && !z;
    case 12: return !v;
    case 13: return !s;
    case 14: return !z;
    default: return !c;
    }
}

// Form 2: byte operand through an 8-bit pointer register (opcodes 20-29).
// Mode 3 decrements after taking the address, unlike the 16-bit form.
struct form2 {
    uint16_t address;
    unsigned data; // data register field
    unsigned mode;
    bool direct; // mode 2 without an index register
};

static inline form2 decode_form2(void)
{
    const uint8_t b = fetch8();
    form2 f;
    f.mode = mode_of(b);
    f.data = field_hi(b);
    f.direct = false;
    const unsigned p = field_lo(b);
    switch (f.mode) {
    case 0: f.address = reg8(p); break;
    case 1: {
        const uint8_t old = reg8(p);
        set_reg8(p, (uint8_t)(old + 1));
        f.address = old;
        break;
    }
    case 2: {
        const uint8_t n = fetch8();
        f.direct = p == 0;
        f.address = f.direct ? n : (uint16_t)(n + reg8(p));
        break;
    }
    default: {
        const uint8_t old = reg8(p);
        set_reg8(p, (uint8_t)(old - 1));
        f.address = old;
        break;
    }
    }
    return f;
}

// Form 3: operand through a 16-bit pointer register pair (opcodes 30-3B);
// step is 1 for byte data and 2 for word data.
struct form3 {
    uint16_t address;
    unsigned data;
    unsigned mode;
    bool direct;
};

static inline form3 decode_form3(unsigned step)
{
    const uint8_t b = fetch8();
    form3 f;
    f.mode = mode_of(b);
    f.data = field_hi(b);
    f.direct = false;
    const unsigned p = field_lo(b);
    switch (f.mode) {
    case 0: f.address = reg16(p); break;
    case 1: {
        const uint16_t old = reg16(p);
        set_reg16(p, (uint16_t)(old + step));
        f.address = old;
        break;
    }
    case 2: {
        const uint16_t nn = fetch16();
        f.direct = p == 0;
        f.address = f.direct ? nn : (uint16_t)(nn + reg16(p));
        break;
    }
    default: {
        const uint16_t now = (uint16_t)(reg16(p) - step);
        set_reg16(p, now);
        f.address = now;
        break;
    }
    }
    return f;
}

// Form 5: bit address (1C, 1D, 2A, 2B); x = 0 addresses the 0xFF00 page.
struct form5 {
    uint16_t address;
    unsigned bit;
    bool direct;
};

static inline form5 decode_form5(void)
{
    const uint8_t b = fetch8();
    const uint8_t n = fetch8();
    form5 f;
    f.bit = b & 7;
    const unsigned x = field_hi(b);
    f.direct = x == 0;
    f.address = f.direct ? (uint16_t)(0xFF00 + n) : (uint16_t)(reg8(x) + n);
    return f;
}

// Form 7: memory with immediate (5A, 5B). Mode 1 moves the pointer only after
// the operation; mode 3 forms a 16-bit address from r - 1, so r = 0 gives 0xFFFF.
struct form7 {
    uint16_t address;
    uint8_t imm;
    unsigned mode;
    unsigned pointer;
    uint8_t old;
};

static inline form7 decode_form7(void)
{
    const uint8_t b = fetch8();
    form7 f;
    f.mode = mode_of(b);
    f.pointer = field_lo(b);
    f.old = reg8(f.pointer);
    const uint8_t n = fetch8();
    f.imm = n;
    switch (f.mode) {
    case 0:
    case 1: f.address = f.old; break;
    case 2:
        f.imm = fetch8();
        f.address = (uint16_t)(n + f.old);
        break;
    default:
        f.address = (uint16_t)(f.old - 1);
        set_reg8(f.pointer, (uint8_t)(f.old - 1));
        break;
    }
    return f;
}

static inline void finish_form7(const form7 &f)
{
    if (f.mode == 1)
        set_reg8(f.pointer, (uint8_t)(f.old + 1));
}

// ---------------------------------------------------------------------------
// ALU
// ---------------------------------------------------------------------------

static inline uint8_t zs8(unsigned r)
{
    return (uint8_t)(((r & 0xFF) == 0 ? Z : 0) | ((r & 0x80) ? S : 0));
}

// Byte ALU, k = opcode & 7. Stores the flags and returns the result.
// ADC deliberately computes V with the subtraction expression.
template <unsigned K>
static inline uint8_t alu8(unsigned d, unsigned s)
{
    uint8_t f = cpu.ps1;
    unsigned r;
    if constexpr (K == 0) { // CMP
        r = d - s;
        f = (uint8_t)((f & (D | H | B | I)) | (d < s ? C : 0) | zs8(r) | (((d ^ s) & (d ^ r) & 0x80) ? V : 0));
    } else if constexpr (K == 1) { // ADD
        r = d + s;
        f = (uint8_t)((f & (B | I)) | (r > 0xFF ? C : 0) | zs8(r) | ((~(d ^ s) & (d ^ r) & 0x80) ? V : 0) |
                      (((d ^ s ^ r) & 0x10) ? H : 0));
    } else if constexpr (K == 2) { // SUB
        r = d - s;
        f = (uint8_t)((f & (B | I)) | (d < s ? C : 0) | zs8(r) | (((d ^ s) & (d ^ r) & 0x80) ? V : 0) | D |
                      (((d ^ s ^ r) & 0x10) ? H : 0));
    } else if constexpr (K == 3) { // ADC
        r = d + s + ((f & C) ? 1u : 0u);
        f = (uint8_t)((f & (B | I)) | (r > 0xFF ? C : 0) | zs8(r) | (((d ^ s) & (d ^ r) & 0x80) ? V : 0) |
                      (((d ^ s ^ r) & 0x10) ? H : 0));
    } else if constexpr (K == 4) { // SBC
        const unsigned c = (f & C) ? 1u : 0u;
        r = d - s - c;
        f = (uint8_t)((f & (B | I)) | (d < s + c ? C : 0) | zs8(r) | (((d ^ s) & (d ^ r) & 0x80) ? V : 0) | D |
                      (((d ^ s ^ r) & 0x10) ? H : 0));
    } else { // AND, OR, XOR
        if constexpr (K == 5)
            r = d & s;
        else if constexpr (K == 6)
            r = d | s;
        else
            r = d ^ s;
        f = (uint8_t)((f & (C | D | H | B | I)) | zs8(r));
    }
    cpu.ps1 = f;
    return (uint8_t)r;
}

// Word ALU. The word additions also use the subtraction's V expression; H is
// the carry out of bit 3 of the low byte; the logic operations keep S.
template <unsigned K>
static inline uint16_t alu16(unsigned d, unsigned s)
{
    uint8_t f = cpu.ps1;
    unsigned r;
    auto z16 = [](unsigned x) -> uint8_t { return (x & 0xFFFF) == 0 ? Z : 0; };
    auto s16f = [](unsigned x) -> uint8_t { return (x & 0x8000) ? S : 0; };
    auto v16 = [](unsigned a, unsigned b, unsigned x) -> uint8_t { return ((a ^ b) & (a ^ x) & 0x8000) ? V : 0; };
    auto h16 = [](unsigned a, unsigned b, unsigned x) -> uint8_t { return ((a ^ b ^ x) & 0x10) ? H : 0; };
    if constexpr (K == 0) {
        r = d - s;
        f = (uint8_t)((f & (D | H | B | I)) | (d < s ? C : 0) | z16(r) | s16f(r) | v16(d, s, r));
    } else if constexpr (K == 1) {
        r = d + s;
        f = (uint8_t)((f & (B | I)) | (r > 0xFFFF ? C : 0) | z16(r) | s16f(r) | v16(d, s, r) | h16(d, s, r));
    } else if constexpr (K == 2) {
        r = d - s;
        f = (uint8_t)((f & (B | I)) | (d < s ? C : 0) | z16(r) | s16f(r) | v16(d, s, r) | D | h16(d, s, r));
    } else if constexpr (K == 3) {
        r = d + s + ((f & C) ? 1u : 0u);
        f = (uint8_t)((f & (B | I)) | (r > 0xFFFF ? C : 0) | z16(r) | s16f(r) | v16(d, s, r) | h16(d, s, r));
    } else if constexpr (K == 4) {
        const unsigned c = (f & C) ? 1u : 0u;
        r = d - s - c;
        f = (uint8_t)((f & (B | I)) | (d < s + c ? C : 0) | z16(r) | s16f(r) | v16(d, s, r) | D | h16(d, s, r));
    } else {
        if constexpr (K == 5)
            r = d & s;
        else if constexpr (K == 6)
            r = d | s;
        else
            r = d ^ s;
        f = (uint8_t)((f & (C | S | D | H | B | I)) | z16(r));
    }
    cpu.ps1 = f;
    return (uint16_t)r;
}

// Decimal adjust after an addition (D = 0) or subtraction (D = 1).
static inline uint8_t decimal_adjust(uint8_t v)
{
    const uint8_t f = cpu.ps1;
    const bool c = f & C, h = f & H;
    unsigned a;
    bool carry;
    if (!(f & D)) {
        const unsigned lo = v & 0x0F;
        if (!c && !h) {
            if (lo <= 9) {
                carry = v >= 0xA0;
                a = carry ? 0x60 : 0x00;
            } else {
                carry = v >= 0x90;
                a = carry ? 0x66 : 0x06;
            }
        } else if (!c) { // H only
            carry = v >= 0xA0;
            a = carry ? 0x66 : 0x06;
        } else if (!h) { // C only
            carry = true;
            a = lo <= 9 ? 0x60 : 0x66;
        } else {
            carry = true;
            a = 0x66;
        }
    } else {
        carry = c;
        a = c ? (h ? 0x9A : 0xA0) : (h ? 0xFA : 0x00);
    }
    const unsigned r = (v + a) & 0xFF;
    cpu.ps1 = (uint8_t)((f & (V | D | H | B | I)) | (carry ? C : 0) | zs8(r));
    return (uint8_t)r;
}

// One-operand byte operations, numbered as opcodes 00-0D. Stores the flags and
// returns the result. NEG sets C only for 0, INC/DEC set V only at 0xFF/0x00,
// the right rotates set V only when bit 7 goes from 1 to 0.
static inline uint8_t unary(unsigned op, uint8_t v)
{
    const uint8_t f = cpu.ps1;
    const uint8_t keep = (uint8_t)(f & (D | H | B | I));
    const unsigned c = (f & C) ? 1u : 0u;
    unsigned r;
    switch (op) {
    case 0x00: return 0;
    case 0x01:
        r = (0u - v) & 0xFF;
        cpu.ps1 = (uint8_t)(keep | (r == 0 ? C : 0) | zs8(r) | (v == 0x80 ? V : 0));
        return (uint8_t)r;
    case 0x02:
        r = (uint8_t)~v;
        cpu.ps1 = (uint8_t)((f & (C | D | H | B | I)) | zs8(r));
        return (uint8_t)r;
    case 0x03:
    case 0x05:
        r = (v >> 1) | ((op == 0x03 ? (v & 1u) : c) << 7);
        cpu.ps1 = (uint8_t)(keep | ((v & 1) ? C : 0) | zs8(r) | (((v & 0x80) && !(r & 0x80)) ? V : 0));
        return (uint8_t)r;
    case 0x04:
    case 0x06:
        r = ((v << 1) | (op == 0x04 ? (v >> 7) : c)) & 0xFF;
        cpu.ps1 = (uint8_t)(keep | ((v & 0x80) ? C : 0) | zs8(r) | (((v ^ r) & 0x80) ? V : 0));
        return (uint8_t)r;
    case 0x07:
        r = v >> 1;
        cpu.ps1 = (uint8_t)(keep | ((v & 1) ? C : 0) | (r == 0 ? Z : 0));
        return (uint8_t)r;
    case 0x08:
        r = (v + 1u) & 0xFF;
        cpu.ps1 = (uint8_t)((f & (C | D | H | B | I)) | zs8(r) | (v == 0xFF ? V : 0));
        return (uint8_t)r;
    case 0x09:
        r = (v - 1u) & 0xFF;
        cpu.ps1 = (uint8_t)((f & (C | D | H | B | I)) | zs8(r) | (v == 0x00 ? V : 0));
        return (uint8_t)r;
    case 0x0A:
        r = (v >> 1) | (v & 0x80u);
        cpu.ps1 = (uint8_t)(keep | ((v & 1) ? C : 0) | zs8(r));
        return (uint8_t)r;
    case 0x0B:
        r = (v << 1) & 0xFF;
        cpu.ps1 = (uint8_t)(keep | ((v & 0x80) ? C : 0) | zs8(r));
        return (uint8_t)r;
    case 0x0C: return decimal_adjust(v);
    default: return (uint8_t)(((v << 4) | (v >> 4)) & 0xFF);
    }
}

// ---------------------------------------------------------------------------
// Base cycle counts per opcode; handlers add mode, branch and stack extras.
// 1A and 1B count entirely by sub-operation.
// ---------------------------------------------------------------------------

static const uint8_t base_cycles[256] = {
    //x0 x1  x2  x3  x4  x5  x6  x7  x8  x9  xA  xB  xC  xD  xE  xF
    4, 5,  4,  4,  4,  4,  4,  4,  4, 4,  4,  4,  4,  7,  10, 8, // 0x
    5, 5,  5,  5,  5,  5,  5,  5,  8, 8,  0,  0,  8,  8,  9,  13, // 1x
    7, 7,  7,  7,  7,  7,  7,  7,  6, 8,  10, 10, 6,  4,  4,  6, // 2x
    8, 8,  8,  8,  8,  8,  8,  8,  8, 8,  11, 11, 7,  4,  4,  4, // 3x
    6, 6,  6,  6,  6,  6,  6,  6,  6, 10, 8,  9,  24, 24, 6,  6, // 4x
    6, 6,  6,  6,  6,  6,  6,  6,  6, 2,  7,  6,  47, 44, 9,  8, // 5x
    9, 10, 10, 10, 10, 14, 14, 14, 9, 10, 10, 10, 10, 13, 13, 13, // 6x
    6, 6,  6,  6,  6,  6,  6,  6,  6, 6,  6,  6,  6,  6,  6,  6, // 7x
    6, 6,  6,  6,  6,  6,  6,  6,  6, 6,  6,  6,  6,  6,  6,  6, // 8x
    6, 6,  6,  6,  6,  6,  6,  6,  6, 6,  6,  6,  6,  6,  6,  6, // 9x
    4, 4,  4,  4,  4,  4,  4,  4,  4, 4,  4,  4,  4,  4,  4,  4, // Ax
    4, 4,  4,  4,  4,  4,  4,  4,  4, 4,  4,  4,  4,  4,  4,  4, // Bx
    4, 4,  4,  4,  4,  4,  4,  4,  4, 4,  4,  4,  4,  4,  4,  4, // Cx
    4, 4,  4,  4,  4,  4,  4,  4,  4, 4,  4,  4,  4,  4,  4,  4, // Dx
    9, 9,  9,  9,  9,  9,  9,  9,  9, 9,  9,  9,  9,  9,  9,  9, // Ex
    2, 2,  2,  2,  2,  2,  2,  2,  8, 10, 2,  2,  2,  2,  2,  2, // Fx
};

// Extras by pointer mode 0-3; index 4 is mode 2 without an index register.
static const uint8_t extra_alu_r_ind[5] = {0, 1, 1, 2, 3}; // 20-27: 7, 8, 8/10, 9
static const uint8_t extra_mov_r_ind[5] = {0, 1, 1, 2, 4}; // 28: 6, 7, 7/10, 8
static const uint8_t extra_mov_ind_r[5] = {0, 0, 1, 1, 2}; // 29: 8, 8, 9/10, 9
static const uint8_t extra_rr_ind[5] = {0, 5, 3, 5, 7}; // 30-39: 8, 13, 11/15, 13
// 3A, 3B: 11, 16, 18 indexed but 14 direct, 16 (the direct form is the cheaper one here).
static const uint8_t extra_word_rr_ind[5] = {0, 5, 7, 5, 3};

static inline unsigned mode_index(unsigned mode, bool direct)
{
    return (mode == 2 && direct) ? 4 : mode;
}

// ---------------------------------------------------------------------------
// Opcode handlers; each returns the cycles to add to base_cycles.
// ---------------------------------------------------------------------------

typedef int (*cpu_op)(unsigned op);

// 00-0D: one-operand operation on R. CLR writes without reading.
static int op_unary_R(unsigned op)
{
    const uint8_t R = fetch8();
    if (op == 0x00) {
        write8(R, 0);
        return 0;
    }
    const uint8_t r = unary(op, read8(R));
    write8(R, r);
    return 0;
}

static int op_push_R(unsigned)
{
    const uint8_t R = fetch8();
    cpu.sp = (cpu.sys & SYS_SP16) ? (uint16_t)(cpu.sp - 1) : (uint16_t)((cpu.sp - 1) & 0xFF);
    write8(cpu.sp, read8(R));
    return (int)(2 * s16());
}

static int op_pop_R(unsigned)
{
    const uint8_t R = fetch8();
    const uint8_t v = pop();
    write8(R, v);
    return (int)s16();
}

// 10-17: ALU r,r (form 1).
template <unsigned K>
static int op_alu_r_r(unsigned)
{
    const uint8_t b = fetch8();
    uint16_t dst;
    unsigned d, s;
    if (b < 0x40) {
        dst = field_hi(b);
        d = reg8(dst);
        s = reg8(field_lo(b));
    } else {
        dst = b;
        d = read8(b);
        s = reg8(0);
    }
    const uint8_t r = alu8<K>(d, s);
    if (K != 0)
        write8(dst, r);
    return 0;
}

static int op_incw(unsigned)
{
    const uint8_t R = fetch8();
    const uint16_t v = read16(R);
    const uint16_t r = (uint16_t)(v + 1);
    cpu.ps1 =
        (uint8_t)((cpu.ps1 & (C | D | H | B | I)) | (r == 0 ? Z : 0) | ((r & 0x8000) ? S : 0) | (v == 0xFFFF ? V : 0));
    write16(R, r);
    return 0;
}

static int op_decw(unsigned)
{
    const uint8_t R = fetch8();
    const uint16_t v = read16(R);
    const uint16_t r = (uint16_t)(v - 1);
    cpu.ps1 =
        (uint8_t)((cpu.ps1 & (C | D | H | B | I)) | (r == 0 ? Z : 0) | ((r & 0x8000) ? S : 0) | (v == 0x0000 ? V : 0));
    write16(R, r);
    return 0;
}

// 1A, 1B: one operand through a register (form 4). Below 0x40 the byte names
// the pointer register and the sub-operation; from 0x40 it is a register
// address holding the pointer, with sub-operation 0.
static const uint8_t group_a_cycles[8] = {7, 8, 7, 7, 7, 7, 7, 6};
static const uint8_t group_b_cycles[8] = {7, 7, 6, 6, 7, 9, 8, 11};

static int op_group_a(unsigned)
{
    const uint8_t b = fetch8();
    uint8_t ptr;
    unsigned sub;
    if (b < 0x40) {
        ptr = reg8(field_hi(b));
        sub = field_lo(b);
    } else {
        ptr = read8(b);
        sub = 0;
    }
    if (sub == 0)
        write8(ptr, 0);
    else
        write8(ptr, unary(sub, read8(ptr)));
    return group_a_cycles[sub];
}

static int op_group_b(unsigned)
{
    const uint8_t b = fetch8();
    uint8_t ptr;
    unsigned sub;
    if (b < 0x40) {
        ptr = reg8(field_hi(b));
        sub = field_lo(b);
    } else {
        ptr = read8(b);
        sub = 0;
    }
    switch (sub) {
    case 6:
        cpu.sp = (cpu.sys & SYS_SP16) ? (uint16_t)(cpu.sp - 1) : (uint16_t)((cpu.sp - 1) & 0xFF);
        write8(cpu.sp, read8(ptr));
        return group_b_cycles[6] + (int)(5 * s16());
    case 7: {
        const uint8_t v = pop();
        write8(ptr, v);
        return group_b_cycles[7] + (int)s16();
    }
    default: write8(ptr, unary(0x08 + sub, read8(ptr))); return group_b_cycles[sub];
    }
}

// 1C, 1D: BCLR/BSET on a form-5 bit address.
template <bool SET>
static int op_bit_m(unsigned)
{
    const form5 f = decode_form5();
    const uint8_t v = read8(f.address);
    write8(f.address, SET ? (uint8_t)(v | (1u << f.bit)) : (uint8_t)(v & ~(1u << f.bit)));
    return f.direct ? 4 : 0;
}

static int op_pushw(unsigned)
{
    const uint8_t R = fetch8();
    push(read8((uint16_t)(R + 1)));
    push(read8(R));
    return (int)(3 * s16());
}

static int op_popw(unsigned)
{
    const uint8_t R = fetch8();
    uint8_t v = pop();
    write8(R, v);
    v = pop();
    write8((uint16_t)(R + 1), v);
    return -(int)s16();
}

// 20-27: ALU r,(r).
template <unsigned K>
static int op_alu_r_ind(unsigned)
{
    const form2 f = decode_form2();
    const unsigned d = reg8(f.data);
    const unsigned s = read8(f.address);
    const uint8_t r = alu8<K>(d, s);
    if (K != 0)
        set_reg8(f.data, r);
    return extra_alu_r_ind[mode_index(f.mode, f.direct)];
}

static int op_mov_r_ind(unsigned)
{
    const form2 f = decode_form2();
    set_reg8(f.data, read8(f.address));
    return extra_mov_r_ind[mode_index(f.mode, f.direct)];
}

static int op_mov_ind_r(unsigned)
{
    const form2 f = decode_form2();
    write8(f.address, reg8(f.data));
    return extra_mov_ind_r[mode_index(f.mode, f.direct)];
}

// 2A, 2B: BBC/BBS on a form-5 bit address.
template <bool SET>
static int op_bb_m(unsigned)
{
    const form5 f = decode_form5();
    const uint8_t rel = fetch8();
    const bool bit = (read8(f.address) >> f.bit) & 1;
    int extra = f.direct ? 2 : 0;
    if (bit == SET) {
        branch(rel);
        extra += 4;
    }
    return extra;
}

static int op_exts(unsigned)
{
    const uint8_t R = fetch8();
    const uint16_t w = read16(R);
    const uint8_t lo = (uint8_t)w;
    write16(R, (uint16_t)((lo & 0x80 ? 0xFF00 : 0x0000) | lo));
    return 0;
}

static int op_nop(unsigned)
{
    return 0;
}

static int op_mov_ps0_n(unsigned)
{
    // Only the record changes here; the write-back stores PS0 and mirrors the window.
    cpu.ps0 = fetch8();
    return 0;
}

static int op_btst(unsigned)
{
    const uint8_t R = fetch8();
    const uint8_t n = fetch8();
    const uint8_t v = read8(R);
    cpu.ps1 = (uint8_t)((cpu.ps1 & ~(Z | V)) | ((v & n) == 0 ? Z : 0));
    return 0;
}

// 30-37: ALU r,(rr).
template <unsigned K>
static int op_alu_r_rind(unsigned)
{
    const form3 f = decode_form3(1);
    const unsigned d = reg8(f.data);
    const unsigned s = read8(f.address);
    const uint8_t r = alu8<K>(d, s);
    if (K != 0)
        set_reg8(f.data, r);
    return extra_rr_ind[mode_index(f.mode, f.direct)];
}

static int op_mov_r_rind(unsigned)
{
    const form3 f = decode_form3(1);
    set_reg8(f.data, read8(f.address));
    return extra_rr_ind[mode_index(f.mode, f.direct)];
}

static int op_mov_rind_r(unsigned)
{
    const form3 f = decode_form3(1);
    write8(f.address, reg8(f.data));
    return extra_rr_ind[mode_index(f.mode, f.direct)];
}

static int op_movw_rr_rind(unsigned)
{
    const form3 f = decode_form3(2);
    set_reg16(f.data, read16(f.address));
    return extra_word_rr_ind[mode_index(f.mode, f.direct)];
}

static int op_movw_rind_rr(unsigned)
{
    const form3 f = decode_form3(2);
    write16(f.address, reg16(f.data));
    return extra_word_rr_ind[mode_index(f.mode, f.direct)];
}

static int op_movw_rr_rr(unsigned)
{
    const uint8_t b = fetch8();
    if (b < 0x40)
        set_reg16(field_hi(b), reg16(field_lo(b)));
    else
        write16(b, reg16(0));
    return 0;
}

// Form 6 jump target. Modes 2 and 3 have no target and go to 0x0000.
struct form6 {
    uint16_t target;
    unsigned mode;
    bool direct;
};

static inline form6 decode_form6(void)
{
    const uint8_t b = fetch8();
    form6 f;
    f.mode = mode_of(b);
    f.direct = false;
    f.target = 0;
    if (f.mode == 0) {
        f.target = reg16(field_lo(b));
    } else if (f.mode == 1) {
        const uint16_t nn = fetch16();
        f.direct = (b & 0x38) == 0;
        const uint16_t table = f.direct ? nn : (uint16_t)(nn + reg8(field_hi(b)));
        f.target = read16(table);
    }
    return f;
}

static int op_jmp_ind(unsigned)
{
    const form6 f = decode_form6();
    cpu.pc = f.target;
    if (f.mode == 0)
        return 3;
    if (f.mode == 1)
        return f.direct ? 11 : 15;
    return 0;
}

static int op_call_ind(unsigned)
{
    const form6 f = decode_form6();
    push_pc();
    cpu.pc = f.target;
    const int s3 = (int)(3 * s16());
    if (f.mode == 0)
        return 7 + s3;
    if (f.mode == 1)
        return (f.direct ? 15 : 19) + s3;
    return 0;
}

// 40-47: ALU R,R (source first in the code, destination read first).
template <unsigned K>
static int op_alu_R_R(unsigned)
{
    const uint8_t Rs = fetch8();
    const uint8_t Rd = fetch8();
    const unsigned d = read8(Rd);
    const unsigned s = read8(Rs);
    const uint8_t r = alu8<K>(d, s);
    if (K != 0)
        write8(Rd, r);
    return 0;
}

static int op_mov_R_R(unsigned)
{
    const uint8_t Rs = fetch8();
    const uint8_t Rd = fetch8();
    write8(Rd, read8(Rs));
    return 0;
}

static int op_call_nn(unsigned)
{
    const uint16_t nn = fetch16();
    push_pc();
    cpu.pc = nn;
    return (int)(2 * s16());
}

static int op_movw_RR_RR(unsigned)
{
    const uint8_t Rs = fetch8();
    const uint8_t Rd = fetch8();
    write16(Rd, read16(Rs));
    return 0;
}

static int op_movw_RR_nn(unsigned)
{
    const uint8_t Rd = fetch8();
    write16(Rd, fetch16());
    return 0;
}

// MULT: the multiplicand is the odd byte of the destination pair (read first,
// as every destination is). The product is written first, and only then are Z
// and V set.
static inline void multiply_store(uint8_t Rd, unsigned a, unsigned b)
{
    const uint16_t p = (uint16_t)(a * b);
    write16(Rd, p);
    cpu.ps1 = (uint8_t)((cpu.ps1 & ~(Z | V)) | (p == 0 ? Z : 0));
}

static int op_mult_RR_R(unsigned)
{
    const uint8_t Rs = fetch8();
    const uint8_t Rd = fetch8();
    const unsigned a = read8((uint16_t)(Rd | 1));
    const unsigned b = read8(Rs);
    multiply_store(Rd, a, b);
    return 0;
}

static int op_mult_RR_n(unsigned)
{
    const uint8_t n = fetch8();
    const uint8_t Rd = fetch8();
    multiply_store(Rd, read8((uint16_t)(Rd | 1)), n);
    return 0;
}

// 4E: bit accumulator load (mode 0) and store (mode 1); modes 2 and 3 do nothing.
static int op_bmov(unsigned)
{
    const uint8_t b = fetch8();
    const uint8_t R = fetch8();
    const unsigned bit = b & 7;
    switch (mode_of(b)) {
    case 0: {
        const bool x = (read8(R) >> bit) & 1;
        cpu.ps1 = (uint8_t)((cpu.ps1 & ~(Z | V | B)) | (x ? B : Z));
        break;
    }
    case 1: {
        const uint8_t v = read8(R);
        const uint8_t m = (uint8_t)(1u << bit);
        write8(R, (cpu.ps1 & B) ? (uint8_t)(v | m) : (uint8_t)(v & ~m));
        break;
    }
    default: break;
    }
    return 0;
}

// 4F: BCMP (mode 0), BAND, BOR, BXOR into the bit accumulator.
static int op_bop(unsigned)
{
    const uint8_t b = fetch8();
    const uint8_t R = fetch8();
    const bool x = (read8(R) >> (b & 7)) & 1;
    const bool acc = cpu.ps1 & B;
    const unsigned mode = mode_of(b);
    if (mode == 0) {
        cpu.ps1 = (uint8_t)((cpu.ps1 & ~(Z | V)) | (x == acc ? Z : 0));
        return 0;
    }
    const bool t = mode == 1 ? (acc && x) : mode == 2 ? (acc || x) : (acc != x);
    cpu.ps1 = (uint8_t)((cpu.ps1 & ~(Z | V | B)) | (t ? B : Z));
    return 0;
}

// 50-57: ALU R,#n (immediate first, then destination).
template <unsigned K>
static int op_alu_R_n(unsigned)
{
    const uint8_t n = fetch8();
    const uint8_t Rd = fetch8();
    const unsigned d = read8(Rd);
    const uint8_t r = alu8<K>(d, n);
    if (K != 0)
        write8(Rd, r);
    return 0;
}

static int op_mov_R_n(unsigned)
{
    const uint8_t n = fetch8();
    const uint8_t Rd = fetch8();
    write8(Rd, n);
    return 0;
}

static int op_cmp_ind_n(unsigned)
{
    const form7 f = decode_form7();
    const unsigned d = read8(f.address);
    alu8<0>(d, f.imm);
    finish_form7(f);
    return f.mode == 2 ? 4 : 0;
}

static int op_mov_ind_n(unsigned)
{
    const form7 f = decode_form7();
    write8(f.address, f.imm);
    finish_form7(f);
    return f.mode == 2 ? 4 : 0;
}

// DIV clears Z and V first, writes its results, and sets Z for a zero quotient
// last. A zero divisor only sets V. 5C takes its divisor from the odd byte after
// Rs and leaves the remainder in Rs.
static int op_div_RR_R(unsigned)
{
    const uint8_t Rs = fetch8();
    const uint8_t Rd = fetch8();
    cpu.ps1 = (uint8_t)(cpu.ps1 & ~(Z | V));
    const unsigned x = read16(Rd);
    const unsigned divisor = read8((uint16_t)(Rs + 1));
    if (divisor == 0) {
        cpu.ps1 |= V;
        return 0;
    }
    const uint16_t q = (uint16_t)(x / divisor);
    write8(Rs, (uint8_t)(x % divisor));
    write16(Rd, q);
    if (q == 0)
        cpu.ps1 |= Z;
    return 0;
}

static int op_div_RR_n(unsigned)
{
    const uint8_t n = fetch8();
    const uint8_t Rd = fetch8();
    cpu.ps1 = (uint8_t)(cpu.ps1 & ~(Z | V));
    const unsigned x = read16(Rd);
    if (n == 0) {
        cpu.ps1 |= V;
        return 0;
    }
    const uint16_t q = (uint16_t)(x / n);
    write16(Rd, q);
    if (q == 0)
        cpu.ps1 |= Z;
    return 0;
}

static int op_movm_R_S(unsigned)
{
    const uint8_t R = fetch8();
    const uint8_t m = fetch8();
    const uint8_t Sa = fetch8();
    const uint8_t d = read8(R);
    const uint8_t s = read8(Sa);
    write8(R, (uint8_t)((d & m) | s));
    return 0;
}

static int op_movm_R_n(unsigned)
{
    const uint8_t R = fetch8();
    const uint8_t m = fetch8();
    const uint8_t n = fetch8();
    write8(R, (uint8_t)((read8(R) & m) | n));
    return 0;
}

// 60-67: word ALU RR,RR.
template <unsigned K>
static int op_aluw_RR_RR(unsigned)
{
    const uint8_t Rs = fetch8();
    const uint8_t Rd = fetch8();
    const unsigned d = read16(Rd);
    const unsigned s = read16(Rs);
    const uint16_t r = alu16<K>(d, s);
    if (K != 0)
        write16(Rd, r);
    return 0;
}

// 68-6F: word ALU RR,#nn.
template <unsigned K>
static int op_aluw_RR_nn(unsigned)
{
    const uint8_t Rd = fetch8();
    const uint16_t nn = fetch16();
    const unsigned d = read16(Rd);
    const uint16_t r = alu16<K>(d, nn);
    if (K != 0)
        write16(Rd, r);
    return 0;
}

static int op_dbnz(unsigned op)
{
    const uint8_t rel = fetch8();
    const unsigned n = op & 7;
    const uint8_t v = (uint8_t)(reg8(n) - 1);
    set_reg8(n, v);
    if (v != 0) {
        branch(rel);
        return 4;
    }
    return 0;
}

static int op_movw_rr_nn(unsigned op)
{
    set_reg16(op & 7, fetch16());
    return 0;
}

template <bool SET>
static int op_bb_R(unsigned op)
{
    const uint8_t R = fetch8();
    const uint8_t rel = fetch8();
    const bool bit = (read8(R) >> (op & 7)) & 1;
    if (bit == SET) {
        branch(rel);
        return 4;
    }
    return 0;
}

static int op_jmp_cc(unsigned op)
{
    const uint16_t nn = fetch16();
    if (condition(op))
        cpu.pc = nn;
    return 0;
}

template <bool SET>
static int op_bit_R(unsigned op)
{
    const uint8_t R = fetch8();
    const uint8_t v = read8(R);
    const uint8_t m = (uint8_t)(1u << (op & 7));
    write8(R, SET ? (uint8_t)(v | m) : (uint8_t)(v & ~m));
    return 0;
}

static int op_mov_r_R(unsigned op)
{
    const uint8_t R = fetch8();
    set_reg8(op & 7, read8(R));
    return 0;
}

static int op_mov_R_r(unsigned op)
{
    const uint8_t R = fetch8();
    write8(R, reg8(op & 7));
    return 0;
}

static int op_mov_r_n(unsigned op)
{
    set_reg8(op & 7, fetch8());
    return 0;
}

static int op_mov_sfr_n(unsigned op)
{
    write8((uint16_t)(0x10 + (op & 7)), fetch8());
    return 0;
}

static int op_br_cc(unsigned op)
{
    const uint8_t rel = fetch8();
    if (condition(op)) {
        branch(rel);
        return 4;
    }
    return 0;
}

static int op_cals(unsigned op)
{
    const uint8_t n = fetch8();
    const uint16_t target = (uint16_t)(0x1000 + (op & 0xF) * 0x100 + n);
    push_pc();
    cpu.pc = target;
    return (int)(3 * s16());
}

static int op_clrr(unsigned)
{
    cpu.reserved0 = 0;
    return 0;
}

static int op_halt(unsigned)
{
    cpu.halted = 1;
    if (halt_hook)
        halt_hook();
    return 0;
}

static int op_ret(unsigned)
{
    const unsigned hi = pop();
    const unsigned lo = pop();
    cpu.pc = (uint16_t)(hi << 8 | lo);
    return (int)(2 * s16());
}

static int op_iret(unsigned)
{
    cpu.ps1 = pop();
    const unsigned hi = pop();
    const unsigned lo = pop();
    cpu.pc = (uint16_t)(hi << 8 | lo);
    return (int)(2 * s16());
}

static int op_rcf(unsigned)
{
    cpu.ps1 &= (uint8_t)~C;
    return 0;
}
static int op_ccf(unsigned)
{
    cpu.ps1 ^= C;
    return 0;
}
static int op_scf(unsigned)
{
    cpu.ps1 |= C;
    return 0;
}
static int op_ei(unsigned)
{
    cpu.ps1 |= I;
    return 0;
}
static int op_di(unsigned)
{
    cpu.ps1 &= (uint8_t)~I;
    return 0;
}

// ---------------------------------------------------------------------------
// Dispatch table, in opcode-map order.
// ---------------------------------------------------------------------------

#define A8(name) name<0>, name<1>, name<2>, name<3>, name<4>, name<5>, name<6>, name<7>

// The table keeps one row of sixteen opcodes per line.
// clang-format off
static const cpu_op dispatch[256] = {
    // 0x: x0-xD one-operand on R, xE PUSH R, xF POP R
    op_unary_R, op_unary_R, op_unary_R, op_unary_R, op_unary_R, op_unary_R, op_unary_R, op_unary_R,
    op_unary_R, op_unary_R, op_unary_R, op_unary_R, op_unary_R, op_unary_R, op_push_R, op_pop_R,
    // 1x: x0-x7 ALU r,r; x8 INCW; x9 DECW; xA group A; xB group B; xC BCLR m; xD BSET m; xE PUSHW; xF POPW
    A8(op_alu_r_r),
    op_incw, op_decw, op_group_a, op_group_b, op_bit_m<false>, op_bit_m<true>, op_pushw, op_popw,
    // 2x: x0-x7 ALU r,(r); x8 MOV r,(r); x9 MOV (r),r; xA BBC m; xB BBS m; xC EXTS; xD NOP4; xE MOV PS0; xF BTST
    A8(op_alu_r_ind),
    op_mov_r_ind, op_mov_ind_r, op_bb_m<false>, op_bb_m<true>, op_exts, op_nop, op_mov_ps0_n, op_btst,
    // 3x: x0-x7 ALU r,(rr); x8 MOV r,(rr); x9 MOV (rr),r; xA MOVW rr,(rr); xB MOVW (rr),rr; xC MOVW rr,rr;
    //     xD NOP4; xE JMP ind; xF CALL ind
    A8(op_alu_r_rind),
    op_mov_r_rind, op_mov_rind_r, op_movw_rr_rind, op_movw_rind_rr, op_movw_rr_rr, op_nop, op_jmp_ind, op_call_ind,
    // 4x: x0-x7 ALU R,R; x8 MOV R,R; x9 CALL nn; xA MOVW RR,RR; xB MOVW RR,#nn; xC MULT RR,R; xD MULT RR,#n;
    //     xE BMOV; xF BCMP/BAND/BOR/BXOR
    A8(op_alu_R_R),
    op_mov_R_R, op_call_nn, op_movw_RR_RR, op_movw_RR_nn, op_mult_RR_R, op_mult_RR_n, op_bmov, op_bop,
    // 5x: x0-x7 ALU R,#n; x8 MOV R,#n; x9 NOP; xA CMP (r),#n; xB MOV (r),#n; xC DIV RR,R; xD DIV RR,#n;
    //     xE MOVM R,#n,R; xF MOVM R,#n,#n
    A8(op_alu_R_n),
    op_mov_R_n, op_nop, op_cmp_ind_n, op_mov_ind_n, op_div_RR_R, op_div_RR_n, op_movm_R_S, op_movm_R_n,
    // 6x: x0-x7 word ALU RR,RR; x8-xF word ALU RR,#nn
    A8(op_aluw_RR_RR),
    A8(op_aluw_RR_nn),
    // 7x: x0-x7 DBNZ r,rel; x8-xF MOVW rr,#nn
    op_dbnz, op_dbnz, op_dbnz, op_dbnz, op_dbnz, op_dbnz, op_dbnz, op_dbnz,
    op_movw_rr_nn, op_movw_rr_nn, op_movw_rr_nn, op_movw_rr_nn, op_movw_rr_nn, op_movw_rr_nn, op_movw_rr_nn, op_movw_rr_nn,
    // 8x: x0-x7 BBC R,#b,rel; x8-xF BBS R,#b,rel
    op_bb_R<false>, op_bb_R<false>, op_bb_R<false>, op_bb_R<false>, op_bb_R<false>, op_bb_R<false>, op_bb_R<false>, op_bb_R<false>,
    op_bb_R<true>, op_bb_R<true>, op_bb_R<true>, op_bb_R<true>, op_bb_R<true>, op_bb_R<true>, op_bb_R<true>, op_bb_R<true>,
    // 9x: JMP cc,nn
    op_jmp_cc, op_jmp_cc, op_jmp_cc, op_jmp_cc, op_jmp_cc, op_jmp_cc, op_jmp_cc, op_jmp_cc,
    op_jmp_cc, op_jmp_cc, op_jmp_cc, op_jmp_cc, op_jmp_cc, op_jmp_cc, op_jmp_cc, op_jmp_cc,
    // Ax: x0-x7 BCLR R,#b; x8-xF BSET R,#b
    op_bit_R<false>, op_bit_R<false>, op_bit_R<false>, op_bit_R<false>, op_bit_R<false>, op_bit_R<false>, op_bit_R<false>, op_bit_R<false>,
    op_bit_R<true>, op_bit_R<true>, op_bit_R<true>, op_bit_R<true>, op_bit_R<true>, op_bit_R<true>, op_bit_R<true>, op_bit_R<true>,
    // Bx: x0-x7 MOV r,R; x8-xF MOV R,r
    op_mov_r_R, op_mov_r_R, op_mov_r_R, op_mov_r_R, op_mov_r_R, op_mov_r_R, op_mov_r_R, op_mov_r_R,
    op_mov_R_r, op_mov_R_r, op_mov_R_r, op_mov_R_r, op_mov_R_r, op_mov_R_r, op_mov_R_r, op_mov_R_r,
    // Cx: x0-x7 MOV r,#n; x8-xF MOV 0x10-0x17,#n
    op_mov_r_n, op_mov_r_n, op_mov_r_n, op_mov_r_n, op_mov_r_n, op_mov_r_n, op_mov_r_n, op_mov_r_n,
    op_mov_sfr_n, op_mov_sfr_n, op_mov_sfr_n, op_mov_sfr_n, op_mov_sfr_n, op_mov_sfr_n, op_mov_sfr_n, op_mov_sfr_n,
    // Dx: BR cc,rel
    op_br_cc, op_br_cc, op_br_cc, op_br_cc, op_br_cc, op_br_cc, op_br_cc, op_br_cc,
    op_br_cc, op_br_cc, op_br_cc, op_br_cc, op_br_cc, op_br_cc, op_br_cc, op_br_cc,
    // Ex: CALS 0x10-0x1F,n
    op_cals, op_cals, op_cals, op_cals, op_cals, op_cals, op_cals, op_cals,
    op_cals, op_cals, op_cals, op_cals, op_cals, op_cals, op_cals, op_cals,
    // Fx: x0 CLRR; x1 HALT; x2-x7 NOP; x8 RET; x9 IRET; xA RCF; xB CCF; xC SCF; xD EI; xE DI; xF NOP
    op_clrr, op_halt, op_nop, op_nop, op_nop, op_nop, op_nop, op_nop,
    op_ret, op_iret, op_rcf, op_ccf, op_scf, op_ei, op_di, op_nop,
};
// clang-format on

#undef A8

// ---------------------------------------------------------------------------
// Interrupts
// ---------------------------------------------------------------------------

struct irq_row {
    uint16_t request_register;
    uint8_t bit;
    uint16_t vector;
    uint8_t level;
};

// Maskable sources 1-8 in priority order; index = irq_source - 1.
static const irq_row maskable[8] = {
    {REG_IR0, 0x80, 0x1000, 8}, // DMA
    {REG_IR0, 0x40, 0x1002, 8}, // TIM0
    {REG_IR0, 0x10, 0x1006, 7}, // EXT
    {REG_IR0, 0x08, 0x1008, 6}, // UART
    {REG_IR0, 0x01, 0x100E, 5}, // LCDC
    {REG_IR1, 0x40, 0x1012, 4}, // TIM1
    {REG_IR1, 0x10, 0x1016, 3}, // CK
    {REG_IR1, 0x04, 0x101A, 2}, // PIO
};

static void cpu_enter_interrupt(uint16_t vector)
{
    reload_sp();
    cpu.sys = plain_read(REG_SYS);
    cpu.ps1 = plain_read(REG_PS1);
    push((uint8_t)cpu.pc);
    push((uint8_t)(cpu.pc >> 8));
    push(cpu.ps1);
    cpu.ps1 &= (uint8_t)~I;
    plain_write(REG_PS1, cpu.ps1);
    plain_write(REG_SPL, (uint8_t)cpu.sp);
    if (cpu.sys & SYS_SP16)
        plain_write(REG_SPH, (uint8_t)(cpu.sp >> 8));
    cpu.pc = read16(vector);
}

// The maskable source the check would accept now (index into maskable), or -1; ir is
// its request register as read.
static inline int maskable_to_take(uint8_t *ir_out)
{
    const uint8_t ir0 = plain_read(REG_IR0);
    const uint8_t ir1 = plain_read(REG_IR1);
    if ((ir0 | ir1) == 0)
        return -1;
    if (!(plain_read(REG_PS1) & I))
        return -1;
    const uint8_t ie0 = plain_read(REG_IE0);
    const uint8_t ie1 = plain_read(REG_IE1);
    const unsigned level = plain_read(REG_PS0) & 7u;
    for (unsigned i = 0; i < 8; i++) {
        const irq_row &row = maskable[i];
        const bool first = row.request_register == REG_IR0;
        const uint8_t ir = first ? ir0 : ir1;
        const uint8_t ie = first ? ie0 : ie1;
        if ((ir & row.bit) && (ie & row.bit) && row.level > level) {
            *ir_out = ir;
            return (int)i;
        }
    }
    return -1;
}

// The check at the start of every step. Reads the interrupt registers, PS1 and
// PS0 from the bus rather than from the copies.
static inline void interrupt_check(void)
{
    if (cpu.special_requests != 0) {
        cpu.halted = 0;
        static const struct {
            unsigned source;
            uint16_t vector;
        } specials[3] = {{IRQ_ILL, 0x101E}, {IRQ_NMI, 0x101E}, {IRQ_WDT, 0x101C}};
        for (const auto &e : specials) {
            if (cpu.special_requests & (1u << e.source)) {
                cpu.special_requests = (uint16_t)(cpu.special_requests & ~(1u << e.source));
                cpu_enter_interrupt(e.vector);
                irq_taken_count[e.source]++;
                return;
            }
        }
    }
    uint8_t ir = 0;
    const int i = maskable_to_take(&ir);
    if (i < 0)
        return;
    const irq_row &row = maskable[i];
    const uint8_t now = (uint8_t)(ir & ~row.bit);
    plain_write(row.request_register, now);
    if (row.request_register == REG_IR0)
        cpu.ir0 = now;
    else
        cpu.ir1 = now;
    cpu.halted = 0;
    cpu_enter_interrupt(row.vector);
    irq_taken_count[i + 1]++;
}

int cpu_halted_idle(void)
{
    if (!cpu.halted || cpu.special_requests != 0)
        return 0;
    uint8_t ir = 0;
    return maskable_to_take(&ir) < 0;
}

void cpu_set_irq(unsigned int source, int raise)
{
    if (source >= IRQ_SOURCE_COUNT)
        return;
    if (source == IRQ_ILL || source == IRQ_WDT || source == IRQ_NMI) {
        if (raise)
            cpu.special_requests = (uint16_t)(cpu.special_requests | (1u << source));
        else
            cpu.special_requests = (uint16_t)(cpu.special_requests & ~(1u << source));
        return;
    }
    const irq_row &row = maskable[source - 1];
    uint8_t v = plain_read(row.request_register);
    v = raise ? (uint8_t)(v | row.bit) : (uint8_t)(v & ~row.bit);
    plain_write(row.request_register, v);
    if (row.request_register == REG_IR0)
        cpu.ir0 = v;
    else
        cpu.ir1 = v;
    // A raised request wakes the CPU even when it is disabled or masked.
    if (raise)
        cpu.halted = 0;
}

// ---------------------------------------------------------------------------
// Lifecycle and step
// ---------------------------------------------------------------------------

void cpu_init(cpu_read_hook r, cpu_write_hook w, cpu_halt_hook h)
{
    read_hook = r;
    write_hook = w;
    halt_hook = h;
    register_page = nullptr;
    read_pages = no_read_pages;
    mirrored_base = -1;
    reload_needed = true;
    std::memset(&cpu, 0, sizeof cpu);
}

void cpu_set_register_page(uint8_t *page)
{
    register_page = page;
    mirrored_base = -1;
    reload_needed = true;
}

void cpu_set_read_pages(const uint8_t *const *pages)
{
    read_pages = pages ? pages : no_read_pages;
}

void cpu_reset(void)
{
    std::memset(cpu.register_file, 0, sizeof cpu.register_file);
    mirrored_base = -1;
    reload_needed = true;
    cpu.pc = 0x1020;
    cpu.reserved0 = 0;
    cpu.reserved1 = 0;
    cpu.halted = 0;
    cpu.special_requests = 0;
    cpu.ps0 = 0;
    // Neither PS0, SPH/SPL nor the window are written: the first step reloads
    // them from the bus, which the console has zeroed.
    static const struct {
        uint16_t address;
        uint8_t value;
    } writes[] = {
        {REG_IE0, 0x00}, {REG_IE1, 0x00}, {REG_IR0, 0x00}, {REG_IR1, 0x00}, {0x14, 0xFF}, {0x15, 0xFF}, {0x16, 0xFF},
        {0x17, 0x00},    {REG_SYS, 0x00}, {REG_CKC, 0x00}, {REG_PS1, 0x00}, {0x2B, 0xFF}, {0x2D, 0x42}, {0x5F, 0x38},
    };
    for (const auto &w : writes)
        write8(w.address, w.value);
}

static CPU_HOT int step_once(void)
{
    interrupt_check();
    if (cpu.halted) {
        if (halt_hook)
            halt_hook();
        return 4;
    }

    cpu.op_address = cpu.pc;
    const uint8_t op = fetch8();

    if (reload_needed || !register_page) {
        cpu.sys = plain_read(REG_SYS);
        cpu.ps0 = plain_read(REG_PS0);
        cpu.ps1 = plain_read(REG_PS1);
        reload_sp();
        reload_needed = false;
    }

    const int cycles = base_cycles[op] + dispatch[op](op);

    // The write-back. With a register page these are plain stores of distinct bytes,
    // so their order cannot be seen; through the hooks it is kept.
    if (cpu.sys & SYS_SP16)
        plain_write(REG_SPH, (uint8_t)(cpu.sp >> 8));
    plain_write(REG_SPL, (uint8_t)cpu.sp);
    plain_write(REG_PS0, cpu.ps0);
    if (!register_page || (int)window_base() != mirrored_base)
        mirror_window();
    plain_write(REG_PS1, cpu.ps1);
    // What the next load would make of the written-back bytes.
    if (!(cpu.sys & SYS_SP16))
        cpu.sp &= 0xFF;
    return cycles;
}

int cpu_step(void)
{
    return step_once();
}

cpu_step_log cpu_log;

void cpu_run(void)
{
    cpu_step_log &log = cpu_log;
    do {
        const int result = step_once();
        const uint32_t n = result > 0 ? (uint32_t)result : 2u;
        log.steps[log.count++] = n;
        log.cycles += n;
    } while (log.cycles < log.limit && log.count < log.capacity && !cpu.halted);
}

uint16_t cpu_pc(void)
{
    return cpu.pc;
}
int cpu_is_halted(void)
{
    return cpu.halted != 0;
}
const uint32_t *cpu_halted_flag(void)
{
    return &cpu.halted;
}
size_t cpu_state_size(void)
{
    return sizeof(cpu_state);
}
void cpu_save_state(void *destination)
{
    std::memcpy(destination, &cpu, sizeof cpu);
}
void cpu_load_state(const void *source)
{
    std::memcpy(&cpu, source, sizeof cpu);
    mirrored_base = -1;
    reload_needed = true;
}
cpu_state *cpu_get_state(void)
{
    // The caller may change the register file through the pointer.
    mirrored_base = -1;
    reload_needed = true;
    return &cpu;
}
