// SM85 CPU interpreter.
//
// The CPU sees the console only through the three hooks. Its general registers
// live in its own 264-byte register file behind a sliding 16-byte window; every
// write to the window is also passed to the bus so the console's register page
// mirrors it. PS1 is written back to the bus at the end of every executed step, PS0
// where it changes and the stack pointer by the instructions that move it, once they
// are done (SYS only changes through the bus), so the bus is the authority for them
// between steps; they are loaded from it before a step (once before a run) whenever it
// may hold something the CPU did not put there.
#include "core/cpu.h"

#include <cstring>

uint32_t irq_taken_count[IRQ_SOURCE_COUNT];
uint32_t irq_dropped_count[IRQ_SOURCE_COUNT];

static cpu_state cpu;
static cpu_read_hook read_hook;
static cpu_write_hook write_hook;
static cpu_halt_hook halt_hook;

// The byte access helpers run several times per instruction and every handler has its
// own case of the dispatch; they are forced inline so that the common case (register
// window or a plain memory page) costs no call. Measured: with inlining left to the
// compiler the busy firmware takes 69 % more host instructions per frame.
#define CPU_HOT inline __attribute__((always_inline))

// Short cuts offered by the bus (cpu_set_register_page, cpu_set_read_pages,
// cpu_set_write_pages, cpu_set_plain_register_writes). Without them every access goes
// through the hooks.
static uint8_t *register_page;
static const uint8_t *const no_read_pages[256] = {};
static const uint8_t *const *read_pages = no_read_pages;
// Which register page bytes a write only stores, and which a read only loads (nonzero).
static const uint8_t no_plain_register_writes[256] = {};
static const uint8_t *plain_register_writes = no_plain_register_writes;
static const uint8_t *plain_register_reads = no_plain_register_writes;
// The plain writes above the CPU's own registers (from 0x20 on), whose stores change
// no copy the CPU keeps either.
static uint8_t store_only[256];
// The bus's hooks by register page address (cpu_set_register_writers and _readers),
// all null without them; the entries of the window and the copied registers are kept
// null.
static cpu_write_hook register_writers[256];
static cpu_read_hook register_readers[256];
static uint8_t *const no_write_pages[256] = {};
static uint8_t *const *write_pages = no_write_pages;

static constexpr uint8_t SYS_SP16 = 0x40; // SYS bit 6: 16-bit stack pointer

// While steps run, the program counter, the register window and the register page live
// in a local block that the compiler keeps in host registers; every helper that touches
// memory, fetches or jumps gets it passed. The record holds pc between runs (cpu_step
// and cpu_run load and store it), and the one slow path that needs the block takes a
// copy of its own. The other registers stay in the record: more locals cost the
// handlers more in spills than they save.
struct cpu_regs {
    uint16_t pc;
    // PS1: the flags, kept here while a step or a run goes on. cpu.ps1 takes them at
    // its end and around every call out of the instruction: the interrupt check, a
    // write through the bus (which may store PS1 by address), the halt hook.
    // A read of PS1 by address finds the register page's byte, which every step's
    // end stores.
    uint8_t ps1;
    // The register file's bytes the window shows (window below), and the register page
    // (null without one; a run has one, so its steps never test it).
    uint8_t *window;
    uint8_t *page;
    // The read page that holds the whole of the current instruction, so that its bytes
    // are fetched without looking the page up: null when the instruction may run past
    // the page's end or its page is not a read page. It is kept from step to step while
    // the program counter stays in it: code_at is the address of its first byte, or
    // CODE_NONE once the next opcode has to look its page up again.
    const uint8_t *code;
    uint32_t code_at;
};

static constexpr uint32_t CODE_NONE = 0x80000000u;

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

// The register file's bytes the window shows (r0 at window[0]), kept where PS0 moves
// it, so that a register access costs no look at PS0.
static uint8_t *window = cpu.register_file;
static inline void window_follows_ps0(void)
{
    window = cpu.register_file + window_base();
}

// A read outside the register window and the read pages: a register page byte the bus
// keeps plain, or the hook. Out of line, so that the handlers stay small.
static __attribute__((noinline)) uint8_t read_other(uint16_t a)
{
    if (a < 0x100) {
        if (plain_register_reads[a])
            return register_page[a];
        const cpu_read_hook reader = register_readers[a];
        if (reader)
            return reader(a);
    }
    return read_hook(a);
}

// The registers a step keeps at hand, as the CPU's state now holds them (PS0 may have
// been changed in the record through cpu_get_state).
static inline cpu_regs regs_now(void)
{
    window_follows_ps0();
    return cpu_regs{cpu.pc, cpu.ps1, window, register_page, nullptr, CODE_NONE};
}

static CPU_HOT uint8_t read8(cpu_regs &rg, uint16_t a)
{
    // Page 0 is never a read page, so a page found never holds the register window.
    const unsigned at = a; // a 16-bit shift costs the host one more instruction
    const uint8_t *page = read_pages[at >> 8];
    if (page)
        return page[at & 0xFF];
    if (at < 16)
        return rg.window[at];
    return read_other(a);
}

// A read of a register address, below 0x100: page 0 is never a read page, so only the
// window and read_other are left.
static CPU_HOT uint8_t read_reg8(cpu_regs &rg, uint8_t R)
{
    if (R < 16)
        return rg.window[R];
    if (plain_register_reads[R])
        return rg.page[R];
    return read_other(R);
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
// register page (the hooks may answer anything), when it stays set.
static bool reload_needed = true;

// Whether a request may be pending (a special request, or a bit in IR0 or IR1 whose
// bit in IE0 or IE1 is set): set whenever one may have been raised or enabled, worked
// out again after each interrupt check.
static bool maybe_requested = true;

// A run checks for interrupts before its first step,
// not at every step: whatever may raise or enable a request during a step, or unmask
// one left pending (EI, IRET, a write to PS1 or PS0), ends the run after that step, and
// the next run's check takes it, at the step boundary where a check at every step would.
static inline void requests_changed(void)
{
    maybe_requested = true;
    cpu_log_end_run();
}
static inline void requests_unmasked(void)
{
    if (maybe_requested)
        cpu_log_end_run();
}

// Something outside the CPU may have changed the bytes, or the register file: the
// window is mirrored and the registers loaded again before the next step. A run loads
// them only before its first step, so it ends after the current one.
static void reload_later(void)
{
    mirrored_base = -1;
    reload_needed = true;
    requests_changed();
}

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
    reload_later();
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
    // A request may have been raised or enabled.
    const auto request_copy = [](uint8_t &copy, uint8_t value) {
        copy = value;
        requests_changed();
    };
    switch (a) {
    case REG_IE0: request_copy(cpu.ie0, v); break;
    case REG_IE1: request_copy(cpu.ie1, v); break;
    case REG_IR0: request_copy(cpu.ir0, v); break;
    case REG_IR1: request_copy(cpu.ir1, v); break;
    case REG_SYS:
        // The run ends after this step, which stores the stack pointer for the new
        // width (an instruction that moves it stores it only for the width it ran with).
        cpu.sys = v;
        cpu_log_end_run();
        break;
    case REG_CKC: cpu.ckc = v; break;
    case REG_PS1:
        cpu.ps1 = v;
        requests_unmasked();
        break;
    case REG_SPH:
    case REG_SPL: reload_sp(); break;
    case REG_PS0:
        cpu.ps0 = v;
        window_follows_ps0();
        if (register_page) {
            // Whole: unlike an instruction that moves the window itself, a write by
            // address seldom follows stores into the window it moves to.
            std::memcpy(register_page, window, 16);
            mirrored_base = (int)window_base();
        } else {
            mirror_window();
        }
        requests_unmasked();
        break;
    default: break;
    }
}

// The registers write_copies keeps copies of, by bit (0x10 + n for bit n).
static constexpr uint16_t copied_registers = 1u << (REG_IE0 - 0x10) | 1u << (REG_IE1 - 0x10) | 1u << (REG_IR0 - 0x10) |
                                             1u << (REG_IR1 - 0x10) | 1u << (REG_SYS - 0x10) | 1u << (REG_CKC - 0x10) |
                                             1u << (REG_SPH - 0x10) | 1u << (REG_SPL - 0x10) | 1u << (REG_PS0 - 0x10) |
                                             1u << (REG_PS1 - 0x10);

// A write outside the register window, the write pages and the store-only bytes: a
// register with effects goes to its writer; any other register page byte the bus keeps
// plain is stored, else the hook takes it; then the CPU's copy of a special register.
// Out of line, so that the handlers stay small.
static __attribute__((noinline)) void write_register(uint16_t a, uint8_t v)
{
    if (a < 0x100) {
        const cpu_write_hook writer = register_writers[a];
        if (writer) {
            writer(a, v);
            return;
        }
    }
    const bool copied = a - 0x10u < 16 && (copied_registers >> (a - 0x10u) & 1u);
    if (a < 0x100 && plain_register_writes[a]) {
        register_page[a] = v;
    } else if (!copied) {
        // The bus's own registers: the hook is the last thing done.
        write_hook(a, v);
        return;
    } else {
        write_hook(a, v);
    }
    if (copied)
        write_copies(a, v);
}

static CPU_HOT void write8(cpu_regs &rg, uint16_t a, uint8_t v)
{
    if (a < 16) {
        rg.window[a] = v;
        if (rg.page) {
            rg.page[a] = v;
        } else {
            write_hook(a, v);
            rg.code_at = CODE_NONE;
        }
        return;
    }
    // Plain memory is stored here: a call for it costs more than the handlers' growth.
    uint8_t *const wp = write_pages[a >> 8];
    if (wp) {
        wp[a & 0xFF] = v;
        return;
    }
    // The register page's bytes from 0x20 on where a write only stores (the firmware's
    // page-0 RAM among them), stored here too: only without a register page is the map
    // empty.
    if (a < 0x100 && store_only[a]) {
        rg.page[a] = v;
        return;
    }
    // A write by address to PS1 sets the flags, and one through the bus may move PS0.
    cpu.ps1 = rg.ps1;
    write_register(a, v);
    rg.ps1 = cpu.ps1;
    // The write may have mapped other memory in: the next opcode looks its page up.
    rg.code_at = CODE_NONE;
    rg.window = window;
}

static CPU_HOT uint16_t read16(cpu_regs &rg, uint16_t a)
{
    unsigned hi = read8(rg, a);
    unsigned lo = read8(rg, (uint16_t)(a + 1));
    return (uint16_t)(hi << 8 | lo);
}

static CPU_HOT void write16(cpu_regs &rg, uint16_t a, uint16_t w)
{
    write8(rg, a, (uint8_t)(w >> 8));
    write8(rg, (uint16_t)(a + 1), (uint8_t)w);
}

uint8_t cpu_read_byte(uint16_t address)
{
    cpu_regs rg = regs_now();
    return read8(rg, address);
}
uint16_t cpu_read_word(uint16_t address)
{
    cpu_regs rg = regs_now();
    return read16(rg, address);
}
void cpu_write_byte(uint16_t address, uint8_t value)
{
    cpu_regs rg = regs_now();
    write8(rg, address, value);
}
void cpu_write_word(uint16_t address, uint16_t value)
{
    cpu_regs rg = regs_now();
    write16(rg, address, value);
}

// ---------------------------------------------------------------------------
// Operand field helpers
// ---------------------------------------------------------------------------

// No instruction is longer than this many bytes (the longest take 4).
static constexpr unsigned MAX_INSTRUCTION_BYTES = 8;

