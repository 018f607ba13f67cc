// SM85 CPU interpreter: one module-level register record, reached by the console
// only through three hooks (bus read, bus write, halt).
#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "pondrel stores cpu_state byte for byte with little-endian fields; big-endian hosts are not supported"
#endif

// Flags in ps1 (PS1, register 0x1F).
enum : uint8_t {
    CPU_FLAG_C = 0x80, // carry / borrow / bit shifted out
    CPU_FLAG_Z = 0x40, // zero
    CPU_FLAG_S = 0x20, // sign
    CPU_FLAG_V = 0x10, // overflow
    CPU_FLAG_D = 0x08, // decimal-adjust direction (set by subtracting instructions)
    CPU_FLAG_H = 0x04, // half carry out of bit 3
    CPU_FLAG_B = 0x02, // bit accumulator of the bit-move instructions
    CPU_FLAG_I = 0x01, // maskable interrupts accepted
};

// The CPU's own special-function registers in the register page. The CPU keeps a copy
// of each (see cpu_state); the console's memory map names the remaining registers.
enum : uint16_t {
    REG_IE0 = 0x10,
    REG_IE1 = 0x11,
    REG_IR0 = 0x12,
    REG_IR1 = 0x13,
    REG_SYS = 0x19,
    REG_CKC = 0x1A,
    REG_SPH = 0x1C,
    REG_SPL = 0x1D,
    REG_PS0 = 0x1E,
    REG_PS1 = 0x1F,
};

// Interrupt sources. 1-8 are maskable (request bit in IR0/IR1, enable in IE0/IE1);
// 0, 9 and 10 are the special requests kept in special_requests.
enum irq_source : unsigned int {
    IRQ_ILL = 0,
    IRQ_DMA = 1,
    IRQ_TIM0 = 2,
    IRQ_EXT = 3,
    IRQ_UART = 4,
    IRQ_LCDC = 5,
    IRQ_TIM1 = 6,
    IRQ_CK = 7,
    IRQ_PIO = 8,
    IRQ_WDT = 9,
    IRQ_NMI = 10,
    IRQ_SOURCE_COUNT = 11,
};

// The CPU record. Saved verbatim in save states, so layout and padding are part of
// the state format; multi-byte fields are little-endian.
struct cpu_state {
    uint16_t pc; //   0 program counter
    uint8_t ie0; //   2 copy of IE0 (0x10)
    uint8_t ie1; //   3 copy of IE1 (0x11)
    uint8_t ir0; //   4 copy of IR0 (0x12)
    uint8_t ir1; //   5 copy of IR1 (0x13)
    uint8_t sys; //   6 SYS (0x19); bit 6 = 16-bit stack pointer
    uint8_t ckc; //   7 copy of CKC (0x1A)
    uint8_t reserved0; //   8 cleared by reset and opcode F0, otherwise unused
    uint8_t pad0; //   9
    uint16_t sp; //  10 stack pointer (SPL alone, or SPH:SPL with sys bit 6)
    uint8_t ps0; //  12 PS0: bits 7-3 window base, bits 2-0 interrupt level
    uint8_t ps1; //  13 PS1: flags
    uint16_t special_requests; //  14 bit n = pending special irq_source n (0, 9, 10)
    uint8_t reserved1; //  16 cleared by reset, otherwise unused
    uint8_t pad1[3]; //  17
    uint32_t halted; //  20 1 while halted
    uint16_t op_address; //  24 address of the last fetched opcode
    uint8_t register_file[264]; //  26 general registers behind the sliding window
    uint8_t pad2[2]; // 290
};

