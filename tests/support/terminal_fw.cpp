// The terminal firmware: a script interpreter in SM85 code, without interrupts or a stack.
#include "support/terminal_fw.h"

#include "core/console.h"
#include "support/sm85_asm.h"

namespace terminal_fw {

namespace {

enum : uint8_t {
    OP_END = 0,
    OP_SEND = 1,
    OP_WAIT = 2,
    OP_FORWARD = 3,
    NVRAM_BASE_HIGH = 0x20, // received bytes stop at 0xE000 + 0x2000
};

// Takes a received byte into r0, when one is ready, and stores it at 0xE000 + rr6 while the extended RAM lasts.
// Label names get the suffix so the sequence can be emitted more than once.
void receive(sm85::Asm &a, const std::string &suffix, const char *on_byte = nullptr)
{
    using namespace sm85;
    const std::string none = "rx_none" + suffix;
    const std::string full = "rx_full" + suffix;
    a.bbc_R(REG_URTS, 0, none);
    a.mov_r_R(0, REG_URTR);
    a.cmp_R_i(6, NVRAM_BASE_HIGH);
    a.br(cc::nc, full);
    a.mov_pp_r(at_idx(6, 0xE000), 0);
    a.incw_R(rr_address(6));
    a.label(full);
    if (on_byte)
        a.jmp(on_byte);
    a.label(none);
}

} // namespace

std::vector<uint8_t> program(const std::vector<step> &script)
{
    using namespace sm85;
    Asm a(0x1000);
    for (int i = 0; i < 16; i++)
        a.dw("irq_ret");
    a.org(0x1020);
    a.mov_R_i(REG_URTC, 0x18); // receiver and transmitter on
    a.movw_rr_i(2, "script");
    a.movw_rr_i(6, 0);

    a.label("next");
    a.mov_r_pp(0, at_inc(2));
    a.cmp_R_i(0, OP_SEND);
    a.br(cc::z, "send");
    a.cmp_R_i(0, OP_WAIT);
    a.br(cc::z, "wait");
    a.cmp_R_i(0, OP_FORWARD);
    a.br(cc::z, "forward");
    a.label("idle");
    receive(a, "_idle");
    a.br("idle");

    // Send: a count, then that many bytes, each one after the transmitter is ready again.
    a.label("send");
    a.mov_r_pp(1, at_inc(2));
    a.label("send_byte");
    a.mov_r_pp(0, at_inc(2));
    a.mov_R_r(REG_URTT, 0);
    a.label("send_wait");
    receive(a, "_send");
    a.bbc_R(REG_URTS, 1, "send_wait");
    a.dbnz(1, "send_byte");
    a.jmp("next");

    // Wait: the awaited byte in r4; every byte received meanwhile is stored.
    a.label("wait");
    a.mov_r_pp(4, at_inc(2));
    a.label("wait_loop");
    receive(a, "_wait", "wait_got");
    a.br("wait_loop");
    a.label("wait_got");
    a.cmp_r_r(0, 4);
    a.br(cc::nz, "wait_loop");
    a.jmp("next");

    // Forward: every stored byte from the first, through rr4, until it catches up with rr6.
    a.label("forward");
    a.movw_rr_i(4, 0);
    a.label("forward_next");
    a.cmpw_R_R(rr_address(4), rr_address(6));
    a.br(cc::nz, "forward_byte");
    a.jmp("next");
    a.label("forward_byte");
    a.mov_r_pp(0, at_idx(4, 0xE000));
    a.mov_R_r(REG_URTT, 0);
    a.label("forward_wait");
    receive(a, "_forward");
    a.bbc_R(REG_URTS, 1, "forward_wait");
    a.incw_R(rr_address(4));
    a.br("forward_next");

    a.label("irq_ret");
    a.iret();

    a.label("script");
    for (const step &s : script) {
        if (s.kind == step::send) {
            for (size_t at = 0; at < s.bytes.size(); at += 255) {
                const std::string part = s.bytes.substr(at, 255);
                a.db(OP_SEND);
                a.db(static_cast<uint8_t>(part.size()));
                a.text(part);
            }
        } else if (s.kind == step::wait_for) {
            a.db(OP_WAIT);
            a.db(static_cast<uint8_t>(s.bytes[0]));
        } else {
            a.db(OP_FORWARD);
        }
    }
    a.db(OP_END);
    if (a.here() > 0x2000)
        return {};
    std::vector<uint8_t> image = a.image(4096);
    if (!a.ok())
        return {};
    return image;
}

std::string conversation(const std::vector<uint8_t> &nvram)
{
    std::string out;
    for (uint8_t b : nvram) {
        if (b == 0)
            break;
        out += static_cast<char>(b);
    }
    return out;
}

} // namespace terminal_fw
