// The capture-file viewer on random files in each format, scrolled with random keys:
// it must neither crash nor leak, and it always closes its files.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "linetap/view/view.h"
#include "run_dir.h"
#include "testing/harness.h"

// Byte 0 picks the format and whether a second file is open, byte 1 the number of keys; the key
// bytes follow, and what is left becomes the capture file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    fuzz::enter_run_dir();
    std::size_t keys = data[1] % 64;
    // Keeps the keys within the input: 10 bytes with data[1] = 70 give 6 keys and a 2-byte file,
    // while data[1] = 20 is cut to 8 keys and an empty file.
    if (keys > size - 2) keys = size - 2;
    FILE* f = std::fopen("fuzz.cap", "wb");
    std::fwrite(data + 2 + keys, 1, size - 2 - keys, f);
    std::fclose(f);

    testing_support::Harness h;
    linetap::Linetap lt(h.pc());
    lt.type_y = static_cast<std::int16_t>(data[0] % 3);
    std::snprintf(lt.file1, sizeof lt.file1, "%-13s", "fuzz.cap");
    std::snprintf(lt.file2, sizeof lt.file2, "%-13s", "fuzz.cap");
    lt.handler1 = static_cast<std::int16_t>(h.pc().files().open_read("fuzz.cap"));
    lt.handler2 = (data[0] & 4) ? static_cast<std::int16_t>(-1)
                                : static_cast<std::int16_t>(h.pc().files().open_read("fuzz.cap"));
    lt.fyl_ok = 1;
    const std::uint8_t moves[] = {72, 80, 73, 81, 9, 0, 'x'};
    for (std::size_t i = 0; i < keys; ++i) h.key(moves[data[2 + i] % 7]);
    h.key(27);
    h.run([&](plat::Pc&) { linetap::save_window(lt); });
    // Both handlers must be back at -1 unless the run halted.
    if (!h.halted() && (lt.handler1 != -1 || lt.handler2 != -1)) std::abort();
    return 0;
}