// A fetch without the instruction's page: the values, not the run's block, are passed,
// so that the block stays in host registers.
static __attribute__((noinline)) uint8_t fetch_other(uint16_t pc, uint8_t *window)
{
    cpu_regs rg = {pc, 0, window, register_page, nullptr, CODE_NONE};
    return read8(rg, pc);
}

// The opcode, and the page its instruction's other bytes are fetched from.
static CPU_HOT uint8_t fetch_opcode(cpu_regs &rg)
{
    const unsigned at = rg.pc;
    const uint32_t into = at - rg.code_at;
    if (into <= 0x100u - MAX_INSTRUCTION_BYTES) {
        if (!rg.code)
            __builtin_unreachable();
        rg.pc = (uint16_t)(at + 1);
        return rg.code[into];
    }
    const uint8_t *const page = read_pages[at >> 8];
    if (page && (at & 0xFFu) <= 0x100u - MAX_INSTRUCTION_BYTES) {
        rg.code = page;
        rg.code_at = at & 0xFF00u;
        rg.pc = (uint16_t)(at + 1);
        return page[at & 0xFFu];
    }
    rg.code = nullptr;
    rg.code_at = CODE_NONE;
    const uint8_t v = page ? page[at & 0xFFu] : fetch_other(rg.pc, rg.window);
    rg.pc = (uint16_t)(at + 1);
    return v;
}

static CPU_HOT uint8_t fetch8(cpu_regs &rg)
{
    const uint8_t v = rg.code ? rg.code[rg.pc - rg.code_at] : fetch_other(rg.pc, rg.window);
    rg.pc = (uint16_t)(rg.pc + 1);
    return v;
}

static CPU_HOT uint16_t fetch16(cpu_regs &rg)
{
    const unsigned hi = fetch8(rg);
    return (uint16_t)(hi << 8 | fetch8(rg));
}

// r0-r7: read straight from the register file, written through the bus.
static inline uint8_t reg8(cpu_regs &rg, unsigned n)
{
    return rg.window[n];
}
static inline void set_reg8(cpu_regs &rg, unsigned n, uint8_t v)
{
    write8(rg, (uint16_t)n, v);
}

