// The test assembler's encodings: a few hand-checked byte sequences per form, label fix-ups,
// errors, and a cross-check of every emitted instruction's length against the opcode table.
#include <gtest/gtest.h>

#include "support/sm85_asm.h"

#include <vector>

using sm85::Asm;
using sm85::at;
using sm85::at_abs;
using sm85::at_dec;
using sm85::at_idx;
using sm85::at_inc;
using sm85::cc;
using sm85::Ref;
using bytes_t = std::vector<uint8_t>;

// Runs one emitter in a fresh assembler and hands back its bytes. The origin 0x1020 is part of the
// expected values for relative branches, so changing it breaks those rows. ok() is asked after
// bytes(), so an error raised while the bytes are produced is reported too. It has to be EXPECT: a
// fatal ASSERT cannot be used in a function that returns a value.
template <typename F>
static bytes_t one(F f)
{
    Asm a(0x1020);
    f(a);
    bytes_t out = a.bytes();
    EXPECT_TRUE(a.ok()) << a.error();
    return out;
}

TEST(Sm85Asm, EncodesEachOperandLayout)
{
    struct row {
        const char *what;
        bytes_t got;
        bytes_t want;
    };
    // Two-operand second bytes pack as mode (bits 7-6), destination (5-3), source (2-0): sub
    // r2,(0x20+r1) gives 0x91, which is mode 2, r2, r1, then the displacement. An absolute address
    // is mode 2 with register 0, hence 0x98 for r3. Two direct operands go source first (41 81
    // 80), but a word immediate follows its destination (6A 80 12 34). Branch offsets count from
    // the next instruction: br to itself is 0x1020 - 0x1022 = -2, or 0xFE.
    const row rows[] = {
        {"add r1,r3", one([](Asm &a) { a.add_r_r(1, 3); }), {0x11, 0x0B}},
        {"cmp (0x4B),r0", one([](Asm &a) { a.cmp_R_r0(0x4B); }), {0x10, 0x4B}},
        {"add r1,(r1+)", one([](Asm &a) { a.add_r_p(1, at_inc(1)); }), {0x21, 0x49}},
        {"sub r2,(0x20+r1)", one([](Asm &a) { a.sub_r_p(2, at_idx(1, 0x20)); }), {0x22, 0x91, 0x20}},
        {"mov r0,(-rr1)", one([](Asm &a) { a.mov_r_pp(0, at_dec(1)); }), {0x38, 0xC1}},
        {"mov r3,(0x1234)", one([](Asm &a) { a.mov_r_pp(3, at_abs(0x1234)); }), {0x38, 0x98, 0x12, 0x34}},
        {"movw rr2,(rr1)", one([](Asm &a) { a.movw_rr_pp(2, at(1)); }), {0x3A, 0x11}},
        {"add 0x80,0x81", one([](Asm &a) { a.add_R_R(0x80, 0x81); }), {0x41, 0x81, 0x80}},
        {"xor 0x80,#5", one([](Asm &a) { a.xor_R_i(0x80, 5); }), {0x57, 0x05, 0x80}},
        {"subw 0x80,#0x1234", one([](Asm &a) { a.subw_R_i(0x80, 0x1234); }), {0x6A, 0x80, 0x12, 0x34}},
        {"cmpw 0x80,0x82", one([](Asm &a) { a.cmpw_R_R(0x80, 0x82); }), {0x60, 0x82, 0x80}},
        {"clr (r5)", one([](Asm &a) { a.clr_p(5); }), {0x1A, 0x28}},
        {"pop (r2)", one([](Asm &a) { a.pop_p(2); }), {0x1B, 0x17}},
        {"inc ((0x80))", one([](Asm &a) { a.inc_pR(0x80); }), {0x1B, 0x80}},
        {"bset 0xFF10.3", one([](Asm &a) { a.bset_m(0, 0x10, 3); }), {0x1D, 0x03, 0x10}},
        {"mult 0x21,#3", one([](Asm &a) { a.mult_R_i(0x21, 3); }), {0x4D, 0x03, 0x21}},
        {"div 0x80,0x82", one([](Asm &a) { a.div_R_R(0x80, 0x82); }), {0x5C, 0x82, 0x80}},
        {"bor 0x80.5", one([](Asm &a) { a.bor_R(0x80, 5); }), {0x4F, 0x85, 0x80}},
        {"cmp (r1),#7", one([](Asm &a) { a.cmp_p_i(at(1), 7); }), {0x5A, 0x01, 0x07}},
        {"mov (0x40+r1),#5", one([](Asm &a) { a.mov_p_i(at_idx(1, 0x40), 5); }), {0x5B, 0x81, 0x40, 0x05}},
        {"movm 0x80,#0xF0,0x81", one([](Asm &a) { a.movm_R_i_R(0x80, 0xF0, 0x81); }), {0x5E, 0x80, 0xF0, 0x81}},
        {"movw rr5,#0xBEEF", one([](Asm &a) { a.movw_rr_i(5, 0xBEEF); }), {0x7D, 0xBE, 0xEF}},
        {"movw rr3,rr6", one([](Asm &a) { a.movw_rr_rr(3, 6); }), {0x3C, 0x1E}},
        {"mov 0x12,#0", one([](Asm &a) { a.mov_sfr_i(0x12, 0); }), {0xCA, 0x00}},
        {"mov r4,0x90", one([](Asm &a) { a.mov_r_R(4, 0x90); }), {0xB4, 0x90}},
        {"mov 0x90,r4", one([](Asm &a) { a.mov_R_r(0x90, 4); }), {0xBC, 0x90}},
        {"mov 0x90,0x91", one([](Asm &a) { a.mov_R_R(0x90, 0x91); }), {0x48, 0x91, 0x90}},
        {"mov 0x90,#1", one([](Asm &a) { a.mov_R_i(0x90, 1); }), {0x58, 0x01, 0x90}},
        {"jmp nz,0x2000", one([](Asm &a) { a.jmp(cc::nz, 0x2000); }), {0x9E, 0x20, 0x00}},
        {"jmp (0x1100+r2)", one([](Asm &a) { a.jmp_tbl(0x1100, 2); }), {0x3E, 0x50, 0x11, 0x00}},
        {"call rr1", one([](Asm &a) { a.call_rr(1); }), {0x3F, 0x01}},
        {"call 0x1234", one([](Asm &a) { a.call(0x1234); }), {0x49, 0x12, 0x34}},
        {"cals 0x1345", one([](Asm &a) { a.cals(0x1345); }), {0xE3, 0x45}},
        {"br self", one([](Asm &a) { a.br(0x1020); }), {0xD8, 0xFE}},
        {"bbs 0xFF20.7,+0", one([](Asm &a) { a.bbs_m(0, 0x20, 7, 0x1024); }), {0x2B, 0x07, 0x20, 0x00}},
        {"bbc 0x80.1,-3", one([](Asm &a) { a.bbc_R(0x80, 1, 0x1020); }), {0x81, 0x80, 0xFD}},
        {"btst 0x80,#0x81", one([](Asm &a) { a.btst_R_i(0x80, 0x81); }), {0x2F, 0x80, 0x81}},
        {"flags",
         one([](Asm &a) {
             // Nine one-byte instructions share a row, so the position of a wrong byte tells which
             // emitter produced it. Keep the calls and the expected bytes in the same order.
             a.rcf();
             a.ccf();
             a.scf();
             a.ei();
             a.di();
             a.ret();
             a.iret();
             a.halt();
             a.clrr();
         }),
         {0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xF8, 0xF9, 0xF1, 0xF0}},
    };
    // The emitters already ran while the table was built, so an assembler error shows up before
    // this loop and without the row's name.
    for (const row &r : rows)
        EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(Sm85Asm, LabelsResolveForwardAndBackward)
{
    Asm a(0x1020);
    a.label("top");
    // The offset counts from the next instruction: 0x1027 - 0x1022 = 5.
    a.br(cc::z, "done"); // 1020: D6 rel to 0x1027
    a.jmp("far"); // 1022: 98 20 00
    // Backward, 0x1020 - 0x1027 = -7, stored as 0xF9.
    a.dbnz(3, "top"); // 1025: 73 rel to 0x1020
    a.label("done");
    a.movw_rr_i(0, "table"); // 1027: 78 10 30
    // The code ends at 0x102A, so moving to 0x1030 leaves six bytes, which come out as 0xFF.
    a.org(0x1030);
    a.label("table");
    a.dw("top");
    // The addend applies to the resolved address: 0x1020 + 2 is stored high byte first as 10 22.
    a.dw(Ref("top", 2));
    // Defined only after the jump that uses it, and adds no bytes to the output.
    a.equ("far", 0x2000);
    bytes_t b = a.bytes();
    ASSERT_TRUE(a.ok()) << a.error();
    bytes_t want = {0xD6, 0x05, 0x98, 0x20, 0x00, 0x73, 0xF9, 0x78, 0x10, 0x30,
                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x20, 0x10, 0x22};
    EXPECT_EQ(b, want);
    EXPECT_EQ(a.addr("table"), 0x1030);
}

TEST(Sm85Asm, ReportsErrors)
{
    {
        Asm a(0x1000);
        a.br("nowhere");
        EXPECT_FALSE(a.finish());
        EXPECT_NE(a.error().find("nowhere"), std::string::npos);
    }
    {
        Asm a(0x1000);
        // The target is 0x1100 - 0x1002 = 254 bytes ahead, and a signed byte reaches only 127.
        a.br("far");
        a.org(0x1100);
        a.label("far");
        EXPECT_FALSE(a.finish());
    }
    {
        Asm a(0x1000);
        // The instruction holds 12 address bits above a fixed 0x1000 (0x1345 is E3 45), so 0x1FFF
        // is the last target. The low 12 bits of 0x2000 would encode the same as 0x1000.
        a.cals(0x2000);
        EXPECT_FALSE(a.finish());
    }
    {
        Asm a(0x1000);
        // Second bytes from 0x00 to 0x3F belong to the register pair layout, where 0x3F would read
        // as r7,r7.
        a.add_R_r0(0x3F); // the register form needs b of 0x40 or more
        EXPECT_FALSE(a.ok());
    }
    {
        Asm a(0x1000);
        a.label("x");
        // A repeated name is an error even at the same address, and ok() shows it without a call
        // to finish().
        a.label("x");
        EXPECT_FALSE(a.ok());
    }
}

TEST(Sm85Asm, ImagesAndPlacement)
{
    Asm a(0x2000, 0xFF);
    a.nop();
    a.halt();
    // 0xEE differs from both emitted bytes, so the checks at 0x3FFF and 0x4002 catch a write
    // outside the two-byte program. The offset passed to place() decides the position, not the
    // origin 0x2000.
    std::vector<uint8_t> ext(0x8000, 0xEE);
    EXPECT_TRUE(a.place(ext, 0x4000));
    EXPECT_EQ(ext[0x3FFF], 0xEE);
    EXPECT_EQ(ext[0x4000], 0xFF);
    EXPECT_EQ(ext[0x4001], 0xF1);
    EXPECT_EQ(ext[0x4002], 0xEE);
    bytes_t img = a.image(8);
    EXPECT_EQ(img, (bytes_t{0xFF, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // One byte cannot hold the two-byte program, so place() must refuse.
    std::vector<uint8_t> tiny(1);
    EXPECT_FALSE(a.place(tiny, 0));
}

// Emits every form in every mode and checks that the table-driven length of each emitted
// instruction matches what the emitter produced, so the two views of the operand layout agree.
TEST(Sm85Asm, EveryFormMatchesTheLengthTable)
{
    Asm a(0x1000);
    for (int k = 0; k < 8; k++) {
        sm85::alu op = (sm85::alu)k;
        a.alu_r_r(op, 1, 2);
        a.alu_R_r0(op, 0x80);
        // All four modes are needed because the length depends on the second byte: only mode 2
        // carries a displacement, one byte in the r_p forms and two in the pp forms.
        for (int m = 0; m < 4; m++) {
            a.alu_r_p(op, 1, sm85::Ptr{(uint8_t)m, 2, 0x10});
            a.alu_r_pp(op, 1, sm85::Ptr{(uint8_t)m, 2, 0x1234});
        }
        a.alu_R_R(op, 0x80, 0x81);
        a.alu_R_i(op, 0x80, 1);
        a.aluw_R_R(op, 0x80, 0x82);
        a.aluw_R_i(op, 0x80, 0x1234);
    }
    for (int m = 0; m < 4; m++) {
        sm85::Ptr p8{(uint8_t)m, 3, 0x44};
        sm85::Ptr p16{(uint8_t)m, 3, 0x4444};
        a.cmp_p_i(p8, 1);
        a.mov_p_i(p8, 1);
        a.mov_r_p(1, p8);
        a.mov_p_r(p8, 1);
        a.mov_r_pp(1, p16);
        a.mov_pp_r(p16, 1);
        a.movw_rr_pp(1, p16);
        a.movw_pp_rr(p16, 1);
    }
    a.clr_R(1);
    a.neg_R(1);
    a.com_R(1);
    a.rr_R(1);
    a.rl_R(1);
    a.rrc_R(1);
    a.rlc_R(1);
    a.srl_R(1);
    a.inc_R(1);
    a.dec_R(1);
    a.sra_R(1);
    a.sll_R(1);
    a.da_R(1);
    a.swap_R(1);
    a.push_R(1);
    a.pop_R(1);
    a.clr_p(1);
    a.neg_p(1);
    a.com_p(1);
    a.rr_p(1);
    a.rl_p(1);
    a.rrc_p(1);
    a.rlc_p(1);
    a.srl_p(1);
    a.inc_p(1);
    a.dec_p(1);
    a.sra_p(1);
    a.sll_p(1);
    a.da_p(1);
    a.swap_p(1);
    a.push_p(1);
    a.pop_p(1);
    a.clr_pR(0x80);
    a.inc_pR(0x80);
    a.group_a(0x07);
    a.group_b(0x3F);
    a.incw_R(0x80);
    a.decw_R(0x80);
    a.exts_R(0x80);
    a.pushw_R(0x80);
    a.popw_R(0x80);
    a.mult_R_R(0x80, 0x82);
    a.mult_R_i(0x80, 3);
    a.div_R_R(0x80, 0x82);
    a.div_R_i(0x80, 3);
    a.bclr_R(0x80, 1);
    a.bset_R(0x80, 1);
    a.bclr_m(1, 2, 3);
    a.bset_m(0, 2, 3);
    a.btst_R_i(0x80, 1);
    a.bld_R(0x80, 1);
    a.bst_R(0x80, 1);
    a.bcmp_R(0x80, 1);
    a.band_R(0x80, 1);
    a.bor_R(0x80, 1);
    a.bxor_R(0x80, 1);
    a.bmov_b(0x81, 0x80);
    a.bop_b(0xC1, 0x80);
    a.mov_r_R(1, 0x80);
    a.mov_R_r(0x80, 1);
    a.mov_r_i(1, 2);
    a.mov_sfr_i(0x17, 0);
    a.mov_R_R(0x80, 0x81);
    a.mov_R_i(0x80, 1);
    a.movw_rr_rr(1, 2);
    a.movw_RR_rr0(0x80);
    a.movw_R_R(0x80, 0x82);
    a.movw_R_i(0x80, 0x1234);
    a.movw_rr_i(7, 0x1234);
    a.movm_R_i_R(0x80, 0x0F, 0x81);
    a.movm_R_i_i(0x80, 0x0F, 0x10);
    a.mov_ps0_i(0x08);
    // Every branch back to this label must stay within 128 bytes. The loop emits 16 * (3 + 2) = 80
    // bytes and the five branches after it 16 more, so the last offset is -96. More than 32 extra
    // bytes before that last branch would put it out of range.
    a.label("here");
    for (int c = 0; c < 16; c++) {
        a.jmp((cc)c, "here");
        a.br((cc)c, "here");
    }
    a.dbnz(2, "here");
    a.bbc_R(0x80, 2, "here");
    a.bbs_R(0x80, 2, "here");
    a.bbc_m(2, 0x10, 1, "here");
    a.bbs_m(0, 0x10, 1, "here");
    a.jmp_rr(1);
    a.jmp_tbl(0x1100, 0);
    a.jmp_tbl(0x1100, 4);
    a.jmp_ind_b(0x80);
    a.jmp_ind_b(0xC0);
    a.call(0x1234);
    a.call_rr(1);
    a.call_tbl(0x1100, 3);
    a.call_ind_b(0x80);
    a.label("there");
    // The register or bit number sits in the low three bits of these opcodes (mov r4,0x90 is B4
    // 90), so all eight values are needed to reach every opcode. here() is evaluated before the
    // instruction is emitted, so each branch targets itself and stays in range wherever it lands.
    for (int i = 0; i < 8; i++) {
        a.dbnz(i, a.here());
        a.movw_rr_i(i, 0x1234);
        a.bbc_R(0x80, i, a.here());
        a.bbs_R(0x80, i, a.here());
        a.bclr_R(0x80, i);
        a.bset_R(0x80, i);
        a.mov_r_R(i, 0x80);
        a.mov_R_r(0x80, i);
        a.mov_r_i(i, 0x12);
        a.mov_sfr_i(0x10 + i, 0x12);
    }
    // The low four bits of the opcode are address bits 8-11, so the step of 0x100 visits all
    // sixteen opcodes; i = 3 gives 0x1303, or E3 03.
    for (int i = 0; i < 16; i++)
        a.cals(0x1000 + i * 0x100 + i);
    a.ret();
    a.iret();
    a.clrr();
    a.halt();
    a.rcf();
    a.ccf();
    a.scf();
    a.ei();
    a.di();
    a.nop();
    // Passed by value so that the coverage check at the end finds these opcodes too. 0xFF repeats
    // the plain nop above.
    for (int op : {0x59, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xFF, 0x2D, 0x3D})
        a.nop_op(op);
    bytes_t b = a.bytes();
    ASSERT_TRUE(a.ok()) << a.error();
    const std::vector<uint16_t> &starts = a.insn_starts();
    std::vector<bool> seen(256);
    // The distance between neighbouring starts equals an instruction's length only because this
    // test emits no data or padding. An org, dw or fill above would be counted as part of the
    // instruction before it.
    for (size_t i = 0; i < starts.size(); i++) {
        // The last instruction has no successor, so the end of the program closes it.
        uint16_t next = i + 1 < starts.size() ? starts[i + 1] : a.end();
        // Starts are addresses, so the origin comes off to index the bytes. The length function
        // gets a pointer rather than the opcode alone, since the mode bits in the next byte
        // matter.
        const uint8_t *p = b.data() + (starts[i] - a.origin());
        seen[p[0]] = true;
        EXPECT_EQ(sm85::insn_length(p), next - starts[i])
            << "opcode " << std::hex << (int)p[0] << " " << sm85::opcode_name(p[0]) << " at " << starts[i];
    }
    // Fails for any opcode that no call above emitted, so removing a form from this test can break
    // it here.
    for (int op = 0; op < 256; op++)
        EXPECT_TRUE(seen[op]) << "no emitter produced opcode " << std::hex << op;
}

TEST(Sm85Asm, LabelsAsDisplacementsAndData)
{
    Asm a(0x1000);
    a.equ("slot", 0x40);
    a.mov_r_p(1, at_idx(2, "slot")); // 28 8A 40
    a.mov_r_pp(1, at_idx(2, "table")); // 38 8A hi lo
    a.text("AB");
    a.fill(2, 0x00);
    // Code, text and fill take 3 + 4 + 2 + 2 = 11 bytes, so a single 0xEE brings the address to
    // 0x100C. That is the value the earlier forward reference to the table must receive.
    a.align(4, 0xEE);
    a.label("table");
    // An equ value takes an addend like a label does: 0x40 + 1 is stored as the word 00 41.
    a.dw(Ref("slot", 1));
    bytes_t b = a.bytes();
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(b, (bytes_t{0x28, 0x8A, 0x40, 0x38, 0x8A, 0x10, 0x0C, 'A', 'B', 0x00, 0x00, 0xEE, 0x00, 0x41}));
}