static_assert(sizeof(cpu_state) == 292, "cpu_state size is part of the save-state format");
static_assert(offsetof(cpu_state, pc) == 0);
static_assert(offsetof(cpu_state, ie0) == 2);
static_assert(offsetof(cpu_state, ie1) == 3);
static_assert(offsetof(cpu_state, ir0) == 4);
static_assert(offsetof(cpu_state, ir1) == 5);
static_assert(offsetof(cpu_state, sys) == 6);
static_assert(offsetof(cpu_state, ckc) == 7);
static_assert(offsetof(cpu_state, reserved0) == 8);
static_assert(offsetof(cpu_state, pad0) == 9);
static_assert(offsetof(cpu_state, sp) == 10);
static_assert(offsetof(cpu_state, ps0) == 12);
static_assert(offsetof(cpu_state, ps1) == 13);
static_assert(offsetof(cpu_state, special_requests) == 14);
static_assert(offsetof(cpu_state, reserved1) == 16);
static_assert(offsetof(cpu_state, pad1) == 17);
static_assert(offsetof(cpu_state, halted) == 20);
static_assert(offsetof(cpu_state, op_address) == 24);
static_assert(offsetof(cpu_state, register_file) == 26);
static_assert(offsetof(cpu_state, pad2) == 290);

// Hooks installed by cpu_init and kept for the life of the process.
typedef uint8_t (*cpu_read_hook)(uint16_t address);
typedef void (*cpu_write_hook)(uint16_t address, uint8_t value);
typedef void (*cpu_halt_hook)(void); // may be null

// Counters of accepted interrupts by irq_source; outside cpu_state, never saved or reset.
extern uint32_t irq_taken_count[IRQ_SOURCE_COUNT];
// Kept beside irq_taken_count for the statistics output; nothing changes them.
extern uint32_t irq_dropped_count[IRQ_SOURCE_COUNT];

// Stores the hooks and zeroes all 292 bytes of the record; calls no hook.
void cpu_init(cpu_read_hook read_hook, cpu_write_hook write_hook, cpu_halt_hook halt_hook);
void cpu_reset(void);
// Runs one step (interrupt check, then one instruction or a halted tick); returns its cycles.
int cpu_step(void);
// Steps run but not yet accounted for by the caller: each step's cycles in order (as
// cpu_step returns them, never fewer than 2), their number and, through the functions
// below, their sum and the run's limit. cpu_run appends to it; its owner takes the
// steps out, and may do so from inside a hook, lowering the limit by the cycles taken
// (or setting it to 0 to end the run after the step).
struct cpu_step_log {
    uint32_t *steps; // room for capacity entries; a run keeps the one it starts with
    uint32_t capacity;
    uint32_t count;
    // The limit, and the limit less the logged cycles: a run takes one subtraction per
    // step and goes on while the budget stays above 0.
    uint32_t limit_at;
    int32_t budget;
};
extern cpu_step_log cpu_log;
// The sum of the logged steps' cycles, and the limit.
inline uint32_t cpu_log_cycles(void)
{
    return (uint32_t)((int64_t)cpu_log.limit_at - cpu_log.budget);
}
inline uint32_t cpu_log_limit(void)
{
    return cpu_log.limit_at;
}
// A new limit (at most 2^31 - 1); the cycles logged stay.
inline void cpu_log_set_limit(uint32_t limit)
{
    const uint32_t cycles = cpu_log_cycles();
    cpu_log.limit_at = limit;
    cpu_log.budget = (int32_t)((int64_t)limit - cycles);
}
// The limit set to 0, which ends a run after its current step; the cycles logged stay.
inline void cpu_log_end_run(void)
{
    cpu_log.budget -= (int32_t)cpu_log.limit_at;
    cpu_log.limit_at = 0;
}
// A limit for a log whose cycles have all been taken (at most 2^31 - 1).
inline void cpu_log_start(uint32_t limit)
{
    cpu_log.limit_at = limit;
    cpu_log.budget = (int32_t)limit;
}
// The cycles logged counted as taken: their sum is then 0 and the limit is lowered by
// them (to 0 at the least).
inline void cpu_log_cycles_taken(void)
{
    const int32_t left = cpu_log.budget > 0 ? cpu_log.budget : 0;
    cpu_log.limit_at = (uint32_t)left;
    cpu_log.budget = left;
}
// Runs steps, logging each, until the log's cycles reach its limit or the CPU is
// halted; runs at least one step. The CPU must not be halted. No step takes fewer than
// 2 cycles, so a limit of at most twice the log's room keeps it from overflowing.
// Interrupts are checked before the first step, not at every step: a step in which a
// request is raised (cpu_set_irq included), enabled or unmasked ends the run.
void cpu_run(void);
// Raises (raise != 0) or clears a request; sources above 10 are ignored.
void cpu_set_irq(unsigned int source, int raise);
uint16_t cpu_pc(void);
int cpu_is_halted(void);
size_t cpu_state_size(void);
void cpu_save_state(void *destination);
void cpu_load_state(const void *source);