// rr0-rr7 pair the low and high halves of the window: r0:r1, r8:r9, r2:r3, ...
static constexpr uint8_t word_register_codes[8] = {0, 8, 2, 10, 4, 12, 6, 14};
static inline uint16_t wreg_addr(unsigned n)
{
    return word_register_codes[n & 7];
}
static inline uint16_t reg16(cpu_regs &rg, unsigned n)
{
    const uint8_t *p = rg.window + wreg_addr(n);
    return (uint16_t)(p[0] << 8 | p[1]);
}
static inline void set_reg16(cpu_regs &rg, unsigned n, uint16_t w)
{
    write16(rg, wreg_addr(n), w);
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

static inline void push(cpu_regs &rg, uint8_t v)
{
    cpu.sp = (cpu.sys & SYS_SP16) ? (uint16_t)(cpu.sp - 1) : (uint16_t)((cpu.sp - 1) & 0xFF);
    write8(rg, cpu.sp, v);
}

static inline uint8_t pop(cpu_regs &rg)
{
    uint8_t v = read8(rg, cpu.sp);
    cpu.sp = (cpu.sys & SYS_SP16) ? (uint16_t)(cpu.sp + 1) : (uint16_t)((cpu.sp + 1) & 0xFF);
    return v;
}

// The stack pointer stored to the register page after an instruction moved it, once its
// last read and write are done: until then a read of SPL or SPH sees the value the step
// began with. Through the hooks the step's own write-back stores it.
static CPU_HOT void sp_written_back(cpu_regs &rg)
{
    uint8_t *const page = rg.page;
    if (!page)
        return;
    page[REG_SPL] = (uint8_t)cpu.sp;
    if (cpu.sys & SYS_SP16)
        page[REG_SPH] = (uint8_t)(cpu.sp >> 8);
}

// The return address pushed: straight into a write page where a 16-bit stack's two
// bytes lie in one, else byte by byte.
static CPU_HOT void push_pc(cpu_regs &rg)
{
    const unsigned sp = cpu.sp;
    if ((cpu.sys & SYS_SP16) && (sp & 0xFFu) >= 2) {
        uint8_t *const page = write_pages[sp >> 8];
        if (page) {
            page[(sp & 0xFFu) - 1] = (uint8_t)rg.pc;
            page[(sp & 0xFFu) - 2] = (uint8_t)(rg.pc >> 8);
            cpu.sp = (uint16_t)(sp - 2);
            return;
        }
    }
    push(rg, (uint8_t)rg.pc);
    push(rg, (uint8_t)(rg.pc >> 8));
}

// N bytes popped, in the order pop takes them: straight from a read page where a 16-bit
// stack's N bytes lie in one, else byte by byte.
template <unsigned N>
static CPU_HOT void pop_bytes(cpu_regs &rg, uint8_t (&v)[N])
{
    const unsigned sp = cpu.sp;
    if ((cpu.sys & SYS_SP16) && (sp & 0xFFu) <= 0x100u - N) {
        const uint8_t *const page = read_pages[sp >> 8];
        if (page) {
            for (unsigned i = 0; i < N; i++)
                v[i] = page[(sp & 0xFFu) + i];
            cpu.sp = (uint16_t)(sp + N);
            return;
        }
    }
    for (unsigned i = 0; i < N; i++)
        v[i] = pop(rg);
}

static CPU_HOT void branch(cpu_regs &rg, uint8_t rel)
{
    rg.pc = (uint16_t)(rg.pc + (int8_t)rel);
}

static inline bool condition(const cpu_regs &rg, unsigned cc)
{
    const uint8_t f = rg.ps1;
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

static CPU_HOT form2 decode_form2(cpu_regs &rg)
{
    const uint8_t b = fetch8(rg);
    form2 f;
    f.mode = mode_of(b);
    f.data = field_hi(b);
    f.direct = false;
    const unsigned p = field_lo(b);
    switch (f.mode) {
    case 0: f.address = reg8(rg, p); break;
    case 1: {
        const uint8_t old = reg8(rg, p);
        set_reg8(rg, p, (uint8_t)(old + 1));
        f.address = old;
        break;
    }
    case 2: {
        const uint8_t n = fetch8(rg);
        f.direct = p == 0;
        f.address = f.direct ? n : (uint16_t)(n + reg8(rg, p));
        break;
    }
    default: {
        const uint8_t old = reg8(rg, p);
        set_reg8(rg, p, (uint8_t)(old - 1));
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

static CPU_HOT form3 decode_form3(cpu_regs &rg, unsigned step)
{
    const uint8_t b = fetch8(rg);
    form3 f;
    f.mode = mode_of(b);
    f.data = field_hi(b);
    f.direct = false;
    const unsigned p = field_lo(b);
    switch (f.mode) {
    case 0: f.address = reg16(rg, p); break;
    case 1: {
        const uint16_t old = reg16(rg, p);
        set_reg16(rg, p, (uint16_t)(old + step));
        f.address = old;
        break;
    }
    case 2: {
        const uint16_t nn = fetch16(rg);
        f.direct = p == 0;
        f.address = f.direct ? nn : (uint16_t)(nn + reg16(rg, p));
        break;
    }
    default: {
        const uint16_t now = (uint16_t)(reg16(rg, p) - step);
        set_reg16(rg, p, now);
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

static CPU_HOT form5 decode_form5(cpu_regs &rg)
{
    const uint8_t b = fetch8(rg);
    const uint8_t n = fetch8(rg);
    form5 f;
    f.bit = b & 7;
    const unsigned x = field_hi(b);
    f.direct = x == 0;
    f.address = f.direct ? (uint16_t)(0xFF00 + n) : (uint16_t)(reg8(rg, x) + n);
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

static CPU_HOT form7 decode_form7(cpu_regs &rg)
{
    const uint8_t b = fetch8(rg);
    form7 f;
    f.mode = mode_of(b);
    f.pointer = field_lo(b);
    f.old = reg8(rg, f.pointer);
    const uint8_t n = fetch8(rg);
    f.imm = n;
    switch (f.mode) {
    case 0:
    case 1: f.address = f.old; break;
    case 2:
        f.imm = fetch8(rg);
        f.address = (uint16_t)(n + f.old);
        break;
    default:
        f.address = (uint16_t)(f.old - 1);
        set_reg8(rg, f.pointer, (uint8_t)(f.old - 1));
        break;
    }
    return f;
}

static CPU_HOT void finish_form7(cpu_regs &rg, const form7 &f)
{
    if (f.mode == 1)
        set_reg8(rg, f.pointer, (uint8_t)(f.old + 1));
}

// ---------------------------------------------------------------------------
// ALU
// ---------------------------------------------------------------------------

// Z and S of every byte result.
static constexpr struct zero_sign_flags {
    uint8_t of[256];
    constexpr zero_sign_flags()
        : of()
    {
        for (unsigned r = 0; r < 256; r++)
            of[r] = (uint8_t)((r == 0 ? Z : 0) | ((r & 0x80) ? S : 0));
    }
} zero_sign;

static inline uint8_t zs8(unsigned r)
{
    return zero_sign.of[r & 0xFF];
}

// Byte ALU, k = opcode & 7. Stores the flags and returns the result.
// ADC deliberately computes V with the subtraction expression.
template <unsigned K>
static inline uint8_t alu8(cpu_regs &rg, unsigned d, unsigned s)
{
    uint8_t f = rg.ps1;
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
    rg.ps1 = f;
    return (uint8_t)r;
}

// Word ALU. The word additions also use the subtraction's V expression; H is
// the carry out of bit 3 of the low byte; the logic operations keep S.
template <unsigned K>
static inline uint16_t alu16(cpu_regs &rg, unsigned d, unsigned s)
{
    uint8_t f = rg.ps1;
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
    rg.ps1 = f;
    return (uint16_t)r;
}

// Decimal adjust after an addition (D = 0) or subtraction (D = 1).
static inline uint8_t decimal_adjust(cpu_regs &rg, uint8_t v)
{
    const uint8_t f = rg.ps1;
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
    rg.ps1 = (uint8_t)((f & (V | D | H | B | I)) | (carry ? C : 0) | zs8(r));
    return (uint8_t)r;
}

// One-operand byte operations, numbered as opcodes 00-0D. Stores the flags and
// returns the result. NEG sets C only for 0, INC/DEC set V only at 0xFF/0x00,
// the right rotates set V only when bit 7 goes from 1 to 0.
static inline uint8_t unary(cpu_regs &rg, unsigned op, uint8_t v)
{
    const uint8_t f = rg.ps1;
    const uint8_t keep = (uint8_t)(f & (D | H | B | I));
    const unsigned c = (f & C) ? 1u : 0u;
    unsigned r;
    switch (op) {
    case 0x00: return 0;
    case 0x01:
        r = (0u - v) & 0xFF;
        rg.ps1 = (uint8_t)(keep | (r == 0 ? C : 0) | zs8(r) | (v == 0x80 ? V : 0));
        return (uint8_t)r;
    case 0x02:
        r = (uint8_t)~v;
        rg.ps1 = (uint8_t)((f & (C | D | H | B | I)) | zs8(r));
        return (uint8_t)r;
    case 0x03:
    case 0x05:
        r = (v >> 1) | ((op == 0x03 ? (v & 1u) : c) << 7);
        rg.ps1 = (uint8_t)(keep | ((v & 1) ? C : 0) | zs8(r) | (((v & 0x80) && !(r & 0x80)) ? V : 0));
        return (uint8_t)r;
    case 0x04:
    case 0x06:
        r = ((v << 1) | (op == 0x04 ? (v >> 7) : c)) & 0xFF;
        rg.ps1 = (uint8_t)(keep | ((v & 0x80) ? C : 0) | zs8(r) | (((v ^ r) & 0x80) ? V : 0));
        return (uint8_t)r;
    case 0x07:
        r = v >> 1;
        rg.ps1 = (uint8_t)(keep | ((v & 1) ? C : 0) | (r == 0 ? Z : 0));
        return (uint8_t)r;
    case 0x08:
        r = (v + 1u) & 0xFF;
        rg.ps1 = (uint8_t)((f & (C | D | H | B | I)) | zs8(r) | (v == 0xFF ? V : 0));
        return (uint8_t)r;
    case 0x09:
        r = (v - 1u) & 0xFF;
        rg.ps1 = (uint8_t)((f & (C | D | H | B | I)) | zs8(r) | (v == 0x00 ? V : 0));
        return (uint8_t)r;
    case 0x0A:
        r = (v >> 1) | (v & 0x80u);
        rg.ps1 = (uint8_t)(keep | ((v & 1) ? C : 0) | zs8(r));
        return (uint8_t)r;
    case 0x0B:
        r = (v << 1) & 0xFF;
        rg.ps1 = (uint8_t)(keep | ((v & 0x80) ? C : 0) | zs8(r));
        return (uint8_t)r;
    case 0x0C: return decimal_adjust(rg, v);
    default: return (uint8_t)(((v << 4) | (v >> 4)) & 0xFF);
    }
}

// ---------------------------------------------------------------------------
// Base cycle counts per opcode; handlers add mode, branch and stack extras.
// 1A and 1B count entirely by sub-operation.
// ---------------------------------------------------------------------------

static constexpr uint8_t base_cycles[256] = {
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

// Every step takes at least 2 cycles: no base count is lower (1A and 1B take theirs from
// group tables of 6 and more), and the one negative extra (POPW's -1) goes with 13.
static constexpr bool no_step_below_two_cycles(void)
{
    for (int op = 0; op < 256; op++)
        if (op != 0x1A && op != 0x1B && base_cycles[op] < 2)
            return false;
    return base_cycles[0x1F] >= 3;
}
static_assert(no_step_below_two_cycles());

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

// 00-0D: one-operand operation on R. CLR writes without reading.
static CPU_HOT int op_unary_R(cpu_regs &rg, unsigned op)
{
    const uint8_t R = fetch8(rg);
    if (op == 0x00) {
        write8(rg, R, 0);
        return 0;
    }
    const uint8_t r = unary(rg, op, read_reg8(rg, R));
    write8(rg, R, r);
    return 0;
}

static CPU_HOT int op_push_R(cpu_regs &rg, unsigned)
{
    const uint8_t R = fetch8(rg);
    cpu.sp = (cpu.sys & SYS_SP16) ? (uint16_t)(cpu.sp - 1) : (uint16_t)((cpu.sp - 1) & 0xFF);
    write8(rg, cpu.sp, read_reg8(rg, R));
    sp_written_back(rg);
    return (int)(2 * s16());
}

static CPU_HOT int op_pop_R(cpu_regs &rg, unsigned)
{
    const uint8_t R = fetch8(rg);
    const uint8_t v = pop(rg);
    write8(rg, R, v);
    sp_written_back(rg);
    return (int)s16();
}

// 10-17: ALU r,r (form 1).
template <unsigned K>
static CPU_HOT int op_alu_r_r(cpu_regs &rg, unsigned)
{
    const uint8_t b = fetch8(rg);
    uint16_t dst;
    unsigned d, s;
    if (b < 0x40) {
        dst = field_hi(b);
        d = reg8(rg, dst);
        s = reg8(rg, field_lo(b));
    } else {
        dst = b;
        d = read8(rg, b);
        s = reg8(rg, 0);
    }
    const uint8_t r = alu8<K>(rg, d, s);
    if (K != 0)
        write8(rg, dst, r);
    return 0;
}

static CPU_HOT int op_incw(cpu_regs &rg, unsigned)
{
    const uint8_t R = fetch8(rg);
    const uint16_t v = read16(rg, R);
    const uint16_t r = (uint16_t)(v + 1);
    rg.ps1 =
        (uint8_t)((rg.ps1 & (C | D | H | B | I)) | (r == 0 ? Z : 0) | ((r & 0x8000) ? S : 0) | (v == 0xFFFF ? V : 0));
    write16(rg, R, r);
    return 0;
}

static CPU_HOT int op_decw(cpu_regs &rg, unsigned)
{
    const uint8_t R = fetch8(rg);
    const uint16_t v = read16(rg, R);
    const uint16_t r = (uint16_t)(v - 1);
    rg.ps1 =
        (uint8_t)((rg.ps1 & (C | D | H | B | I)) | (r == 0 ? Z : 0) | ((r & 0x8000) ? S : 0) | (v == 0x0000 ? V : 0));
    write16(rg, R, r);
    return 0;
}

// 1A, 1B: one operand through a register (form 4). Below 0x40 the byte names
// the pointer register and the sub-operation; from 0x40 it is a register
// address holding the pointer, with sub-operation 0.
static const uint8_t group_a_cycles[8] = {7, 8, 7, 7, 7, 7, 7, 6};
static const uint8_t group_b_cycles[8] = {7, 7, 6, 6, 7, 9, 8, 11};

static CPU_HOT int op_group_a(cpu_regs &rg, unsigned)
{
    const uint8_t b = fetch8(rg);
    uint8_t ptr;
    unsigned sub;
    if (b < 0x40) {
        ptr = reg8(rg, field_hi(b));
        sub = field_lo(b);
    } else {
        ptr = read8(rg, b);
        sub = 0;
    }
    if (sub == 0)
        write8(rg, ptr, 0);
    else
        write8(rg, ptr, unary(rg, sub, read8(rg, ptr)));
    return group_a_cycles[sub];
}

static CPU_HOT int op_group_b(cpu_regs &rg, unsigned)
{
    const uint8_t b = fetch8(rg);
    uint8_t ptr;
    unsigned sub;
    if (b < 0x40) {
        ptr = reg8(rg, field_hi(b));
        sub = field_lo(b);
    } else {
        ptr = read8(rg, b);
        sub = 0;
    }
    switch (sub) {
    case 6:
        cpu.sp = (cpu.sys & SYS_SP16) ? (uint16_t)(cpu.sp - 1) : (uint16_t)((cpu.sp - 1) & 0xFF);
        write8(rg, cpu.sp, read8(rg, ptr));
        sp_written_back(rg);
        return group_b_cycles[6] + (int)(5 * s16());
    case 7: {
        const uint8_t v = pop(rg);
        write8(rg, ptr, v);
        sp_written_back(rg);
        return group_b_cycles[7] + (int)s16();
    }
    default: write8(rg, ptr, unary(rg, 0x08 + sub, read8(rg, ptr))); return group_b_cycles[sub];
    }
}

// 1C, 1D: BCLR/BSET on a form-5 bit address.
template <bool SET>
static CPU_HOT int op_bit_m(cpu_regs &rg, unsigned)
{
    const form5 f = decode_form5(rg);
    const uint8_t v = read8(rg, f.address);
    write8(rg, f.address, SET ? (uint8_t)(v | (1u << f.bit)) : (uint8_t)(v & ~(1u << f.bit)));
    return f.direct ? 4 : 0;
}

static CPU_HOT int op_pushw(cpu_regs &rg, unsigned)
{
    const uint8_t R = fetch8(rg);
    push(rg, read8(rg, (uint16_t)(R + 1)));
    push(rg, read_reg8(rg, R));
    sp_written_back(rg);
    return (int)(3 * s16());
}

static CPU_HOT int op_popw(cpu_regs &rg, unsigned)
{
    const uint8_t R = fetch8(rg);
    uint8_t v = pop(rg);
    write8(rg, R, v);
    v = pop(rg);
    write8(rg, (uint16_t)(R + 1), v);
    sp_written_back(rg);
    return -(int)s16();
}

// 20-27: ALU r,(r).
template <unsigned K>
static CPU_HOT int op_alu_r_ind(cpu_regs &rg, unsigned)
{
    const form2 f = decode_form2(rg);
    const unsigned d = reg8(rg, f.data);
    const unsigned s = read8(rg, f.address);
    const uint8_t r = alu8<K>(rg, d, s);
    if (K != 0)
        set_reg8(rg, f.data, r);
    return extra_alu_r_ind[mode_index(f.mode, f.direct)];
}

static CPU_HOT int op_mov_r_ind(cpu_regs &rg, unsigned)
{
    const form2 f = decode_form2(rg);
    set_reg8(rg, f.data, read8(rg, f.address));
    return extra_mov_r_ind[mode_index(f.mode, f.direct)];
}

static CPU_HOT int op_mov_ind_r(cpu_regs &rg, unsigned)
{
    const form2 f = decode_form2(rg);
    write8(rg, f.address, reg8(rg, f.data));
    return extra_mov_ind_r[mode_index(f.mode, f.direct)];
}

// 2A, 2B: BBC/BBS on a form-5 bit address.
template <bool SET>
static CPU_HOT int op_bb_m(cpu_regs &rg, unsigned)
{
    const form5 f = decode_form5(rg);
    const uint8_t rel = fetch8(rg);
    const bool bit = (read8(rg, f.address) >> f.bit) & 1;
    int extra = f.direct ? 2 : 0;
    if (bit == SET) {
        branch(rg, rel);
        extra += 4;
    }
    return extra;
}

static CPU_HOT int op_exts(cpu_regs &rg, unsigned)
{
    const uint8_t R = fetch8(rg);
    const uint16_t w = read16(rg, R);
    const uint8_t lo = (uint8_t)w;
    write16(rg, R, (uint16_t)((lo & 0x80 ? 0xFF00 : 0x0000) | lo));
    return 0;
}

static CPU_HOT int op_nop(cpu_regs &, unsigned)
{
    return 0;
}

static CPU_HOT int op_mov_ps0_n(cpu_regs &rg, unsigned)
{
    // Nothing else in a step moves PS0 (a write to it through the bus stores and
    // mirrors it as well), so with a register page it is stored and the window mirrored
    // here; the step reads nothing after it.
    cpu.ps0 = fetch8(rg);
    window_follows_ps0();
    rg.window = window;
    if (register_page) {
        register_page[REG_PS0] = cpu.ps0;
        if ((int)window_base() != mirrored_base)
            mirror_window();
    }
    requests_unmasked();
    return 0;
}

static CPU_HOT int op_btst(cpu_regs &rg, unsigned)
{
    const uint8_t R = fetch8(rg);
    const uint8_t n = fetch8(rg);
    const uint8_t v = read_reg8(rg, R);
    rg.ps1 = (uint8_t)((rg.ps1 & ~(Z | V)) | ((v & n) == 0 ? Z : 0));
    return 0;
}

// 30-37: ALU r,(rr).
template <unsigned K>
static CPU_HOT int op_alu_r_rind(cpu_regs &rg, unsigned)
{
    const form3 f = decode_form3(rg, 1);
    const unsigned d = reg8(rg, f.data);
    const unsigned s = read8(rg, f.address);
    const uint8_t r = alu8<K>(rg, d, s);
    if (K != 0)
        set_reg8(rg, f.data, r);
    return extra_rr_ind[mode_index(f.mode, f.direct)];
}

static CPU_HOT int op_mov_r_rind(cpu_regs &rg, unsigned)
{
    const form3 f = decode_form3(rg, 1);
    set_reg8(rg, f.data, read8(rg, f.address));
    return extra_rr_ind[mode_index(f.mode, f.direct)];
}

static CPU_HOT int op_mov_rind_r(cpu_regs &rg, unsigned)
{
    const form3 f = decode_form3(rg, 1);
    write8(rg, f.address, reg8(rg, f.data));
    return extra_rr_ind[mode_index(f.mode, f.direct)];
}

static CPU_HOT int op_movw_rr_rind(cpu_regs &rg, unsigned)
{
    const form3 f = decode_form3(rg, 2);
    set_reg16(rg, f.data, read16(rg, f.address));
    return extra_word_rr_ind[mode_index(f.mode, f.direct)];
}

static CPU_HOT int op_movw_rind_rr(cpu_regs &rg, unsigned)
{
    const form3 f = decode_form3(rg, 2);
    write16(rg, f.address, reg16(rg, f.data));
    return extra_word_rr_ind[mode_index(f.mode, f.direct)];
}

static CPU_HOT int op_movw_rr_rr(cpu_regs &rg, unsigned)
{
    const uint8_t b = fetch8(rg);
    if (b < 0x40)
        set_reg16(rg, field_hi(b), reg16(rg, field_lo(b)));
    else
        write16(rg, b, reg16(rg, 0));
    return 0;
}

// Form 6 jump target. Modes 2 and 3 have no target and go to 0x0000.
struct form6 {
    uint16_t target;
    unsigned mode;
    bool direct;
};

static CPU_HOT form6 decode_form6(cpu_regs &rg)
{
    const uint8_t b = fetch8(rg);
    form6 f;
    f.mode = mode_of(b);
    f.direct = false;
    f.target = 0;
    if (f.mode == 0) {
        f.target = reg16(rg, field_lo(b));
    } else if (f.mode == 1) {
        const uint16_t nn = fetch16(rg);
        f.direct = (b & 0x38) == 0;
        const uint16_t table = f.direct ? nn : (uint16_t)(nn + reg8(rg, field_hi(b)));
        f.target = read16(rg, table);
    }
    return f;
}

static CPU_HOT int op_jmp_ind(cpu_regs &rg, unsigned)
{
    const form6 f = decode_form6(rg);
    rg.pc = f.target;
    if (f.mode == 0)
        return 3;
    if (f.mode == 1)
        return f.direct ? 11 : 15;
    return 0;
}

static CPU_HOT int op_call_ind(cpu_regs &rg, unsigned)
{
    const form6 f = decode_form6(rg);
    push_pc(rg);
    sp_written_back(rg);
    rg.pc = f.target;
    const int s3 = (int)(3 * s16());
    if (f.mode == 0)
        return 7 + s3;
    if (f.mode == 1)
        return (f.direct ? 15 : 19) + s3;
    return 0;
}

// 40-47: ALU R,R (source first in the code, destination read first).
template <unsigned K>
static CPU_HOT int op_alu_R_R(cpu_regs &rg, unsigned)
{
    const uint8_t Rs = fetch8(rg);
    const uint8_t Rd = fetch8(rg);
    const unsigned d = read_reg8(rg, Rd);
    const unsigned s = read_reg8(rg, Rs);
    const uint8_t r = alu8<K>(rg, d, s);
    if (K != 0)
        write8(rg, Rd, r);
    return 0;
}

static CPU_HOT int op_mov_R_R(cpu_regs &rg, unsigned)
{
    const uint8_t Rs = fetch8(rg);
    const uint8_t Rd = fetch8(rg);
    write8(rg, Rd, read_reg8(rg, Rs));
    return 0;
}

static CPU_HOT int op_call_nn(cpu_regs &rg, unsigned)
{
    const uint16_t nn = fetch16(rg);
    push_pc(rg);
    rg.pc = nn;
    sp_written_back(rg);
    return (int)(2 * s16());
}

static CPU_HOT int op_movw_RR_RR(cpu_regs &rg, unsigned)
{
    const uint8_t Rs = fetch8(rg);
    const uint8_t Rd = fetch8(rg);
    write16(rg, Rd, read16(rg, Rs));
    return 0;
}

static CPU_HOT int op_movw_RR_nn(cpu_regs &rg, unsigned)
{
    const uint8_t Rd = fetch8(rg);
    write16(rg, Rd, fetch16(rg));
    return 0;
}

// MULT: the multiplicand is the odd byte of the destination pair (read first,
// as every destination is). The product is written first, and only then are Z
// and V set.
static CPU_HOT void multiply_store(cpu_regs &rg, uint8_t Rd, unsigned a, unsigned b)
{
    const uint16_t p = (uint16_t)(a * b);
    write16(rg, Rd, p);
    rg.ps1 = (uint8_t)((rg.ps1 & ~(Z | V)) | (p == 0 ? Z : 0));
}

static CPU_HOT int op_mult_RR_R(cpu_regs &rg, unsigned)
{
    const uint8_t Rs = fetch8(rg);
    const uint8_t Rd = fetch8(rg);
    const unsigned a = read_reg8(rg, (uint8_t)(Rd | 1));
    const unsigned b = read_reg8(rg, Rs);
    multiply_store(rg, Rd, a, b);
    return 0;
}

static CPU_HOT int op_mult_RR_n(cpu_regs &rg, unsigned)
{
    const uint8_t n = fetch8(rg);
    const uint8_t Rd = fetch8(rg);
    multiply_store(rg, Rd, read_reg8(rg, (uint8_t)(Rd | 1)), n);
    return 0;
}

// 4E: bit accumulator load (mode 0) and store (mode 1); modes 2 and 3 do nothing.
static CPU_HOT int op_bmov(cpu_regs &rg, unsigned)
{
    const uint8_t b = fetch8(rg);
    const uint8_t R = fetch8(rg);
    const unsigned bit = b & 7;
    switch (mode_of(b)) {
    case 0: {
        const bool x = (read_reg8(rg, R) >> bit) & 1;
        rg.ps1 = (uint8_t)((rg.ps1 & ~(Z | V | B)) | (x ? B : Z));
        break;
    }
    case 1: {
        const uint8_t v = read_reg8(rg, R);
        const uint8_t m = (uint8_t)(1u << bit);
        write8(rg, R, (rg.ps1 & B) ? (uint8_t)(v | m) : (uint8_t)(v & ~m));
        break;
    }
    default: break;
    }
    return 0;
}

// 4F: BCMP (mode 0), BAND, BOR, BXOR into the bit accumulator.
static CPU_HOT int op_bop(cpu_regs &rg, unsigned)
{
    const uint8_t b = fetch8(rg);
    const uint8_t R = fetch8(rg);
    const bool x = (read_reg8(rg, R) >> (b & 7)) & 1;
    const bool acc = rg.ps1 & B;
    const unsigned mode = mode_of(b);
    if (mode == 0) {
        rg.ps1 = (uint8_t)((rg.ps1 & ~(Z | V)) | (x == acc ? Z : 0));
        return 0;
    }
    const bool t = mode == 1 ? (acc && x) : mode == 2 ? (acc || x) : (acc != x);
    rg.ps1 = (uint8_t)((rg.ps1 & ~(Z | V | B)) | (t ? B : Z));
    return 0;
}

// 50-57: ALU R,#n (immediate first, then destination).
template <unsigned K>
static CPU_HOT int op_alu_R_n(cpu_regs &rg, unsigned)
{
    const uint8_t n = fetch8(rg);
    const uint8_t Rd = fetch8(rg);
    const unsigned d = read_reg8(rg, Rd);
    const uint8_t r = alu8<K>(rg, d, n);
    if (K != 0)
        write8(rg, Rd, r);
    return 0;
}

static CPU_HOT int op_mov_R_n(cpu_regs &rg, unsigned)
{
    const uint8_t n = fetch8(rg);
    const uint8_t Rd = fetch8(rg);
    write8(rg, Rd, n);
    return 0;
}

static CPU_HOT int op_cmp_ind_n(cpu_regs &rg, unsigned)
{
    const form7 f = decode_form7(rg);
    const unsigned d = read8(rg, f.address);
    alu8<0>(rg, d, f.imm);
    finish_form7(rg, f);
    return f.mode == 2 ? 4 : 0;
}

static CPU_HOT int op_mov_ind_n(cpu_regs &rg, unsigned)
{
    const form7 f = decode_form7(rg);
    write8(rg, f.address, f.imm);
    finish_form7(rg, f);
    return f.mode == 2 ? 4 : 0;
}

// DIV clears Z and V first, writes its results, and sets Z for a zero quotient
// last. A zero divisor only sets V. 5C takes its divisor from the odd byte after
// Rs and leaves the remainder in Rs.
static CPU_HOT int op_div_RR_R(cpu_regs &rg, unsigned)
{
    const uint8_t Rs = fetch8(rg);
    const uint8_t Rd = fetch8(rg);
    rg.ps1 = (uint8_t)(rg.ps1 & ~(Z | V));
    const unsigned x = read16(rg, Rd);
    const unsigned divisor = read8(rg, (uint16_t)(Rs + 1));
    if (divisor == 0) {
        rg.ps1 |= V;
        return 0;
    }
    const uint16_t q = (uint16_t)(x / divisor);
    write8(rg, Rs, (uint8_t)(x % divisor));
    write16(rg, Rd, q);
    if (q == 0)
        rg.ps1 |= Z;
    return 0;
}

static CPU_HOT int op_div_RR_n(cpu_regs &rg, unsigned)
{
    const uint8_t n = fetch8(rg);
    const uint8_t Rd = fetch8(rg);
    rg.ps1 = (uint8_t)(rg.ps1 & ~(Z | V));
    const unsigned x = read16(rg, Rd);
    if (n == 0) {
        rg.ps1 |= V;
        return 0;
    }
    const uint16_t q = (uint16_t)(x / n);
    write16(rg, Rd, q);
    if (q == 0)
        rg.ps1 |= Z;
    return 0;
}

static CPU_HOT int op_movm_R_S(cpu_regs &rg, unsigned)
{
    const uint8_t R = fetch8(rg);
    const uint8_t m = fetch8(rg);
    const uint8_t Sa = fetch8(rg);
    const uint8_t d = read_reg8(rg, R);
    const uint8_t s = read8(rg, Sa);
    write8(rg, R, (uint8_t)((d & m) | s));
    return 0;
}

static CPU_HOT int op_movm_R_n(cpu_regs &rg, unsigned)
{
    const uint8_t R = fetch8(rg);
    const uint8_t m = fetch8(rg);
    const uint8_t n = fetch8(rg);
    write8(rg, R, (uint8_t)((read_reg8(rg, R) & m) | n));
    return 0;
}

// 60-67: word ALU RR,RR.
template <unsigned K>
static CPU_HOT int op_aluw_RR_RR(cpu_regs &rg, unsigned)
{
    const uint8_t Rs = fetch8(rg);
    const uint8_t Rd = fetch8(rg);
    const unsigned d = read16(rg, Rd);
    const unsigned s = read16(rg, Rs);
    const uint16_t r = alu16<K>(rg, d, s);
    if (K != 0)
        write16(rg, Rd, r);
    return 0;
}

// 68-6F: word ALU RR,#nn.
template <unsigned K>
static CPU_HOT int op_aluw_RR_nn(cpu_regs &rg, unsigned)
{
    const uint8_t Rd = fetch8(rg);
    const uint16_t nn = fetch16(rg);
    const unsigned d = read16(rg, Rd);
    const uint16_t r = alu16<K>(rg, d, nn);
    if (K != 0)
        write16(rg, Rd, r);
    return 0;
}

static CPU_HOT int op_dbnz(cpu_regs &rg, unsigned op)
{
    const uint8_t rel = fetch8(rg);
    const unsigned n = op & 7;
    const uint8_t v = (uint8_t)(reg8(rg, n) - 1);
    set_reg8(rg, n, v);
    if (v != 0) {
        branch(rg, rel);
        return 4;
    }
    return 0;
}

static CPU_HOT int op_movw_rr_nn(cpu_regs &rg, unsigned op)
{
    set_reg16(rg, op & 7, fetch16(rg));
    return 0;
}

template <bool SET>
static CPU_HOT int op_bb_R(cpu_regs &rg, unsigned op)
{
    const uint8_t R = fetch8(rg);
    const uint8_t rel = fetch8(rg);
    const bool bit = (read_reg8(rg, R) >> (op & 7)) & 1;
    if (bit == SET) {
        branch(rg, rel);
        return 4;
    }
    return 0;
}

static CPU_HOT int op_jmp_cc(cpu_regs &rg, unsigned op)
{
    const uint16_t nn = fetch16(rg);
    if (condition(rg, op))
        rg.pc = nn;
    return 0;
}

template <bool SET>
static CPU_HOT int op_bit_R(cpu_regs &rg, unsigned op)
{
    const uint8_t R = fetch8(rg);
    const uint8_t v = read_reg8(rg, R);
    const uint8_t m = (uint8_t)(1u << (op & 7));
    write8(rg, R, SET ? (uint8_t)(v | m) : (uint8_t)(v & ~m));
    return 0;
}

static CPU_HOT int op_mov_r_R(cpu_regs &rg, unsigned op)
{
    const uint8_t R = fetch8(rg);
    set_reg8(rg, op & 7, read_reg8(rg, R));
    return 0;
}

static CPU_HOT int op_mov_R_r(cpu_regs &rg, unsigned op)
{
    const uint8_t R = fetch8(rg);
    write8(rg, R, reg8(rg, op & 7));
    return 0;
}

static CPU_HOT int op_mov_r_n(cpu_regs &rg, unsigned op)
{
    set_reg8(rg, op & 7, fetch8(rg));
    return 0;
}

static CPU_HOT int op_mov_sfr_n(cpu_regs &rg, unsigned op)
{
    write8(rg, (uint16_t)(0x10 + (op & 7)), fetch8(rg));
    return 0;
}

static CPU_HOT int op_br_cc(cpu_regs &rg, unsigned op)
{
    const uint8_t rel = fetch8(rg);
    if (condition(rg, op)) {
        branch(rg, rel);
        return 4;
    }
    return 0;
}

static CPU_HOT int op_cals(cpu_regs &rg, unsigned op)
{
    const uint8_t n = fetch8(rg);
    const uint16_t target = (uint16_t)(0x1000 + (op & 0xF) * 0x100 + n);
    push_pc(rg);
    rg.pc = target;
    sp_written_back(rg);
    return (int)(3 * s16());
}

static CPU_HOT int op_clrr(cpu_regs &, unsigned)
{
    cpu.reserved0 = 0;
    return 0;
}

static CPU_HOT int op_halt(cpu_regs &rg, unsigned)
{
    cpu.halted = 1;
    cpu.ps1 = rg.ps1;
    // A run ends after this step (nothing else halts the CPU).
    cpu_log_end_run();
    if (halt_hook) {
        halt_hook();
        // The hook may have stored into the request registers through the bus.
        maybe_requested = true;
    }
    return 0;
}

static CPU_HOT int op_ret(cpu_regs &rg, unsigned)
{
    uint8_t v[2];
    pop_bytes(rg, v);
    rg.pc = (uint16_t)(v[0] << 8 | v[1]);
    sp_written_back(rg);
    return (int)(2 * s16());
}

static CPU_HOT int op_iret(cpu_regs &rg, unsigned)
{
    uint8_t v[3];
    pop_bytes(rg, v);
    rg.ps1 = v[0];
    rg.pc = (uint16_t)(v[1] << 8 | v[2]);
    sp_written_back(rg);
    requests_unmasked();
    return (int)(2 * s16());
}

static CPU_HOT int op_rcf(cpu_regs &rg, unsigned)
{
    rg.ps1 &= (uint8_t)~C;
    return 0;
}
static CPU_HOT int op_ccf(cpu_regs &rg, unsigned)
{
    rg.ps1 ^= C;
    return 0;
}
static CPU_HOT int op_scf(cpu_regs &rg, unsigned)
{
    rg.ps1 |= C;
    return 0;
}
static CPU_HOT int op_ei(cpu_regs &rg, unsigned)
{
    rg.ps1 |= I;
    requests_unmasked();
    return 0;
}
static CPU_HOT int op_di(cpu_regs &rg, unsigned)
{
    rg.ps1 &= (uint8_t)~I;
    return 0;
}

// ---------------------------------------------------------------------------
// Dispatch, in opcode-map order: 00-0D one-operand on R, 0E PUSH R, 0F POP R; 10-17
// ALU r,r, 18 INCW, 19 DECW, 1A/1B groups A and B, 1C/1D BCLR/BSET m, 1E PUSHW, 1F
// POPW; 20-27 ALU r,(r), 28/29 MOV, 2A/2B BBC/BBS m, 2C EXTS, 2D NOP, 2E MOV PS0, 2F
// BTST; 30-37 ALU r,(rr), 38-3C MOV/MOVW, 3D NOP, 3E JMP, 3F CALL; 40-47 ALU R,R, 48
// MOV, 49 CALL nn, 4A/4B MOVW, 4C/4D MULT, 4E BMOV, 4F bit operations; 50-57 ALU
// R,#n, 58 MOV, 59 NOP, 5A CMP (r),#n, 5B MOV (r),#n, 5C/5D DIV, 5E/5F MOVM; 60-6F
// word ALU; 70-77 DBNZ, 78-7F MOVW rr,#nn; 80-8F BBC/BBS; 90-9F JMP cc; A0-AF
// BCLR/BSET; B0-BF MOV r,R / R,r; C0-C7 MOV r,#n, C8-CF MOV 0x10-0x17,#n; D0-DF BR
// cc; E0-EF CALS; F0 CLRR, F1 HALT, F8 RET, F9 IRET, FA-FE flag operations.
// Every handler is inlined into its case, with its opcode as a constant.
// ---------------------------------------------------------------------------

static CPU_HOT int execute(cpu_regs &rg, uint8_t op)
{
    switch (op) {
    case 0x00: return base_cycles[0x00] + op_unary_R(rg, 0x00);
    case 0x01: return base_cycles[0x01] + op_unary_R(rg, 0x01);
    case 0x02: return base_cycles[0x02] + op_unary_R(rg, 0x02);
    case 0x03: return base_cycles[0x03] + op_unary_R(rg, 0x03);
    case 0x04: return base_cycles[0x04] + op_unary_R(rg, 0x04);
    case 0x05: return base_cycles[0x05] + op_unary_R(rg, 0x05);
    case 0x06: return base_cycles[0x06] + op_unary_R(rg, 0x06);
    case 0x07: return base_cycles[0x07] + op_unary_R(rg, 0x07);
    case 0x08: return base_cycles[0x08] + op_unary_R(rg, 0x08);
    case 0x09: return base_cycles[0x09] + op_unary_R(rg, 0x09);
    case 0x0A: return base_cycles[0x0A] + op_unary_R(rg, 0x0A);
    case 0x0B: return base_cycles[0x0B] + op_unary_R(rg, 0x0B);
    case 0x0C: return base_cycles[0x0C] + op_unary_R(rg, 0x0C);
    case 0x0D: return base_cycles[0x0D] + op_unary_R(rg, 0x0D);
    case 0x0E: return base_cycles[0x0E] + op_push_R(rg, 0x0E);
    case 0x0F: return base_cycles[0x0F] + op_pop_R(rg, 0x0F);
    case 0x10: return base_cycles[0x10] + op_alu_r_r<0>(rg, 0x10);
    case 0x11: return base_cycles[0x11] + op_alu_r_r<1>(rg, 0x11);
    case 0x12: return base_cycles[0x12] + op_alu_r_r<2>(rg, 0x12);
    case 0x13: return base_cycles[0x13] + op_alu_r_r<3>(rg, 0x13);
    case 0x14: return base_cycles[0x14] + op_alu_r_r<4>(rg, 0x14);
    case 0x15: return base_cycles[0x15] + op_alu_r_r<5>(rg, 0x15);
    case 0x16: return base_cycles[0x16] + op_alu_r_r<6>(rg, 0x16);
    case 0x17: return base_cycles[0x17] + op_alu_r_r<7>(rg, 0x17);
    case 0x18: return base_cycles[0x18] + op_incw(rg, 0x18);
    case 0x19: return base_cycles[0x19] + op_decw(rg, 0x19);
    case 0x1A: return base_cycles[0x1A] + op_group_a(rg, 0x1A);
    case 0x1B: return base_cycles[0x1B] + op_group_b(rg, 0x1B);
    case 0x1C: return base_cycles[0x1C] + op_bit_m<false>(rg, 0x1C);
    case 0x1D: return base_cycles[0x1D] + op_bit_m<true>(rg, 0x1D);
    case 0x1E: return base_cycles[0x1E] + op_pushw(rg, 0x1E);
    case 0x1F: return base_cycles[0x1F] + op_popw(rg, 0x1F);
    case 0x20: return base_cycles[0x20] + op_alu_r_ind<0>(rg, 0x20);
    case 0x21: return base_cycles[0x21] + op_alu_r_ind<1>(rg, 0x21);
    case 0x22: return base_cycles[0x22] + op_alu_r_ind<2>(rg, 0x22);
    case 0x23: return base_cycles[0x23] + op_alu_r_ind<3>(rg, 0x23);
    case 0x24: return base_cycles[0x24] + op_alu_r_ind<4>(rg, 0x24);
    case 0x25: return base_cycles[0x25] + op_alu_r_ind<5>(rg, 0x25);
    case 0x26: return base_cycles[0x26] + op_alu_r_ind<6>(rg, 0x26);
    case 0x27: return base_cycles[0x27] + op_alu_r_ind<7>(rg, 0x27);
    case 0x28: return base_cycles[0x28] + op_mov_r_ind(rg, 0x28);
    case 0x29: return base_cycles[0x29] + op_mov_ind_r(rg, 0x29);
    case 0x2A: return base_cycles[0x2A] + op_bb_m<false>(rg, 0x2A);
    case 0x2B: return base_cycles[0x2B] + op_bb_m<true>(rg, 0x2B);
    case 0x2C: return base_cycles[0x2C] + op_exts(rg, 0x2C);
    case 0x2D: return base_cycles[0x2D] + op_nop(rg, 0x2D);
    case 0x2E: return base_cycles[0x2E] + op_mov_ps0_n(rg, 0x2E);
    case 0x2F: return base_cycles[0x2F] + op_btst(rg, 0x2F);
    case 0x30: return base_cycles[0x30] + op_alu_r_rind<0>(rg, 0x30);
    case 0x31: return base_cycles[0x31] + op_alu_r_rind<1>(rg, 0x31);
    case 0x32: return base_cycles[0x32] + op_alu_r_rind<2>(rg, 0x32);
    case 0x33: return base_cycles[0x33] + op_alu_r_rind<3>(rg, 0x33);
    case 0x34: return base_cycles[0x34] + op_alu_r_rind<4>(rg, 0x34);
    case 0x35: return base_cycles[0x35] + op_alu_r_rind<5>(rg, 0x35);
    case 0x36: return base_cycles[0x36] + op_alu_r_rind<6>(rg, 0x36);
    case 0x37: return base_cycles[0x37] + op_alu_r_rind<7>(rg, 0x37);
    case 0x38: return base_cycles[0x38] + op_mov_r_rind(rg, 0x38);
    case 0x39: return base_cycles[0x39] + op_mov_rind_r(rg, 0x39);
    case 0x3A: return base_cycles[0x3A] + op_movw_rr_rind(rg, 0x3A);
    case 0x3B: return base_cycles[0x3B] + op_movw_rind_rr(rg, 0x3B);
    case 0x3C: return base_cycles[0x3C] + op_movw_rr_rr(rg, 0x3C);
    case 0x3D: return base_cycles[0x3D] + op_nop(rg, 0x3D);
    case 0x3E: return base_cycles[0x3E] + op_jmp_ind(rg, 0x3E);
    case 0x3F: return base_cycles[0x3F] + op_call_ind(rg, 0x3F);
    case 0x40: return base_cycles[0x40] + op_alu_R_R<0>(rg, 0x40);
    case 0x41: return base_cycles[0x41] + op_alu_R_R<1>(rg, 0x41);
    case 0x42: return base_cycles[0x42] + op_alu_R_R<2>(rg, 0x42);
    case 0x43: return base_cycles[0x43] + op_alu_R_R<3>(rg, 0x43);
    case 0x44: return base_cycles[0x44] + op_alu_R_R<4>(rg, 0x44);
    case 0x45: return base_cycles[0x45] + op_alu_R_R<5>(rg, 0x45);
    case 0x46: return base_cycles[0x46] + op_alu_R_R<6>(rg, 0x46);
    case 0x47: return base_cycles[0x47] + op_alu_R_R<7>(rg, 0x47);
    case 0x48: return base_cycles[0x48] + op_mov_R_R(rg, 0x48);
    case 0x49: return base_cycles[0x49] + op_call_nn(rg, 0x49);
    case 0x4A: return base_cycles[0x4A] + op_movw_RR_RR(rg, 0x4A);
    case 0x4B: return base_cycles[0x4B] + op_movw_RR_nn(rg, 0x4B);
    case 0x4C: return base_cycles[0x4C] + op_mult_RR_R(rg, 0x4C);
    case 0x4D: return base_cycles[0x4D] + op_mult_RR_n(rg, 0x4D);
    case 0x4E: return base_cycles[0x4E] + op_bmov(rg, 0x4E);
    case 0x4F: return base_cycles[0x4F] + op_bop(rg, 0x4F);
    case 0x50: return base_cycles[0x50] + op_alu_R_n<0>(rg, 0x50);
    case 0x51: return base_cycles[0x51] + op_alu_R_n<1>(rg, 0x51);
    case 0x52: return base_cycles[0x52] + op_alu_R_n<2>(rg, 0x52);
    case 0x53: return base_cycles[0x53] + op_alu_R_n<3>(rg, 0x53);
    case 0x54: return base_cycles[0x54] + op_alu_R_n<4>(rg, 0x54);
    case 0x55: return base_cycles[0x55] + op_alu_R_n<5>(rg, 0x55);
    case 0x56: return base_cycles[0x56] + op_alu_R_n<6>(rg, 0x56);
    case 0x57: return base_cycles[0x57] + op_alu_R_n<7>(rg, 0x57);
    case 0x58: return base_cycles[0x58] + op_mov_R_n(rg, 0x58);
    case 0x59: return base_cycles[0x59] + op_nop(rg, 0x59);
    case 0x5A: return base_cycles[0x5A] + op_cmp_ind_n(rg, 0x5A);
    case 0x5B: return base_cycles[0x5B] + op_mov_ind_n(rg, 0x5B);
    case 0x5C: return base_cycles[0x5C] + op_div_RR_R(rg, 0x5C);
    case 0x5D: return base_cycles[0x5D] + op_div_RR_n(rg, 0x5D);
    case 0x5E: return base_cycles[0x5E] + op_movm_R_S(rg, 0x5E);
    case 0x5F: return base_cycles[0x5F] + op_movm_R_n(rg, 0x5F);
    case 0x60: return base_cycles[0x60] + op_aluw_RR_RR<0>(rg, 0x60);
    case 0x61: return base_cycles[0x61] + op_aluw_RR_RR<1>(rg, 0x61);
    case 0x62: return base_cycles[0x62] + op_aluw_RR_RR<2>(rg, 0x62);
    case 0x63: return base_cycles[0x63] + op_aluw_RR_RR<3>(rg, 0x63);
    case 0x64: return base_cycles[0x64] + op_aluw_RR_RR<4>(rg, 0x64);
    case 0x65: return base_cycles[0x65] + op_aluw_RR_RR<5>(rg, 0x65);
    case 0x66: return base_cycles[0x66] + op_aluw_RR_RR<6>(rg, 0x66);
    case 0x67: return base_cycles[0x67] + op_aluw_RR_RR<7>(rg, 0x67);
    case 0x68: return base_cycles[0x68] + op_aluw_RR_nn<0>(rg, 0x68);
    case 0x69: return base_cycles[0x69] + op_aluw_RR_nn<1>(rg, 0x69);
    case 0x6A: return base_cycles[0x6A] + op_aluw_RR_nn<2>(rg, 0x6A);
    case 0x6B: return base_cycles[0x6B] + op_aluw_RR_nn<3>(rg, 0x6B);
    case 0x6C: return base_cycles[0x6C] + op_aluw_RR_nn<4>(rg, 0x6C);
    case 0x6D: return base_cycles[0x6D] + op_aluw_RR_nn<5>(rg, 0x6D);
    case 0x6E: return base_cycles[0x6E] + op_aluw_RR_nn<6>(rg, 0x6E);
    case 0x6F: return base_cycles[0x6F] + op_aluw_RR_nn<7>(rg, 0x6F);
    case 0x70: return base_cycles[0x70] + op_dbnz(rg, 0x70);
    case 0x71: return base_cycles[0x71] + op_dbnz(rg, 0x71);
    case 0x72: return base_cycles[0x72] + op_dbnz(rg, 0x72);
    case 0x73: return base_cycles[0x73] + op_dbnz(rg, 0x73);
    case 0x74: return base_cycles[0x74] + op_dbnz(rg, 0x74);
    case 0x75: return base_cycles[0x75] + op_dbnz(rg, 0x75);
    case 0x76: return base_cycles[0x76] + op_dbnz(rg, 0x76);
    case 0x77: return base_cycles[0x77] + op_dbnz(rg, 0x77);
    case 0x78: return base_cycles[0x78] + op_movw_rr_nn(rg, 0x78);
    case 0x79: return base_cycles[0x79] + op_movw_rr_nn(rg, 0x79);
    case 0x7A: return base_cycles[0x7A] + op_movw_rr_nn(rg, 0x7A);
    case 0x7B: return base_cycles[0x7B] + op_movw_rr_nn(rg, 0x7B);
    case 0x7C: return base_cycles[0x7C] + op_movw_rr_nn(rg, 0x7C);
    case 0x7D: return base_cycles[0x7D] + op_movw_rr_nn(rg, 0x7D);
    case 0x7E: return base_cycles[0x7E] + op_movw_rr_nn(rg, 0x7E);
    case 0x7F: return base_cycles[0x7F] + op_movw_rr_nn(rg, 0x7F);
    case 0x80: return base_cycles[0x80] + op_bb_R<false>(rg, 0x80);
    case 0x81: return base_cycles[0x81] + op_bb_R<false>(rg, 0x81);
    case 0x82: return base_cycles[0x82] + op_bb_R<false>(rg, 0x82);
    case 0x83: return base_cycles[0x83] + op_bb_R<false>(rg, 0x83);
    case 0x84: return base_cycles[0x84] + op_bb_R<false>(rg, 0x84);
    case 0x85: return base_cycles[0x85] + op_bb_R<false>(rg, 0x85);
    case 0x86: return base_cycles[0x86] + op_bb_R<false>(rg, 0x86);
    case 0x87: return base_cycles[0x87] + op_bb_R<false>(rg, 0x87);
    case 0x88: return base_cycles[0x88] + op_bb_R<true>(rg, 0x88);
    case 0x89: return base_cycles[0x89] + op_bb_R<true>(rg, 0x89);
    case 0x8A: return base_cycles[0x8A] + op_bb_R<true>(rg, 0x8A);
    case 0x8B: return base_cycles[0x8B] + op_bb_R<true>(rg, 0x8B);
    case 0x8C: return base_cycles[0x8C] + op_bb_R<true>(rg, 0x8C);
    case 0x8D: return base_cycles[0x8D] + op_bb_R<true>(rg, 0x8D);
    case 0x8E: return base_cycles[0x8E] + op_bb_R<true>(rg, 0x8E);
    case 0x8F: return base_cycles[0x8F] + op_bb_R<true>(rg, 0x8F);
    case 0x90: return base_cycles[0x90] + op_jmp_cc(rg, 0x90);
    case 0x91: return base_cycles[0x91] + op_jmp_cc(rg, 0x91);
    case 0x92: return base_cycles[0x92] + op_jmp_cc(rg, 0x92);
    case 0x93: return base_cycles[0x93] + op_jmp_cc(rg, 0x93);
    case 0x94: return base_cycles[0x94] + op_jmp_cc(rg, 0x94);
    case 0x95: return base_cycles[0x95] + op_jmp_cc(rg, 0x95);
    case 0x96: return base_cycles[0x96] + op_jmp_cc(rg, 0x96);
    case 0x97: return base_cycles[0x97] + op_jmp_cc(rg, 0x97);
    case 0x98: return base_cycles[0x98] + op_jmp_cc(rg, 0x98);
    case 0x99: return base_cycles[0x99] + op_jmp_cc(rg, 0x99);
    case 0x9A: return base_cycles[0x9A] + op_jmp_cc(rg, 0x9A);
    case 0x9B: return base_cycles[0x9B] + op_jmp_cc(rg, 0x9B);
    case 0x9C: return base_cycles[0x9C] + op_jmp_cc(rg, 0x9C);
    case 0x9D: return base_cycles[0x9D] + op_jmp_cc(rg, 0x9D);
    case 0x9E: return base_cycles[0x9E] + op_jmp_cc(rg, 0x9E);
    case 0x9F: return base_cycles[0x9F] + op_jmp_cc(rg, 0x9F);
    case 0xA0: return base_cycles[0xA0] + op_bit_R<false>(rg, 0xA0);
    case 0xA1: return base_cycles[0xA1] + op_bit_R<false>(rg, 0xA1);
    case 0xA2: return base_cycles[0xA2] + op_bit_R<false>(rg, 0xA2);
    case 0xA3: return base_cycles[0xA3] + op_bit_R<false>(rg, 0xA3);
    case 0xA4: return base_cycles[0xA4] + op_bit_R<false>(rg, 0xA4);
    case 0xA5: return base_cycles[0xA5] + op_bit_R<false>(rg, 0xA5);
    case 0xA6: return base_cycles[0xA6] + op_bit_R<false>(rg, 0xA6);
    case 0xA7: return base_cycles[0xA7] + op_bit_R<false>(rg, 0xA7);
    case 0xA8: return base_cycles[0xA8] + op_bit_R<true>(rg, 0xA8);
    case 0xA9: return base_cycles[0xA9] + op_bit_R<true>(rg, 0xA9);
    case 0xAA: return base_cycles[0xAA] + op_bit_R<true>(rg, 0xAA);
    case 0xAB: return base_cycles[0xAB] + op_bit_R<true>(rg, 0xAB);
    case 0xAC: return base_cycles[0xAC] + op_bit_R<true>(rg, 0xAC);
    case 0xAD: return base_cycles[0xAD] + op_bit_R<true>(rg, 0xAD);
    case 0xAE: return base_cycles[0xAE] + op_bit_R<true>(rg, 0xAE);
    case 0xAF: return base_cycles[0xAF] + op_bit_R<true>(rg, 0xAF);
    case 0xB0: return base_cycles[0xB0] + op_mov_r_R(rg, 0xB0);
    case 0xB1: return base_cycles[0xB1] + op_mov_r_R(rg, 0xB1);
    case 0xB2: return base_cycles[0xB2] + op_mov_r_R(rg, 0xB2);
    case 0xB3: return base_cycles[0xB3] + op_mov_r_R(rg, 0xB3);
    case 0xB4: return base_cycles[0xB4] + op_mov_r_R(rg, 0xB4);
    case 0xB5: return base_cycles[0xB5] + op_mov_r_R(rg, 0xB5);
    case 0xB6: return base_cycles[0xB6] + op_mov_r_R(rg, 0xB6);
    case 0xB7: return base_cycles[0xB7] + op_mov_r_R(rg, 0xB7);
    case 0xB8: return base_cycles[0xB8] + op_mov_R_r(rg, 0xB8);
    case 0xB9: return base_cycles[0xB9] + op_mov_R_r(rg, 0xB9);
    case 0xBA: return base_cycles[0xBA] + op_mov_R_r(rg, 0xBA);
    case 0xBB: return base_cycles[0xBB] + op_mov_R_r(rg, 0xBB);
    case 0xBC: return base_cycles[0xBC] + op_mov_R_r(rg, 0xBC);
    case 0xBD: return base_cycles[0xBD] + op_mov_R_r(rg, 0xBD);
    case 0xBE: return base_cycles[0xBE] + op_mov_R_r(rg, 0xBE);
    case 0xBF: return base_cycles[0xBF] + op_mov_R_r(rg, 0xBF);
    case 0xC0: return base_cycles[0xC0] + op_mov_r_n(rg, 0xC0);
    case 0xC1: return base_cycles[0xC1] + op_mov_r_n(rg, 0xC1);
    case 0xC2: return base_cycles[0xC2] + op_mov_r_n(rg, 0xC2);
    case 0xC3: return base_cycles[0xC3] + op_mov_r_n(rg, 0xC3);
    case 0xC4: return base_cycles[0xC4] + op_mov_r_n(rg, 0xC4);
    case 0xC5: return base_cycles[0xC5] + op_mov_r_n(rg, 0xC5);
    case 0xC6: return base_cycles[0xC6] + op_mov_r_n(rg, 0xC6);
    case 0xC7: return base_cycles[0xC7] + op_mov_r_n(rg, 0xC7);
    case 0xC8: return base_cycles[0xC8] + op_mov_sfr_n(rg, 0xC8);
    case 0xC9: return base_cycles[0xC9] + op_mov_sfr_n(rg, 0xC9);
    case 0xCA: return base_cycles[0xCA] + op_mov_sfr_n(rg, 0xCA);
    case 0xCB: return base_cycles[0xCB] + op_mov_sfr_n(rg, 0xCB);
    case 0xCC: return base_cycles[0xCC] + op_mov_sfr_n(rg, 0xCC);
    case 0xCD: return base_cycles[0xCD] + op_mov_sfr_n(rg, 0xCD);
    case 0xCE: return base_cycles[0xCE] + op_mov_sfr_n(rg, 0xCE);
    case 0xCF: return base_cycles[0xCF] + op_mov_sfr_n(rg, 0xCF);
    case 0xD0: return base_cycles[0xD0] + op_br_cc(rg, 0xD0);
    case 0xD1: return base_cycles[0xD1] + op_br_cc(rg, 0xD1);
    case 0xD2: return base_cycles[0xD2] + op_br_cc(rg, 0xD2);
    case 0xD3: return base_cycles[0xD3] + op_br_cc(rg, 0xD3);
    case 0xD4: return base_cycles[0xD4] + op_br_cc(rg, 0xD4);
    case 0xD5: return base_cycles[0xD5] + op_br_cc(rg, 0xD5);
    case 0xD6: return base_cycles[0xD6] + op_br_cc(rg, 0xD6);
    case 0xD7: return base_cycles[0xD7] + op_br_cc(rg, 0xD7);
    case 0xD8: return base_cycles[0xD8] + op_br_cc(rg, 0xD8);
    case 0xD9: return base_cycles[0xD9] + op_br_cc(rg, 0xD9);
    case 0xDA: return base_cycles[0xDA] + op_br_cc(rg, 0xDA);
    case 0xDB: return base_cycles[0xDB] + op_br_cc(rg, 0xDB);
    case 0xDC: return base_cycles[0xDC] + op_br_cc(rg, 0xDC);
    case 0xDD: return base_cycles[0xDD] + op_br_cc(rg, 0xDD);
    case 0xDE: return base_cycles[0xDE] + op_br_cc(rg, 0xDE);
    case 0xDF: return base_cycles[0xDF] + op_br_cc(rg, 0xDF);
    case 0xE0: return base_cycles[0xE0] + op_cals(rg, 0xE0);
    case 0xE1: return base_cycles[0xE1] + op_cals(rg, 0xE1);
    case 0xE2: return base_cycles[0xE2] + op_cals(rg, 0xE2);
    case 0xE3: return base_cycles[0xE3] + op_cals(rg, 0xE3);
    case 0xE4: return base_cycles[0xE4] + op_cals(rg, 0xE4);
    case 0xE5: return base_cycles[0xE5] + op_cals(rg, 0xE5);
    case 0xE6: return base_cycles[0xE6] + op_cals(rg, 0xE6);
    case 0xE7: return base_cycles[0xE7] + op_cals(rg, 0xE7);
    case 0xE8: return base_cycles[0xE8] + op_cals(rg, 0xE8);
    case 0xE9: return base_cycles[0xE9] + op_cals(rg, 0xE9);
    case 0xEA: return base_cycles[0xEA] + op_cals(rg, 0xEA);
    case 0xEB: return base_cycles[0xEB] + op_cals(rg, 0xEB);
    case 0xEC: return base_cycles[0xEC] + op_cals(rg, 0xEC);
    case 0xED: return base_cycles[0xED] + op_cals(rg, 0xED);
    case 0xEE: return base_cycles[0xEE] + op_cals(rg, 0xEE);
    case 0xEF: return base_cycles[0xEF] + op_cals(rg, 0xEF);
    case 0xF0: return base_cycles[0xF0] + op_clrr(rg, 0xF0);
    case 0xF1: return base_cycles[0xF1] + op_halt(rg, 0xF1);
    case 0xF2: return base_cycles[0xF2] + op_nop(rg, 0xF2);
    case 0xF3: return base_cycles[0xF3] + op_nop(rg, 0xF3);
    case 0xF4: return base_cycles[0xF4] + op_nop(rg, 0xF4);
    case 0xF5: return base_cycles[0xF5] + op_nop(rg, 0xF5);
    case 0xF6: return base_cycles[0xF6] + op_nop(rg, 0xF6);
    case 0xF7: return base_cycles[0xF7] + op_nop(rg, 0xF7);
    case 0xF8: return base_cycles[0xF8] + op_ret(rg, 0xF8);
    case 0xF9: return base_cycles[0xF9] + op_iret(rg, 0xF9);
    case 0xFA: return base_cycles[0xFA] + op_rcf(rg, 0xFA);
    case 0xFB: return base_cycles[0xFB] + op_ccf(rg, 0xFB);
    case 0xFC: return base_cycles[0xFC] + op_scf(rg, 0xFC);
    case 0xFD: return base_cycles[0xFD] + op_ei(rg, 0xFD);
    case 0xFE: return base_cycles[0xFE] + op_di(rg, 0xFE);
    case 0xFF: return base_cycles[0xFF] + op_nop(rg, 0xFF);
    }
    return 0;
}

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
static constexpr irq_row maskable[8] = {
    {REG_IR0, 0x80, 0x1000, 8}, // DMA
    {REG_IR0, 0x40, 0x1002, 8}, // TIM0
    {REG_IR0, 0x10, 0x1006, 7}, // EXT
    {REG_IR0, 0x08, 0x1008, 6}, // UART
    {REG_IR0, 0x01, 0x100E, 5}, // LCDC
    {REG_IR1, 0x40, 0x1012, 4}, // TIM1
    {REG_IR1, 0x10, 0x1016, 3}, // CK
    {REG_IR1, 0x04, 0x101A, 2}, // PIO
};

static CPU_HOT void cpu_enter_interrupt(cpu_regs &rg, uint16_t vector)
{
    reload_sp();
    cpu.sys = plain_read(REG_SYS);
    // The pushes may write through the bus, which takes the flags from rg.
    rg.ps1 = plain_read(REG_PS1);
    // (take_interrupt enters the usual maskable source, a 16-bit stack in a write page,
    // without coming here.)
    push(rg, (uint8_t)rg.pc);
    push(rg, (uint8_t)(rg.pc >> 8));
    push(rg, rg.ps1);
    rg.ps1 &= (uint8_t)~I;
    cpu.ps1 = rg.ps1;
    plain_write(REG_PS1, cpu.ps1);
    plain_write(REG_SPL, (uint8_t)cpu.sp);
    if (cpu.sys & SYS_SP16)
        plain_write(REG_SPH, (uint8_t)(cpu.sp >> 8));
    rg.pc = read16(rg, vector);
}

// The maskable source taken with these register values (index into maskable): the first
// in priority order that is requested, enabled and above the CPU's level; or -1.
static int maskable_pick(uint8_t ir0, uint8_t ir1, uint8_t ie0, uint8_t ie1, uint8_t ps0)
{
    for (int i = 0; i < 8; i++) {
        const irq_row &row = maskable[i];
        const uint8_t raised = row.request_register == REG_IR0 ? (uint8_t)(ir0 & ie0) : (uint8_t)(ir1 & ie1);
        if ((raised & row.bit) && row.level > (ps0 & 7u))
            return i;
    }
    return -1;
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
    const int i = maskable_pick(ir0, ir1, ie0, ie1, plain_read(REG_PS0));
    if (i >= 0)
        *ir_out = maskable[i].request_register == REG_IR0 ? ir0 : ir1;
    return i;
}

// Where the check's short cut looks for requests and their enables: the register page,
// or without one a page of enabled requests always set, so that every check reads the
// registers through the hooks, exactly once, in the full check.
static const struct always_requested {
    uint8_t at[256];
    constexpr always_requested()
        : at()
    {
        at[REG_IE0] = 0xFF;
        at[REG_IE1] = 0xFF;
        at[REG_IR0] = 0xFF;
        at[REG_IR1] = 0xFF;
    }
} no_irq_page;
static const uint8_t *irq_page = no_irq_page.at;
static_assert(REG_IE1 == REG_IE0 + 1 && REG_IR0 == REG_IE0 + 2 && REG_IR1 == REG_IE0 + 3);

// Whether a request may be pending, as the check needs to know after a step: a special
// request, or a request whose enable bit is set.
static inline bool requests_pending(void)
{
    const uint8_t *rp = irq_page;
    return cpu.special_requests != 0 || ((rp[REG_IE0] & rp[REG_IR0]) | (rp[REG_IE1] & rp[REG_IR1])) != 0;
}

// Enters the first special request pending, if any; false when none is.
static __attribute__((noinline)) bool take_special(cpu_regs &rg)
{
    cpu.halted = 0;
    static const struct {
        unsigned source;
        uint16_t vector;
    } specials[3] = {{IRQ_ILL, 0x101E}, {IRQ_NMI, 0x101E}, {IRQ_WDT, 0x101C}};
    for (const auto &e : specials) {
        if (cpu.special_requests & (1u << e.source)) {
            cpu.special_requests = (uint16_t)(cpu.special_requests & ~(1u << e.source));
            cpu_enter_interrupt(rg, e.vector);
            irq_taken_count[e.source]++;
            return true;
        }
    }
    return false;
}

// Enters maskable source i (index into maskable), whose request register read ir.
static __attribute__((noinline)) void take_maskable(cpu_regs &rg, int i, uint8_t ir)
{
    const irq_row &row = maskable[i];
    const uint8_t now = (uint8_t)(ir & ~row.bit);
    plain_write(row.request_register, now);
    if (row.request_register == REG_IR0)
        cpu.ir0 = now;
    else
        cpu.ir1 = now;
    cpu.halted = 0;
    cpu_enter_interrupt(rg, row.vector);
    irq_taken_count[i + 1]++;
}

// Takes the interrupt the check finds, if any, with the registers read from the bus.
// Called only while maybe_requested is set; leaves it as requests_pending() finds it.
static __attribute__((noinline)) void take_interrupt(cpu_regs &rg)
{
    if (cpu.special_requests == 0 || !take_special(rg)) {
        uint8_t ir = 0;
        const int i = maskable_to_take(&ir);
        if (i >= 0)
            take_maskable(rg, i, ir);
    }
    maybe_requested = requests_pending();
}

// The check at the start of a single step and of a run (see requests_changed); nothing
// to take is the common case. Only a
// request that is also enabled can be taken, so one left pending while disabled costs
// no more than none. The registers are read byte by byte: the interrupt just taken has
// stored one of them as a single byte, and a wider load over it stalls the host CPU.
static CPU_HOT void interrupt_check(cpu_regs &rg)
{
    if (!maybe_requested)
        return;
    // Through a copy, so that the run's program counter never needs an address.
    cpu_regs copy = rg;
    cpu.ps1 = rg.ps1;
    take_interrupt(copy);
    rg.pc = copy.pc;
    rg.ps1 = cpu.ps1;
    // An entry whose stores went through the bus may have mapped other memory in.
    rg.code_at = copy.code_at;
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
    const unsigned k = source - 1u;
    if (k < 8) {
        const irq_row &row = maskable[k];
        uint8_t v = plain_read(row.request_register);
        v = raise ? (uint8_t)(v | row.bit) : (uint8_t)(v & ~row.bit);
        plain_write(row.request_register, v);
        *(row.request_register == REG_IR0 ? &cpu.ir0 : &cpu.ir1) = v;
        // A raised request wakes the CPU even when it is disabled or masked.
        if (raise) {
            cpu.halted = 0;
            requests_changed();
        }
        return;
    }
    if (source >= IRQ_SOURCE_COUNT)
        return;
    // IRQ_ILL, IRQ_WDT and IRQ_NMI.
    if (raise) {
        cpu.special_requests = (uint16_t)(cpu.special_requests | (1u << source));
        requests_changed();
    } else {
        cpu.special_requests = (uint16_t)(cpu.special_requests & ~(1u << source));
    }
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
    write_pages = no_write_pages;
    plain_register_writes = no_plain_register_writes;
    plain_register_reads = no_plain_register_writes;
    irq_page = no_irq_page.at;
    std::memset(store_only, 0, sizeof store_only);
    std::memset(register_writers, 0, sizeof register_writers);
    std::memset(register_readers, 0, sizeof register_readers);
    reload_later();
    std::memset(&cpu, 0, sizeof cpu);
    window_follows_ps0();
}

void cpu_set_register_page(uint8_t *page)
{
    register_page = page;
    irq_page = page ? page : no_irq_page.at;
    plain_register_writes = no_plain_register_writes;
    plain_register_reads = no_plain_register_writes;
    std::memset(store_only, 0, sizeof store_only);
    std::memset(register_writers, 0, sizeof register_writers);
    std::memset(register_readers, 0, sizeof register_readers);
    reload_later();
}

void cpu_set_read_pages(const uint8_t *const *pages)
{
    read_pages = pages ? pages : no_read_pages;
}

void cpu_set_plain_register_writes(const uint8_t *map)
{
    plain_register_writes = register_page && map ? map : no_plain_register_writes;
    for (unsigned a = 0; a < 256; a++)
        store_only[a] = a >= 0x20 && plain_register_writes[a];
}

void cpu_set_plain_register_reads(const uint8_t *map)
{
    plain_register_reads = register_page && map ? map : no_plain_register_writes;
}

// Whether the CPU keeps its own hands on address a: the window, or a register it keeps a
// copy of.
static inline bool cpu_keeps(unsigned a)
{
    return a < 0x10 || (a - 0x10u < 16 && (copied_registers >> (a - 0x10u) & 1u));
}

void cpu_set_register_writers(const cpu_write_hook *writers)
{
    for (unsigned a = 0; a < 256; a++)
        register_writers[a] = register_page && writers && !cpu_keeps(a) ? writers[a] : nullptr;
}

void cpu_set_register_readers(const cpu_read_hook *readers)
{
    for (unsigned a = 0; a < 256; a++)
        register_readers[a] = register_page && readers && !cpu_keeps(a) ? readers[a] : nullptr;
}

void cpu_set_write_pages(uint8_t *const *pages)
{
    write_pages = pages ? pages : no_write_pages;
}

void cpu_reset(void)
{
    std::memset(cpu.register_file, 0, sizeof cpu.register_file);
    reload_later();
    cpu.pc = 0x1020;
    cpu.reserved0 = 0;
    cpu.reserved1 = 0;
    cpu.halted = 0;
    cpu.special_requests = 0;
    cpu.ps0 = 0;
    window_follows_ps0();
    // Neither PS0, SPH/SPL nor the window are written: the first step reloads
    // them from the bus, which the console has zeroed.
    static const struct {
        uint16_t address;
        uint8_t value;
    } writes[] = {
        {REG_IE0, 0x00}, {REG_IE1, 0x00}, {REG_IR0, 0x00}, {REG_IR1, 0x00}, {0x14, 0xFF}, {0x15, 0xFF}, {0x16, 0xFF},
        {0x17, 0x00},    {REG_SYS, 0x00}, {REG_CKC, 0x00}, {REG_PS1, 0x00}, {0x2B, 0xFF}, {0x2D, 0x42}, {0x5F, 0x38},
    };
    cpu_regs rg = regs_now();
    for (const auto &w : writes)
        write8(rg, w.address, w.value);
}

// The stack pointer stored as the end of a step leaves it, and what the next load
// would make of the stored bytes: an 8-bit stack pointer keeps its low byte.
static inline void stack_pointer_written_back(uint8_t *page)
{
    page[REG_SPL] = (uint8_t)cpu.sp;
    if (cpu.sys & SYS_SP16)
        page[REG_SPH] = (uint8_t)(cpu.sp >> 8);
    else
        cpu.sp &= 0xFF;
}

// SYS, PS0, PS1 and the stack pointer loaded from the bus.
static void reload_registers(void)
{
    cpu.sys = plain_read(REG_SYS);
    cpu.ps0 = plain_read(REG_PS0);
    window_follows_ps0();
    cpu.ps1 = plain_read(REG_PS1);
    reload_sp();
    // Without a register page the hooks may answer anything: every step loads.
    reload_needed = register_page == nullptr;
}

// A run never starts halted and ends at the step that halts, so its steps skip the
// halted test (MayBeHalted false).
template <bool MayBeHalted>
static CPU_HOT int step_once(cpu_regs &rg)
{
    // A run checks before its first step.
    if (MayBeHalted)
        interrupt_check(rg);
    if (MayBeHalted && cpu.halted) {
        if (halt_hook) {
            halt_hook();
            maybe_requested = true;
        }
        return 4;
    }

    cpu.op_address = rg.pc;
    const uint8_t op = fetch_opcode(rg);

    // A run loads them before its first step.
    if (MayBeHalted && reload_needed) {
        reload_registers();
        rg.ps1 = cpu.ps1;
        rg.window = window;
    }

    const int cycles = execute(rg, op);

    // The write-back, and what the next load would make of the written-back bytes: an
    // 8-bit stack pointer keeps its low byte. With a register page these are plain
    // stores of distinct bytes, so their order cannot be seen; through the hooks it is
    // kept.
    uint8_t *const page = rg.page;
    if (page) {
        // Within a run the instructions that move the stack pointer store it themselves
        // (sp_written_back), and the run stores it once more at its end.
        if (MayBeHalted)
            stack_pointer_written_back(page);
        // PS0 is stored and the window mirrored where they change, and a run mirrors
        // it once before its first step.
        if (MayBeHalted && (int)window_base() != mirrored_base)
            mirror_window();
        page[REG_PS1] = rg.ps1;
    } else {
        if (cpu.sys & SYS_SP16)
            write_hook(REG_SPH, (uint8_t)(cpu.sp >> 8));
        write_hook(REG_SPL, (uint8_t)cpu.sp);
        write_hook(REG_PS0, cpu.ps0);
        mirror_window();
        write_hook(REG_PS1, rg.ps1);
        if (!(cpu.sys & SYS_SP16))
            cpu.sp &= 0xFF;
    }
    return cycles;
}

__attribute__((noinline)) int cpu_step(void)
{
    cpu_regs rg = regs_now();
    const int cycles = step_once<true>(rg);
    cpu.pc = rg.pc;
    cpu.ps1 = rg.ps1;
    return cycles;
}

cpu_step_log cpu_log;

void cpu_run(void)
{
    cpu_step_log &log = cpu_log;
    // Nothing in a run changes it: the steps' tests of it fold away.
    uint8_t *const page = register_page;
    if (!page) {
        // Through the hooks alone, every step loads the registers again.
        do {
            const uint32_t n = (uint32_t)cpu_step();
            log.steps[log.count++] = n;
            log.budget -= (int32_t)n;
        } while (log.budget > 0);
        return;
    }
    // Loaded before the interrupt check rather than after it: an interrupt entry reads
    // and writes these bytes on the bus itself, so either order leaves the same values.
    if (reload_needed)
        reload_registers();
    if ((int)window_base() != mirrored_base)
        mirror_window();
    cpu_regs rg = regs_now();
    rg.page = page;
    interrupt_check(rg);
    uint32_t *const steps = log.steps;
    do {
        const uint32_t n = (uint32_t)step_once<false>(rg);
        steps[log.count++] = n;
        log.budget -= (int32_t)n;
    } while (log.budget > 0);
    cpu.pc = rg.pc;
    cpu.ps1 = rg.ps1;
    // A write to SYS ends the run: its new stack pointer width is applied here.
    stack_pointer_written_back(page);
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
    window_follows_ps0();
    reload_later();
}
cpu_state *cpu_get_state(void)
{
    // The caller may change the register file through the pointer.
    reload_later();
    return &cpu;
}
