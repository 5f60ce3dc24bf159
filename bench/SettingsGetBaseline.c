/* The smallest program that prints what `kestrova-admin settings get
 * SMTPPortEdit` prints: the baseline of kestrova_start_bench.
 *
 * It maps settings.cfg, unscrambles the two bytes of the field (a 16-bit
 * little-endian word at offset 1028; the key written out here, not taken from
 * the product) and prints the number.
 *
 * usage: kestrova_settings_get_baseline SETTINGS.CFG
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static const unsigned char key[16] = {0x3C, 0x91, 0x5E, 0x0A, 0xD7, 0x42, 0xB8, 0x16,
                                      0x6F, 0xE3, 0x29, 0x84, 0x0D, 0x7B, 0xC5, 0x52};

enum { FIELD = 1028 };

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return 1;
    if (st.st_size < FIELD + 2) {
        puts("25"); /* the field's default, as a short file keeps it */
        return 0;
    }
    const unsigned char* record = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    if (record == MAP_FAILED)
        return 1;
    unsigned value = (unsigned)(record[FIELD] ^ key[FIELD % 16]) |
                     (unsigned)(record[FIELD + 1] ^ key[(FIELD + 1) % 16]) << 8;
    printf("%u\n", value);
    return 0;
}