// CPU-view memory access: 0x0000-0x000F is the register window, the rest the bus.
uint8_t cpu_read_byte(uint16_t address);
uint16_t cpu_read_word(uint16_t address);
void cpu_write_byte(uint16_t address, uint8_t value);
void cpu_write_word(uint16_t address, uint16_t value);

// Optional short cuts a bus may offer; cpu_init clears them all, so a bus that installs
// none (a test's mock) sees every access through its hooks.
//
// The register page: 256 bytes in which the bus keeps addresses 0x00-0x13, 0x19, 0x1A
// and 0x1C-0x1F as plain bytes (a read returns the stored byte, a write only stores
// it). The CPU then reads and writes those bytes there directly, the register window's
// mirror and the end-of-step write-back included, instead of calling a hook per byte.
void cpu_set_register_page(uint8_t *page);
// Tells the CPU that bytes 0x00-0x0F of its register page may have been changed from
// outside the CPU. With a register page the CPU keeps those bytes current as it
// writes its registers and copies the whole window only when the window moves; a bus
// whose page can be changed by anything else calls this before the next step, and
// the next write-back mirrors the whole window again.
void cpu_register_page_changed(void);
// The read pages: 256 pointers, one per 256-byte page of the address space. A page
// with a non-null pointer is plain memory whose reads have no side effect; the CPU
// reads it there directly. A null entry sends the read to the read hook. Entry 0 must
// stay null: page 0 holds the register window. The bus may change entries in place
// between steps or in a write that reaches it (a hook or a register writer): the CPU
// keeps the page it runs code from from step to step, and looks it up again after such
// a write.
void cpu_set_read_pages(const uint8_t *const *pages);
// The write pages: 256 pointers likewise. A page with a non-null pointer is plain
// memory where a write only stores the byte; the CPU stores it there directly. A null
// entry sends the write to the write hook. Entry 0 must stay null (it holds the
// register window and the special registers). The table is read at every access.
void cpu_set_write_pages(uint8_t *const *pages);
// A byte per register page address, nonzero where a write only stores the byte (the
// bus's memory and effect-free registers from 0x10 on; 0x00-0x0F are the window and
// ignored). The CPU stores those in the register page itself. Needs a register page
// (set it after cpu_set_register_page, which forgets it); null forgets it.
void cpu_set_plain_register_writes(const uint8_t *map);
// A byte per register page address, nonzero where a read only returns the stored byte
// (0x00-0x0F are the window and ignored). The CPU reads those in the register page
// itself. Needs a register page like the map above; null forgets it.
void cpu_set_plain_register_reads(const uint8_t *map);

// Per-address hooks for the bus's registers with effects: 256 entries, one per register
// page address. A non-null writer takes the CPU's writes to its address, a non-null
// reader its reads, in place of the write or read hook (with the same result), so that
// such an access goes straight to its block. Entries for the register window and the
// registers the CPU keeps copies of (0x10-0x13, 0x19, 0x1A, 0x1C-0x1F) are never used.
// Need a register page like the maps above; null forgets them.
void cpu_set_register_writers(const cpu_write_hook *writers);
void cpu_set_register_readers(const cpu_read_hook *readers);

// The record's halted field (nonzero while halted), for a caller that checks it around
// every step and would rather not pay a call for it; valid for the life of the process.
const uint32_t *cpu_halted_flag(void);
// Nonzero when the CPU is halted and the interrupt check at the start of the next step
// would take nothing, so that step only calls the halt hook and costs 4 cycles. It
// stays so until a request is raised (which also ends the halt) or the bus changes the
// interrupt registers, PS0 or PS1.
int cpu_halted_idle(void);

// The live record, for the save-state code, debuggers and tests.
cpu_state *cpu_get_state(void);
