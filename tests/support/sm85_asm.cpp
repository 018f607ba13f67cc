/*
 * Encodes SM85 instructions into a 64 KB buffer indexed by CPU address and hands the result out as
 * bytes, an image or a copy in memory. An instruction method checks its operands, notes its
 * address with start() and emits the opcode and operand bytes at pc_. A label operand leaves
 * placeholder bytes and a fixup, so code may refer to labels defined later. finish() patches the
 * fixups, and bytes(), image(), place() and load_into() run it before they copy. A failed check
 * does not stop assembly: the first message stays in error_ and encoding goes on. The length and
 * name lookups at the top are separate from this state.
 */
#include "support/sm85_asm.h"

#include <cstdio>
#include <cstring>

namespace sm85 {

// ---------------------------------------------------------------------------------------------
// Operand layout of every opcode: how many bytes follow the opcode, and for the pointer and
// jump forms which mode of the second byte adds a displacement.
enum layout : uint8_t {
    L1, // opcode alone
    L2, // one operand byte
    L3, // two operand bytes
    L4, // three operand bytes
    LP8, // b, then n in mode 2                   (20-29)
    LP16, // b, then nn in mode 2                  (30-3B)
    LJMP, // b, then nn in mode 1                  (3E, 3F)
    LIMM7, // b, n, then one more byte in mode 2    (5A, 5B)
};

// Switches on the high nibble, then picks out the opcodes that differ from the rest of their row.
// For example 0x1C lies in a row of two-byte instructions but carries an index/bit byte and an
// offset byte, so it is L3. A change here must agree with the number of bytes the Asm methods
// emit.
static layout layout_of(uint8_t op)
{
    uint8_t hi = op >> 4;
    switch (hi) {
    case 0x0: return L2;
    case 0x1:
        if (op == 0x1C || op == 0x1D)
            return L3;
        return L2;
    case 0x2:
        if (op <= 0x29)
            return LP8;
        if (op == 0x2A || op == 0x2B)
            return L4;
        if (op == 0x2C || op == 0x2E)
            return L2;
        if (op == 0x2D)
            return L1;
        return L3; // 2F
    case 0x3:
        if (op <= 0x3B)
            return LP16;
        if (op == 0x3C)
            return L2;
        if (op == 0x3D)
            return L1;
        return LJMP;
    case 0x4:
        if (op == 0x4B)
            return L4;
        return L3;
    case 0x5:
        if (op == 0x59)
            return L1;
        if (op == 0x5A || op == 0x5B)
            return LIMM7;
        if (op == 0x5E || op == 0x5F)
            return L4;
        return L3;
    case 0x6: return op < 0x68 ? L3 : L4;
    case 0x7: return op < 0x78 ? L2 : L3;
    case 0x8: return L3;
    case 0x9: return L3;
    case 0xA:
    case 0xB:
    case 0xC:
    case 0xD:
    case 0xE: return L2;
    default: return L1; // Fx
    }
}

// Works from the opcode and, for multi-byte instructions, the mode in the top two bits of the
// second byte. 38 80 has mode 2, so a 16-bit displacement follows and the length is 4; 38 40 has
// mode 1 and is 2 bytes long. For 3E the longer form is mode 1 instead: 3E 40 is 4 bytes.
int insn_length(const uint8_t *code)
{
    layout l = layout_of(code[0]);
    // Returning before code[1] is read lets a one-byte instruction be the last byte of the
    // caller's buffer.
    if (l == L1)
        return 1;
    uint8_t mode = code[1] >> 6;
    switch (l) {
    case L1: return 1;
    case L2: return 2;
    case L3: return 3;
    case L4: return 4;
    case LP8: return mode == 2 ? 3 : 2;
    case LP16: return mode == 2 ? 4 : 2;
    case LJMP: return mode == 1 ? 4 : 2;
    case LIMM7: return mode == 2 ? 4 : 3;
    }
    // Not reached for the layouts above; it gives the function a return value on the path after
    // the switch.
    return 1;
}

// Indexed by the opcode itself, so position is meaning: 16 entries per row, in opcode order. A
// lost comma would join two strings and shift the later names down by one, leaving a null pointer
// at the end.
static const char *const names[256] = {
    // 0x
    "CLR R",
    "NEG R",
    "COM R",
    "RR R",
    "RL R",
    "RRC R",
    "RLC R",
    "SRL R",
    "INC R",
    "DEC R",
    "SRA R",
    "SLL R",
    "DA R",
    "SWAP R",
    "PUSH R",
    "POP R",
    // 1x
    "CMP r,r",
    "ADD r,r",
    "SUB r,r",
    "ADC r,r",
    "SBC r,r",
    "AND r,r",
    "OR r,r",
    "XOR r,r",
    "INCW RR",
    "DECW RR",
    "group A",
    "group B",
    "BCLR m,b",
    "BSET m,b",
    "PUSHW RR",
    "POPW RR",
    // 2x
    "CMP r,(r)",
    "ADD r,(r)",
    "SUB r,(r)",
    "ADC r,(r)",
    "SBC r,(r)",
    "AND r,(r)",
    "OR r,(r)",
    "XOR r,(r)",
    "MOV r,(r)",
    "MOV (r),r",
    "BBC m,b,rel",
    "BBS m,b,rel",
    "EXTS RR",
    "NOP4",
    "MOV PS0,#n",
    "BTST R,#n",
    // 3x
    "CMP r,(rr)",
    "ADD r,(rr)",
    "SUB r,(rr)",
    "ADC r,(rr)",
    "SBC r,(rr)",
    "AND r,(rr)",
    "OR r,(rr)",
    "XOR r,(rr)",
    "MOV r,(rr)",
    "MOV (rr),r",
    "MOVW rr,(rr)",
    "MOVW (rr),rr",
    "MOVW rr,rr",
    "NOP4",
    "JMP ind",
    "CALL ind",
    // 4x
    "CMP R,R",
    "ADD R,R",
    "SUB R,R",
    "ADC R,R",
    "SBC R,R",
    "AND R,R",
    "OR R,R",
    "XOR R,R",
    "MOV R,R",
    "CALL nn",
    "MOVW RR,RR",
    "MOVW RR,#nn",
    "MULT RR,R",
    "MULT RR,#n",
    "BMOV",
    "BCMP/BAND/BOR/BXOR",
    // 5x
    "CMP R,#n",
    "ADD R,#n",
    "SUB R,#n",
    "ADC R,#n",
    "SBC R,#n",
    "AND R,#n",
    "OR R,#n",
    "XOR R,#n",
    "MOV R,#n",
    "NOP",
    "CMP (r),#n",
    "MOV (r),#n",
    "DIV RR,R",
    "DIV RR,#n",
    "MOVM R,#n,R",
    "MOVM R,#n,#n",
    // 6x
    "CMPW RR,RR",
    "ADDW RR,RR",
    "SUBW RR,RR",
    "ADCW RR,RR",
    "SBCW RR,RR",
    "ANDW RR,RR",
    "ORW RR,RR",
    "XORW RR,RR",
    "CMPW RR,#nn",
    "ADDW RR,#nn",
    "SUBW RR,#nn",
    "ADCW RR,#nn",
    "SBCW RR,#nn",
    "ANDW RR,#nn",
    "ORW RR,#nn",
    "XORW RR,#nn",
    // 7x
    "DBNZ r0,rel",
    "DBNZ r1,rel",
    "DBNZ r2,rel",
    "DBNZ r3,rel",
    "DBNZ r4,rel",
    "DBNZ r5,rel",
    "DBNZ r6,rel",
    "DBNZ r7,rel",
    "MOVW rr0,#nn",
    "MOVW rr1,#nn",
    "MOVW rr2,#nn",
    "MOVW rr3,#nn",
    "MOVW rr4,#nn",
    "MOVW rr5,#nn",
    "MOVW rr6,#nn",
    "MOVW rr7,#nn",
    // 8x
    "BBC R,#0,rel",
    "BBC R,#1,rel",
    "BBC R,#2,rel",
    "BBC R,#3,rel",
    "BBC R,#4,rel",
    "BBC R,#5,rel",
    "BBC R,#6,rel",
    "BBC R,#7,rel",
    "BBS R,#0,rel",
    "BBS R,#1,rel",
    "BBS R,#2,rel",
    "BBS R,#3,rel",
    "BBS R,#4,rel",
    "BBS R,#5,rel",
    "BBS R,#6,rel",
    "BBS R,#7,rel",
    // 9x
    "JMP F,nn",
    "JMP LT,nn",
    "JMP LE,nn",
    "JMP ULE,nn",
    "JMP OV,nn",
    "JMP MI,nn",
    "JMP Z,nn",
    "JMP C,nn",
    "JMP T,nn",
    "JMP GE,nn",
    "JMP GT,nn",
    "JMP UGT,nn",
    "JMP NOV,nn",
    "JMP PL,nn",
    "JMP NZ,nn",
    "JMP NC,nn",
    // Ax
    "BCLR R,#0",
    "BCLR R,#1",
    "BCLR R,#2",
    "BCLR R,#3",
    "BCLR R,#4",
    "BCLR R,#5",
    "BCLR R,#6",
    "BCLR R,#7",
    "BSET R,#0",
    "BSET R,#1",
    "BSET R,#2",
    "BSET R,#3",
    "BSET R,#4",
    "BSET R,#5",
    "BSET R,#6",
    "BSET R,#7",
    // Bx
    "MOV r0,R",
    "MOV r1,R",
    "MOV r2,R",
    "MOV r3,R",
    "MOV r4,R",
    "MOV r5,R",
    "MOV r6,R",
    "MOV r7,R",
    "MOV R,r0",
    "MOV R,r1",
    "MOV R,r2",
    "MOV R,r3",
    "MOV R,r4",
    "MOV R,r5",
    "MOV R,r6",
    "MOV R,r7",
    // Cx
    "MOV r0,#n",
    "MOV r1,#n",
    "MOV r2,#n",
    "MOV r3,#n",
    "MOV r4,#n",
    "MOV r5,#n",
    "MOV r6,#n",
    "MOV r7,#n",
    "MOV 0x10,#n",
    "MOV 0x11,#n",
    "MOV 0x12,#n",
    "MOV 0x13,#n",
    "MOV 0x14,#n",
    "MOV 0x15,#n",
    "MOV 0x16,#n",
    "MOV 0x17,#n",
    // Dx
    "BR F,rel",
    "BR LT,rel",
    "BR LE,rel",
    "BR ULE,rel",
    "BR OV,rel",
    "BR MI,rel",
    "BR Z,rel",
    "BR C,rel",
    "BR T,rel",
    "BR GE,rel",
    "BR GT,rel",
    "BR UGT,rel",
    "BR NOV,rel",
    "BR PL,rel",
    "BR NZ,rel",
    "BR NC,rel",
    // Ex
    "CALS 0x10,n",
    "CALS 0x11,n",
    "CALS 0x12,n",
    "CALS 0x13,n",
    "CALS 0x14,n",
    "CALS 0x15,n",
    "CALS 0x16,n",
    "CALS 0x17,n",
    "CALS 0x18,n",
    "CALS 0x19,n",
    "CALS 0x1A,n",
    "CALS 0x1B,n",
    "CALS 0x1C,n",
    "CALS 0x1D,n",
    "CALS 0x1E,n",
    "CALS 0x1F,n",
    // Fx
    "CLRR",
    "HALT",
    "NOP",
    "NOP",
    "NOP",
    "NOP",
    "NOP",
    "NOP",
    "RET",
    "IRET",
    "RCF",
    "CCF",
    "SCF",
    "EI",
    "DI",
    "NOP",
};

// Needs no range check, because a uint8_t cannot exceed the table's last index, 255.
const char *opcode_name(uint8_t opcode)
{
    return names[opcode];
}

// ---------------------------------------------------------------------------------------------

Asm::Asm(uint16_t origin, uint8_t fill)
    : origin_(origin)
    , fill_(fill)
    , pc_(origin)
    , hi_(origin)
    , mem_(0x10000, fill)
{ }

// Keeps the first message and drops later ones, since one mistake can set off others further on.
// The address is put in front, as in "at 0x2040: undefined label: main".
void Asm::fail(uint16_t at, const std::string &message)
{
    if (!error_.empty())
        return;
    char where[32];
    std::snprintf(where, sizeof where, "at 0x%04X: ", at);
    error_ = where + message;
}

// Reports at the current pc_ and passes the condition back. Callers that must not continue, such
// as org() and label(), test the result; the instruction methods ignore it and still emit, so a
// bad operand does not move the code after it.
bool Asm::check(bool cond, const char *what)
{
    if (!cond)
        fail((uint16_t)pc_, what);
    return cond;
}

// May move forward or back, but not below the origin, because output is copied from origin_ on. A
// skipped gap keeps the fill byte. Moving back does not lower hi_, so the output stays as long as
// its highest emitted byte requires. On failure pc_ is unchanged.
void Asm::org(uint16_t address)
{
    if (check(address >= origin_, "org below the origin"))
        pc_ = address;
}

// Binds the name to the address of the next emitted byte, so it goes directly before the
// instruction it names. A second definition is an error and the first value stays.
void Asm::label(const std::string &name)
{
    if (!check(!has_label(name), ("label defined twice: " + name).c_str()))
        return;
    symbols_.push_back(symbol{name, (uint16_t)pc_});
}

// Shares the symbol table with label(), so a constant and a code label cannot have the same name.
void Asm::equ(const std::string &name, uint16_t value)
{
    if (!check(!has_label(name), ("label defined twice: " + name).c_str()))
        return;
    symbols_.push_back(symbol{name, value});
}

bool Asm::has_label(const std::string &name) const
{
    for (const symbol &s : symbols_)
        if (s.name == name)
            return true;
    return false;
}

// Returns 0 for an unknown name without recording an error; has_label() tells that apart from a
// label whose value really is 0.
uint16_t Asm::addr(const std::string &name) const
{
    for (const symbol &s : symbols_)
        if (s.name == name)
            return s.value;
    return 0;
}

// An empty label means r.value is the number itself; otherwise r.value is an offset added to the
// label's address. The sum stays an int so that finish() can see when it leaves the range of its
// field. On failure value is not touched.
bool Asm::resolve(const Ref &r, int &value)
{
    if (r.label.empty()) {
        value = r.value;
        return true;
    }
    for (const symbol &s : symbols_)
        if (s.name == r.label) {
            value = s.value + r.value;
            return true;
        }
    return false;
}

// Must run after the operand checks and before the first emit(), so that the recorded address is
// that of the opcode.
void Asm::start()
{
    starts_.push_back((uint16_t)pc_);
}

// Stores the low 8 bits, so -1 becomes 0xFF, and raises hi_ when the write extends the output.
// Past 0xFFFF the byte is dropped and pc_ stays where it is.
void Asm::emit(int v)
{
    if (!check(pc_ <= 0xFFFF, "code runs past 0xFFFF"))
        return;
    mem_[pc_++] = (uint8_t)v;
    if (pc_ > hi_)
        hi_ = pc_;
}

// Writes the high byte first. The range admits both signed and unsigned spellings: -2 and 0xFFFE
// both give FF FE. With a label the two zero bytes reserve the space, so later addresses are
// already final before the label is known.
void Asm::word(Ref w)
{
    if (w.label.empty()) {
        check(w.value >= -0x8000 && w.value <= 0xFFFF, "word value out of range");
        emit((w.value >> 8) & 0xFF);
        emit(w.value & 0xFF);
        return;
    }
    fixups_.push_back(fixup{fix::abs16, (uint16_t)pc_, 0, w});
    emit(0);
    emit(0);
}

// The one-byte counterpart of word(). A label is allowed here too, but its final value must fit
// -0x80 to 0xFF when finish() patches it.
void Asm::byte_ref(Ref v)
{
    if (v.label.empty()) {
        check(v.value >= -0x80 && v.value <= 0xFF, "byte value out of range");
        emit(v.value & 0xFF);
        return;
    }
    fixups_.push_back(fixup{fix::byte8, (uint16_t)pc_, 0, v});
    emit(0);
}

// Must be the last byte of an instruction, because the distance is counted from the address right
// after it, stored as from. Numeric targets go through a fixup as well, which leaves the distance
// and its range check in one place.
void Asm::rel(Ref target)
{
    fixups_.push_back(fixup{fix::rel8, (uint16_t)pc_, (uint16_t)(pc_ + 1), target});
    emit(0);
}

// The fixups are not cleared, so this can run again after more code or another output call and
// patches the same places with the same results. An error recorded by an earlier run stays, even
// if the missing label is defined afterwards.
bool Asm::finish()
{
    for (const fixup &f : fixups_) {
        int v;
        if (!resolve(f.ref, v)) {
            fail(f.at, "undefined label: " + f.ref.label);
            // The placeholder stays in the buffer, and the remaining fixups are still processed.
            continue;
        }
        switch (f.kind) {
        case fix::abs16:
            if (v < -0x8000 || v > 0xFFFF)
                fail(f.at, "word value out of range");
            mem_[f.at] = (uint8_t)(v >> 8);
            // The cast wraps the index, so a word starting at 0xFFFF puts its second byte at 0
            // rather than beyond the buffer.
            mem_[(uint16_t)(f.at + 1)] = (uint8_t)v;
            break;
        case fix::byte8:
            if (v < -0x80 || v > 0xFF)
                fail(f.at, "byte value out of range");
            mem_[f.at] = (uint8_t)v;
            break;
        case fix::rel8: {
            // A two-byte branch at 0x2050 has its distance byte at 0x2051 and from = 0x2052. A
            // jump to itself gives 0x2050 - 0x2052 = -2, stored as 0xFE.
            int d = v - f.from;
            if (d < -128 || d > 127)
                fail(f.at, "branch target out of range: " + (f.ref.label.empty() ? std::to_string(v) : f.ref.label));
            mem_[f.at] = (uint8_t)d;
            break;
        }
        case fix::cals:
            // The target's bits 8-11 go into the opcode and its low byte follows, so only one 4 KB
            // block can be reached. 0x1234 is stored as E2 34. Here f.at is the opcode's address,
            // not that of an operand.
            if (v < 0x1000 || v > 0x1FFF)
                fail(f.at, "CALS target outside 0x1000-0x1FFF");
            mem_[f.at] = (uint8_t)(0xE0 | ((v >> 8) & 0x0F));
            mem_[(uint16_t)(f.at + 1)] = (uint8_t)v;
            break;
        }
    }
    return ok();
}

// Covers origin_ up to the highest address written, gaps included, and is empty when nothing was
// emitted. The bytes are returned even after an error, so the caller has to ask ok().
std::vector<uint8_t> Asm::bytes()
{
    finish();
    return std::vector<uint8_t>(mem_.begin() + origin_, mem_.begin() + hi_);
}

// Always returns exactly length bytes, padded at the end with the fill byte. Code that is too long
// is cut and recorded as an error, so the size of the result does not reveal it.
std::vector<uint8_t> Asm::image(size_t length)
{
    finish();
    if (size() > length)
        fail(origin_, "code does not fit the image");
    std::vector<uint8_t> out(length, fill_);
    size_t n = size() < length ? size() : length;
    std::memcpy(out.data(), mem_.data() + origin_, n);
    return out;
}

// Overwrites only the part of the image the code covers. If the code does not fit, the image is
// left alone; with another error, such as an undefined label, the copy is still made but the
// result is false.
bool Asm::place(std::vector<uint8_t> &image, size_t offset)
{
    finish();
    // The offset is compared first because the subtraction is unsigned and would wrap for an
    // offset past the end. In a 4096-byte image, offset 4000 leaves room for 96 bytes.
    if (offset > image.size() || image.size() - offset < size()) {
        fail(origin_, "code does not fit the image at the given offset");
        return false;
    }
    std::memcpy(image.data() + offset, mem_.data() + origin_, size());
    return ok();
}

// Copies the code to its own addresses and leaves the rest of the memory as it was. There is no
// return value, so errors show only through ok().
void Asm::load_into(uint8_t *memory64k)
{
    finish();
    std::memcpy(memory64k + origin_, mem_.data() + origin_, size());
}

// ---- data

void Asm::db(uint8_t v)
{
    // The data methods do not call start(), so the recorded starts are those of instructions only.
    emit(v);
}
void Asm::db(std::initializer_list<uint8_t> v)
{
    for (uint8_t b : v)
        emit(b);
}
void Asm::db(const std::vector<uint8_t> &v)
{
    for (uint8_t b : v)
        emit(b);
}
// Adds no terminator; a caller that needs one emits it separately.
void Asm::text(const std::string &s)
{
    for (char c : s)
        emit((uint8_t)c);
}
// Accepts labels not yet defined, which lets a vector table stand before its handlers.
void Asm::dw(Ref w)
{
    word(w);
}
// Really emits the bytes, so unlike a skip with org() it extends the output and overwrites what
// was there.
void Asm::fill(size_t count, uint8_t v)
{
    for (size_t i = 0; i < count; i++)
        emit(v);
}

// Adds nothing when pc_ is already a multiple. From 0x2041 with boundary 0x100 it emits 0xBF bytes
// and stops at 0x2100.
void Asm::align(uint16_t boundary, uint8_t v)
{
    if (!check(boundary != 0, "align to 0"))
        return;
    // The second condition ends the loop at the top of memory. There emit() no longer advances
    // pc_, and a boundary such as 3 does not divide 0x10000, so the loop would otherwise never
    // finish.
    while (pc_ % boundary != 0 && pc_ <= 0xFFFF)
        emit(v);
}

// ---- operand helpers

void Asm::ptr8(int op, int datareg, Ptr m)
{
    check(datareg >= 0 && datareg <= 7, "data register must be r0-r7");
    check(m.reg <= 7 && m.mode <= 3, "pointer must be r0-r7, mode 0-3");
    start();
    emit(op);
    // Mode in bits 7-6, data register in bits 5-3, pointer in bits 2-0: mode 2 with r5 and pointer
    // 0 gives 0xA8. Loads and stores use the same layout; the opcode decides the direction.
    emit(m.mode << 6 | (datareg & 7) << 3 | (m.reg & 7));
    if (m.mode == 2)
        byte_ref(m.disp);
}

// Same second byte as ptr8(), but the mode 2 displacement is a full word, making the instruction 4
// bytes instead of 3. For the MOVW opcodes the data field holds a word register number.
void Asm::ptr16(int op, int datareg, Ptr m)
{
    check(datareg >= 0 && datareg <= 7, "data register field must be 0-7");
    check(m.reg <= 7 && m.mode <= 3, "pointer must be rr0-rr7, mode 0-3");
    start();
    emit(op);
    emit(m.mode << 6 | (datareg & 7) << 3 | (m.reg & 7));
    if (m.mode == 2)
        word(m.disp);
}

// The immediate comes after the optional displacement, so its position depends on the mode: third
// byte normally, fourth in mode 2. The data register field stays zero.
void Asm::form7(int op, Ptr m, int n)
{
    check(m.reg <= 7 && m.mode <= 3, "pointer must be r0-r7, mode 0-3");
    check(n >= -0x80 && n <= 0xFF, "immediate byte out of range");
    start();
    emit(op);
    emit(m.mode << 6 | (m.reg & 7));
    if (m.mode == 2)
        byte_ref(m.disp);
    emit(n);
}

// Packs index and bit number into one byte: x = 2 with bit 5 gives 0x15. bbc_m() and bbs_m()
// append their branch distance after these three bytes.
void Asm::form5(int op, int x, int n, int bit)
{
    check(x >= 0 && x <= 7, "index register must be r0-r7 (0 = 0xFF00 page)");
    check(bit >= 0 && bit <= 7, "bit number must be 0-7");
    check(n >= -0x80 && n <= 0xFF, "offset byte out of range");
    start();
    emit(op);
    emit(x << 3 | bit);
    emit(n);
}

// Takes signed and unsigned spellings alike, since emit() keeps only the low byte: -1 and 0xFF
// encode the same.
static bool is_byte(int v)
{
    return v >= -0x80 && v <= 0xFF;
}
// A register operand here is a full one-byte address, not an r0-r7 number.
static bool is_reg(int v)
{
    return v >= 0 && v <= 0xFF;
}
// For values that go into a three-bit field: r and rr numbers and bit numbers.
static bool is_field(int v)
{
    return v >= 0 && v <= 7;
}

// ---- byte ALU

void Asm::alu_r_r(alu k, int d, int s)
{
    check(is_field(d) && is_field(s), "registers must be r0-r7");
    start();
    // The operation is added to the row's base opcode, here and in the other ALU forms, so the
    // numbering of alu has to follow the table order CMP, ADD, SUB, ADC, SBC, AND, OR, XOR.
    emit(0x10 + (int)k);
    emit((d & 7) << 3 | (s & 7));
}

// Shares its opcodes with alu_r_r(). Two register numbers never fill more than 0x3F, so a second
// byte from 0x40 up can stand for a register address; a lower one would read as a register pair.
void Asm::alu_R_r0(alu k, int R)
{
    check(R >= 0x40 && R <= 0xFF, "register address must be 0x40-0xFF in this form");
    start();
    emit(0x10 + (int)k);
    emit(R);
}

void Asm::alu_r_p(alu k, int d, Ptr m)
{
    ptr8(0x20 + (int)k, d, m);
}
void Asm::alu_r_pp(alu k, int d, Ptr m)
{
    ptr16(0x30 + (int)k, d, m);
}

// The source byte precedes the destination byte in the code, the reverse of the argument order.
void Asm::alu_R_R(alu k, int Rd, int Rs)
{
    check(is_reg(Rd) && is_reg(Rs), "register address out of range");
    start();
    emit(0x40 + (int)k);
    emit(Rs);
    emit(Rd);
}

// The immediate comes before the register address, unlike the word form aluw_R_i(), where the
// register comes first.
void Asm::alu_R_i(alu k, int Rd, int n)
{
    check(is_reg(Rd), "register address out of range");
    check(is_byte(n), "immediate byte out of range");
    start();
    emit(0x50 + (int)k);
    emit(n);
    emit(Rd);
}

void Asm::cmp_p_i(Ptr m, int n)
{
    form7(0x5A, m, n);
}

void Asm::aluw_R_R(alu k, int Rd, int Rs)
{
    check(is_reg(Rd) && is_reg(Rs), "register address out of range");
    start();
    emit(0x60 + (int)k);
    emit(Rs);
    emit(Rd);
}

// The register precedes the immediate so that the word, which may be a label, ends the
// instruction.
void Asm::aluw_R_i(alu k, int Rd, Ref nn)
{
    check(is_reg(Rd), "register address out of range");
    start();
    emit(0x68 + (int)k);
    emit(Rd);
    word(nn);
}

// ---- one-operand

#define ONE_R(name, op)                                                                                                \
    void Asm::name(int R)                                                                                              \
    {                                                                                                                  \
        check(is_reg(R), "register address out of range");                                                             \
        start();                                                                                                       \
        emit(op);                                                                                                      \
        emit(R);                                                                                                       \
    }
// Each line defines one method that emits the opcode and a register address. The word operations
// at 0x18, 0x19, 0x1E, 0x1F and 0x2C take the address in the same single byte.
ONE_R(clr_R, 0x00)
ONE_R(neg_R, 0x01)
ONE_R(com_R, 0x02)
ONE_R(rr_R, 0x03)
ONE_R(rl_R, 0x04)
ONE_R(rrc_R, 0x05)
ONE_R(rlc_R, 0x06)
ONE_R(srl_R, 0x07)
ONE_R(inc_R, 0x08)
ONE_R(dec_R, 0x09)
ONE_R(sra_R, 0x0A)
ONE_R(sll_R, 0x0B)
ONE_R(da_R, 0x0C)
ONE_R(swap_R, 0x0D)
ONE_R(push_R, 0x0E)
ONE_R(pop_R, 0x0F)
ONE_R(incw_R, 0x18)
ONE_R(decw_R, 0x19)
ONE_R(pushw_R, 0x1E)
ONE_R(popw_R, 0x1F)
ONE_R(exts_R, 0x2C)
#undef ONE_R

#define ONE_P(name, op, sub)                                                                                           \
    void Asm::name(int p)                                                                                              \
    {                                                                                                                  \
        check(is_field(p), "pointer register must be r0-r7");                                                          \
        start();                                                                                                       \
        emit(op);                                                                                                      \
        emit((p & 7) << 3 | (sub));                                                                                    \
    }
ONE_P(clr_p, 0x1A, 0)
ONE_P(neg_p, 0x1A, 1)
ONE_P(com_p, 0x1A, 2)
ONE_P(rr_p, 0x1A, 3)
ONE_P(rl_p, 0x1A, 4)
ONE_P(rrc_p, 0x1A, 5)
ONE_P(rlc_p, 0x1A, 6)
ONE_P(srl_p, 0x1A, 7)
ONE_P(inc_p, 0x1B, 0)
ONE_P(dec_p, 0x1B, 1)
ONE_P(sra_p, 0x1B, 2)
ONE_P(sll_p, 0x1B, 3)
ONE_P(da_p, 0x1B, 4)
ONE_P(swap_p, 0x1B, 5)
ONE_P(push_p, 0x1B, 6)
ONE_P(pop_p, 0x1B, 7)
#undef ONE_P

void Asm::clr_pR(int R)
{
    // clr_p() and its relatives under 0x1A use second bytes up to 0x3F for a pointer and a
    // sub-operation. Lower addresses would therefore select one of those.
    check(R >= 0x40 && R <= 0xFF, "register address must be 0x40-0xFF in this form");
    start();
    emit(0x1A);
    emit(R);
}

void Asm::inc_pR(int R)
{
    check(R >= 0x40 && R <= 0xFF, "register address must be 0x40-0xFF in this form");
    start();
    emit(0x1B);
    emit(R);
}

// Emits the second byte as given, which also reaches encodings the named methods refuse.
void Asm::group_a(int b)
{
    check(is_reg(b), "operand byte out of range");
    start();
    emit(0x1A);
    emit(b);
}

void Asm::group_b(int b)
{
    check(is_reg(b), "operand byte out of range");
    start();
    emit(0x1B);
    emit(b);
}

// ---- two register addresses or immediate and register address

void Asm::mult_R_R(int Rd, int Rs)
{
    check(is_reg(Rd) && is_reg(Rs), "register address out of range");
    start();
    emit(0x4C);
    emit(Rs);
    emit(Rd);
}
void Asm::mult_R_i(int Rd, int n)
{
    check(is_reg(Rd) && is_byte(n), "operand out of range");
    start();
    emit(0x4D);
    emit(n);
    emit(Rd);
}
void Asm::div_R_R(int Rd, int Rs)
{
    check(is_reg(Rd) && is_reg(Rs), "register address out of range");
    start();
    emit(0x5C);
    emit(Rs);
    emit(Rd);
}
void Asm::div_R_i(int Rd, int n)
{
    check(is_reg(Rd) && is_byte(n), "operand out of range");
    start();
    emit(0x5D);
    emit(n);
    emit(Rd);
}
void Asm::mov_R_R(int Rd, int Rs)
{
    check(is_reg(Rd) && is_reg(Rs), "register address out of range");
    start();
    emit(0x48);
    emit(Rs);
    emit(Rd);
}
void Asm::mov_R_i(int Rd, int n)
{
    check(is_reg(Rd) && is_byte(n), "operand out of range");
    start();
    emit(0x58);
    emit(n);
    emit(Rd);
}
void Asm::movw_R_R(int Rd, int Rs)
{
    check(is_reg(Rd) && is_reg(Rs), "register address out of range");
    start();
    emit(0x4A);
    emit(Rs);
    emit(Rd);
}

// Register first, then the word, whereas mov_R_i() puts its immediate first.
void Asm::movw_R_i(int Rd, Ref nn)
{
    check(is_reg(Rd), "register address out of range");
    start();
    emit(0x4B);
    emit(Rd);
    word(nn);
}

// ---- bits

void Asm::bclr_R(int R, int bit)
{
    check(is_reg(R) && is_field(bit), "register or bit out of range");
    start();
    // The bit number is part of the opcode, leaving one operand byte: clearing bit 3 is A3,
    // setting it is AB.
    emit(0xA0 + (bit & 7));
    emit(R);
}
void Asm::bset_R(int R, int bit)
{
    check(is_reg(R) && is_field(bit), "register or bit out of range");
    start();
    emit(0xA8 + (bit & 7));
    emit(R);
}
void Asm::bclr_m(int x, int n, int bit)
{
    form5(0x1C, x, n, bit);
}
void Asm::bset_m(int x, int n, int bit)
{
    form5(0x1D, x, n, bit);
}
// The register comes before the mask here, opposite to the immediate ALU forms.
void Asm::btst_R_i(int R, int mask)
{
    check(is_reg(R) && is_byte(mask), "operand out of range");
    start();
    emit(0x2F);
    emit(R);
    emit(mask);
}

// The mode in the top two bits selects the operation within a shared opcode: mode 2 and bit 5 give
// 0x85, which bor_R() passes to bop_b().
static int bit_byte(int mode, int bit)
{
    return mode << 6 | (bit & 7);
}
void Asm::bld_R(int R, int bit)
{
    bmov_b(bit_byte(0, bit), R);
}
void Asm::bst_R(int R, int bit)
{
    bmov_b(bit_byte(1, bit), R);
}
void Asm::bcmp_R(int R, int bit)
{
    bop_b(bit_byte(0, bit), R);
}
void Asm::band_R(int R, int bit)
{
    bop_b(bit_byte(1, bit), R);
}
void Asm::bor_R(int R, int bit)
{
    bop_b(bit_byte(2, bit), R);
}
void Asm::bxor_R(int R, int bit)
{
    bop_b(bit_byte(3, bit), R);
}
void Asm::bmov_b(int b, int R)
{
    check(is_reg(R) && is_reg(b), "operand out of range");
    start();
    emit(0x4E);
    emit(b);
    emit(R);
}
void Asm::bop_b(int b, int R)
{
    check(is_reg(R) && is_reg(b), "operand out of range");
    start();
    emit(0x4F);
    emit(b);
    emit(R);
}

// ---- moves

void Asm::mov_r_R(int r, int R)
{
    // Two bytes where mov_R_R() takes three, because the register number sits in the opcode.
    check(is_field(r) && is_reg(R), "operand out of range");
    start();
    emit(0xB0 + (r & 7));
    emit(R);
}
void Asm::mov_R_r(int R, int r)
{
    check(is_field(r) && is_reg(R), "operand out of range");
    start();
    emit(0xB8 + (r & 7));
    emit(R);
}
void Asm::mov_r_i(int r, int n)
{
    check(is_field(r) && is_byte(n), "operand out of range");
    start();
    emit(0xC0 + (r & 7));
    emit(n);
}

// A two-byte form for eight addresses only; the low three bits go into the opcode, so 0x16 becomes
// CE. Other addresses need mov_R_i().
void Asm::mov_sfr_i(int R, int n)
{
    check(R >= 0x10 && R <= 0x17 && is_byte(n), "MOV sfr,#n takes 0x10-0x17");
    start();
    emit(0xC8 + (R & 7));
    emit(n);
}

void Asm::mov_r_p(int d, Ptr m)
{
    ptr8(0x28, d, m);
}
// The arguments read destination first, but s still goes into the data register field, just as d
// does in mov_r_p().
void Asm::mov_p_r(Ptr m, int s)
{
    ptr8(0x29, s, m);
}
void Asm::mov_r_pp(int d, Ptr m)
{
    ptr16(0x38, d, m);
}
void Asm::mov_pp_r(Ptr m, int s)
{
    ptr16(0x39, s, m);
}
void Asm::movw_rr_pp(int d, Ptr m)
{
    ptr16(0x3A, d, m);
}
void Asm::movw_pp_rr(Ptr m, int s)
{
    ptr16(0x3B, s, m);
}

void Asm::movw_rr_rr(int d, int s)
{
    check(is_field(d) && is_field(s), "word registers must be rr0-rr7");
    start();
    emit(0x3C);
    emit((d & 7) << 3 | (s & 7));
}

// Uses the same opcode as movw_rr_rr(), told apart by a second byte of 0x40 or more.
void Asm::movw_RR_rr0(int R)
{
    check(R >= 0x40 && R <= 0xFF, "register address must be 0x40-0xFF in this form");
    start();
    emit(0x3C);
    emit(R);
}

void Asm::mov_p_i(Ptr m, int n)
{
    form7(0x5B, m, n);
}

// rr is a word register number from 0 to 7, not an address: rr2 with 0x2800 is 7A 28 00.
void Asm::movw_rr_i(int rr, Ref nn)
{
    check(is_field(rr), "word register must be rr0-rr7");
    start();
    emit(0x78 + (rr & 7));
    word(nn);
}

// Operands are emitted in argument order, destination first, unlike mov_R_R().
void Asm::movm_R_i_R(int R, int mask, int S)
{
    check(is_reg(R) && is_byte(mask) && is_reg(S), "operand out of range");
    start();
    emit(0x5E);
    emit(R);
    emit(mask);
    emit(S);
}
void Asm::movm_R_i_i(int R, int mask, int n)
{
    check(is_reg(R) && is_byte(mask) && is_byte(n), "operand out of range");
    start();
    emit(0x5F);
    emit(R);
    emit(mask);
    emit(n);
}
void Asm::mov_ps0_i(int n)
{
    check(is_byte(n), "immediate byte out of range");
    start();
    emit(0x2E);
    emit(n);
}

// ---- jumps, calls, branches

void Asm::jmp(cc c, Ref target)
{
    start();
    // The condition fills the low nibble, here and in br(), so the values of cc must match the
    // order of the JMP and BR rows in the name table.
    emit(0x90 + (int)c);
    word(target);
}
void Asm::jmp(Ref target)
{
    jmp(cc::t, target);
}
// One byte shorter than jmp(), but the target must lie within -128 to 127 of the following
// instruction.
void Asm::br(cc c, Ref target)
{
    start();
    emit(0xD0 + (int)c);
    rel(target);
}
void Asm::br(Ref target)
{
    br(cc::t, target);
}

void Asm::dbnz(int r, Ref target)
{
    check(is_field(r), "DBNZ counts r0-r7");
    start();
    emit(0x70 + (r & 7));
    rel(target);
}

// The distance is counted from the end of these three bytes, so a loop that waits on its own bit
// test stores -3, or 0xFD.
void Asm::bbc_R(int R, int bit, Ref target)
{
    check(is_reg(R) && is_field(bit), "register or bit out of range");
    start();
    emit(0x80 + (bit & 7));
    emit(R);
    rel(target);
}

void Asm::bbs_R(int R, int bit, Ref target)
{
    check(is_reg(R) && is_field(bit), "register or bit out of range");
    start();
    emit(0x88 + (bit & 7));
    emit(R);
    rel(target);
}

void Asm::bbc_m(int x, int n, int bit, Ref target)
{
    form5(0x2A, x, n, bit);
    rel(target);
}
void Asm::bbs_m(int x, int n, int bit, Ref target)
{
    form5(0x2B, x, n, bit);
    rel(target);
}

// A register number alone leaves the mode bits at 0, which marks the two-byte form.
void Asm::jmp_rr(int rr)
{
    check(is_field(rr), "word register must be rr0-rr7");
    start();
    emit(0x3E);
    emit(rr & 7);
}
void Asm::call_rr(int rr)
{
    check(is_field(rr), "word register must be rr0-rr7");
    start();
    emit(0x3F);
    emit(rr & 7);
}

void Asm::jmp_tbl(Ref table, int x)
{
    check(is_field(x), "index register must be r0-r7 (0 = none)");
    start();
    emit(0x3E);
    // 0x40 sets mode 1, which makes the table address part of the instruction; index r3 gives
    // 0x58.
    emit(0x40 | (x & 7) << 3);
    word(table);
}

void Asm::call_tbl(Ref table, int x)
{
    check(is_field(x), "index register must be r0-r7 (0 = none)");
    start();
    emit(0x3F);
    emit(0x40 | (x & 7) << 3);
    word(table);
}

// For second bytes given raw. Mode 1 is refused because a decoder, insn_length() included, would
// take the next two bytes as a table address.
void Asm::jmp_ind_b(int b)
{
    check(is_reg(b) && (b >> 6) != 1, "mode 1 needs a table address: use jmp_tbl");
    start();
    emit(0x3E);
    emit(b);
}

void Asm::call_ind_b(int b)
{
    check(is_reg(b) && (b >> 6) != 1, "mode 1 needs a table address: use call_tbl");
    start();
    emit(0x3F);
    emit(b);
}

void Asm::call(Ref target)
{
    start();
    emit(0x49);
    word(target);
}

void Asm::cals(Ref target)
{
    start();
    // The fixup is added before the opcode is emitted because finish() rewrites both bytes. The
    // 0xE0 below only holds the place.
    fixups_.push_back(fixup{fix::cals, (uint16_t)pc_, 0, target});
    emit(0xE0);
    emit(0);
}

void Asm::ret()
{
    start();
    emit(0xF8);
}
void Asm::iret()
{
    start();
    emit(0xF9);
}
void Asm::clrr()
{
    start();
    emit(0xF0);
}
void Asm::halt()
{
    start();
    emit(0xF1);
}
void Asm::rcf()
{
    start();
    emit(0xFA);
}
void Asm::ccf()
{
    start();
    emit(0xFB);
}
void Asm::scf()
{
    start();
    emit(0xFC);
}
void Asm::ei()
{
    start();
    emit(0xFD);
}
void Asm::di()
{
    start();
    emit(0xFE);
}
void Asm::nop()
{
    start();
    emit(0xFF);
}

// Limited to the one-byte no-ops, which layout_of() also counts as a single byte. nop() covers the
// usual 0xFF; this one lets a test run the others.
void Asm::nop_op(int opcode)
{
    check(opcode == 0x59 || (opcode >= 0xF2 && opcode <= 0xF7) || opcode == 0xFF || opcode == 0x2D || opcode == 0x3D,
          "not a no-op opcode");
    start();
    emit(opcode);
}

} // namespace sm85
