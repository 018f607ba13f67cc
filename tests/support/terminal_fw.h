// A terminal firmware for end-to-end tests of the serial peers: it plays a script through the console's UART
// (sending bytes, each after the transmitter said it was ready, and waiting for reply bytes) and stores every
// byte it receives, in order, in the extended RAM from 0xE000 on, so that the run's --nvram image holds the
// whole conversation. Assembled with the test assembler into a 4 KB internal.bin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace terminal_fw {

// One step of the script.
struct step {
    enum kind_t : uint8_t { send = 1, wait_for = 2, forward = 3 } kind;
    std::string bytes; // send: the bytes (any values); wait_for: the one byte awaited; forward: nothing
};

inline step send(const std::string &bytes)
{
    return step{step::send, bytes};
}
// Waits until a received byte equals c; everything received meanwhile is stored too.
inline step wait_for(char c)
{
    return step{step::wait_for, std::string(1, c)};
}

// Sends every byte received so far, in order (what a program would do that passes on what it read); bytes
// that arrive meanwhile are stored and sent too.
inline step forward_received()
{
    return step{step::forward, std::string()};
}

// The 4,096-byte internal image (reset at 0x1020); empty when the script does not fit or assembling failed.
// After the script the firmware keeps storing what it receives.
std::vector<uint8_t> program(const std::vector<step> &script);

// The conversation as stored in an extended-RAM image that started zeroed: the bytes up to the first zero.
std::string conversation(const std::vector<uint8_t> &nvram);

} // namespace terminal_fw
