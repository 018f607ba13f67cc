#include "core/cpu.h"

#include <cstring>

uint32_t irq_taken_count[IRQ_SOURCE_COUNT];
uint32_t irq_dropped_count[IRQ_SOURCE_COUNT];

static cpu_state cpu;
static cpu_read_hook read_hook;
static cpu_write_hook write_hook;
static cpu_halt_hook halt_hook;

void cpu_init(cpu_read_hook r, cpu_write_hook w, cpu_halt_hook h)
{
    read_hook = r;
    write_hook = w;
    halt_hook = h;
    std::memset(&cpu, 0, sizeof cpu);
}

void cpu_reset(void) { cpu.pc = 0x1020; }
int cpu_step(void) { (void)halt_hook; return 2; }
void cpu_set_irq(unsigned int, int) {}
uint16_t cpu_pc(void) { return cpu.pc; }
int cpu_is_halted(void) { return cpu.halted != 0; }
size_t cpu_state_size(void) { return sizeof(cpu_state); }
void cpu_save_state(void* d) { std::memcpy(d, &cpu, sizeof cpu); }
void cpu_load_state(const void* s) { std::memcpy(&cpu, s, sizeof cpu); }
uint8_t cpu_read_byte(uint16_t a) { return a < 16 ? cpu.register_file[(cpu.ps0 & 0xF8) + a] : read_hook(a); }
uint16_t cpu_read_word(uint16_t a) { return (uint16_t)(cpu_read_byte(a) << 8 | cpu_read_byte((uint16_t)(a + 1))); }
void cpu_write_byte(uint16_t a, uint8_t v) { write_hook(a, v); }
void cpu_write_word(uint16_t a, uint16_t v) { cpu_write_byte(a, (uint8_t)(v >> 8)); cpu_write_byte((uint16_t)(a + 1), (uint8_t)v); }
cpu_state* cpu_get_state(void) { return &cpu; }
