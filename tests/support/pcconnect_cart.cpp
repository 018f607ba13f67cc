#include "support/pcconnect_cart.h"

#include <cstring>

#include "core/console.h"
#include "core/images.h"
#include "support/sm85_asm.h"

namespace pcconnect {

namespace {

constexpr uint16_t CART_BASE = 0x2000; // window 1, cartridge bank 32 (slot offset 0x40000)
constexpr uint16_t CART_CODE = 0x2040; // after the header
constexpr uint16_t CART_REPLY = 0x2800; // the 643-byte table reply
constexpr uint16_t NV = 0xE000;
constexpr size_t CART_SIZE = 32 * 1024;

// Waits for a received byte and reads it into r.
void receive(sm85::Asm &a, int r, int &labels)
{
    const std::string wait = "rx" + std::to_string(labels++);
    a.label(wait);
    a.bbc_R(REG_URTS, 0, wait);
    a.mov_r_R(r, REG_URTR);
}

// Sends r and waits until the UART has finished it, so that turning the transmitter off
// afterwards cannot cut a byte short.
void send_r(sm85::Asm &a, int r, int &labels)
{
    const std::string wait = "tx" + std::to_string(labels++);
    a.mov_R_r(REG_URTT, r);
    a.label(wait);
    a.bbc_R(REG_URTS, 1, wait);
}

void send_command(sm85::Asm &a, uint8_t command, int &labels)
{
    a.mov_r_i(0, command);
    send_r(a, 0, labels);
    a.mov_r_i(0, static_cast<uint8_t>(~command));
    send_r(a, 0, labels);
}

// Adds one to the extended-RAM counter at NV + offset.
void count(sm85::Asm &a, int offset)
{
    a.mov_r_pp(5, sm85::at_abs(NV + offset));
    a.inc_R(5);
    a.mov_pp_r(sm85::at_abs(NV + offset), 5);
}

// After the first byte of a command in r0: reads the second and goes back to the main loop
// unless it is the complement.
void expect_complement(sm85::Asm &a, uint8_t command, int &labels)
{
    receive(a, 1, labels);
    a.cmp_R_i(1, static_cast<uint8_t>(~command));
    a.jmp(sm85::cc::nz, "main");
}

} // namespace

std::vector<uint8_t> score_record(int id, const char *name, const char *score)
{
    std::vector<uint8_t> r(64, 0);
    r[0] = static_cast<uint8_t>(id >> 8);
    r[1] = static_cast<uint8_t>(id);
    size_t at = 3;
    if (name) {
        std::memcpy(&r[at], name, std::strlen(name));
        at += std::strlen(name);
    }
    r[at++] = 0x01;
    std::memcpy(&r[at], score, std::strlen(score));
    return r;
}

std::vector<uint8_t> score_table()
{
    std::vector<uint8_t> t;
    for (const std::vector<uint8_t> &r :
         {score_record(0x1A21, "Centipede", "000276"), score_record(0x0A31, nullptr, "12:34"),
          score_record(0x7777, "Frog  <Hop> & 2", "9990")})
        t.insert(t.end(), r.begin(), r.end());
    // Empty records, marked both ways.
    for (int i = 3; i < 10; i++) {
        std::vector<uint8_t> empty(64, 0);
        if (i % 2)
            empty[0] = empty[1] = 0xFF;
        t.insert(t.end(), empty.begin(), empty.end());
    }
    return t;
}

std::vector<uint8_t> table_reply(const std::vector<uint8_t> &table)
{
    std::vector<uint8_t> reply;
    reply.reserve(table.size() + 3);
    reply.push_back(0x06);
    reply.push_back(0xF9);
    reply.insert(reply.end(), table.begin(), table.end());
    unsigned sum = 0;
    for (uint8_t b : reply)
        sum += b;
    reply.push_back(static_cast<uint8_t>(0xFF - (sum & 0xFF)));
    return reply;
}

void write_header(std::vector<uint8_t> &image, const std::string &title)
{
    const size_t signature_at = CART_HEADER_SIGNATURE_AT - 0x40000;
    const size_t title_at = CART_HEADER_TITLE_AT - 0x40000;
    std::memcpy(&image[signature_at], CART_HEADER_SIGNATURE, sizeof CART_HEADER_SIGNATURE);
    image[CART_HEADER_MARK_AT - 0x40000] = CART_HEADER_MARK;
    for (size_t i = 0; i < 16; i++)
        image[title_at + i] = i < title.size() ? static_cast<uint8_t>(title[i]) : ' ';
}

std::vector<uint8_t> cartridge(const std::vector<uint8_t> &table)
{
    using namespace sm85;
    int labels = 0;
    Asm a(CART_BASE);
    a.jmp(CART_CODE); // the header follows the first bytes of the bank
    a.org(CART_CODE);
    a.mov_R_i(REG_URTC, 0x18); // transmitter and receiver on

    a.label("main");
    receive(a, 0, labels);
    a.cmp_R_i(0, 0x01);
    a.br(cc::nz, "not_start");
    expect_complement(a, 0x01, labels);
    send_command(a, 0x02, labels);
    count(a, NV_STARTS);
    a.jmp("main");

    a.label("not_start");
    a.cmp_R_i(0, 0x05);
    a.br(cc::nz, "not_table");
    expect_complement(a, 0x05, labels);
    a.movw_rr_i(2, CART_REPLY);
    a.label("table_byte");
    a.mov_r_pp(0, at_inc(2));
    send_r(a, 0, labels);
    a.cmpw_R_i(rr_address(2), CART_REPLY + 643);
    a.br(cc::nz, "table_byte");
    count(a, NV_TABLES);
    a.jmp("main");

    a.label("not_table");
    a.cmp_R_i(0, 0x0B);
    a.br(cc::nz, "not_text");
    expect_complement(a, 0x0B, labels);
    a.movw_rr_i(6, NV + NV_TEXT);
    a.mov_r_i(4, 0xFF); // 0x0B + 0xF4
    a.label("text_byte");
    receive(a, 0, labels);
    a.add_r_r(4, 0);
    a.cmp_R_i(0, 0x01);
    a.br(cc::z, "text_end");
    a.mov_pp_r(at_inc(6), 0);
    a.br("text_byte");
    a.label("text_end");
    a.mov_r_i(0, 0);
    a.mov_pp_r(at(6), 0);
    receive(a, 0, labels); // the checksum
    a.add_r_r(4, 0);
    a.mov_pp_r(at_abs(NV + NV_TEXT_SUM), 4);
    count(a, NV_TEXTS);
    send_command(a, 0x0C, labels);
    a.jmp("main");

    a.label("not_text");
    a.cmp_R_i(0, 0x03);
    a.jmp(cc::nz, "main");
    expect_complement(a, 0x03, labels);
    send_command(a, 0x04, labels);
    count(a, NV_ENDED);
    a.mov_R_i(REG_URTC, 0x00);
    a.label("stop");
    a.br("stop");

    a.org(CART_REPLY);
    a.db(table_reply(table));

    std::vector<uint8_t> image = a.image(CART_SIZE);
    if (!a.ok())
        return {};
    write_header(image, "PCConnect");
    return image;
}

std::vector<uint8_t> boot_firmware()
{
    sm85::Asm a(0x1000);
    for (int i = 0; i < 16; i++)
        a.dw("irq_ret");
    a.org(0x1020);
    a.mov_sfr_i(REG_P3, 0x40); // slot 0
    a.mov_R_i(REG_MMU1, 32); // its bank 32 at CPU 0x2000
    a.jmp(0x2000);
    a.label("irq_ret");
    a.iret();
    std::vector<uint8_t> image = a.image(4096);
    if (!a.ok())
        return {};
    return image;
}

} // namespace pcconnect
