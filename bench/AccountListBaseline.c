/* The smallest program that prints what `kestrova-admin account list DOMAIN`
 * prints for a users.cfg: the baseline of kestrova_account_list_bench.
 *
 * It reads the file in blocks of whole records, unscrambles only the bytes
 * of the fields it prints (the key written out here, not taken from the
 * product) and writes one line per record:
 * position TAB kind TAB aliases TAB username (User accounts) TAB display name,
 * the texts converted from Latin-1 to UTF-8.
 *
 * usage: kestrova_account_list_baseline USERS.CFG
 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define RECORD 2848
#define BLOCK_RECORDS 368

static const unsigned char key[16] = {0x3C, 0x91, 0x5E, 0x0A, 0xD7, 0x42, 0xB8, 0x16,
                                      0x6F, 0xE3, 0x29, 0x84, 0x0D, 0x7B, 0xC5, 0x52};

static unsigned char block[BLOCK_RECORDS * RECORD];
static char out[1 << 16];
static size_t used;

static void flush_out(void) {
    size_t done = 0;
    while (done < used) {
        ssize_t n = write(1, out + done, used - done);
        if (n <= 0)
            _exit(1);
        done += (size_t)n;
    }
    used = 0;
}

static void put(const char* s, size_t n) {
    if (used + n > sizeof out)
        flush_out();
    memcpy(out + used, s, n);
    used += n;
}

/* A length-prefixed Latin-1 text at `offset` of a scrambled record, at most
 * `capacity` bytes, up to the first ';' when `first_part` is set. */
static void put_text(const unsigned char* record, int offset, int capacity, int first_part) {
    int length = record[offset] ^ key[offset % 16];
    if (length > capacity)
        length = capacity;
    char text[2 * 255];
    int n = 0;
    for (int i = 0; i < length; ++i) {
        const int at = offset + 1 + i;
        const unsigned char c = record[at] ^ key[at % 16];
        if (first_part && c == ';')
            break;
        if (c < 0x80) {
            text[n++] = (char)c;
        } else {
            text[n++] = (char)(0xC0 | (c >> 6));
            text[n++] = (char)(0x80 | (c & 0x3F));
        }
    }
    put(text, (size_t)n);
}

static const char* kind_name(const unsigned char* record) {
    const unsigned char code = record[0] ^ key[0];
    switch (code) {
    case 0: return "user";
    case 1: return (record[1030] ^ key[1030 % 16]) ? "list-server" : "mailing-list";
    case 2: return "executable";
    case 3: return "notification";
    case 4: return "static-route";
    case 5: return "catalog";
    default: return "unknown";
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s USERS.CFG\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    long position = 0;
    size_t have = 0;
    for (;;) {
        const ssize_t got = read(fd, block + have, sizeof block - have);
        if (got < 0) {
            perror(argv[1]);
            return 1;
        }
        have += (size_t)got;
        const size_t whole = have / RECORD;
        for (size_t r = 0; r < whole; ++r) {
            const unsigned char* record = block + r * RECORD;
            char number[24];
            const int n = snprintf(number, sizeof number, "%ld\t", position++);
            put(number, (size_t)n);
            const char* kind = kind_name(record);
            put(kind, strlen(kind));
            put("\t", 1);
            put_text(record, 260, 255, 0);
            put("\t", 1);
            if ((record[0] ^ key[0]) == 0)
                put_text(record, 516, 127, 0);
            put("\t", 1);
            put_text(record, 4, 254, 1);
            put("\n", 1);
        }
        memmove(block, block + whole * RECORD, have - whole * RECORD);
        have -= whole * RECORD;
        if (got == 0)
            break;
    }
    flush_out();
    close(fd);
    return 0;
}
